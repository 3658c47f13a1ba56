// The state map by type and the application events.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "framework/app.h"
#include "framework/events.h"
#include "framework/state_map.h"
#include "platform/fake/fake_platform.h"

namespace corvelle::framework {
namespace state_test {
struct LaunchAtLoginManager {
  std::string app_name;
};
struct Missing {};
}  // namespace state_test

namespace {

using state_test::LaunchAtLoginManager;
using state_test::Missing;

// try_state answers null for a type that was never managed, and manage answers false for a second
// value of a type it already holds, keeping the first value. The check at the end takes the
// struct's address and compares it after the map has grown.
TEST(StateMap, KeepsOneValuePerTypeAndTheFirstRegistrationWins) {
  StateMap map;
  EXPECT_EQ(map.try_state<LaunchAtLoginManager>(), nullptr);
  // Accepted because no LaunchAtLoginManager is held yet. The next call with "Other" is refused,
  // so state() below still reads the first app_name.
  EXPECT_TRUE(map.manage(LaunchAtLoginManager{"Corvelle"}));
  EXPECT_FALSE(map.manage(LaunchAtLoginManager{"Other"}));
  // A plain int gets its own entry, separate from the struct.
  EXPECT_TRUE(map.manage(42));
  EXPECT_EQ(map.state<LaunchAtLoginManager>().app_name, "Corvelle");
  EXPECT_EQ(map.state<int>(), 42);
  // The value does not move: a reference stays valid as more types arrive.
  LaunchAtLoginManager* first = &map.state<LaunchAtLoginManager>();
  // Every value here is a std::string, so the first call adds one new type and the other 49 are
  // refused duplicates. The struct's address must survive both the growth and the refusals.
  for (int i = 0; i < 50; ++i) (void)map.manage(std::to_string(i));
  EXPECT_EQ(first, map.try_state<LaunchAtLoginManager>());
}

// The name keeps every enclosing namespace, including the nested state_test one. A built-in type
// comes out bare.
TEST(StateMap, TypeNameSpellsTheQualifiedName) {
  EXPECT_EQ(type_name<LaunchAtLoginManager>(),
            "corvelle::framework::state_test::LaunchAtLoginManager");
  EXPECT_EQ(type_name<int>(), "int");
}

// A fatal lookup exits with code 101. The message gives this test file and a line and column, so
// the site is the caller's, then names the missing type in full.
TEST(StateMapDeathTest, StateBeforeManageIsFatalAndNamesTheType) {
  // The threadsafe style re-runs the test binary for the death test instead of forking a process
  // that may already have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  StateMap map;
  EXPECT_EXIT((void)map.state<Missing>(), ::testing::ExitedWithCode(101),
              "panicked at .*state_and_events_test.cpp:[0-9]+:[0-9]+:\nstate\\(\\) called before "
              "manage\\(\\) "
              "for corvelle::framework::state_test::Missing");
}

// The same fatal path, reached through a fully built app's context. Naming the thread first makes
// the message open with thread 'main'.
TEST(StateMapDeathTest, ThroughTheAppContextToo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        set_current_thread_name("main");
        auto app = build_app_with_settings(AppBuilder::with_defaults(), {}, nullptr,
                                           std::make_shared<platform::fake::FakePlatform>());
        (void)app.value().context().state<LaunchAtLoginManager>();
      },
      ::testing::ExitedWithCode(101),
      "thread 'main' panicked at .*\nstate\\(\\) called before manage\\(\\) for "
      "corvelle::framework::state_test::LaunchAtLoginManager");
}

// Valid names use only letters, digits and '-', '/', ':', '_'. Empty names, spaces, dots, question
// marks, tabs and escaped bytes outside ASCII are all refused.
TEST(EventNames, LettersDigitsAndFourPunctuationCharactersOnly) {
  struct Case {
    std::string_view name;
    bool valid;
  };
  for (const Case& c : std::initializer_list<Case>{{"deep-link://new-url", true},
                                                   {"a_b:C/9-z", true},
                                                   {"", false},
                                                   {"deep link", false},
                                                   {"deep.link", false},
                                                   {"url?x", false},
                                                   {"caf\xc3\xa9", false},
                                                   {"tab\t", false}}) {
    // Streaming c.name tags a failure with the case that broke.
    EXPECT_EQ(is_valid_event_name(c.name), c.valid) << c.name;
  }
}

// Listeners for one name run in the order they were added, on the emitter's thread, before emit
// returns. A listener for another name is not called.
TEST(Events, ListenersOfTheNameRunInOrderOnTheEmittingThreadBeforeEmitReturns) {
  EventSystem events;
  std::vector<std::string> seen;
  // Recorded so that each listener can check it runs on this same thread.
  auto emitter = std::this_thread::get_id();
  ASSERT_TRUE(events
                  .add_event_listener("deep-link://new-url",
                                      [&](const Event& e) {
                                        EXPECT_EQ(std::this_thread::get_id(), emitter);
                                        seen.push_back("first " + std::string(e.payload));
                                      })
                  .ok());
  ASSERT_TRUE(
      events.add_event_listener("other", [&](const Event&) { seen.push_back("other"); }).ok());
  // The result is kept because its value is the id that remove_event_listener needs later.
  auto second = events.add_event_listener("deep-link://new-url", [&](const Event& e) {
    seen.push_back("second " + std::string(e.name));
  });
  ASSERT_TRUE(second.ok());
  // The first listener records the payload and the second records the name, which shows both
  // arrive as passed.
  ASSERT_TRUE(events.emit("deep-link://new-url", "[\"corvelle://cases/42\"]").ok());
  EXPECT_EQ(seen, (std::vector<std::string>{"first [\"corvelle://cases/42\"]",
                                            "second deep-link://new-url"}));

  // Once the second listener is removed, only the first one fires.
  ASSERT_TRUE(events.remove_event_listener(second.value()).ok());
  seen.clear();
  ASSERT_TRUE(events.emit("deep-link://new-url", "[]").ok());
  EXPECT_EQ(seen, (std::vector<std::string>{"first []"}));
  // A name with a space fails the same check in emit and in add_event_listener.
  EXPECT_EQ(events.emit("not valid", "[]").error().kind, ErrorKind::invalid_event_name);
  EXPECT_EQ(events.add_event_listener("not valid", [](const Event&) {}).error().kind,
            ErrorKind::invalid_event_name);
}

// Inside a listener, adding and removing on the same thread return event_listener_table_locked and
// change nothing. Emitting a nested event still runs that event's listeners.
TEST(Events, AListenerThatChangesTheTableGetsAnErrorInsteadOfADeadlock) {
  EventSystem events;
  std::optional<ErrorKind> add_error, remove_error;
  bool nested_ran = false;
  ASSERT_TRUE(events
                  .add_event_listener("outer",
                                      [&](const Event& e) {
                                        auto added =
                                            events.add_event_listener("late", [](const Event&) {});
                                        if (added.has_error()) add_error = added.error().kind;
                                        // The Event's id is handed to remove_event_listener. The
                                        // call is refused, and the count below still finds one
                                        // listener for outer.
                                        auto removed = events.remove_event_listener(e.id);
                                        if (removed.has_error())
                                          remove_error = removed.error().kind;
                                        // Emitting another event from a listener is allowed.
                                        EXPECT_TRUE(events.emit("inner", "null").ok());
                                      })
                  .ok());
  ASSERT_TRUE(events.add_event_listener("inner", [&](const Event&) { nested_ran = true; }).ok());
  ASSERT_TRUE(events.emit("outer", "null").ok());
  EXPECT_EQ(add_error, ErrorKind::event_listener_table_locked);
  EXPECT_EQ(remove_error, ErrorKind::event_listener_table_locked);
  EXPECT_TRUE(nested_ran);
  // Neither change made during the emission took effect.
  EXPECT_EQ(events.listener_count("late"), 0u);
  EXPECT_EQ(events.listener_count("outer"), 1u);
  // After the emission the table can change again.
  EXPECT_TRUE(events.add_event_listener("late", [](const Event&) {}).ok());
}

// A thread that is not emitting is made to wait, with no error. Its add completes only after the
// running listener has returned.
TEST(Events, AnotherThreadWaitsWhileAnEmissionHoldsTheTable) {
  EventSystem events;
  std::promise<void> listener_entered;
  std::promise<void> release_listener;
  // share() gives a copyable future, so the listener lambda can wait on it.
  auto release = release_listener.get_future().share();
  // Atomic because it is written on the emitter thread and read on the adder's thread.
  std::atomic<bool> listener_done{false};
  ASSERT_TRUE(events
                  .add_event_listener("slow",
                                      [&](const Event&) {
                                        // Tells the test thread that the emission now holds the
                                        // table.
                                        listener_entered.set_value();
                                        release.wait();
                                        // Set before the listener returns, so reading true in the
                                        // adder proves the add ended after the listener.
                                        listener_done = true;
                                      })
                  .ok());
  std::thread emitter([&] { EXPECT_TRUE(events.emit("slow", "null").ok()); });
  // The adder is started only after this, so it always meets a held table.
  listener_entered.get_future().wait();
  // While the listener runs, an add from another thread blocks.
  auto adder = std::async(std::launch::async, [&] {
    auto added = events.add_event_listener("x", [](const Event&) {});
    return std::make_pair(added.ok(), listener_done.load());
  });
  // Still pending after 50 ms, so the add is blocked rather than refused.
  EXPECT_EQ(adder.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Lets the listener finish; the emission ends and the blocked add can go on.
  release_listener.set_value();
  auto [added, after_emission] = adder.get();
  emitter.join();
  EXPECT_TRUE(added);
  EXPECT_TRUE(after_emission) << "the add happened only after the emission had ended";
}

// The free functions on the app context reach the app's event system. The payload string arrives
// unchanged.
TEST(Events, ThroughTheAppContext) {
  auto app = build_app_with_settings(AppBuilder::with_defaults(), {}, nullptr,
                                     std::make_shared<platform::fake::FakePlatform>());
  std::string payload;
  ASSERT_TRUE(add_event_listener(app.value().context(), "deep-link://new-url", [&](const Event& e) {
                payload = e.payload;
              }).ok());
  ASSERT_TRUE(emit_event(app.value().context(), "deep-link://new-url", "[\"corvelle://x\"]").ok());
  EXPECT_EQ(payload, "[\"corvelle://x\"]");
}

}  // namespace
}  // namespace corvelle::framework
