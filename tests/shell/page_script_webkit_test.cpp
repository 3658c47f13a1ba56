// The shell's page script in the real web engine (the gtk layer's WebKit web
// view under Xvfb) against the hosted-application fixture: a marketing page
// of the application host is replaced by the start page on its own origin,
// in the top-level document and in a child frame; in-app pages and other
// hosts stay; every document gets __CV_DESKTOP__.
//
// The fixture serves the application under its own ".localhost" host name,
// so the script is filled with that host in place of APP_HOST.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../platform/gtk_test_support.h"
#include "config/built_in_context.h"
#include "navigation/url_policy.h"
#include "platform/gtk/gtk_platform.h"
#include "shell/shell_init_script.h"

namespace corvelle::shell {
namespace {

using platform::gtk::testing::FixtureServer;
using platform::gtk::testing::pump_until;

// Posts, once the document is parsed, where it is, whether it is the
// top-level document, and what __CV_DESKTOP__ holds.
const char* REPORT_SCRIPT =
    "document.addEventListener('DOMContentLoaded', function () {"
    "  window.chrome.webview.postMessage((window === window.top ? 'top ' : 'frame ') + "
    "location.href + ' ' +"
    "    JSON.stringify(window.__CV_DESKTOP__ === undefined ? null : window.__CV_DESKTOP__));"
    "});";

class PageScriptInWebKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::gtk::testing::ensure_display()) GTEST_SKIP() << "no display and no Xvfb";
    ASSERT_TRUE(server_.ok()) << "the fixture server did not start";
    platform::gtk::GtkPlatformSettings settings;
    settings.registry_file = dir_.path() / "registry.json";
    settings.instance_folder = dir_.path() / "instance";
    settings.web_extension_folder =
        platform::gtk::testing::binary_dir() / "lib/corvelle/web-extensions";
    platform_ = platform::gtk::create_gtk_platform(settings);
  }

  void open(const std::string& start_url) {
    platform::WindowOptions window_options;
    window_options.title = "page script test";
    window_options.inner_size = {900, 700};
    auto window = platform_->create_window(window_options, {});
    ASSERT_TRUE(window.ok()) << window.error().text();
    window_ = std::move(window).value();

    platform::WebViewOptions options;
    options.start_url = start_url;
    options.user_data_folder = (dir_.path() / "profile").string();
    // As the shell registers it: the page script with the main-frame-only
    // flag (which the engine runs in every frame all the same).
    options.init_scripts.push_back(
        platform::InitScript{fill_shell_init_script(PRODUCT_VERSION, FixtureServer::APP_HOST,
                                                    navigation::APP_PATH_PREFIXES, START_PATH),
                             true});
    options.init_scripts.push_back(platform::InitScript{REPORT_SCRIPT, false});
    platform::WebViewHandlers handlers;
    handlers.navigation_starting = [this](const std::string& url) {
      navigations_.push_back(url);
      return platform::NavigationDecision::proceed;
    };
    handlers.web_message = [this](const std::string&, const std::string& text, platform::WebMessageReply) {
      messages_.push_back(text);
    };
    auto view = platform_->create_web_view(*window_, options, handlers);
    ASSERT_TRUE(view.ok()) << view.error().text();
    view_ = std::move(view).value();
  }

  bool wait_for_message(const std::string& text) {
    return pump_until([&] { return has_message(text); });
  }
  bool has_message(const std::string& text) const {
    return std::find(messages_.begin(), messages_.end(), text) != messages_.end();
  }
  std::string all_messages() const {
    std::string out;
    for (const auto& m : messages_) out += "\n  " + m;
    return out;
  }

  const std::string desktop_json = "{\"version\":\"" + std::string(PRODUCT_VERSION) + "\"}";

  platform::gtk::testing::TempDir dir_;
  FixtureServer server_;
  std::unique_ptr<platform::Platform> platform_;
  std::unique_ptr<platform::NativeWindow> window_;
  std::unique_ptr<platform::NativeWebView> view_;
  std::vector<std::string> navigations_;
  std::vector<std::string> messages_;
};

TEST_F(PageScriptInWebKitTest, AMarketingPageIsReplacedByTheStartPage) {
  open(server_.app("/pricing?x=1#y"));
  const std::string start = server_.app("/desktop");
  ASSERT_TRUE(wait_for_message("top " + start + " " + desktop_json)) << all_messages();
  // The replacement is a top-level navigation on the same origin, without
  // the query and fragment.
  EXPECT_NE(std::find(navigations_.begin(), navigations_.end(), start), navigations_.end());
  auto current = view_->current_url();
  ASSERT_TRUE(current.ok());
  EXPECT_EQ(current.value(), start);
  EXPECT_FALSE(server_.requests_for(FixtureServer::APP_HOST, "/desktop").empty());
  // location.replace made no new history entry.
  ASSERT_TRUE(
      view_->evaluate_script("window.chrome.webview.postMessage('history ' + history.length);")
          .ok());
  EXPECT_TRUE(wait_for_message("history 1")) << all_messages();
}

TEST_F(PageScriptInWebKitTest, InAppPagesAndOtherHostsStayAndAllGetTheVersion) {
  open(server_.app("/cases/42"));
  ASSERT_TRUE(wait_for_message("top " + server_.app("/cases/42") + " " + desktop_json))
      << all_messages();
  const std::string outside = server_.url(FixtureServer::OUTSIDE_HOST, "/");
  ASSERT_TRUE(view_->navigate(outside).ok());
  ASSERT_TRUE(wait_for_message("top " + outside + " " + desktop_json)) << all_messages();
  EXPECT_TRUE(server_.requests_for(FixtureServer::APP_HOST, "/desktop").empty());
}

TEST_F(PageScriptInWebKitTest, AChildFrameOnAMarketingPathIsReplacedInsideItsFrame) {
  const std::string top = server_.app("/cases/frames");
  open(top);
  ASSERT_TRUE(wait_for_message("frame " + server_.app("/cases/frame") + " " + desktop_json))
      << all_messages();
  // The third-party frame stays where it is and has the version too.
  EXPECT_TRUE(wait_for_message("frame " + server_.url(FixtureServer::FRAME_HOST, "/embed") + " " +
                               desktop_json))
      << all_messages();
  const std::size_t top_navigations = navigations_.size();

  // The same-origin frame goes to a marketing page: the script replaces it
  // with the start page inside the frame, and the top-level document stays.
  ASSERT_TRUE(view_->evaluate_script("document.getElementById('same').src = '/pricing';").ok());
  ASSERT_TRUE(wait_for_message("frame " + server_.app("/desktop") + " " + desktop_json))
      << all_messages();
  EXPECT_EQ(navigations_.size(), top_navigations) << "frame navigations reach no hook";
  auto current = view_->current_url();
  ASSERT_TRUE(current.ok());
  EXPECT_EQ(current.value(), top);
}

}  // namespace
}  // namespace corvelle::shell
