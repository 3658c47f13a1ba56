// The single-instance service on the fake platform: the hand-over message in
// both directions, the three ways a launch comes out of the set-up, and the
// exit work.
#include "services/single_instance.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../shell/instance_test_support.h"

namespace corvelle::services {
namespace {

using instance_testing::AppOptions;
using instance_testing::InstanceAppTest;
using instance_testing::NAMES;

// Copies each char as one byte. Embedded NULs survive when the view comes from a std::string that
// holds them.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Three names are built by appending fixed suffixes to the identifier, in a fixed order.
TEST(SingleInstanceNames, AreTheBundleIdentifierWithTheirSuffixes) {
  EXPECT_EQ(single_instance_names("test.corvelle.desktop"),
            (SingleInstanceNames{"test.corvelle.desktop-sim", "test.corvelle.desktop-sic",
                                 "test.corvelle.desktop-siw"}));
  EXPECT_EQ(single_instance_names("a.b"), (SingleInstanceNames{"a.b-sim", "a.b-sic", "a.b-siw"}));
}

struct EncodeCase {
  const char* name;
  std::optional<std::string> cwd;
  std::vector<std::string> args;
  // text is compared with a NUL appended by the loop.
  std::string text;  // without the final NUL
};

// The cwd and each argument are joined with '|', followed by one NUL. Several traces follow. A bar
// inside an argument is sent unchanged. An empty last argument leaves a trailing bar. A missing
// cwd, or one that is not valid UTF-8, is sent as an empty field. An invalid argument byte becomes
// EF BF BD. An empty command line gives "/w|".
TEST(SecondInstanceMessage, EncodesTheWorkingDirectoryAndEveryArgumentWithAFinalNul) {
  const std::string program = "C:\\Program Files\\Corvelle\\Corvelle.exe";
  const std::vector<EncodeCase> cases = {
      {"no arguments", "C:\\Users\\user", {program}, "C:\\Users\\user|" + program},
      {"one deep link",
       "C:\\Users\\user",
       {program, "corvelle://cases/42"},
       "C:\\Users\\user|" + program + "|corvelle://cases/42"},
      {"two arguments",
       "/home/user",
       {program, "--a", "b c"},
       "/home/user|" + program + "|--a|b c"},
      {"an argument holding |",
       "/w",
       {program, "corvelle://cases/42?x=1|2"},
       "/w|" + program + "|corvelle://cases/42?x=1|2"},
      {"an empty argument", "/w", {program, ""}, "/w|" + program + "|"},
      {"no working directory", std::nullopt, {program}, "|" + program},
      {"a working directory that is not valid UTF-8",
       std::string("/home/\xff\xfe"),
       {program, "x"},
       "|" + program + "|x"},
      {"an argument that is not valid UTF-8",
       "/w",
       {program, "a\xc3"},
       "/w|" + program + "|a\xef\xbf\xbd"},
      {"an empty command line", "/w", {}, "/w|"},
      {"non-ASCII text",
       "/home/j\xc3\xb6rg",
       {program, "\xe6\x97\xa5"},
       "/home/j\xc3\xb6rg|" + program + "|\xe6\x97\xa5"},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SecondInstanceMessage message = encode_second_instance_message(c.cwd, c.args);
    // The id is 1542 whatever the content.
    EXPECT_EQ(message.data_id, 1542u);
    std::vector<std::uint8_t> expected = bytes_of(c.text);
    expected.push_back(0);
    EXPECT_EQ(message.bytes, expected);
  }
}

struct DecodeCase {
  const char* name;
  std::uint64_t data_id;
  std::string bytes;
  // nullopt means the message is rejected.
  std::optional<SecondInstanceInfo> info;
};

// Reading stops at the first NUL, or at the end when there is none. The first field is the cwd and
// every later field is an argument, so a bar inside an argument splits it. Invalid UTF-8 becomes
// U+FFFD, and the indexes of lossy arguments are counted among the arguments only, giving {0, 2}.
// The cwd is not listed. The whole 64-bit id must equal 1542, so 1542 shifted into the high bits
// is rejected.
TEST(SecondInstanceMessage, DecodesUpToTheFirstNulAndSplitsAtEveryBar) {
  using namespace std::string_literals;
  const std::vector<DecodeCase> cases = {
      {"no arguments", 1542, "/home/user|/opt/corvelle\0"s,
       SecondInstanceInfo{{"/opt/corvelle"}, "/home/user"}},
      {"one deep link", 1542, "/w|prog|corvelle://cases/42\0"s,
       SecondInstanceInfo{{"prog", "corvelle://cases/42"}, "/w"}},
      {"two arguments", 1542, "/w|prog|a|b\0"s, SecondInstanceInfo{{"prog", "a", "b"}, "/w"}},
      {"a bar inside an argument splits it", 1542, "/w|prog|corvelle://x?a=1|2\0"s,
       SecondInstanceInfo{{"prog", "corvelle://x?a=1", "2"}, "/w"}},
      {"an empty working directory", 1542, "|prog|x\0"s, SecondInstanceInfo{{"prog", "x"}, ""}},
      {"bytes after the NUL are not read", 1542, "/w|prog\0|evil|more"s,
       SecondInstanceInfo{{"prog"}, "/w"}},
      {"no NUL: the bytes that came", 1542, "/w|prog"s, SecondInstanceInfo{{"prog"}, "/w"}},
      {"invalid UTF-8 becomes U+FFFD, and the argument is known as lossy", 1542,
       "/w\xff|pr\xc3og|ok|\xff\0"s,
       SecondInstanceInfo{{"pr\xef\xbf\xbdog", "ok", "\xef\xbf\xbd"}, "/w\xef\xbf\xbd", {0, 2}}},
      {"only a NUL", 1542, "\0"s, SecondInstanceInfo{{}, ""}},
      {"nothing at all", 1542, ""s, SecondInstanceInfo{{}, ""}},
      {"only bars", 1542, "|||\0"s, SecondInstanceInfo{{"", "", ""}, ""}},
      {"another dwData", 1541, "/w|prog\0"s, std::nullopt},
      {"dwData 0", 0, "/w|prog\0"s, std::nullopt},
      {"1542 in the high bits only", (std::uint64_t{1542} << 32), "/w|prog\0"s, std::nullopt},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes = bytes_of(c.bytes);
    EXPECT_EQ(decode_second_instance_message(c.data_id, bytes), c.info);
  }
}

// An argument converted with loss goes with FF for each U+FFFD of its text;
// an exact one keeps a U+FFFD it holds. The receiver reads the same texts and
// which arguments were lossy.
TEST(SecondInstanceMessage, ArgumentsConvertedWithLossAreSentAsNoUtf8) {
  using platform::ArgumentConversion;
  const std::vector<platform::CommandLineArgument> command_line = {
      {"/opt/corvelle/corvelle", ArgumentConversion::exact},
      {"corvelle://cases/4\xef\xbf\xbdx\xef\xbf\xbd", ArgumentConversion::lossy},
      {"genuine \xef\xbf\xbd", ArgumentConversion::exact},
  };
  const auto message = encode_second_instance_message(std::string("/w"), command_line);
  const std::string text(message.bytes.begin(), message.bytes.end());
  // Each U+FFFD of the lossy argument goes out as the single byte FF. The decoder reads FF as
  // invalid UTF-8 and turns it back into U+FFFD, which restores the text and marks index 1 lossy.
  // The exact argument is sent as plain UTF-8 and stays exact.
  EXPECT_EQ(text, std::string("/w|/opt/corvelle/corvelle|corvelle://cases/4\xffx\xff|genuine \xef\xbf\xbd") +
                      '\0');
  auto info = decode_second_instance_message(message.data_id, message.bytes);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->command_line(), command_line);
  EXPECT_EQ(info->lossy_args, std::vector<std::size_t>{1});
}

// With no bar in any argument, the round trip is exact, including an empty last argument and a
// non-ASCII cwd.
TEST(SecondInstanceMessage, ARoundTripKeepsEverythingButTheBars) {
  const std::vector<std::string> args = {"/opt/corvelle/corvelle", "corvelle://cases/42?tab=1#n",
                                         "--flag", ""};
  const auto message = encode_second_instance_message(std::string("/home/j\xc3\xb6rg"), args);
  EXPECT_EQ(decode_second_instance_message(message.data_id, message.bytes),
            (SecondInstanceInfo{args, "/home/j\xc3\xb6rg"}));
}

// handle_copy_data answers 1 to every id. The hook runs only for 1542, and an empty hook is simply
// skipped.
TEST(SecondInstanceMessage, TheHandlerAnswersOneAndCallsTheHookOnlyForAHandOver) {
  int calls = 0;
  SecondInstanceInfo seen;
  const SecondInstanceHook hook = [&](const framework::AppContext&, SecondInstanceInfo info) {
    ++calls;
    seen = std::move(info);
  };
  auto fake = std::make_shared<platform::fake::FakePlatform>();
  auto app =
      framework::build_app_with_settings(framework::AppBuilder::with_defaults(), {}, nullptr, fake);
  ASSERT_TRUE(app.ok());
  const auto hand_over = encode_second_instance_message(std::string("/w"), std::vector<std::string>{"prog", "x"});
  EXPECT_EQ(handle_copy_data(app.value().context(), hook, 1542, hand_over.bytes), 1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, (SecondInstanceInfo{{"prog", "x"}, "/w"}));
  EXPECT_EQ(handle_copy_data(app.value().context(), hook, 7, hand_over.bytes), 1);
  EXPECT_EQ(calls, 1);
  // Without a hook a hand-over is still answered.
  EXPECT_EQ(handle_copy_data(app.value().context(), SecondInstanceHook{}, 1542, hand_over.bytes),
            1);
}

class SingleInstanceServiceTest : public InstanceAppTest {
 protected:
  AppOptions recording() {
    AppOptions options;
    // The hook checks that it runs with this app's context and on the event loop thread, then
    // stores each hand-over in arrival order.
    options.second_instance = [this](const framework::AppContext& app, SecondInstanceInfo info) {
      EXPECT_TRUE(app.same_app(context()));
      EXPECT_TRUE(fake->is_event_loop_thread());
      received.push_back(std::move(info));
    };
    return options;
  }
  std::vector<SecondInstanceInfo> received;
};

// The mutex and message window are created during the build, before the loop runs, and are stored
// as app state.
TEST_F(SingleInstanceServiceTest, TheFirstInstanceHoldsTheMutexAndAMessageWindow) {
  start(recording());
  EXPECT_EQ(single_instance()->role(), InstanceRole::first);
  EXPECT_EQ(fake->held_mutexes(), std::set<std::string>{NAMES.mutex});
  EXPECT_EQ(
      fake->message_windows(),
      (std::vector<std::pair<std::string, std::string>>{{NAMES.window_class, NAMES.window_title}}));
  EXPECT_NE(context().try_state<SingleInstanceMutex>(), nullptr);
  EXPECT_NE(context().try_state<SingleInstanceWindow>(), nullptr);
  // Set up before the loop ran: no window or tray of the shell yet.
  EXPECT_TRUE(fake->window_ids().empty());
  EXPECT_TRUE(fake->tray_ids().empty());
}

TEST_F(SingleInstanceServiceTest, EachHandOverReachesTheHookOnceOnTheLoopThread) {
  start(recording());
  // hand_over returns the window's answer. The hook has already run when it returns, because
  // received is read straight away. A missing cwd arrives as "".
  EXPECT_EQ(hand_over({"prog", "corvelle://cases/42"}, std::string("/home/user")), 1);
  EXPECT_EQ(hand_over({"prog"}, std::nullopt), 1);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], (SecondInstanceInfo{{"prog", "corvelle://cases/42"}, "/home/user"}));
  EXPECT_EQ(received[1], (SecondInstanceInfo{{"prog"}, ""}));
}

TEST_F(SingleInstanceServiceTest, AnotherDwDataIsAnsweredWithOneAndIgnored) {
  start(recording());
  // The length 5 keeps the NUL. The ids 1543 and 0, even with no bytes, are answered 1 and never
  // reach the hook.
  EXPECT_EQ(fake->deliver_copy_data(NAMES.window_class, NAMES.window_title, 1543,
                                    bytes_of(std::string("/w|p\0", 5))),
            1);
  EXPECT_EQ(fake->deliver_copy_data(NAMES.window_class, NAMES.window_title, 0, {}), 1);
  EXPECT_TRUE(received.empty());
}

// The action log after the mark is filtered to mutex and message-window lines. There must be
// exactly two: the release first, then the destroy.
TEST_F(SingleInstanceServiceTest, TheExitEventReleasesTheMutexThenDestroysTheWindow) {
  start(recording());
  const std::size_t mark = fake->actions().size();
  EXPECT_EQ(stop(), 0);
  EXPECT_TRUE(fake->held_mutexes().empty());
  EXPECT_TRUE(fake->message_windows().empty());
  std::vector<std::string> single_instance_lines;
  for (const std::string& line : actions_since(mark)) {
    if (line.starts_with("mutex") || line.starts_with("message_window"))
      single_instance_lines.push_back(line);
  }
  ASSERT_EQ(single_instance_lines.size(), 2u);
  EXPECT_EQ(single_instance_lines[0], "mutex release " + NAMES.mutex);
  EXPECT_TRUE(single_instance_lines[1].ends_with(" destroy")) << single_instance_lines[1];
}

// Once stop() has released the mutex, a new app on the same fake platform takes it again. The
// service is held here so its role can be read after the build.
TEST_F(SingleInstanceServiceTest, AfterTheFirstShellEndedTheNextLaunchIsTheFirstAgain) {
  start(recording());
  EXPECT_EQ(stop(), 0);
  // A later launch on the same system.
  auto service = std::make_shared<SingleInstanceService>(SecondInstanceHook{});
  framework::AppBuilder builder = framework::AppBuilder::with_defaults();
  builder.register_plugin(std::string(SINGLE_INSTANCE_SERVICE_NAME), service);
  auto next = framework::build_app(std::move(builder), instance_testing::built_in_context(), fake);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(service->role(), InstanceRole::first);
  EXPECT_EQ(fake->held_mutexes(), std::set<std::string>{NAMES.mutex});
}

// A foreign mutex with no window makes the launch independent: nothing is sent, no state is
// stored, and hand_over has no window to reach, so it gives nullopt. Exit still returns 0.
TEST_F(SingleInstanceServiceTest, WithTheMutexTakenButNoWindowTheLaunchRunsOnAlone) {
  fake->add_foreign_mutex(NAMES.mutex);
  start(recording());
  EXPECT_EQ(single_instance()->role(), InstanceRole::independent);
  EXPECT_TRUE(fake->message_windows().empty());
  EXPECT_TRUE(fake->sent_copy_data().empty());
  EXPECT_EQ(context().try_state<SingleInstanceMutex>(), nullptr);
  EXPECT_EQ(context().try_state<SingleInstanceWindow>(), nullptr);
  // Nobody can hand over to it, and the hook is never called.
  EXPECT_EQ(hand_over({"prog", "corvelle://cases/42"}), std::nullopt);
  EXPECT_TRUE(received.empty());
  EXPECT_EQ(stop(), 0);
}

// A second launch: the running shell's window answers on the sending thread
// and writes what it received; the process then ends with code 0 inside
// build_app, before a later service, the setup hook or anything else runs.
void second_launch_body(std::vector<std::string> command_line,
                        platform::OsResult<std::string> cwd) {
  auto fake = std::make_shared<platform::fake::FakePlatform>();
  fake->add_foreign_mutex(NAMES.mutex);
  // The foreign window prints the id and the bytes with each NUL shown as <NUL>, and flushes so
  // the output exists before the process exits.
  fake->add_foreign_message_window(
      NAMES.window_class, NAMES.window_title,
      [](std::uint64_t data_id, std::span<const std::uint8_t> bytes) -> std::intptr_t {
        std::string text;
        for (std::uint8_t byte : bytes) {
          if (byte == 0) {
            text += "<NUL>";
          } else {
            text.push_back(static_cast<char>(byte));
          }
        }
        std::fprintf(stderr, "received %llu [%s]\n", static_cast<unsigned long long>(data_id),
                     text.c_str());
        std::fflush(stderr);
        return 0;  // the answer is not looked at
      });
  // The command line and cwd set here are what the second launch encodes.
  fake->set_command_line(std::move(command_line));
  fake->set_current_directory(std::move(cwd));
  // Later, the setup hook and the line after build_app print markers. The death-test pattern ends
  // at the exit line, so none of them may have run.
  struct Later final : framework::Service {
    framework::FrameworkResult<void> setup(const framework::AppContext&,
                                           const nlohmann::json*) override {
      std::fprintf(stderr, "a later service was set up\n");
      return Ok{};
    }
  };
  framework::AppBuilder builder = framework::AppBuilder::with_defaults();
  builder.register_plugin(std::string(SINGLE_INSTANCE_SERVICE_NAME),
                          std::make_shared<SingleInstanceService>(SecondInstanceHook{}));
  builder.register_plugin("later", std::make_shared<Later>());
  builder.set_setup_hook([](const framework::AppContext&) -> framework::FrameworkResult<void> {
    std::fprintf(stderr, "the setup hook ran\n");
    return Ok{};
  });
  auto app = framework::build_app(std::move(builder), instance_testing::built_in_context(), fake);
  std::fprintf(stderr, "build_app returned\n");
}

TEST(SingleInstanceDeathTest, ASecondLaunchHandsOverThenEndsWithCodeZero) {
  // The threadsafe style re-runs the test binary for the child, so the fake platform is built
  // fresh inside it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      second_launch_body({"C:\\Corvelle.exe", "corvelle://cases/42"},
                         std::string("C:\\Users\\user")),
      ::testing::ExitedWithCode(0),
      "received 1542 \\[C:\\\\Users\\\\user\\|C:\\\\Corvelle.exe\\|corvelle://cases/42<NUL>\\]\n"
      "fake platform: exit_process\\(0\\)\n$");
}

TEST(SingleInstanceDeathTest, ASecondLaunchWithoutAWorkingDirectorySendsAnEmptyOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A cwd that fails to read is sent as an empty first field, "|prog".
  EXPECT_EXIT(second_launch_body({"prog"},
                                 make_error(platform::os_error(platform::OS_ERROR_FILE_NOT_FOUND))),
              ::testing::ExitedWithCode(0),
              "received 1542 \\[\\|prog<NUL>\\]\nfake platform: exit_process\\(0\\)\n$");
}

}  // namespace
}  // namespace corvelle::services
