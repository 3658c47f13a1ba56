// The "{}" formatter and the trace sink.
#include "support/trace.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace corvelle {
namespace {

TEST(FormatText, FillsPlaceholdersInOrder) {
  EXPECT_EQ(format_text("probe {}:{} -> {}", "corvelle.test", 443, "UNREACHABLE"),
            "probe corvelle.test:443 -> UNREACHABLE");
  EXPECT_EQ(format_text("update available: {} \xe2\x86\x92 {}", std::string("0.1.3"),
                        std::string_view("0.2.0")),
            "update available: 0.1.3 \xe2\x86\x92 0.2.0");
  EXPECT_EQ(format_text("{}{}{}", true, false, 'x'), "truefalsex");
  EXPECT_EQ(format_text("{} {} {}", -7, 18446744073709551615ull, 0.5),
            "-7 18446744073709551615 0.5");
  EXPECT_EQ(format_text("update: {}/{} bytes", std::uint64_t{2097152}, std::uint64_t{5000000}),
            "update: 2097152/5000000 bytes");
}

TEST(FormatText, BracesEscapesAndMissingArguments) {
  EXPECT_EQ(format_text("{{}} {}", 1), "{} 1");
  EXPECT_EQ(format_text("(function () { {} })();", "body();"), "(function () { body(); })();");
  EXPECT_EQ(format_text("a {} b {}", 1), "a 1 b {}");
  EXPECT_EQ(format_text("no placeholder", 1, 2), "no placeholder");
  EXPECT_EQ(format_text("{", 1), "{");
  EXPECT_EQ(format_text("}{", 1), "}{");
  // Braces inside an argument are never read as placeholders.
  EXPECT_EQ(format_text("{}", "{}{{"), "{}{{");
}

struct Traceable {
  int value;
};
std::string to_trace_text(const Traceable& t) { return "T" + std::to_string(t.value); }

TEST(FormatText, UsesToTraceTextOrTheStream) {
  enum class Kind { a = 2 };
  EXPECT_EQ(format_text("{} {}", Traceable{5}, Kind::a), "T5 2");
}

TEST(QuotedList, QuotesAndEscapesEachText) {
  EXPECT_EQ(quoted_list({}), "[]");
  EXPECT_EQ(quoted_list({"C:\\Corvelle.exe", "corvelle://cases/\"42\""}),
            "[\"C:\\\\Corvelle.exe\", \"corvelle://cases/\\\"42\\\"\"]");
}

TEST(Trace, LinesReachTheSinkWhenOneIsAttachedAndAreDroppedOtherwise) {
  std::mutex mutex;
  std::vector<std::string> lines;
  trace("dropped {}", 1);
  set_trace_sink([&](std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  });
  trace("menu: {}", "tray-open");
  std::thread([] { trace("second instance: {}", quoted_list({"a"})); }).join();
  set_trace_sink({});
  trace("dropped {}", 2);
  EXPECT_EQ(lines, (std::vector<std::string>{"menu: tray-open", "second instance: [\"a\"]"}));
}

}  // namespace
}  // namespace corvelle
