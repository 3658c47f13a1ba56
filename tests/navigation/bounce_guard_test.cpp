// The bounce guard's record on its own: runs, counts, targets and the
// outside URL that is not handed out twice, on readings of a clock that the
// test chooses.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "navigation/page_load.h"
#include "navigation/url_policy.h"
#include "navigation_test_support.h"

namespace corvelle::navigation {
namespace {

using namespace std::chrono_literals;
using testing::on_app_host;
using testing::parsed;
using Launch = BouncePlan::Launch;

// Turns an offset from the clock's origin into a reading, so that scenarios can write times as t0
// + 9s.
platform::Instant at(platform::Duration since_origin) { return platform::Instant{since_origin}; }

// One step of a scenario: an outside page at a time, or an in-app page.
struct Bounce {
  std::string url;
  platform::Duration time;
  // The expected bounce count after this step, checked both in the returned plan and in the guard.
  std::uint32_t count;
  // The expected launch decision: open_outside, or already_opened when this URL was already handed
  // out in the run.
  Launch launch;
  // The expected serialised target that the window is sent back to.
  std::string target;
};
// An in-app page passed to remember_in_app_page. It must end the run by resetting the count and
// the last bounce time, and it must keep the last outside URL.
struct InApp {
  std::string url;
};
using Step = std::variant<Bounce, InApp>;

struct Scenario {
  std::string name;
  std::vector<Step> steps;
};

// Targets are held as serialised text: the site root, a blank page, and an in-app page whose query
// and fragment show that the return keeps the URL whole.
const std::string ROOT = std::string(ORIGIN) + "/";
const std::string BLANK = "about:blank";
const std::string A = "https://a.example/";
const std::string B = "https://b.example/";
const std::string C = "https://c.example/";
const std::string CASES = on_app_host("https://", "/cases/42?tab=notes#n1");

// t0 is 1000s, so the scenario with an earlier reading at t0 − 5s stays after the origin.
std::vector<Scenario> scenarios() {
  const platform::Duration t0 = 1000s;
  // Targets follow the count: 1 goes to the last in-app page or else the root, 2 goes to the root,
  // and 3 and above go to a blank page. A run goes on while each bounce comes at most ten seconds
  // after the previous one, earlier readings included. For example, bounces at 1000s, 1009s and
  // 1018s after CASES give counts 1, 2 and 3 and targets CASES, ROOT and BLANK.
  return {
      {"first bounce ever goes to the site root", {Bounce{A, t0, 1, Launch::open_outside, ROOT}}},
      {"after an in-app page the window returns to it whole",
       {InApp{CASES}, Bounce{A, t0, 1, Launch::open_outside, CASES}}},
      {"second bounce within the window goes to the root, later ones to a blank page",
       {InApp{CASES}, Bounce{A, t0, 1, Launch::open_outside, CASES},
        Bounce{B, t0 + 9s, 2, Launch::open_outside, ROOT}, Bounce{C, t0 + 18s, 3, Launch::open_outside, BLANK},
        Bounce{A, t0 + 27s, 4, Launch::open_outside, BLANK}}},
      {"the window is measured from the last bounce, not the first",
       {Bounce{A, t0, 1, Launch::open_outside, ROOT}, Bounce{B, t0 + 8s, 2, Launch::open_outside, ROOT},
        Bounce{C, t0 + 16s, 3, Launch::open_outside, BLANK}}},
      {"exactly ten seconds continues the run",
       {Bounce{A, t0, 1, Launch::open_outside, ROOT}, Bounce{B, t0 + 10s, 2, Launch::open_outside, ROOT}}},
      {"ten seconds and a nanosecond starts a new run and opens the same URL again",
       {InApp{CASES}, Bounce{A, t0, 1, Launch::open_outside, CASES},
        Bounce{A, t0 + 10s + 1ns, 1, Launch::open_outside, CASES}}},
      {"a clock that reads earlier continues the run",
       {Bounce{A, t0, 1, Launch::open_outside, ROOT}, Bounce{B, t0 - 5s, 2, Launch::open_outside, ROOT},
        Bounce{C, t0 + 4s, 3, Launch::open_outside, BLANK}}},
      {"the same outside URL twice in a run is opened once; the window still moves",
       {InApp{CASES}, Bounce{A, t0, 1, Launch::open_outside, CASES},
        Bounce{A, t0 + 1s, 2, Launch::already_opened, ROOT}, Bounce{A, t0 + 2s, 3, Launch::already_opened, BLANK},
        Bounce{B, t0 + 3s, 4, Launch::open_outside, BLANK}, Bounce{A, t0 + 4s, 5, Launch::open_outside, BLANK}}},
      {"an in-app page ends the run; the next bounce opens its URL even when it was the last one",
       {Bounce{A, t0, 1, Launch::open_outside, ROOT}, Bounce{B, t0 + 1s, 2, Launch::open_outside, ROOT},
        InApp{CASES}, Bounce{B, t0 + 2s, 1, Launch::open_outside, CASES},
        Bounce{B, t0 + 3s, 2, Launch::already_opened, ROOT}}},
      {"the newest in-app page is the one returned to",
       {InApp{CASES}, InApp{on_app_host("http://", "/desktop")},
        Bounce{A, t0, 1, Launch::open_outside, on_app_host("http://", "/desktop")}}},
      {"URLs are compared by their serialised text",
       {Bounce{"HTTPS://A.EXAMPLE", t0, 1, Launch::open_outside, ROOT},
        Bounce{"https://a.example:443/", t0 + 1s, 2, Launch::already_opened, ROOT},
        Bounce{"https://a.example/#x", t0 + 2s, 3, Launch::open_outside, BLANK}}},
  };
}

// Each scenario gets a fresh guard, and last_external tracks the expected last outside URL across
// its steps.
TEST(BounceGuard, StateTable) {
  for (const Scenario& scenario : scenarios()) {
    SCOPED_TRACE(scenario.name);
    NavigationGuard guard;
    std::optional<std::string> last_external;
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      if (const auto* in_app = std::get_if<InApp>(&scenario.steps[i])) {
        guard.remember_in_app_page(parsed(in_app->url));
        EXPECT_EQ(guard.bounce_count, 0u);
        EXPECT_FALSE(guard.last_bounce_at.has_value());
        // The last outside URL is kept.
        EXPECT_EQ(guard.last_external_url.has_value(), last_external.has_value());
        if (guard.last_external_url) {
          EXPECT_EQ(guard.last_external_url->serialize(), *last_external);
        }
        continue;
      }
      const Bounce& bounce = std::get<Bounce>(scenario.steps[i]);
      // The plan carries the count, launch and target, while the guard keeps its own count, time
      // and URLs, and both are checked.
      const BouncePlan plan = guard.record_bounce(parsed(bounce.url), at(bounce.time));
      EXPECT_EQ(plan.bounce_count, bounce.count);
      EXPECT_EQ(guard.bounce_count, bounce.count);
      EXPECT_EQ(plan.launch, bounce.launch);
      EXPECT_EQ(plan.target.serialize(), bounce.target);
      ASSERT_TRUE(guard.last_bounce_at.has_value());
      EXPECT_EQ(*guard.last_bounce_at, at(bounce.time));
      ASSERT_TRUE(guard.last_external_url.has_value());
      if (bounce.launch == Launch::open_outside) last_external = parsed(bounce.url).serialize();
      EXPECT_EQ(guard.last_external_url->serialize(), *last_external);
    }
  }
}

// Changing the returned target's fragment must leave the guard's remembered in-app page as it was,
// so the plan holds its own copy.
TEST(BounceGuard, TargetsAreCopies) {
  NavigationGuard guard;
  guard.remember_in_app_page(parsed(CASES));
  BouncePlan plan = guard.record_bounce(parsed(A), at(0s));
  plan.target.fragment = "changed";
  ASSERT_TRUE(guard.last_in_app_url.has_value());
  EXPECT_EQ(guard.last_in_app_url->serialize(), CASES);
}

}  // namespace
}  // namespace corvelle::navigation
