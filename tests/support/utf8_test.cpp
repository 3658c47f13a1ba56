// Paths as text: what is not valid Unicode in a path becomes U+FFFD instead
// of an exception (path::string() throws on Windows for unpaired surrogates).
#include "support/utf8.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace corvelle::utf8 {
namespace {

// One case: a label for the failure trace, the path as the platform stores it (UTF-16 units on
// Windows, bytes elsewhere) and the UTF-8 text that path_text must return for it.
struct PathCase {
  const char* name;
  std::filesystem::path path;
  std::string text;
};

// Each invalid unit or byte run becomes EF BF BD, the UTF-8 form of U+FFFD. The encoded surrogate
// ED A0 80 gives three of them, one per byte, while the truncated E2 82 at the end gives only one.
TEST(PathText, KeepsValidPathsAndReplacesWhatIsNotUnicode) {
#ifdef _WIN32
  // UTF-16 paths; wchar_t is a UTF-16 unit.
  const std::vector<PathCase> cases = {
      {"ASCII", L"C:\\Program Files\\Corvelle\\corvelle.exe", "C:\\Program Files\\Corvelle\\corvelle.exe"},
      {"non-ASCII", L"C:\\Users\\Ren\u00e9e\\corvelle.exe", "C:\\Users\\Ren\xc3\xa9" "e\\corvelle.exe"},
      {"a surrogate pair", L"C:\\\xD83D\xDE00\\c.exe", "C:\\\xf0\x9f\x98\x80\\c.exe"},
      {"a lone high surrogate", L"C:\\cor\xD800velle\\c.exe", "C:\\cor\xef\xbf\xbdvelle\\c.exe"},
      {"a lone low surrogate", L"C:\\cor\xDC00velle\\c.exe", "C:\\cor\xef\xbf\xbdvelle\\c.exe"},
      {"two high surrogates", L"C:\\\xD800\xD800\\c.exe", "C:\\\xef\xbf\xbd\xef\xbf\xbd\\c.exe"},
      {"a high surrogate at the end", L"C:\\c\xD83D", "C:\\c\xef\xbf\xbd"},
      {"empty", L"", ""},
  };
#else
  // Byte paths.
  const std::vector<PathCase> cases = {
      {"ASCII", "/opt/corvelle/corvelle", "/opt/corvelle/corvelle"},
      {"non-ASCII", "/home/ren\xc3\xa9" "e/corvelle", "/home/ren\xc3\xa9" "e/corvelle"},
      {"an invalid byte", "/opt/cor\xff" "velle", "/opt/cor\xef\xbf\xbdvelle"},
      {"an encoded surrogate", "/opt/\xed\xa0\x80", "/opt/\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"a truncated sequence at the end", "/opt/c\xe2\x82", "/opt/c\xef\xbf\xbd"},
      {"empty", "", ""},
  };
#endif
  for (const PathCase& c : cases) {
    // Adds the case name to every failure reported in this iteration.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(path_text(c.path), c.text);
    // The result must also pass is_valid, so no replacement may leave invalid UTF-8 behind.
    EXPECT_TRUE(is_valid(path_text(c.path)));
  }
}

#ifdef _WIN32
TEST(PathText, AnswersWherePathStringThrows) {
  const std::filesystem::path lone(L"C:\\cor\xD800velle.exe");
  EXPECT_ANY_THROW((void)lone.string());
  EXPECT_EQ(path_text(lone), "C:\\cor\xef\xbf\xbdvelle.exe");
}
#endif

}  // namespace
}  // namespace corvelle::utf8
