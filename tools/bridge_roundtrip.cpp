// bridge-roundtrip: page-bridge round trips in the real engine, for
// bench/bridge_invoke_vs_fetch.sh. It opens a web view (gtk layer) on URL, a
// page of the application host (the caller serves it, in a network namespace
// where the host resolves to loopback), with the page bridge and the
// notification service installed, and has the top-level page time three
// kinds of call, one call at a time:
//
//   invoke           __SHELL_INTERNALS__.invoke("plugin:notification|is_permission_granted")
//                    (the whole bridge: sender, custom protocol, request
//                    reading, permission check, runtime task, answer, callbacks)
//   invoke_constant  __SHELL_INTERNALS__.invoke("constant"), which this tool
//                    answers at once with a constant on the event loop: the
//                    page side of the bridge, without the shell's reading,
//                    check and runtime task
//   fetch            a plain POST fetch to the same custom protocol that the
//                    shell answers with the same constant at once
//
// Within a round of SECONDS the kinds take turns in short blocks (their
// order reversed at every turn), so that all three see the same state of the
// machine: on a shared host the speed of the same work drifts by a factor of
// two within seconds, which separate rounds of each kind would read as a
// difference between them. At the end of each round it prints one line per
// kind, "invoke N/s", "invoke_constant N/s" and "fetch N/s", then ends after
// ROUNDS rounds.
//
//   bridge-roundtrip URL [SECONDS] [ROUNDS]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bridge/ipc_message.h"
#include "bridge/ipc_protocol.h"
#include "bridge/page_bridge.h"
#include "config/build_settings.h"
#include "config/built_in_context.h"
#include "framework/app.h"
#include "platform/platform.h"
#include "services/notification.h"

using namespace corvelle;

namespace {

std::string page_script(int seconds, int rounds) {
  return R"js(
(function () {
  if (window !== window.top) return;
  var post = window.chrome.webview.postMessage.bind(window.chrome.webview);
  var SECONDS = )js" + std::to_string(seconds) + R"js(, ROUNDS = )js" + std::to_string(rounds) + R"js(;
  function viaInvoke() { return window.__SHELL_INTERNALS__.invoke('plugin:notification|is_permission_granted'); }
  function viaInvokeConstant() { return window.__SHELL_INTERNALS__.invoke('constant'); }
  function viaFetch() {
    return fetch('ipc://localhost/constant', { method: 'POST', body: '{}', headers: { 'Content-Type': 'application/json' } })
      .then(function (r) { return r.json(); });
  }
  var KINDS = [['invoke', viaInvoke], ['invoke_constant', viaInvokeConstant], ['fetch', viaFetch]];
  // Calls of one kind in a turn: a block lasts 10 to 30 ms, long against the
  // resolution of performance.now(), short against the host's drift.
  var BLOCK = 20;
  async function block(call) {
    var start = performance.now();
    for (var i = 0; i < BLOCK; i++) await call();
    return performance.now() - start;
  }
  async function round() {
    var spent = {}, calls = {}, order = KINDS.slice();
    KINDS.forEach(function (kind) { spent[kind[0]] = 0; calls[kind[0]] = 0; });
    var end = performance.now() + SECONDS * 1000;
    while (performance.now() < end) {
      for (var k = 0; k < order.length; k++) {
        spent[order[k][0]] += await block(order[k][1]);
        calls[order[k][0]] += BLOCK;
      }
      order.reverse();
    }
    KINDS.forEach(function (kind) {
      post('bench:' + kind[0] + ' ' + (calls[kind[0]] / (spent[kind[0]] / 1000)).toFixed(1) + '/s');
    });
  }
  window.addEventListener('load', async function () {
    for (var i = 0; i < 50; i++) { await viaInvoke(); await viaInvokeConstant(); await viaFetch(); }  // warm-up
    for (var r = 0; r < ROUNDS; r++) await round();
    post('bench:done');
  });
})();
)js";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bridge-roundtrip URL [SECONDS] [ROUNDS]\n");
    return 2;
  }
  const std::string url = argv[1];
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 3;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  std::shared_ptr<platform::Platform> platform = platform::create_native_platform(argc, argv, BUNDLE_IDENTIFIER);

  framework::AppBuilder builder = framework::AppBuilder::with_defaults();
  bridge::install_page_bridge(builder);
  builder.register_custom_protocol(
      std::string(bridge::IPC_PROTOCOL_NAME),
      [](const framework::AppContext& app, const std::string& label, platform::ProtocolRequest request,
         platform::ProtocolResponder responder) {
        if (bridge::command_from_protocol_url(request.url) == "constant") {
          platform::ProtocolResponse response;
          // "Shell-Response" makes it a success for invoke; fetch ignores it.
          response.headers = {{"Content-Type", "application/json"},
                              {"Access-Control-Allow-Headers", "*"},
                              {"Shell-Response", "ok"}};
          if (request.method == "POST") response.body = {'t', 'r', 'u', 'e'};
          responder(bridge::add_ipc_cors_headers(std::move(response)));
          return;
        }
        bridge::handle_ipc_protocol_request(app, label, std::move(request), std::move(responder));
      });
  builder.set_web_message_hook([](const framework::WebWindow& window, const std::string& source,
                                  const std::string& text, const framework::WebMessageReply& reply) {
    if (text.rfind("bench:", 0) != 0) {
      bridge::handle_ipc_post_message(window, source, text, reply);
      return;
    }
    std::string line = text.substr(6);
    if (line == "done") {
      (void)framework::request_app_exit(window.app(), 0);
      return;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  builder.register_plugin("notification", std::make_shared<services::NotificationService>());
  builder.set_setup_hook([url, seconds, rounds](const framework::AppContext& app) -> framework::FrameworkResult<void> {
    framework::WebWindowBuilder window;
    window.label = "main";
    window.window.title = "bridge round trips";
    window.window.inner_size = {800, 600};
    window.web_view.start_url = url;
    window.web_view.incognito = true;
    window.add_init_script(page_script(seconds, rounds), false);
    auto built = framework::build_web_window(app, std::move(window));
    if (built.has_error()) return make_error(built.error());
    return Ok{};
  });
  auto context = build_context(AssetSource{});
  if (context.has_error()) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return 1;
  }
  auto app = framework::build_app(std::move(builder), std::move(context).value(), platform);
  if (app.has_error()) {
    std::fprintf(stderr, "%s\n", app.error().text().c_str());
    return 1;
  }
  return app.value().run_return({});
}
