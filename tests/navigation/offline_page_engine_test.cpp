// The offline page in the real web engine (the gtk layer's web view under
// Xvfb): how it looks to a script, and what its "Try again" button does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../platform/gtk_test_support.h"
#include "navigation/reachability_probe.h"
#include "navigation/url_policy.h"
#include "platform/gtk/gtk_platform.h"

namespace corvelle::navigation {
namespace {

using namespace std::chrono_literals;
using platform::gtk::testing::pump_for;
using platform::gtk::testing::pump_until;

class OfflinePageInTheEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::gtk::testing::ensure_display()) GTEST_SKIP() << "no display and no Xvfb";
    platform::gtk::GtkPlatformSettings settings;
    settings.registry_file = dir_.path() / "registry.json";
    settings.instance_folder = dir_.path() / "instance";
    settings.web_extension_folder =
        platform::gtk::testing::binary_dir() / "lib/corvelle/web-extensions";
    platform_ = platform::gtk::create_gtk_platform(settings);

    platform::WindowOptions window_options;
    window_options.title = "offline page";
    window_options.inner_size = {1024, 640};
    auto window = platform_->create_window(window_options, {});
    ASSERT_TRUE(window.ok()) << window.error().text();
    window_ = std::move(window).value();

    platform::WebViewHandlers handlers;
    handlers.navigation_starting = [this](const std::string& url) {
      navigations_.push_back(url);
      // The page stays: a cancelled navigation, as when the origin is
      // unreachable and the probe brings the page back.
      return url.starts_with("data:") ? platform::NavigationDecision::proceed
                                      : platform::NavigationDecision::cancel;
    };
    handlers.navigation_completed = [this](const std::string&, bool) { ++completed_; };
    handlers.web_message = [this](const std::string&, const std::string& text, platform::WebMessageReply) {
      messages_.push_back(text);
    };
    platform::WebViewOptions options;
    options.start_url = offline_url_text();
    options.user_data_folder = (dir_.path() / "profile").string();
    auto view = platform_->create_web_view(*window_, options, std::move(handlers));
    ASSERT_TRUE(view.ok()) << view.error().text();
    view_ = std::move(view).value();
    ASSERT_TRUE(pump_until([&] { return completed_ >= 1; }));
  }

  // Runs `expression` in the page and returns its value as text.
  std::string ask(const std::string& expression) {
    const std::size_t before = messages_.size();
    EXPECT_TRUE(
        view_->evaluate_script("window.chrome.webview.postMessage(String(" + expression + "));")
            .ok());
    if (!pump_until([&] { return messages_.size() > before; }, 10s)) return "(no answer)";
    return messages_.back();
  }

  std::string button_state() { return ask("retry.disabled + ' ' + retry.textContent"); }

  platform::gtk::testing::TempDir dir_;
  std::unique_ptr<platform::Platform> platform_;
  std::unique_ptr<platform::NativeWindow> window_;
  std::unique_ptr<platform::NativeWebView> view_;
  std::vector<std::string> navigations_;
  std::vector<std::string> messages_;
  int completed_ = 0;
};

TEST_F(OfflinePageInTheEngine, ShowsItsTextsInTheDocumentTheEngineBuilt) {
  EXPECT_EQ(ask("document.compatMode"), "CSS1Compat");  // the doctype took effect
  EXPECT_EQ(ask("document.characterSet"), "UTF-8");
  EXPECT_EQ(ask("document.title"), "Corvelle is offline");
  EXPECT_EQ(ask("document.querySelector('.box h1').textContent"), "No connection");
  EXPECT_EQ(
      ask("document.querySelector('.box p').textContent"),
      "Corvelle needs the internet to load your workspace. Check your connection and try again.");
  EXPECT_EQ(ask("retry.type + ' ' + retry.textContent"), "button Try again");
  EXPECT_EQ(ask("document.querySelector('meta[name=viewport]').content"),
            "width=device-width, initial-scale=1");
  // The styles apply: the box is centred in the viewport, the button dark.
  EXPECT_EQ(ask("getComputedStyle(document.body).display"), "grid");
  EXPECT_EQ(ask("getComputedStyle(retry).backgroundColor"), "rgb(28, 25, 23)");
  EXPECT_EQ(ask("getComputedStyle(retry).cursor"), "pointer");
  EXPECT_EQ(ask("(function(){var r=document.querySelector('.box').getBoundingClientRect();"
                "return Math.abs(r.left+r.width/2-innerWidth/2)<2 && "
                "Math.abs(r.top+r.height/2-innerHeight/2)<2;})()"),
            "true");
  // The page asked for nothing beyond itself.
  EXPECT_EQ(ask("performance.getEntriesByType('resource').length"), "0");
  EXPECT_EQ(navigations_, std::vector<std::string>{offline_url_text()});
}

TEST_F(OfflinePageInTheEngine, TryAgainDisablesTheButtonAndReplacesTheLocationWithTheOrigin) {
  const std::string history_before = ask("history.length");
  EXPECT_EQ(button_state(), "false Try again");
  ASSERT_TRUE(view_->evaluate_script("retry.click();").ok());
  ASSERT_TRUE(pump_until([&] { return navigations_.size() >= 2; }));
  EXPECT_EQ(navigations_[1], std::string(ORIGIN) + "/");
  EXPECT_EQ(button_state(), "true Trying\xE2\x80\xA6");
  EXPECT_EQ(ask("getComputedStyle(retry).opacity + ' ' + getComputedStyle(retry).cursor"),
            "0.6 default");

  // A second click while it is disabled does nothing.
  ASSERT_TRUE(view_->evaluate_script("retry.click();").ok());
  pump_for(500ms);
  EXPECT_EQ(navigations_.size(), 2u);
  EXPECT_EQ(button_state(), "true Trying\xE2\x80\xA6");

  // The page is still shown after 8000 ms: the button is enabled again. (The
  // page's own timer; the test only waits for it.)
  ASSERT_TRUE(pump_until([&] { return button_state() == "false Try again"; }, 12s));
  EXPECT_EQ(ask("history.length"), history_before);  // replace() made no history entry
  ASSERT_TRUE(view_->evaluate_script("retry.click();").ok());
  ASSERT_TRUE(pump_until([&] { return navigations_.size() >= 3; }));
  EXPECT_EQ(navigations_[2], std::string(ORIGIN) + "/");
}

}  // namespace
}  // namespace corvelle::navigation
