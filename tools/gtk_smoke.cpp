// gtk-smoke: a small program made from the gtk platform layer alone, for the
// end-to-end smoke test (tests/e2e/smoke.sh). It opens the main window as the
// shell configures it (1440 x 900, centred, at least 1024 x 640) with the web
// view on URL, serves the custom protocol "ipc" (answering every POST with
// the text "pong"), puts an icon with a two-item menu in the tray, and prints
// one line per event to standard output:
//
//   navigation URL | content URL | completed ok|failed URL
//   protocol METHOD ORIGIN | message SOURCE TEXT | tray KIND BUTTON STATE | menu ID
//
// It ends after SECONDS (default 20) or on the menu item "quit".
//
//   gtk-smoke URL [SECONDS]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/build_settings.h"
#include "platform/gtk/gtk_platform.h"

using namespace corvelle::platform;

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// On the start page: one POST to the custom protocol, its answer reported
// over the web-message channel.
constexpr const char* PROBE_SCRIPT = R"js(
if (window === window.top) {
  window.addEventListener('DOMContentLoaded', function () {
    fetch('ipc://localhost/ping', {method: 'POST', body: 'ping', headers: {'Content-Type': 'text/plain'}})
      .then(function (r) { return r.text().then(function (t) { window.chrome.webview.postMessage('answer ' + r.status + ' ' + t); }); })
      .catch(function (e) { window.chrome.webview.postMessage('protocol failed ' + e); });
  });
}
)js";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gtk-smoke URL [SECONDS]\n");
    return 2;
  }
  std::string url = argv[1];
  int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
  auto platform = create_native_platform(argc, argv, corvelle::BUNDLE_IDENTIFIER);
  Platform* p = platform.get();

  WindowOptions window_options;
  window_options.title = "Corvelle";
  window_options.inner_size = {1440, 900};
  window_options.min_inner_size = LogicalSize{1024, 640};
  window_options.center = true;
  std::unique_ptr<NativeWindow> window;
  std::unique_ptr<NativeWebView> view;
  std::unique_ptr<NativeTrayIcon> tray;

  int code = p->run_event_loop([&](const PlatformRunEvent& event) {
    if (event.kind != RunEventKind::ready) return;
    auto made = p->create_window(window_options, [](WindowEvent& e) {
      if (e.kind == WindowEventKind::close_requested) say("close requested");
    });
    if (made.has_error()) {
      say("window error " + made.error().text());
      (void)p->request_exit(1);
      return;
    }
    window = std::move(made).value();

    WebViewOptions options;
    options.start_url = url;
    auto data = p->known_folder(KnownFolder::local_app_data);
    if (data.ok()) options.user_data_folder = (data.value() / "corvelle-smoke").string();
    options.init_scripts.push_back(InitScript{PROBE_SCRIPT, true});
    options.custom_protocols["ipc"] = [](ProtocolRequest request, ProtocolResponder respond) {
      std::string origin = "-";
      for (const auto& [k, v] : request.headers) {
        if (k == "Origin" || k == "origin") origin = v;
      }
      say("protocol " + request.method + " " + origin);
      ProtocolResponse response;
      response.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"},
                          {"Access-Control-Allow-Headers", "*"}};
      if (request.method == "POST") response.body = {'p', 'o', 'n', 'g'};
      respond(std::move(response));
    };
    WebViewHandlers handlers;
    handlers.navigation_starting = [](const std::string& u) {
      say("navigation " + u);
      return NavigationDecision::proceed;
    };
    handlers.content_loading = [](const std::string& u) { say("content " + u); };
    handlers.navigation_completed = [](const std::string& u, bool ok) {
      say(std::string("completed ") + (ok ? "ok " : "failed ") + u);
    };
    handlers.web_message = [](const std::string& source, const std::string& text, WebMessageReply) {
      say("message " + source + " " + text);
    };
    auto web = p->create_web_view(*window, options, handlers);
    if (web.has_error()) {
      say("web view error " + web.error().text());
      (void)p->request_exit(1);
      return;
    }
    view = std::move(web).value();

    MenuItemOptions open_options;
    open_options.id = "open";
    open_options.text = "Open Corvelle";
    MenuItemOptions quit_options;
    quit_options.id = "quit";
    quit_options.text = "Quit Corvelle";
    auto open_item = p->create_menu_item(open_options);
    auto quit_item = p->create_menu_item(quit_options);
    if (open_item.ok() && quit_item.ok()) {
      auto menu = p->create_menu({open_item.value(), quit_item.value()}, [p](const std::string& id) {
        say("menu " + id);
        if (id == "quit") (void)p->request_exit(0);
      });
      TrayIconOptions tray_options;
      tray_options.id = "main-tray";
      tray_options.tooltip = "Corvelle";
      tray_options.left_click_opens_menu = false;
      RgbaImage image{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0)};
      for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        image.rgba[i] = 0x1c;
        image.rgba[i + 1] = 0x19;
        image.rgba[i + 2] = 0x17;
        image.rgba[i + 3] = 0xff;
      }
      tray_options.image = image;
      auto icon = p->create_tray_icon(tray_options, menu.ok() ? menu.value() : nullptr, [](const TrayPointerEvent& e) {
        const char* kinds[] = {"click", "double_click", "enter", "move", "leave"};
        const char* buttons[] = {"left", "right", "middle"};
        say(std::string("tray ") + kinds[static_cast<int>(e.kind)] + " " + buttons[static_cast<int>(e.button)] + " " +
            (e.button_state == MouseButtonState::up ? "up" : "down"));
      });
      if (icon.ok()) tray = std::move(icon).value();
    }
    (void)p->clock().call_at(p->clock().now() + std::chrono::seconds(seconds), [p] { (void)p->request_exit(0); })
        .release();
    say("ready");
  });
  tray.reset();
  view.reset();
  window.reset();
  return code;
}
