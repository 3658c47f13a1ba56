// The page-load hook of the main window on the fake platform, with the fake
// clock: bounces, marketing pages, remembered in-app pages, and everything
// that must leave the page alone.
#include "navigation/page_load.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "navigation/reachability_probe.h"
#include "navigation_test_support.h"

namespace corvelle::navigation {
namespace {

using namespace std::chrono_literals;
using testing::NavigationAppTest;
using testing::on_app_host;

const std::string ROOT = std::string(ORIGIN) + "/";
const std::string START = std::string(ORIGIN) + "/desktop";

class PageLoadHookTest : public NavigationAppTest {
 protected:
  void SetUp() override {
    NavigationAppTest::SetUp();
    start();
    // The guard is process-wide: every test begins after an in-app page, so
    // no run is going on.
    load(IN_APP);
    EXPECT_TRUE(new_navigations().empty());
  }

  void load(const std::string& url) {
    fake->content_loading(web_view, url);
    fake->wait_until_idle();
  }
  void finish(const std::string& url) {
    fake->navigation_completed(web_view, url, true);
    fake->wait_until_idle();
  }
  // Navigation requests and outside launches since the last call.
  std::vector<std::string> new_navigations() {
    auto all = navigations();
    std::vector<std::string> fresh(all.begin() + static_cast<long>(seen_navigations_), all.end());
    seen_navigations_ = all.size();
    return fresh;
  }
  std::vector<std::string> new_launches() {
    auto all = fake->opened_urls();
    std::vector<std::string> fresh(all.begin() + static_cast<long>(seen_launches_), all.end());
    seen_launches_ = all.size();
    return fresh;
  }
  using Urls = std::vector<std::string>;

  const std::string IN_APP = on_app_host("https://", "/cases/42?tab=notes#n1");
  std::size_t seen_navigations_ = 0;
  std::size_t seen_launches_ = 0;
};

TEST_F(PageLoadHookTest, BouncesOfOneRunReturnToTheLastPageThenTheRootThenABlankPage) {
  load("https://a.example/");
  EXPECT_EQ(new_launches(), Urls{"https://a.example/"});
  EXPECT_EQ(new_navigations(), Urls{IN_APP});  // query and fragment included
  fake->fake_clock().advance(4s);
  load("mailto:someone@example.com");
  EXPECT_EQ(new_launches(), Urls{"mailto:someone@example.com"});
  EXPECT_EQ(new_navigations(), Urls{ROOT});
  fake->fake_clock().advance(10s);  // exactly the window: the run goes on
  load("https://b.example/");
  EXPECT_EQ(new_launches(), Urls{"https://b.example/"});
  EXPECT_EQ(new_navigations(), Urls{"about:blank"});
  fake->fake_clock().advance(1s);
  load("https://c.example/");
  EXPECT_EQ(new_navigations(), Urls{"about:blank"});
  EXPECT_EQ(new_launches(), Urls{"https://c.example/"});
  // The blank page is left where it is.
  load("about:blank");
  EXPECT_TRUE(new_navigations().empty());
}

TEST_F(PageLoadHookTest, ANanosecondPastTheWindowStartsANewRunAndOpensTheSameUrlAgain) {
  load("https://a.example/");
  EXPECT_EQ(new_launches(), Urls{"https://a.example/"});
  fake->fake_clock().advance(10s + 1ns);
  load("https://a.example/");
  EXPECT_EQ(new_launches(), Urls{"https://a.example/"});
  EXPECT_EQ(new_navigations(), (Urls{IN_APP, IN_APP}));
}

TEST_F(PageLoadHookTest, TheSameOutsideUrlTwiceInARunIsOpenedOnceButTheWindowStillMoves) {
  load("https://a.example/x");
  fake->fake_clock().advance(1s);
  load("https://a.example/x");
  EXPECT_EQ(new_launches(), Urls{"https://a.example/x"});
  EXPECT_EQ(new_navigations(), (Urls{IN_APP, ROOT}));
}

TEST_F(PageLoadHookTest, AnInAppPageEndsTheRun) {
  load("https://a.example/");
  fake->fake_clock().advance(1s);
  load("https://b.example/");
  EXPECT_EQ(new_navigations(), (Urls{IN_APP, ROOT}));
  const std::string other = on_app_host("http://", "/desktop/inbox");  // http is remembered too
  load(other);
  fake->fake_clock().advance(1s);
  load("https://b.example/");  // equals the last outside URL, but a new run
  EXPECT_EQ(new_launches(),
            (Urls{"https://a.example/", "https://b.example/", "https://b.example/"}));
  EXPECT_EQ(new_navigations(), Urls{other});
}

TEST_F(PageLoadHookTest, MarketingPagesOfTheHostGoToTheStartPage) {
  for (const std::string& url :
       {on_app_host("https://"), on_app_host("https://", "/desktopx"),
        on_app_host("https://", "/Desktop"), on_app_host("https://", "/pricing?x=1#y"),
        on_app_host("https://", "/cases-old"), on_app_host("https://eu.", "/pricing"),
        on_app_host("http://", "/")}) {
    SCOPED_TRACE(url);
    load(url);
    EXPECT_EQ(new_navigations(), Urls{START});
  }
  EXPECT_TRUE(new_launches().empty());
  // None of them was remembered, and none ended or started a run.
  load("https://a.example/");
  EXPECT_EQ(new_navigations(), Urls{IN_APP});
}

TEST_F(PageLoadHookTest, InAppPagesOfTheHostAndItsSubdomainsStayAndAreRemembered) {
  for (const std::string& url :
       {on_app_host("https://", "/desktop"), on_app_host("https://", "/desktop/"),
        on_app_host("https://", "/_api/x"), on_app_host("https://eu.", "/settings/profile")}) {
    SCOPED_TRACE(url);
    load(url);
    EXPECT_TRUE(new_navigations().empty());
    load("https://a.example/");
    EXPECT_EQ(new_navigations(), Urls{url});
    load(IN_APP);  // ends that run
  }
}

TEST_F(PageLoadHookTest, InPageSchemesAndOtherHostsLoadFinishesChangeNothing) {
  load("https://a.example/");
  EXPECT_EQ(new_navigations(), Urls{IN_APP});
  // Inside the run (count 1) a row of loads that must leave everything alone.
  for (const std::string& url :
       {std::string("about:blank"), offline_url_text(), "blob:" + on_app_host("https://", "/1f0c"),
        std::string("javascript:void(0)")}) {
    SCOPED_TRACE(url.substr(0, 60));
    load(url);
    EXPECT_TRUE(new_navigations().empty());
  }
  // Load finish of outside and marketing pages does nothing either.
  finish("https://b.example/");
  finish(on_app_host("https://", "/pricing"));
  EXPECT_TRUE(new_navigations().empty());
  EXPECT_EQ(new_launches(), Urls{"https://a.example/"});
  // The run went on untouched: the next bounce is its second.
  load("https://b.example/");
  EXPECT_EQ(new_navigations(), Urls{ROOT});
}

TEST_F(PageLoadHookTest, ADocumentOfARefusedUrlIsSentBackAndNothingIsHandedOut) {
  // A document that should never have started (its navigation was refused),
  // among them the gtk layer's failing URL and a third party's blob:
  // document, is sent back as a bounce: the first to the last in-app page.
  for (const std::string& url :
       {std::string("file:///etc/passwd"), on_app_host("wss://", "/socket"), std::string("corvelle://open"),
        std::string("corvelle-cancelled-navigation:"), std::string("blob:http://frames.example/1f0c")}) {
    SCOPED_TRACE(url);
    load(url);
    EXPECT_EQ(new_navigations(), Urls{IN_APP});
    EXPECT_TRUE(new_launches().empty());
    load(IN_APP);  // ends that run
  }
}

TEST_F(PageLoadHookTest, AnOutsidePageTheNavigationHookKeptOutIsNotHandedOutAgain) {
  // The navigation hook handed the page out and refused it; its document
  // started to load all the same (a source the refusal missed): the window
  // goes back, and the page is not handed out a second time.
  const std::string outside = "http://elsewhere.example/cached";
  EXPECT_EQ(fake->navigation_starting(web_view, outside), platform::NavigationDecision::cancel);
  EXPECT_EQ(new_launches(), Urls{outside});
  load(outside);
  EXPECT_EQ(new_navigations(), Urls{IN_APP});
  EXPECT_TRUE(new_launches().empty());
  // That spent the record: a later bounce of the same page (in a new run,
  // which the navigation hook never saw) hands it out as ever.
  load(IN_APP);
  load(outside);
  EXPECT_EQ(new_launches(), Urls{outside});
  EXPECT_EQ(new_navigations(), Urls{IN_APP});
}

TEST_F(PageLoadHookTest, TheSecondBounceLandsOnTheStartPageThroughTheRoot) {
  // With the engine's own page loads: the root that the second bounce loads
  // is a marketing page, which sends the window on to the start page, which
  // is remembered.
  make_app_host_reachable();
  load("https://a.example/");
  wait_for_probes_to_end();
  fake->set_simulate_page_loads(true);
  load("https://b.example/");
  fake->wait_until_idle();
  wait_for_probes_to_end();
  EXPECT_EQ(new_navigations(), (Urls{IN_APP, ROOT, START}));
  EXPECT_EQ(fake->web_view(web_view)->current_url, START);
  fake->set_simulate_page_loads(false);
  load("https://c.example/");
  EXPECT_EQ(new_navigations(), Urls{START});  // a new run, back to the start page
}

}  // namespace
}  // namespace corvelle::navigation
