// The navigation and new-window hooks of the main window on the fake
// platform: what loads, what goes outside, what does nothing, when a probe
// starts, and that no second window ever opens.
#include "navigation/navigation_hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "navigation/reachability_probe.h"
#include "navigation_test_support.h"

namespace corvelle::navigation {
namespace {

using platform::NavigationDecision;
using platform::NewWindowResponse;
using testing::MainWindow;
using testing::NavigationAppTest;
using testing::on_app_host;
using testing::parsed;

enum class Probe { starts, none };

struct NavigationCase {
  std::string url;
  NavigationDecision decision;
  std::vector<std::string> opened;
  Probe probe;
};

class NavigationHookTest : public NavigationAppTest {};

TEST_F(NavigationHookTest, AnswersOpensAndProbesByTheVerdict) {
  start();
  // A reachable host means every probe ends without sending the web view elsewhere, which the
  // final check of navigations() relies on.
  make_app_host_reachable();
  // Each row gives the URL handed to the hook, the decision it must return, the URLs it must pass
  // outside, and whether exactly one host resolution follows.
  const std::vector<NavigationCase> cases = {
      {on_app_host("https://", "/desktop"), NavigationDecision::proceed, {}, Probe::starts},
      {on_app_host("http://", "/cases"), NavigationDecision::proceed, {}, Probe::starts},
      {on_app_host("https://eu.", "/pricing"), NavigationDecision::proceed, {}, Probe::starts},
      {on_app_host("https://", ":8443/"), NavigationDecision::proceed, {}, Probe::starts},
      {"about:blank", NavigationDecision::proceed, {}, Probe::none},
      {offline_url_text(), NavigationDecision::proceed, {}, Probe::none},
      {"blob:" + on_app_host("https://", "/1f0c"), NavigationDecision::proceed, {}, Probe::none},
      // A third party's blob: document is an outside page no program can
      // open: kept out, nothing handed out.
      {"blob:http://frames.example/1f0c", NavigationDecision::cancel, {}, Probe::none},
      {"blob:null/1f0c", NavigationDecision::cancel, {}, Probe::none},
      {"javascript:void(0)", NavigationDecision::proceed, {}, Probe::none},
      {"https://example.com/page?x=1",
       NavigationDecision::cancel,
       {"https://example.com/page?x=1"},
       Probe::none},
      {on_app_host("https://evil"),
       NavigationDecision::cancel,
       {on_app_host("https://evil", "/")},
       Probe::none},
      {"mailto:someone@example.com",
       NavigationDecision::cancel,
       {"mailto:someone@example.com"},
       Probe::none},
      {"tel:+15555550100", NavigationDecision::cancel, {"tel:+15555550100"}, Probe::none},
      {"corvelle://open?path=/cases", NavigationDecision::cancel, {}, Probe::none},
      {"file:///etc/passwd", NavigationDecision::cancel, {}, Probe::none},
      {on_app_host("wss://"), NavigationDecision::cancel, {}, Probe::none},
  };
  for (const NavigationCase& c : cases) {
    SCOPED_TRACE(c.url);
    // The fake's records pile up over the whole loop, so counts are taken first and each case is
    // judged only by what it added.
    const std::size_t resolutions_before = resolution_count();
    const std::size_t opened_before = fake->opened_urls().size();
    EXPECT_EQ(fake->navigation_starting(web_view, c.url), c.decision);
    // The wait comes before reading the records, since a probe resolves the host on its own thread
    // after the hook has returned.
    wait_for_probes_to_end();
    const std::vector<std::string> opened = fake->opened_urls();
    // The slice holds only the URLs this case handed to the platform to open outside;
    // opened_before is cast because iterator arithmetic takes a signed count.
    EXPECT_EQ(
        std::vector<std::string>(opened.begin() + static_cast<long>(opened_before), opened.end()),
        c.opened);
    const auto resolutions = fake->resolutions();
    // If this assertion fails, the test stops, so resolutions.back() below is only read when it
    // belongs to this case.
    ASSERT_EQ(resolutions.size() - resolutions_before, c.probe == Probe::starts ? 1u : 0u);
    if (c.probe == Probe::starts) {
      // Whatever the URL's host, port or scheme, the probe tests the
      // application host itself on port 443.
      EXPECT_EQ(resolutions.back(), std::make_pair(std::string(APP_HOST), std::uint16_t{443}));
    }
  }
  // The host answered every probe: the web view was never sent anywhere.
  EXPECT_TRUE(navigations().empty());
}

TEST_F(NavigationHookTest, ANavigationWhileAProbeRunsStartsNoSecondOne) {
  start();
  make_app_host_reachable();
  // A probe is running (the flag is what the hook sees of it).
  probe_in_flight.store(true);
  for (int i = 0; i < 5; ++i) {
    // Each of the five navigations proceeds, but with the flag already set none of them resolves
    // the host.
    EXPECT_EQ(fake->navigation_starting(web_view, on_app_host("https://", "/desktop")),
              NavigationDecision::proceed);
  }
  // No hook started a thread: nothing cleared the flag.
  EXPECT_TRUE(probe_in_flight.load());
  // Once it is clear, the next navigation starts exactly one probe.
  probe_in_flight.store(false);
  EXPECT_EQ(fake->navigation_starting(web_view, on_app_host("https://", "/cases")),
            NavigationDecision::proceed);
  wait_for_probes_to_end();
  // The count is exactly one from the start, so the five navigations above added none.
  EXPECT_EQ(resolution_count(), 1u);
  // And a navigation after that probe has ended starts the next.
  EXPECT_EQ(fake->navigation_starting(web_view, on_app_host("https://", "/tasks")),
            NavigationDecision::proceed);
  wait_for_probes_to_end();
  // The flag was cleared by the ended probe itself, so the next navigation needs no reset from the
  // test.
  EXPECT_EQ(resolution_count(), 2u);
}

TEST_F(NavigationHookTest, AHookWithoutAMainWindowStillProbesAndEndsQuietly) {
  start(MainWindow::without);
  const ParsedUrl url = parsed(on_app_host("https://", "/desktop"));
  // The hook is called directly with the application's context, since no window carries it; true
  // means the navigation proceeds.
  EXPECT_TRUE(handle_navigation_request(context(), framework::NavigationRequest{url}));
  wait_for_probes_to_end();  // also checks that the probe released its clone
  EXPECT_EQ(resolution_count(), 1u);
  // No web view exists before or after the probe.
  EXPECT_TRUE(fake->web_view_ids().empty());
}

// One new-window case: the URL requested, what must then load in the existing main web view, and
// what must be opened outside.
struct NewWindowCase {
  std::string url;
  std::vector<std::string> main_navigations;
  std::vector<std::string> opened;
};

class NewWindowHookTest : public NavigationAppTest {};

TEST_F(NewWindowHookTest, DeniesEveryRequestAndLoadsAppPagesInTheMainWindow) {
  start();
  const std::vector<NewWindowCase> cases = {
      {on_app_host("https://", "/cases/42?x=1#y"),
       {on_app_host("https://", "/cases/42?x=1#y")},
       {}},
      {on_app_host("http://", "/help"), {on_app_host("http://", "/help")}, {}},
      {on_app_host("https://docs.", "/guide"), {on_app_host("https://docs.", "/guide")}, {}},
      {"https://example.com/article", {}, {"https://example.com/article"}},
      {"mailto:someone@example.com", {}, {"mailto:someone@example.com"}},
      {"sms:+15555550100", {}, {"sms:+15555550100"}},
      {"about:blank", {}, {}},
      {"javascript:window.close()", {}, {}},
      {"data:text/html,hello", {}, {}},
      {"blob:" + on_app_host("https://", "/1f0c"), {}, {}},
      {"corvelle://open", {}, {}},
      {"file:///tmp/x.html", {}, {}},
  };
  for (const NewWindowCase& c : cases) {
    SCOPED_TRACE(c.url);
    const std::size_t navigations_before = navigations().size();
    const std::size_t opened_before = fake->opened_urls().size();
    // Every request is denied, whatever the URL, so only the one main window and web view ever
    // exist.
    EXPECT_EQ(fake->new_window_request(web_view, c.url), NewWindowResponse::deny);
    // The hook keeps no engine reference once it has returned.
    EXPECT_EQ(fake->live_engine_references(), 0);
    // Pending work of the fake is finished first, because the main-window load is checked only
    // after the hook's call has returned.
    fake->wait_until_idle();
    const auto now = navigations();
    EXPECT_EQ(
        std::vector<std::string>(now.begin() + static_cast<long>(navigations_before), now.end()),
        c.main_navigations);
    const auto opened = fake->opened_urls();
    EXPECT_EQ(
        std::vector<std::string>(opened.begin() + static_cast<long>(opened_before), opened.end()),
        c.opened);
  }
  // After all twelve requests, the fake still holds the single window and single web view that
  // start() created.
  EXPECT_EQ(fake->window_ids().size(), 1u);
  EXPECT_EQ(fake->web_view_ids().size(), 1u);
}

TEST_F(NewWindowHookTest, TheLoadInTheMainWindowIsJudgedByTheNavigationHook) {
  start();
  make_app_host_reachable();
  // With page loads simulated, loading the denied request's URL in the main window passes through
  // the navigation hook, so one probe starts.
  fake->set_simulate_page_loads(true);
  EXPECT_EQ(fake->new_window_request(web_view, on_app_host("https://", "/cases")),
            NewWindowResponse::deny);
  fake->wait_until_idle();
  wait_for_probes_to_end();
  EXPECT_EQ(resolution_count(), 1u);
  // The page stays on the requested URL because the reachable host gave the probe no reason to
  // move it.
  EXPECT_EQ(fake->web_view(web_view)->current_url, on_app_host("https://", "/cases"));
}

TEST_F(NewWindowHookTest, ReleasesBothOpenerReferencesOnceAlsoWithoutAMainWindow) {
  start(MainWindow::without);
  for (const std::string& text :
       {on_app_host("https://", "/desktop"), std::string("https://example.com/"),
        std::string("about:blank")}) {
    SCOPED_TRACE(text);
    // The two deleters add different amounts: 1 for the opener web view and 10 for its
    // environment. A total of 11 shows each was released exactly once; 12 or 21 would show a
    // double release, and 1 or 10 a missing one.
    int releases = 0;
    framework::NewWindowRequest request{parsed(text), {}};
    // A shared_ptr holding a null pointer with a custom deleter still runs that deleter when its
    // last owner lets go.
    request.details.opener_web_view =
        std::shared_ptr<void>(nullptr, [&releases](void*) { ++releases; });
    request.details.opener_environment =
        std::shared_ptr<void>(nullptr, [&releases](void*) { releases += 10; });
    // The request is moved into the call, so both releases must have happened by the time it
    // returns.
    EXPECT_EQ(handle_new_window_request(context(), std::move(request)),
              framework::NewWindowDecision::deny);
    EXPECT_EQ(releases, 11);
  }
  // Across all three URLs, only the outside page is opened; the app-host page and about:blank open
  // nothing outside.
  EXPECT_EQ(fake->opened_urls(), std::vector<std::string>{"https://example.com/"});
}

}  // namespace
}  // namespace corvelle::navigation
