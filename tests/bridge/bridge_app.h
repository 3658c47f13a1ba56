// Test support: the shell's application on the fake platform with the page
// bridge installed, the notification service registered and the main window
// built from the built-in configuration; requests are sent the way the web
// view delivers them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/invoke_key.h"
#include "bridge/ipc_protocol.h"
#include "bridge/page_bridge.h"
#include "config/built_in_context.h"
#include "framework/app.h"
#include "framework/runtime.h"
#include "framework/window.h"
#include "platform/fake/fake_platform.h"
#include "services/notification.h"

namespace corvelle::bridge::testing {

// The main window's start page.
inline std::string app_page(std::string path = "/desktop") {
  return "https://" + std::string(APP_HOST) + path;
}

inline std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

inline std::optional<std::string> header(const platform::ProtocolResponse& response,
                                         std::string_view name) {
  for (const auto& [k, v] : response.headers) {
    if (k == name) return v;
  }
  return std::nullopt;
}

class BridgeAppTest : public ::testing::Test {
 protected:
  // Services beyond the notification service, registered after it.
  virtual void add_services(framework::AppBuilder&) {}
  // Changes to the built-in configuration before the application is built.
  virtual void adjust_context(BuiltInContext&) {}

  void SetUp() override {
    fake->set_custom_protocol_url_form(platform::CustomProtocolUrlForm::own_scheme);
    fake->set_executable_path(std::filesystem::path("/opt/corvelle/corvelle"));
    framework::AppBuilder builder = framework::AppBuilder::with_defaults();
    install_page_bridge(builder);
    builder.register_plugin("notification", std::make_shared<services::NotificationService>());
    add_services(builder);
    auto context = build_context(AssetSource{});
    ASSERT_TRUE(context.ok()) << context.error();
    adjust_context(context.value());
    auto built = framework::build_app(std::move(builder), std::move(context).value(), fake);
    ASSERT_TRUE(built.ok()) << built.error().text();
    app.emplace(std::move(built).value());
    loop_ = std::thread([this] { (void)app->run_return({}); });
    fake->wait_until_running();
    fake->wait_until_idle();
    main_view = open_window(std::string(MAIN_WINDOW_LABEL));
  }

  void TearDown() override {
    if (loop_.joinable()) {
      settle();
      // Windows go while the loop runs (after it, their native objects
      // could no longer be destroyed on it).
      for (const std::string& label : framework::window_labels(context())) {
        if (auto window = framework::find_web_window(context(), label)) {
          (void)framework::destroy_window(*window);
        }
      }
      settle();
      (void)fake->request_exit(0);
      loop_.join();
    }
  }

  // Builds a window from the configured "main" settings under `label`;
  // answers its web view's fake id.
  platform::fake::FakeId open_window(const std::string& label) {
    const WindowSettings* settings =
        find_window_settings(context().config().app_settings, MAIN_WINDOW_LABEL);
    EXPECT_NE(settings, nullptr);
    auto builder = framework::prepare_web_window(context(), *settings);
    EXPECT_TRUE(builder.ok());
    builder.value().label = label;
    auto window = framework::build_web_window(context(), std::move(builder).value());
    EXPECT_TRUE(window.ok()) << window.error().text();
    fake->wait_until_idle();
    return fake->web_view_ids().back();
  }

  const framework::AppContext& context() const { return app->context(); }

  // Waits until the runtime's tasks and the loop's jobs are done.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      if (auto* runtime = framework::existing_async_runtime(context())) runtime->wait_until_idle();
      fake->wait_until_idle();
    }
  }

  // A POST as the page script sends it, from `origin`, with the right key.
  platform::ProtocolRequest post(std::string cmd, std::string body = "{}",
                                 std::string origin = app_page("")) {
    platform::ProtocolRequest request;
    request.method = "POST";
    request.url = "ipc://localhost/" + percent_component(cmd);
    request.headers = {{"Content-Type", "application/json"},
                       {"Shell-Callback", "11"},
                       {"Shell-Error", "22"},
                       {"Shell-Invoke-Key", process_invoke_key().text()},
                       {"Origin", origin}};
    request.body = bytes_of(body);
    return request;
  }

  // Sends a custom-protocol request to `view` and waits for the answer (none:
  // unanswered).
  std::optional<platform::ProtocolResponse> send(platform::ProtocolRequest request,
                                                 std::optional<platform::fake::FakeId> view = {}) {
    auto exchange =
        fake->protocol_request(view.value_or(main_view), "ipc", std::move(request));
    auto response = exchange->wait();
    settle();
    return response;
  }

  // The JSON body of an answer.
  static nlohmann::json json_body(const platform::ProtocolResponse& response) {
    return nlohmann::json::parse(text_of(response.body));
  }

  // A web message from `source` to `view`, posted by the document the test
  // calls `document`; answers the scripts the bridge ran because of it, in
  // that document (none may run anywhere else).
  std::vector<std::string> post_message(const std::string& message,
                                        std::string source = app_page(),
                                        std::optional<platform::fake::FakeId> view = {},
                                        const std::string& document = "top") {
    platform::fake::FakeId id = view.value_or(main_view);
    std::size_t scripts_before = fake->web_view(id)->scripts.size();
    std::size_t before = fake->web_view(id)->replies.size();
    fake->web_message(id, source, message, document);
    settle();
    auto snapshot = fake->web_view(id);
    EXPECT_EQ(snapshot->scripts.size(), scripts_before) << "a script ran outside the posting document";
    std::vector<std::string> scripts;
    for (std::size_t i = before; i < snapshot->replies.size(); ++i) {
      EXPECT_EQ(snapshot->replies[i].document, document);
      scripts.push_back(snapshot->replies[i].script);
    }
    return scripts;
  }

  static std::string percent_component(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
      unsigned char b = static_cast<unsigned char>(c);
      if (std::isalnum(b) || c == '-' || c == '_' || c == '.' || c == '!' || c == '~' ||
          c == '*' || c == '\'' || c == '(' || c == ')') {
        out += c;
      } else {
        out += '%';
        out += HEX[b >> 4];
        out += HEX[b & 15];
      }
    }
    return out;
  }

  std::shared_ptr<platform::fake::FakePlatform> fake =
      std::make_shared<platform::fake::FakePlatform>();
  std::optional<framework::App> app;
  platform::fake::FakeId main_view = 0;

 private:
  std::thread loop_;
};

}  // namespace corvelle::bridge::testing
