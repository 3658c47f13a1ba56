// Splitting a ShellExecute parameter text into the arguments the started
// program reads (the Microsoft C runtime's rules).
#include <gtest/gtest.h>

#include "platform/gtk/command_line.h"

namespace corvelle::platform::gtk {
namespace {

TEST(GtkCommandLine, TheRuntimesQuotingRules) {
  struct Case {
    const char* text;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"/P /UPDATE /R /ARGS", {"/P", "/UPDATE", "/R", "/ARGS"}},
      {"\"a b c\" d e", {"a b c", "d", "e"}},
      {"\"ab\\\"c\" \"\\\\\" d", {"ab\"c", "\\", "d"}},
      {"a\\\\\\b d\"e f\"g h", {"a\\\\\\b", "de fg", "h"}},
      {"a\\\\\\\"b c d", {"a\\\"b", "c", "d"}},
      {"a\\\\\\\\\"b c\" d e", {"a\\\\b c", "d", "e"}},
      {"\"\" x", {"", "x"}},
      {"a\"b\"\" c d", {"ab\" c d"}},
      {"/P /UPDATE /R /ARGS \"corvelle://open/cases/42\"", {"/P", "/UPDATE", "/R", "/ARGS", "corvelle://open/cases/42"}},
      {"\"a\\\"b c\"", {"a\"b c"}},
      {"\"x \\\\\"", {"x \\"}},
      {"trailing\\", {"trailing\\"}},
      {"\"unterminated quote", {"unterminated quote"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_windows_parameters(c.text), c.args) << c.text;
}

}  // namespace
}  // namespace corvelle::platform::gtk
