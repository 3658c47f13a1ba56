// The reachability probe on the fake platform: which addresses it tries, with
// which time limit, what it does to the main window, and that the flag is
// cleared on every path.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "navigation/reachability_probe.h"
#include "navigation_test_support.h"
#include "support/percent_encoding.h"

namespace corvelle::navigation {
namespace {

using namespace std::chrono_literals;
using platform::ConnectOutcome;
using platform::ConnectResult;
using platform::SocketAddress;
using testing::ipv4;
using testing::NavigationAppTest;
using testing::on_app_host;

const ConnectResult CONNECTED{ConnectOutcome::connected, {}};
const ConnectResult TIMED_OUT{ConnectOutcome::timed_out, platform::os_error(platform::OS_ERROR_WSA_TIMED_OUT)};
const ConnectResult REFUSED{ConnectOutcome::failed, platform::os_error(platform::OS_ERROR_WSA_CONNECTION_REFUSED)};

SocketAddress ipv6_loopback() {
  SocketAddress address;
  address.family = platform::AddressFamily::ipv6;
  address.address[15] = 1;
  address.port = 443;
  return address;
}

struct ProbeCase {
  std::string name;
  // none: the name does not resolve.
  std::optional<std::vector<std::pair<SocketAddress, ConnectResult>>> addresses;
  std::size_t attempts;
  Reachability expected;
};

std::vector<ProbeCase> probe_cases() {
  return {
      {"the first address accepts", {{{ipv4(192, 0, 2, 10), CONNECTED}, {ipv4(192, 0, 2, 11), CONNECTED}}}, 1,
       Reachability::reachable},
      {"two time out, the third answers",
       {{{ipv4(192, 0, 2, 20), TIMED_OUT}, {ipv6_loopback(), TIMED_OUT}, {ipv4(192, 0, 2, 22), CONNECTED}}}, 3,
       Reachability::reachable},
      {"refused, then accepted", {{{ipv4(192, 0, 2, 30), REFUSED}, {ipv4(192, 0, 2, 31), CONNECTED}}}, 2,
       Reachability::reachable},
      {"a fourth address is never tried",
       {{{ipv4(192, 0, 2, 40), TIMED_OUT},
         {ipv4(192, 0, 2, 41), REFUSED},
         {ipv4(192, 0, 2, 42), TIMED_OUT},
         {ipv4(192, 0, 2, 43), CONNECTED}}},
       3, Reachability::unreachable},
      {"every address fails", {{{ipv4(192, 0, 2, 50), REFUSED}}}, 1, Reachability::unreachable},
      {"the name resolves to nothing", {std::vector<std::pair<SocketAddress, ConnectResult>>{}}, 0,
       Reachability::unreachable},
      {"the name does not resolve", std::nullopt, 0, Reachability::unreachable},
  };
}

class ReachabilityProbeTest : public NavigationAppTest {
 protected:
  void script(const ProbeCase& c) {
    if (!c.addresses) {
      fake->set_resolution(std::string(APP_HOST), 443,
                           make_error(platform::os_error(platform::OS_ERROR_WSA_HOST_NOT_FOUND)));
      return;
    }
    std::vector<SocketAddress> list;
    for (const auto& [address, result] : *c.addresses) {
      list.push_back(address);
      fake->set_connect_result(address, result);
    }
    fake->set_resolution(std::string(APP_HOST), 443, list);
  }
};

TEST_F(ReachabilityProbeTest, TriesAtMostThreeAddressesInOrderFiveSecondsEach) {
  start();
  for (const ProbeCase& c : probe_cases()) {
    SCOPED_TRACE(c.name);
    script(c);
    const std::size_t attempts_before = fake->connect_attempts().size();
    const std::size_t navigations_before = navigations().size();
    EXPECT_EQ(fake->navigation_starting(web_view, on_app_host("https://", "/desktop")),
              platform::NavigationDecision::proceed);
    wait_for_probes_to_end();
    EXPECT_FALSE(probe_in_flight.load());

    const auto all_attempts = fake->connect_attempts();
    ASSERT_EQ(all_attempts.size() - attempts_before, c.attempts);
    for (std::size_t i = 0; i < c.attempts; ++i) {
      EXPECT_EQ(all_attempts[attempts_before + i].address, (*c.addresses)[i].first);
      EXPECT_EQ(all_attempts[attempts_before + i].time_limit, 5s);
    }
    // The same answer from probe_host on its own.
    EXPECT_EQ(probe_host(*fake, APP_HOST, 443), c.expected);

    const auto now = navigations();
    const std::vector<std::string> fresh(now.begin() + static_cast<long>(navigations_before), now.end());
    if (c.expected == Reachability::reachable) {
      EXPECT_TRUE(fresh.empty());  // the web view is left alone
    } else {
      EXPECT_EQ(fresh, std::vector<std::string>{offline_url_text()});
    }
  }
}

TEST_F(ReachabilityProbeTest, TheOfflinePageLoadsAndStartsNoProbeItsButtonSendsTheViewToTheOrigin) {
  start();
  fake->set_simulate_page_loads(true);
  // Unreachable: the probe sends the window to the offline page, which the
  // navigation hook lets load without a probe and the page-load hook leaves.
  EXPECT_EQ(fake->navigation_starting(web_view, on_app_host("https://", "/desktop")),
            platform::NavigationDecision::proceed);
  wait_for_probes_to_end();
  fake->wait_until_idle();
  EXPECT_EQ(resolution_count(), 1u);
  EXPECT_EQ(fake->web_view(web_view)->current_url, offline_url_text());
  EXPECT_EQ(navigations(), std::vector<std::string>{offline_url_text()});
  // "Try again" replaces the location with the origin: the next probe.
  EXPECT_EQ(fake->navigation_starting(web_view, std::string(ORIGIN) + "/"), platform::NavigationDecision::proceed);
  wait_for_probes_to_end();
  EXPECT_EQ(resolution_count(), 2u);
  fake->set_simulate_page_loads(false);
}

TEST_F(ReachabilityProbeTest, ClearsTheFlagBeforeItTouchesTheWindow) {
  start();
  // The trace line comes right after the flag is cleared and before the
  // window is looked up; the sink runs on the probe thread.
  std::atomic<int> flag_seen_set{0};
  std::atomic<int> lines{0};
  set_trace_sink([&](std::string_view line) {
    if (line.starts_with("probe ")) {
      ++lines;
      if (probe_in_flight.load()) ++flag_seen_set;
    }
  });
  EXPECT_EQ(fake->navigation_starting(web_view, on_app_host("https://", "/desktop")),
            platform::NavigationDecision::proceed);
  wait_for_probes_to_end();
  set_trace_sink({});
  EXPECT_EQ(lines.load(), 1);
  EXPECT_EQ(flag_seen_set.load(), 0);
}

}  // namespace
}  // namespace corvelle::navigation
