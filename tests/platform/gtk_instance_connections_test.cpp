// The bounds of the instance channel's receiving end, as rules.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/gtk/instance_connections.h"

namespace corvelle::platform::gtk {
namespace {

using namespace std::chrono_literals;
using TimePoint = InstanceConnectionBudget::TimePoint;

TEST(InstanceConnectionBudget, ANewConnectionPushesOutTheQuietestPastTheBound) {
  InstanceConnectionBudget budget;
  const TimePoint start{};
  for (int id = 0; id < static_cast<int>(MAX_INSTANCE_CONNECTIONS); ++id) {
    EXPECT_TRUE(budget.add(id, start + std::chrono::milliseconds(id)).empty());
  }
  // Connection 0 spoke last: 1 is now the quietest.
  EXPECT_TRUE(budget.hold(0, 10, start + 1s).empty());
  EXPECT_EQ(budget.quietest(), 1);
  EXPECT_EQ(budget.add(1000, start + 2s), std::vector<int>{1});
  EXPECT_EQ(budget.add(1001, start + 2s), std::vector<int>{2});
  EXPECT_EQ(budget.size(), MAX_INSTANCE_CONNECTIONS);
  EXPECT_EQ(budget.held_bytes(), 10u);
}

TEST(InstanceConnectionBudget, QuietConnectionsBecomeIdleAfterTheLimit) {
  InstanceConnectionBudget budget;
  const TimePoint start{};
  (void)budget.add(1, start);
  (void)budget.add(2, start);
  (void)budget.hold(2, 100, start + INSTANCE_CONNECTION_IDLE_LIMIT - 1ms);
  EXPECT_TRUE(budget.idle(start + INSTANCE_CONNECTION_IDLE_LIMIT - 1ms).empty());
  EXPECT_EQ(budget.idle(start + INSTANCE_CONNECTION_IDLE_LIMIT), std::vector<int>{1});
  EXPECT_EQ(budget.idle(start + 2 * INSTANCE_CONNECTION_IDLE_LIMIT), (std::vector<int>{1, 2}));
  budget.remove(2);
  EXPECT_EQ(budget.held_bytes(), 0u);
  EXPECT_EQ(budget.quietest(), 1);
  budget.remove(1);
  EXPECT_EQ(budget.quietest(), std::nullopt);
}

TEST(InstanceConnectionBudget, TheTotalHeldStaysWithinTheBoundLargestFirst) {
  struct Step {
    int id;
    std::size_t held;
    std::vector<int> closed;
  };
  constexpr std::size_t MAX = MAX_INSTANCE_PENDING_BYTES;
  const Step steps[] = {
      {1, MAX - 100, {}},      // one message of the largest size fits
      {2, 100, {}},            // and a small one beside it
      {3, 1, {1}},             // one byte more: the largest goes
      {2, MAX - 1, {}},        // with the one byte of 3: exactly at the bound
      {3, 2, {2}},             // over again: the largest, not the one that grew
      {4, MAX + 1, {4}},       // one alone past the bound goes itself
      {5, 2, {}},              // small ones beside each other
      {5, 0, {}},              // a message taken holds nothing
  };
  InstanceConnectionBudget budget;
  for (int id = 1; id <= 5; ++id) (void)budget.add(id, TimePoint{});
  for (const Step& step : steps) {
    SCOPED_TRACE(step.id);
    EXPECT_EQ(budget.hold(step.id, step.held, TimePoint{}), step.closed);
    EXPECT_LE(budget.held_bytes(), MAX);
  }
  EXPECT_EQ(budget.held_bytes(), 2u);  // connection 3
}

TEST(AcceptFailure, NeverComesBackAtOnceToASocketThatStaysReadable) {
  struct Case {
    int error;
    bool holding;
    AcceptFailure expected;
  };
  const Case cases[] = {
      {EAGAIN, true, AcceptFailure::wait_for_more},
      {EINTR, false, AcceptFailure::retry},
      {ECONNABORTED, false, AcceptFailure::retry},
      {EMFILE, true, AcceptFailure::close_quietest},
      {ENFILE, true, AcceptFailure::close_quietest},
      {EMFILE, false, AcceptFailure::pause_listening},
      {ENOBUFS, false, AcceptFailure::pause_listening},
      {ENOMEM, true, AcceptFailure::close_quietest},
      {EINVAL, true, AcceptFailure::pause_listening},
      {EBADF, false, AcceptFailure::pause_listening},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(accept_failure(c.error, c.holding), c.expected) << c.error << " " << c.holding;
  }
}

}  // namespace
}  // namespace corvelle::platform::gtk
