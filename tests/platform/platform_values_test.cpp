// The values shared by every layer: error texts, registry data, socket
// address texts, custom-protocol URLs, clock arithmetic and the steady clock.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "platform/clock.h"
#include "platform/system.h"
#include "platform/types.h"
#include "platform/window.h"

namespace corvelle::platform {
namespace {

using namespace std::chrono_literals;

// The expected text is the system message followed by "(os error N)"; a code with no known message
// falls back to "Unknown error" with the same suffix.
TEST(OsError, TextNamesTheMessageAndTheCode) {
  EXPECT_EQ(os_error(OS_ERROR_FILE_NOT_FOUND).text(),
            "The system cannot find the file specified. (os error 2)");
  EXPECT_EQ(os_error(OS_ERROR_ACCESS_DENIED).text(), "Access is denied. (os error 5)");
  EXPECT_EQ(os_error(424242).text(), "Unknown error (os error 424242)");
}

// Narrows each int to one byte so that expected byte lists can mix character literals and hex
// values; a value above 255 would wrap.
std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// Each UTF-16 code unit is written low byte first, then a two-byte NUL terminator is added, so
// even the empty string yields {0, 0}.
TEST(RegistryData, RegSzIsUtf16LittleEndianWithItsNul) {
  EXPECT_EQ(reg_sz_data(""), bytes({0, 0}));
  EXPECT_EQ(reg_sz_data("C:\\a "), bytes({'C', 0, ':', 0, '\\', 0, 'a', 0, ' ', 0, 0, 0}));
  // U+00E9, and U+1F600 as a surrogate pair.
  EXPECT_EQ(reg_sz_data("\xc3\xa9\xf0\x9f\x98\x80"),
            bytes({0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}));
  // Invalid UTF-8 (a lone continuation byte, a truncated sequence, an encoded
  // surrogate) becomes U+FFFD.
  EXPECT_EQ(reg_sz_data("\x80"), bytes({0xFD, 0xFF, 0, 0}));
  // The two bytes of the truncated sequence give two U+FFFD units, one for each byte.
  EXPECT_EQ(reg_sz_data("a\xe2\x82"), bytes({'a', 0, 0xFD, 0xFF, 0xFD, 0xFF, 0, 0}));
  // Each of the three bytes of the encoded surrogate is replaced on its own, giving three U+FFFD
  // units.
  EXPECT_EQ(reg_sz_data("\xed\xa0\x80"), bytes({0xFD, 0xFF, 0xFD, 0xFF, 0xFD, 0xFF, 0, 0}));
}

TEST(RegistryData, TextFromRegSzStopsAtTheFirstNulAndRepairsBadUtf16) {
  EXPECT_EQ(text_from_reg_sz_data(reg_sz_data("Corvelle.exe \xc3\xa9\xf0\x9f\x98\x80")),
            "Corvelle.exe \xc3\xa9\xf0\x9f\x98\x80");
  // Decoding ends at the first zero code unit, so the 'b' after it is dropped.
  EXPECT_EQ(text_from_reg_sz_data(bytes({'a', 0, 0, 0, 'b', 0})), "a");
  EXPECT_EQ(text_from_reg_sz_data(bytes({'a', 0, 'b'})), "a") << "an odd last byte is ignored";
  EXPECT_EQ(text_from_reg_sz_data(bytes({0x00, 0xD8, 'a', 0})),
            "\xef\xbf\xbd"
            "a")
      << "a lone high surrogate";
  EXPECT_EQ(text_from_reg_sz_data(bytes({0x00, 0xDC})), "\xef\xbf\xbd") << "a lone low surrogate";
  // A DWORD is stored little-endian: 0x01020304 becomes 04 03 02 01.
  EXPECT_EQ(reg_dword_data(0x01020304), bytes({4, 3, 2, 1}));
}

TEST(SocketAddress, TextFollowsTheUsualForms) {
  // The family is left at its default here, and the expected dotted form shows that only the first
  // four address bytes are printed.
  SocketAddress v4;
  v4.address = {192, 0, 2, 1};
  v4.port = 443;
  EXPECT_EQ(v4.text(), "192.0.2.1:443");
  struct Case {
    std::array<std::uint8_t, 16> address;
    std::string text;
  };
  // Each case checks where the run of zero groups may be replaced by "::", including leading,
  // trailing and all-zero addresses; the result is bracketed before ":port".
  for (const Case& c : std::vector<Case>{
           {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "[2001:db8::1]:443"},
           {{0}, "[::]:443"},
           {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "[::1]:443"},
           {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, "[2001:db8:0:1::1]:443"},
           // A single zero group is not shortened; the first of two equal runs is.
           {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1},
            "[2001:db8:0:1:1:1:1:1]:443"},
           {{0x20, 0x01, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1}, "[2001::1:0:0:1:1]:443"},
           {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xab, 0xcd}, "[fe80::abcd]:443"}}) {
    // A fresh address for each case keeps fields from carrying over between cases.
    SocketAddress v6;
    v6.family = AddressFamily::ipv6;
    v6.address = c.address;
    v6.port = 443;
    EXPECT_EQ(v6.text(), c.text);
  }
}

TEST(CustomProtocolUrl, EachForm) {
  EXPECT_EQ(custom_protocol_base_url(CustomProtocolUrlForm::http_localhost_subdomain, "ipc"),
            "http://ipc.localhost/");
  EXPECT_EQ(custom_protocol_base_url(CustomProtocolUrlForm::own_scheme, "ipc"), "ipc://localhost/");
}

TEST(Instant, ArithmeticSaturatesAndElapsedIsNoneBackwards) {
  Instant a{5s};
  Instant b = a + 3s;
  // elapsed_between(from, to) returns nothing when to is earlier than from, and zero when both are
  // equal.
  EXPECT_EQ(elapsed_between(a, b), std::optional<Duration>(3s));
  EXPECT_EQ(elapsed_between(b, a), std::nullopt);
  EXPECT_EQ(elapsed_between(a, a), std::optional<Duration>(0s));
  // Adding 1h to an instant 1ns short of the maximum clamps to Duration::max() instead of
  // overflowing.
  EXPECT_EQ((Instant{Duration::max() - 1ns} + 1h).since_origin, Duration::max());
}

TEST(SteadyClock, FiresTimersInDeadlineOrderAndNotAfterCancel) {
  SteadyClock clock;
  EXPECT_EQ(clock.kind(), ClockKind::real_time);
  std::mutex mutex;
  std::vector<int> fired;
  std::promise<void> last;
  auto now = clock.now();
  auto add = [&](int n) {
    std::lock_guard lock(mutex);
    fired.push_back(n);
  };
  // The timers are registered out of deadline order (30, 20, 5, 10 ms), so the expected order {1,
  // 2, 3} can only come from sorting by deadline.
  auto third = clock.call_at(now + 30ms, [&] {
    add(3);
    last.set_value();
  });
  auto cancelled = clock.call_at(now + 20ms, [&] { add(99); });
  auto first = clock.call_at(now + 5ms, [&] { add(1); });
  auto second = clock.call_at(now + 10ms, [&] { add(2); });
  // The cancelled 20 ms timer must never push 99.
  cancelled.cancel();
  // The 30 ms timer is the last one due, so once its promise is set, all the others have either
  // fired or been cancelled.
  last.get_future().wait();
  EXPECT_GE(clock.now().since_origin - now.since_origin, 30ms);
  std::lock_guard lock(mutex);
  EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));
}

TEST(SteadyClock, ADeadlineInThePastFiresAtOnceAndDestroyingTheRegistrationCancels) {
  SteadyClock clock;
  std::promise<void> fired;
  // Instant{0ns} is already past, so the timer fires at once; otherwise this wait would never end.
  auto past = clock.call_at(Instant{0ns}, [&] { fired.set_value(); });
  fired.get_future().wait();
  std::atomic<bool> late{false};
  {
    // The registration is destroyed at the end of the block, long before its deadline, so the
    // callback must never run.
    auto registration = clock.call_at(clock.now() + 1h, [&] { late = true; });
  }
  EXPECT_FALSE(late);
}

}  // namespace
}  // namespace corvelle::platform
