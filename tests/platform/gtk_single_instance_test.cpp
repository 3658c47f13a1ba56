// The single-instance stand-ins between two real processes: this test
// program runs itself again as the second launch.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>

#include <fstream>

#include "gtk_test_support.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/gtk/single_instance.h"

namespace corvelle::platform::gtk {
namespace {

// The first launch (the test process) and the second (the child) use these same names, so both
// address the same objects in the folder.
constexpr const char* CLASS_NAME = "test.corvelle.desktop-sic";
constexpr const char* TITLE = "test.corvelle.desktop-siw";
constexpr const char* MUTEX = "test.corvelle.desktop-sim";

// The child gets its folder from this variable, which run_child sets to the fixture's folder.
std::filesystem::path folder_from_env() { return std::getenv("CORVELLE_TEST_FOLDER"); }

// The second launch. Roles: "send" (find the window and hand over, write what
// happened), "hold-and-crash" (take the mutex and the window, then die).
TEST(GtkSingleInstanceChild, Run) {
  // In a normal run the role is unset and the test skips; it only acts when run_child_test starts
  // this program again.
  auto role = testing::child_role();
  if (!role) GTEST_SKIP() << "runs as a second process of other tests";
  std::filesystem::path folder = folder_from_env();
  // The "send" role writes child.txt line by line: "existed" or "created" for the mutex, then
  // either "no window" or the answer and marker. The parent compares the whole text.
  if (*role == "send") {
    auto mutex = create_named_mutex(folder, MUTEX);
    ASSERT_TRUE(mutex.ok());
    std::ofstream out(folder / "child.txt");
    out << (mutex.value().creation == MutexCreation::already_existed ? "existed" : "created") << "\n";
    auto window = find_message_window(folder, CLASS_NAME, TITLE);
    if (!window) {
      out << "no window\n";
      return;
    }
    // A NUL is appended after the text, and the receiver must get it too, so the bytes arrive
    // exactly as sent.
    std::string text = "/home/u|/opt/corvelle|corvelle://open/cases/42";
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    // The result of send_copy_data is the handler's return value in the receiving process; 1542 is
    // passed through as the id.
    auto answer = send_copy_data(*window, 1542, bytes);
    ASSERT_TRUE(answer.ok());
    // The receiver's handler has run by now: it left its marker.
    out << "answer " << answer.value() << " marker " << std::filesystem::exists(folder / "handled") << "\n";
    return;
  }
  // The mutex must be new here. SIGKILL ends the process at once, with no destructors run, so the
  // socket file is left behind with nobody serving it.
  if (*role == "hold-and-crash") {
    auto mutex = create_named_mutex(folder, MUTEX);
    ASSERT_TRUE(mutex.ok());
    ASSERT_EQ(mutex.value().creation, MutexCreation::created);
    auto window = create_message_window(folder, CLASS_NAME, TITLE, [](std::uint64_t, auto) { return 1; });
    ASSERT_TRUE(window.ok());
    ::kill(::getpid(), SIGKILL);
  }
}

// The whole file as a string; a missing file gives an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class GtkSingleInstance : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  std::filesystem::path folder() const { return dir_.path() / "objects"; }
  void SetUp() override { std::filesystem::create_directories(folder()); }
  // The child runs with a 30-second limit. While the parent waits, it iterates the default main
  // context once at a time without blocking, so that its window can serve the child's connection;
  // without that, the child's send would get no answer.
  int run_child(const std::string& role) {
    return testing::run_child_test("GtkSingleInstanceChild.Run", role, {{"CORVELLE_TEST_FOLDER", folder().string()}},
                                   std::chrono::seconds(30), [] { g_main_context_iteration(nullptr, FALSE); });
  }
};

// The first launch holds the mutex and the window; the window's socket file is named from the
// encoded class and title and must be owner-only.
TEST_F(GtkSingleInstance, ASecondLaunchHandsOverAndWaitsForTheHandler) {
  auto mutex = create_named_mutex(folder(), MUTEX);
  ASSERT_TRUE(mutex.ok());
  ASSERT_EQ(mutex.value().creation, MutexCreation::created);
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> received;
  auto window = create_message_window(folder(), CLASS_NAME, TITLE,
                                      [&](std::uint64_t id, std::span<const std::uint8_t> bytes) -> std::intptr_t {
                                        received.emplace_back(id, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
                                        std::ofstream(folder() / "handled") << "1";
                                        return 1;
                                      });
  ASSERT_TRUE(window.ok()) << window.error().text();
  struct stat st {};
  ASSERT_EQ(::stat((folder() / (encode_object_name(CLASS_NAME) + "@" + encode_object_name(TITLE) + ".sock")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(run_child("send"), 0);
  // "existed" because the parent holds the mutex; "answer 1" is the handler's return value;
  // "marker 1" shows the handler had run before the send returned.
  EXPECT_EQ(read_file(folder() / "child.txt"), "existed\nanswer 1 marker 1\n");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].first, 1542u);
  std::string text(received[0].second.begin(), received[0].second.end());
  EXPECT_EQ(text, std::string("/home/u|/opt/corvelle|corvelle://open/cases/42") + '\0');
}

TEST_F(GtkSingleInstance, AStaleSocketOfACrashedShellDoesNotBlockTheNextStart) {
  // wait_child reports a death by signal as 128 plus the signal number.
  ASSERT_EQ(run_child("hold-and-crash"), 128 + SIGKILL);
  // The crashed shell's socket file is still there, but nobody answers it.
  EXPECT_FALSE(find_message_window(folder(), CLASS_NAME, TITLE).has_value());
  auto mutex = create_named_mutex(folder(), MUTEX);
  ASSERT_TRUE(mutex.ok());
  // The killed holder's mutex does not count as held, so the next start becomes first again.
  EXPECT_EQ(mutex.value().creation, MutexCreation::created);
  int handled = 0;
  auto window = create_message_window(folder(), CLASS_NAME, TITLE, [&](std::uint64_t, auto) -> std::intptr_t {
    ++handled;
    std::ofstream(folder() / "handled") << "1";
    return 1;
  });
  ASSERT_TRUE(window.ok()) << window.error().text();
  EXPECT_EQ(run_child("send"), 0);
  EXPECT_EQ(read_file(folder() / "child.txt"), "existed\nanswer 1 marker 1\n");
  EXPECT_EQ(handled, 1);
}

// Two windows are made at one place. Closing the older must not remove the newer one's socket
// file, so the child still reaches the newer window.
TEST_F(GtkSingleInstance, AnEndingShellLeavesTheSocketOfTheShellAfterItAlone) {
  // The first shell has let go of the mutex and is still tearing down when
  // the next one starts and makes its window at the same place.
  auto ending = create_message_window(folder(), CLASS_NAME, TITLE, [](std::uint64_t, auto) { return 1; });
  ASSERT_TRUE(ending.ok());
  int handled = 0;
  auto next = create_message_window(folder(), CLASS_NAME, TITLE, [&](std::uint64_t, auto) -> std::intptr_t {
    ++handled;
    std::ofstream(folder() / "handled") << "1";
    return 1;
  });
  ASSERT_TRUE(next.ok());
  ending.value().reset();
  // The mutex is held so that the child writes "existed".
  auto mutex = create_named_mutex(folder(), MUTEX);
  ASSERT_TRUE(mutex.ok());
  EXPECT_EQ(run_child("send"), 0);
  EXPECT_EQ(read_file(folder() / "child.txt"), "existed\nanswer 1 marker 1\n");
  EXPECT_EQ(handled, 1);
  // Its own socket file goes with it.
  next.value().reset();
  EXPECT_FALSE(std::filesystem::exists(folder() / (encode_object_name(CLASS_NAME) + "@" +
                                                   encode_object_name(TITLE) + ".sock")));
}

// Each child run rewrites child.txt, so each check sees only its own run.
TEST_F(GtkSingleInstance, WithoutAWindowTheSecondLaunchFindsNoneAndAfterExitTheNextIsFirst) {
  {
    auto mutex = create_named_mutex(folder(), MUTEX);
    ASSERT_TRUE(mutex.ok());
    // Mutex held, no window yet (the first shell is still starting).
    EXPECT_EQ(run_child("send"), 0);
    // The child finds the mutex held but no window to hand over to.
    EXPECT_EQ(read_file(folder() / "child.txt"), "existed\nno window\n");
  }
  // Released: the next launch creates it.
  EXPECT_EQ(run_child("send"), 0);
  EXPECT_EQ(read_file(folder() / "child.txt"), "created\nno window\n");
}

// Decoding first: bytes that cannot be a request are an error, a frame cut short is not an error
// but has no request yet, and only the whole frame yields its bytes.
TEST_F(GtkSingleInstance, TheReceiverIgnoresBrokenFramesAndGoesOn) {
  auto mutex = create_named_mutex(folder(), MUTEX);
  int handled = 0;
  auto window = create_message_window(folder(), CLASS_NAME, TITLE, [&](std::uint64_t, auto) -> std::intptr_t {
    ++handled;
    return 7;
  });
  ASSERT_TRUE(window.ok());
  EXPECT_FALSE(decode_copy_data_request(std::vector<std::uint8_t>{'X', 'Y'}).ok());
  auto frame = encode_copy_data_request(1542, std::vector<std::uint8_t>{1, 2, 3});
  // One byte short gives ok with an empty result, which separates "wait for more" from "broken".
  auto partial = decode_copy_data_request(std::span(frame).first(frame.size() - 1));
  ASSERT_TRUE(partial.ok());
  EXPECT_FALSE(partial.value().has_value());
  auto whole = decode_copy_data_request(frame);
  ASSERT_TRUE(whole.ok() && whole.value().has_value());
  EXPECT_EQ(whole.value()->bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  // A peer that sends garbage is dropped; a real sender after it is served.
  std::thread garbage([&] {
    // Bytes that are no request: the receiver drops that connection.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address_un{};
    address_un.sun_family = AF_UNIX;
    std::string path = (folder() / (encode_object_name(CLASS_NAME) + "@" + encode_object_name(TITLE) + ".sock")).string();
    std::memcpy(address_un.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address_un), sizeof address_un), 0);
    // MSG_NOSIGNAL turns a peer that has closed into an error return instead of a SIGPIPE that
    // would kill the test program.
    ASSERT_EQ(::send(fd, "NOT A FRAME", 11, MSG_NOSIGNAL), 11);
    char byte;
    // recv returning 0 means an orderly close with no bytes, meaning the receiver dropped the
    // connection without answering.
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);  // closed without an answer
    ::close(fd);
    auto address = find_message_window(folder(), CLASS_NAME, TITLE);
    ASSERT_TRUE(address.has_value());
    auto answer = send_copy_data(*address, 1542, std::vector<std::uint8_t>{0});
    ASSERT_TRUE(answer.ok());
    // 7 is this handler's return value, passed back to the sender.
    EXPECT_EQ(answer.value(), 7);
  });
  // The main thread pumps the main context so that the receiver serves both connections; the
  // thread is joined only after the handler has run once.
  ASSERT_TRUE(testing::pump_until([&] { return handled == 1; }));
  garbage.join();
}

// The platform reaches the same objects: a second create_named_mutex in the same process reports
// already_existed, and a child finds the platform's window.
TEST_F(GtkSingleInstance, ThePlatformCarriesTheSameObjects) {
  GtkPlatformSettings settings;
  // The registry file is placed in the temporary folder, since creating the platform needs one.
  settings.registry_file = dir_.path() / "registry.json";
  settings.instance_folder = folder();
  auto platform = create_gtk_platform(settings);
  auto mutex = platform->create_named_mutex(MUTEX);
  ASSERT_TRUE(mutex.ok());
  EXPECT_EQ(mutex.value().creation, MutexCreation::created);
  auto again = platform->create_named_mutex(MUTEX);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value().creation, MutexCreation::already_existed);
  auto window = platform->create_message_window(CLASS_NAME, TITLE, [&](std::uint64_t, auto) -> std::intptr_t {
    std::ofstream(folder() / "handled") << "1";
    return 1;
  });
  ASSERT_TRUE(window.ok());
  EXPECT_EQ(run_child("send"), 0);
  EXPECT_EQ(read_file(folder() / "child.txt"), "existed\nanswer 1 marker 1\n");
}

}  // namespace
}  // namespace corvelle::platform::gtk
