// In-process dispatch of page requests through the page bridge on the fake
// platform: a custom-protocol request for a granted command read (headers,
// origin URL, JSON body), classified (local page), its key compared, its
// grant resolved, handled and answered in its HTTP form. Requests per second
// are the items per second.
//
//   BM_GrantedCommandSynchronous   a handler that answers at once
//   BM_GrantedCommandOnTheRuntime  the notification service's
//                                  is_permission_granted, answered from the
//                                  asynchronous runtime (waited for)
//   BM_RefusedCommand              a command without a grant
//   BM_WebMessageGrantedCommand    the same granted command as a web message,
//                                  answered with a runCallback script
#include <benchmark/benchmark.h>

#include <future>

#include "bridge/command_check.h"
#include "bridge/invoke_key.h"
#include "bridge/ipc_message.h"
#include "bridge/ipc_protocol.h"
#include "bridge/page_bridge.h"
#include "config/built_in_context.h"
#include "framework/app.h"
#include "platform/fake/fake_platform.h"
#include "services/notification.h"

namespace {

using namespace corvelle;

// Answers is_permission_granted at once, in place of the notification service.
class SynchronousNotifications final : public framework::Service {
 public:
  framework::CommandOutcome handle_command(const framework::WebWindow&, framework::IpcRequest& request,
                                           framework::IpcResponder& responder) override {
    if (request.cmd != "is_permission_granted") return framework::CommandOutcome::not_provided;
    framework::IpcResponder respond = std::move(responder);
    respond(framework::IpcReply::json_text("true"));
    return framework::CommandOutcome::handled;
  }
};

struct BenchApp {
  explicit BenchApp(std::shared_ptr<framework::Service> notification) {
    framework::AppBuilder builder = framework::AppBuilder::with_defaults();
    bridge::install_page_bridge(builder);
    builder.register_plugin("notification", std::move(notification));
    auto context = build_context(AssetSource{});
    app.emplace(framework::build_app(std::move(builder), std::move(context).value(), fake).value());
    const WindowSettings* settings = find_window_settings(app->context().config().app_settings, "main");
    auto window_builder = framework::prepare_web_window(app->context(), *settings).value();
    window.emplace(framework::build_web_window(app->context(), std::move(window_builder)).value());
  }

  std::shared_ptr<platform::fake::FakePlatform> fake = std::make_shared<platform::fake::FakePlatform>();
  std::optional<framework::App> app;
  std::optional<framework::WebWindow> window;
};

platform::ProtocolRequest protocol_request(const std::string& encoded_command) {
  platform::ProtocolRequest request;
  request.method = "POST";
  request.url = "ipc://localhost/" + encoded_command;
  request.headers = {{"Content-Type", "application/json"},
                     {"Shell-Callback", "1234567890"},
                     {"Shell-Error", "987654321"},
                     {"Shell-Invoke-Key", bridge::process_invoke_key().text()},
                     {"Origin", "https://" + std::string(APP_HOST)},
                     {"Accept", "*/*"},
                     {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15"}};
  std::string body = "{}";
  request.body.assign(body.begin(), body.end());
  return request;
}

void run_protocol(benchmark::State& state, BenchApp& bench, const std::string& command) {
  const platform::ProtocolRequest request = protocol_request(command);
  std::size_t answered = 0;
  for (auto _ : state) {
    auto read = bridge::read_ipc_protocol_request(request);
    std::promise<platform::ProtocolResponse> done;
    auto future = done.get_future();
    bridge::dispatch_ipc_request(*bench.window, std::move(read).value(),
                                 [&done](framework::IpcReply reply) {
                                   done.set_value(bridge::add_ipc_cors_headers(
                                       bridge::answer_ipc_protocol_request(reply)));
                                 });
    auto response = future.get();
    answered += response.body.size();
    benchmark::DoNotOptimize(response);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  benchmark::DoNotOptimize(answered);
}

void BM_GrantedCommandSynchronous(benchmark::State& state) {
  BenchApp bench(std::make_shared<SynchronousNotifications>());
  run_protocol(state, bench, "plugin%3Anotification%7Cis_permission_granted");
}
BENCHMARK(BM_GrantedCommandSynchronous);

void BM_GrantedCommandOnTheRuntime(benchmark::State& state) {
  BenchApp bench(std::make_shared<services::NotificationService>());
  run_protocol(state, bench, "plugin%3Anotification%7Cis_permission_granted");
}
BENCHMARK(BM_GrantedCommandOnTheRuntime)->UseRealTime();

void BM_RefusedCommand(benchmark::State& state) {
  BenchApp bench(std::make_shared<SynchronousNotifications>());
  run_protocol(state, bench, "plugin%3Adialog%7Cconfirm");
}
BENCHMARK(BM_RefusedCommand);

void BM_WebMessageGrantedCommand(benchmark::State& state) {
  BenchApp bench(std::make_shared<SynchronousNotifications>());
  nlohmann::json message = {{"cmd", "plugin:notification|is_permission_granted"},
                            {"callback", 1234567890},
                            {"error", 987654321},
                            {"payload", nlohmann::json::object()},
                            {"options", {{"customProtocolIpcBlocked", true}}},
                            {"__SHELL_INVOKE_KEY__", bridge::process_invoke_key().text()}};
  const std::string text = message.dump();
  auto source = url::parse("https://" + std::string(APP_HOST) + "/desktop").value();
  for (auto _ : state) {
    auto parsed = bridge::parse_ipc_message(text);
    framework::IpcRequest request;
    request.cmd = parsed.value().cmd;
    request.callback = parsed.value().callback;
    request.error = parsed.value().error;
    request.url = source;
    request.body = std::move(parsed.value().payload);
    request.invoke_key = std::move(parsed.value().invoke_key);
    bridge::PostedRequest posted{parsed.value().cmd, parsed.value().callback, parsed.value().error, true};
    std::string script;
    bridge::dispatch_ipc_request(*bench.window, std::move(request), [&](framework::IpcReply reply) {
      script = bridge::post_message_answer_script(bridge::reply_store(bench.app->context()), posted, reply);
    });
    benchmark::DoNotOptimize(script);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_WebMessageGrantedCommand);

}  // namespace

BENCHMARK_MAIN();
