// Splitting a ShellExecute parameter text into the arguments the started
// program reads (the Microsoft C runtime's rules), and the process's own
// command line as the layer turns it into text.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/gtk/command_line.h"
#include "platform/gtk/gtk_platform.h"

namespace corvelle::platform::gtk {
namespace {

// Each case is a parameter text and the arguments it must split into: quotes group words and are
// dropped, and backslashes are literal unless they come right before a quote.
TEST(GtkCommandLine, TheRuntimesQuotingRules) {
  struct Case {
    const char* text;
    std::vector<std::string> args;
  };
  // Traced examples: in a\\\b d"e f"g h, the backslashes stand before no quote and stay, and the
  // quotes join de fg. In a\\\"b, two backslashes give one and the odd one makes the quote
  // literal, giving a\"b. In a\\\\"b c", four give two and the quote opens a group. In a"b"" c d,
  // the "" inside the group is one literal quote and the group stays open to the end.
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
  // The raw text is streamed with a failure so that the failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(split_windows_parameters(c.text), c.args) << c.text;
}

TEST(GtkCommandLine, ArgumentsThatAreNotUtf8BecomeTextMarkedAsLossy) {
  GtkPlatformSettings settings;
  // The second argument ends in the byte 0xff, which is not valid UTF-8. The empty last argument
  // checks that an empty string still counts as exact.
  settings.arguments = {"/opt/corvelle/corvelle", "corvelle://cases/4\xff", "caf\xc3\xa9", ""};
  // Never written: nothing here touches the registry.
  settings.registry_file = std::filesystem::temp_directory_path() / "corvelle-gtk-command-line-unused.json";
  auto platform = create_gtk_platform(settings);
  // The invalid byte turns into the three-byte UTF-8 replacement character U+FFFD and is marked
  // lossy. Valid multibyte text such as the é stays exact.
  const std::vector<CommandLineArgument> expected = {
      {"/opt/corvelle/corvelle", ArgumentConversion::exact},
      {"corvelle://cases/4\xef\xbf\xbd", ArgumentConversion::lossy},
      {"caf\xc3\xa9", ArgumentConversion::exact},
      {"", ArgumentConversion::exact},
  };
  EXPECT_EQ(platform->command_line(), expected);
  // command_line_arguments gives the same converted texts without the conversion marks.
  EXPECT_EQ(platform->command_line_arguments(),
            (std::vector<std::string>{"/opt/corvelle/corvelle", "corvelle://cases/4\xef\xbf\xbd", "caf\xc3\xa9", ""}));
}

}  // namespace
}  // namespace corvelle::platform::gtk
