// The single-instance objects between two real processes: the named mutex
// seen by a second process, and the message window found by FindWindowW and
// sent WM_COPYDATA through SendMessageW by a second process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/win32_platform.h"
#include "win32_test_support.h"

namespace corvelle::platform::win32 {
namespace {

using testing::start_child;
using testing::unique_name;

TEST(Win32NamedMutex, ASecondProcessSeesTheNameUntilTheHolderReleasesIt) {
  auto platform = create_win32_platform(Win32PlatformSettings{});
  std::string name = unique_name("corvelle-test-sim");
  {
    auto mutex = platform->create_named_mutex(name);
    ASSERT_FALSE(mutex.has_error()) << mutex.error().text();
    EXPECT_EQ(mutex.value().creation, MutexCreation::created);
    // This process asking again: the name exists.
    auto again = platform->create_named_mutex(name);
    ASSERT_FALSE(again.has_error());
    EXPECT_EQ(again.value().creation, MutexCreation::already_existed);

    auto child = start_child("mutex", L"\"" + wide(name) + L"\"");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->wait(), testing::CHILD_MUTEX_ALREADY_EXISTED);
  }
  // Both handles closed: the next process is the first again.
  auto child = start_child("mutex", L"\"" + wide(name) + L"\"");
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->wait(), testing::CHILD_MUTEX_CREATED);
}

struct Received {
  std::uint64_t data_id = 0;
  std::vector<std::uint8_t> bytes;
  bool on_loop_thread = false;
};

TEST(Win32MessageWindow, CopyDataFromASecondProcessReachesTheHandlerAndItsAnswerGoesBack) {
  auto platform = create_win32_platform(Win32PlatformSettings{});
  std::string class_name = unique_name("corvelle-test-sic");
  std::string title = unique_name("corvelle-test-siw");
  std::vector<Received> received;
  auto window = platform->create_message_window(class_name, title,
                                                [&](std::uint64_t id, std::span<const std::uint8_t> bytes) {
                                                  received.push_back(Received{
                                                      id, {bytes.begin(), bytes.end()},
                                                      platform->is_event_loop_thread()});
                                                  return std::intptr_t{id == 1542 ? 1 : 5};
                                                });
  ASSERT_FALSE(window.has_error()) << window.error().text();
  auto found = platform->find_message_window(class_name, title);
  ASSERT_TRUE(found.has_value());
  HWND hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(found->native));
  // The hand-over window's styles: popup and visible (the system adds
  // clip-siblings to a window created overlapped).
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)) & 0xF0000000u, 0x90000000u);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)) & 0x080800A0u, 0x080800A0u);

  // The text of a hand-over: "|" inside an argument and non-ASCII text pass unchanged.
  std::string text = "C:\\work dir|C:\\app\\corvelle.exe|corvelle://open?a=1|b|\xc3\xa9t\xc3\xa9";
  std::wstring args = L"\"" + wide(class_name) + L"\" \"" + wide(title) + L"\" 1542 \"" + wide(text) + L"\"";
  auto first = start_child("send", args);
  ASSERT_NE(first, nullptr);
  std::unique_ptr<testing::ChildProcess> second;
  int first_code = -1;
  int second_code = -1;
  bool done = testing::run_loop_until(*platform, [&] {
    if (first && !first->running() && first_code < 0) {
      first_code = first->wait();
      // Another data id: the handler decides what it answers.
      second = start_child("send", L"\"" + wide(class_name) + L"\" \"" + wide(title) + L"\" 7 \"x\"");
    }
    if (second && !second->running() && second_code < 0) second_code = second->wait();
    return first_code >= 0 && second_code >= 0;
  });
  ASSERT_TRUE(done);
  EXPECT_EQ(first_code, 1);
  EXPECT_EQ(second_code, 5);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].data_id, 1542u);
  std::vector<std::uint8_t> expected(text.begin(), text.end());
  expected.push_back(0);
  EXPECT_EQ(received[0].bytes, expected);
  EXPECT_TRUE(received[0].on_loop_thread);
  EXPECT_EQ(received[1].data_id, 7u);
  EXPECT_EQ(received[1].bytes, (std::vector<std::uint8_t>{'x', 0}));

  // Destroyed: no longer found, by this process or another.
  window.value().reset();
  EXPECT_FALSE(platform->find_message_window(class_name, title).has_value());
  auto late = start_child("send", args);
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(late->wait(), testing::CHILD_NO_WINDOW);
  // Sending to the destroyed window fails with the invalid-handle error.
  std::vector<std::uint8_t> bytes{0};
  auto sent = platform->send_copy_data(*found, 1542, bytes);
  ASSERT_TRUE(sent.has_error());
  EXPECT_EQ(sent.error().code, OS_ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(sent.error().text(), "Invalid window handle. (os error 1400)");
}

TEST(Win32MessageWindow, NoWindowIsFoundForAnotherTitleOrClass) {
  auto platform = create_win32_platform(Win32PlatformSettings{});
  std::string class_name = unique_name("corvelle-test-sic");
  std::string title = unique_name("corvelle-test-siw");
  auto window = platform->create_message_window(class_name, title, nullptr);
  ASSERT_FALSE(window.has_error());
  EXPECT_TRUE(platform->find_message_window(class_name, title).has_value());
  EXPECT_FALSE(platform->find_message_window(class_name, title + "x").has_value());
  EXPECT_FALSE(platform->find_message_window(class_name + "x", title).has_value());
}

}  // namespace
}  // namespace corvelle::platform::win32
