/*
 * Splits the text in one pass, building the current argument and pushing it when unquoted
 * whitespace or the end of the text ends it. have_argument lets an empty quoted part count as an
 * argument, while runs of whitespace add none.
 */
#include "platform/gtk/command_line.h"

namespace corvelle::platform::gtk {

std::vector<std::string> split_windows_parameters(std::string_view text) {
  std::vector<std::string> args;
  std::string current;
  bool have_argument = false;  // something (possibly an empty quoted part) was read
  bool in_quotes = false;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (!in_quotes && (c == ' ' || c == '\t')) {
      if (have_argument) {
        args.push_back(std::move(current));
        current.clear();
        have_argument = false;
      }
      ++i;
      continue;
    }
    // A whole run of backslashes is read at once because its meaning depends on what follows it.
    // For three backslashes and a quote, count is 3: one backslash is kept, and the odd count
    // makes the quote literal.
    if (c == '\\') {
      std::size_t count = 0;
      while (i < text.size() && text[i] == '\\') {
        ++count;
        ++i;
      }
      if (i < text.size() && text[i] == '"') {
        current.append(count / 2, '\\');
        if (count % 2 == 1) {
          current.push_back('"');
          ++i;
        }
        // With an even count the quote is handled on the next round.
      } else {
        current.append(count, '\\');
      }
      have_argument = true;
      continue;
    }
    if (c == '"') {
      have_argument = true;
      // Two quotes inside a quoted part give one literal quote and keep the part open, so "a""b"
      // gives a"b.
      if (in_quotes && i + 1 < text.size() && text[i + 1] == '"') {
        current.push_back('"');
        i += 2;
        continue;
      }
      in_quotes = !in_quotes;
      ++i;
      continue;
    }
    current.push_back(c);
    have_argument = true;
    ++i;
  }
  if (have_argument) args.push_back(std::move(current));
  return args;
}

}  // namespace corvelle::platform::gtk
