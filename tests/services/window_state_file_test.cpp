// The window-state file: the exact written layout, what the reader accepts,
// every kind of malformed file it rejects, and the atomic replacement.
#include "services/window_state_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "window_state_support.h"

namespace corvelle::services {
namespace {

using testing::read_text;
using testing::TempFolder;
using testing::write_text;

// The four flags are left unset here, so they take their defaults; SAMPLE_TEXT shows those as
// maximized false, visible true, decorated true and fullscreen false, and the two must agree byte
// for byte.
constexpr SavedWindowRecord SAMPLE{
    .width = 1440, .height = 900, .x = 240, .y = 90, .prev_x = 200, .prev_y = 80};

// The exact text the writer produces for the single record {"main", SAMPLE}: two-space
// indentation, keys in this fixed order and no line break after the closing brace. The reading
// tests reuse it as a known good file and as the base for appending junk.
constexpr const char* SAMPLE_TEXT =
    "{\n"
    "  \"main\": {\n"
    "    \"width\": 1440,\n"
    "    \"height\": 900,\n"
    "    \"x\": 240,\n"
    "    \"y\": 90,\n"
    "    \"prev_x\": 200,\n"
    "    \"prev_y\": 80,\n"
    "    \"maximized\": false,\n"
    "    \"visible\": true,\n"
    "    \"decorated\": true,\n"
    "    \"fullscreen\": false\n"
    "  }\n"
    "}";

// One record in compact form with `members` spliced in place of the ten keys.
std::string record_with(const std::string& members) { return "{\"main\":{" + members + "}}"; }

// The values equal SAMPLE's fields, so the full member list built from them parses back to SAMPLE;
// a test changes one entry to get a record that differs in just that key.
const std::vector<std::pair<std::string, std::string>> TEN_KEYS = {
    {"width", "1440"},     {"height", "900"},       {"x", "240"},           {"y", "90"},
    {"prev_x", "200"},     {"prev_y", "80"},        {"maximized", "false"}, {"visible", "true"},
    {"decorated", "true"}, {"fullscreen", "false"},
};

// The ten keys, with `key` given `value` (or left out when value is empty).
std::string members_with(const std::string& key, const std::string& value) {
  // Passing an empty key matches none of the ten, so members_with("", "") gives the full compact
  // SAMPLE members; members_with("width", "7") gives "\"width\":7,\"height\":900,..." with the
  // other nine unchanged.
  std::string out;
  for (const auto& [k, v] : TEN_KEYS) {
    std::string shown = k == key ? value : v;
    // An empty value drops the key entirely, which the missing-field cases rely on.
    if (shown.empty()) continue;
    // The comma goes before each member after the first one actually emitted, so dropping width,
    // the first key, leaves no leading comma.
    if (!out.empty()) out += ",";
    out += "\"" + k + "\":" + shown;
  }
  return out;
}

TEST(WindowStateFileWriting, PrettyPrintsWithTwoSpacesKeysInOrderAndNoFinalLineBreak) {
  // An empty map is written as "{}" with no inner line break, unlike the indented form used for
  // records.
  EXPECT_EQ(serialize_window_state_file({}), "{}");
  EXPECT_EQ(serialize_window_state_file({{"main", SAMPLE}}), SAMPLE_TEXT);

  // The lowest int is spelled -2147483647 - 1 because the literal 2147483648 does not fit in int.
  // prev_y is left out, so the expected text below shows it as 0.
  SavedWindowRecord extremes{.width = 4294967295u,
                             .height = 0,
                             .x = -2147483647 - 1,
                             .y = 2147483647,
                             .prev_x = -1,
                             .maximized = true,
                             .visible = false,
                             .decorated = false,
                             .fullscreen = true};
  // The expected text puts the label beginning with a before main, and writes its quote and
  // backslash as JSON escapes.
  EXPECT_EQ(serialize_window_state_file({{"main", SAMPLE}, {"a\"b\\c", extremes}}),
            "{\n"
            "  \"a\\\"b\\\\c\": {\n"
            "    \"width\": 4294967295,\n"
            "    \"height\": 0,\n"
            "    \"x\": -2147483648,\n"
            "    \"y\": 2147483647,\n"
            "    \"prev_x\": -1,\n"
            "    \"prev_y\": 0,\n"
            "    \"maximized\": true,\n"
            "    \"visible\": false,\n"
            "    \"decorated\": false,\n"
            "    \"fullscreen\": true\n"
            "  },\n"
            "  \"main\": {\n"
            "    \"width\": 1440,\n"
            "    \"height\": 900,\n"
            "    \"x\": 240,\n"
            "    \"y\": 90,\n"
            "    \"prev_x\": 200,\n"
            "    \"prev_y\": 80,\n"
            "    \"maximized\": false,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}");

  // What is written reads back as it was.
  WindowStateMap states{{"main", SAMPLE}, {"a\"b\\c", extremes}, {"\xc3\xa9t\xc3\xa9", {}}};
  // The round trip also covers a label made of non-ASCII UTF-8 bytes and a default-constructed
  // record.
  auto back = parse_window_state_file(serialize_window_state_file(states));
  // ASSERT stops the test here, so value() is never called on an error result.
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back.value(), states);
}

TEST(WindowStateFileReading, AcceptsAnyJsonWhiteSpaceExtraKeysAndTheFullRanges) {
  struct Case {
    const char* name;
    std::string text;
    WindowStateMap expected;
  };
  // prev_x and prev_y stay 0 here, matching the explicit zeros in the range case below.
  SavedWindowRecord extremes{.width = 4294967295u,
                             .height = 0,
                             .x = -2147483647 - 1,
                             .y = 2147483647,
                             .maximized = true,
                             .visible = false,
                             .decorated = false,
                             .fullscreen = true};
  const std::vector<Case> cases = {
      {"as written", SAMPLE_TEXT, {{"main", SAMPLE}}},
      {"compact", record_with(members_with("", "")), {{"main", SAMPLE}}},
      {"white space of every kind",
       " \t\r\n{\r\n\t\"main\"\t:\n{ " + members_with("", "") + " \n}\r\n}\n\n \t",
       {{"main", SAMPLE}}},
      {"keys in another order",
       "{\"main\":{\"fullscreen\":false,\"decorated\":true,\"visible\":true,\"maximized\":false,"
       "\"prev_y\":80,\"prev_x\":200,\"y\":90,\"x\":240,\"height\":900,\"width\":1440}}",
       {{"main", SAMPLE}}},
      {"extra keys of any value are skipped",
       record_with("\"monitor\":{\"name\":\"DISPLAY2\",\"list\":[1,2.5,null]}," +
                   members_with("", "") + ",\"zoom\":1.25,\"note\":null"),
       {{"main", SAMPLE}}},
      {"the ends of each range",
       record_with("\"width\":4294967295,\"height\":0,\"x\":-2147483648,\"y\":2147483647,"
                   "\"prev_x\":0,\"prev_y\":0,\"maximized\":true,\"visible\":false,"
                   "\"decorated\":false,\"fullscreen\":true"),
       {{"main", extremes}}},
      {"no windows", "{}", {}},
      {"several windows",
       "{\"main\":{" + members_with("", "") + "},\"other\":{" + members_with("width", "7") + "}}",
       {{"main", SAMPLE},
        {"other",
         SavedWindowRecord{
             .width = 7, .height = 900, .x = 240, .y = 90, .prev_x = 200, .prev_y = 80}}}},
  };
  // Each case must parse and equal its expected map; the case name is printed with any failure.
  for (const Case& c : cases) {
    auto parsed = parse_window_state_file(c.text);
    ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.error().message;
    EXPECT_EQ(parsed.value(), c.expected) << c.name;
  }
}

TEST(WindowStateFileReading, RejectsTheWholeFileForAnyFault) {
  using json::ErrorKind;
  struct Case {
    std::string name;
    std::string text;
    ErrorKind kind;
  };
  // The full compact member list that parses to SAMPLE; faults are added around it.
  const std::string good = members_with("", "");
  // Out-of-range integers are invalid_value, while any number with a fraction or exponent is
  // invalid_type even when its value is whole, as with 240.0 or 9e1. A number too long to read at
  // all is a syntax error.
  std::vector<Case> cases = {
      {"empty file", "", ErrorKind::syntax},
      {"only white space", " \n\t", ErrorKind::syntax},
      {"top level an array", "[]", ErrorKind::invalid_type},
      {"top level null", "null", ErrorKind::invalid_type},
      {"top level a number", "5", ErrorKind::invalid_type},
      {"record a number", "{\"main\":5}", ErrorKind::invalid_type},
      {"record an array", "{\"main\":[]}", ErrorKind::invalid_type},
      {"record null", "{\"main\":null}", ErrorKind::invalid_type},
      {"empty record", "{\"main\":{}}", ErrorKind::missing_field},
      {"a key twice", record_with(good + ",\"width\":1440"), ErrorKind::duplicate_key},
      {"a skipped key twice", record_with(good + ",\"zoom\":1,\"zoom\":1"),
       ErrorKind::duplicate_key},
      {"a label twice", "{\"main\":{" + good + "},\"main\":{" + good + "}}",
       ErrorKind::duplicate_key},
      {"negative width", record_with(members_with("width", "-1")), ErrorKind::invalid_value},
      {"negative height", record_with(members_with("height", "-1440")), ErrorKind::invalid_value},
      {"width beyond 32 bits", record_with(members_with("width", "4294967296")),
       ErrorKind::invalid_value},
      {"x above the range", record_with(members_with("x", "2147483648")), ErrorKind::invalid_value},
      {"prev_y below the range", record_with(members_with("prev_y", "-2147483649")),
       ErrorKind::invalid_value},
      {"fractional width", record_with(members_with("width", "1440.5")), ErrorKind::invalid_type},
      {"integral value written as a fraction", record_with(members_with("x", "240.0")),
       ErrorKind::invalid_type},
      {"exponent", record_with(members_with("y", "9e1")), ErrorKind::invalid_type},
      {"huge number", record_with(members_with("x", "1" + std::string(400, '0'))),
       ErrorKind::syntax},
      {"number as text", record_with(members_with("width", "\"1440\"")), ErrorKind::invalid_type},
      {"boolean as number", record_with(members_with("maximized", "1")), ErrorKind::invalid_type},
      {"boolean as text", record_with(members_with("visible", "\"true\"")),
       ErrorKind::invalid_type},
      {"null value", record_with(members_with("decorated", "null")), ErrorKind::invalid_type},
      {"number as boolean", record_with(members_with("height", "true")), ErrorKind::invalid_type},
      {"text after the JSON", std::string(SAMPLE_TEXT) + "x", ErrorKind::syntax},
      {"a second object after the JSON", std::string(SAMPLE_TEXT) + "\n{}", ErrorKind::syntax},
      {"a NUL after the JSON", std::string(SAMPLE_TEXT) + std::string(1, '\0'), ErrorKind::syntax},
      {"trailing comma", record_with(good + ","), ErrorKind::syntax},
      {"comment", "// saved\n" + record_with(good), ErrorKind::syntax},
      {"byte order mark", "\xef\xbb\xbf" + record_with(good), ErrorKind::syntax},
      {"no-break space as white space", "\xc2\xa0" + record_with(good), ErrorKind::syntax},
      {"ill-formed UTF-8 in a label", "{\"ma\xffin\":{" + good + "}}", ErrorKind::syntax},
      {"one bad record among good ones",
       "{\"a\":{" + good + "},\"b\":{" + members_with("width", "-5") + "},\"c\":{" + good + "}}",
       ErrorKind::invalid_value},
  };
  // Adds one case per key, with only that key dropped, giving ten missing_field cases.
  for (const auto& [key, value] : TEN_KEYS) {
    cases.push_back(
        {"missing " + key, record_with(members_with(key, "")), ErrorKind::missing_field});
  }
  for (const Case& c : cases) {
    auto parsed = parse_window_state_file(c.text);
    // Every case must fail; the kind is checked only after that, so a wrong success stops here.
    ASSERT_TRUE(parsed.has_error()) << c.name;
    EXPECT_EQ(parsed.error().kind, c.kind) << c.name << ": " << parsed.error().message;
  }
}

TEST(WindowStateFileReading, RejectsEveryTruncationOfAWrittenFile) {
  // A write cut short anywhere leaves a file the next start rejects.
  const std::string text = serialize_window_state_file({{"main", SAMPLE}, {"second", SAMPLE}});
  // Every proper prefix, from the empty string up to all but the last byte, is tried. None can be
  // complete JSON, because only the final closing brace ends the top-level object.
  for (std::size_t length = 0; length < text.size(); ++length) {
    EXPECT_TRUE(parse_window_state_file(text.substr(0, length)).has_error()) << length;
  }
  // The untruncated text parses, so the failures above come from the cut alone.
  EXPECT_TRUE(parse_window_state_file(text).ok());
}

TEST(WindowStateFileOnDisk, ReadsMissingUnreadableRejectedAndGoodFiles) {
  TempFolder folder;
  const auto path = folder.path() / ".window-state.json";

  // No file at the path reads as not_found.
  auto missing = read_window_state_file(path);
  ASSERT_TRUE(missing.has_error());
  EXPECT_EQ(missing.error().kind, WindowStateFileError::Kind::not_found);

  // A folder at the path is reported as not_regular rather than as a read failure.
  std::filesystem::create_directory(path);  // a folder where the file should be
  auto unreadable = read_window_state_file(path);
  ASSERT_TRUE(unreadable.has_error());
  EXPECT_EQ(unreadable.error().kind, WindowStateFileError::Kind::not_regular);
  // The folder is removed so the next step can write a file at the same path.
  std::filesystem::remove(path);

  // A parse failure on disk is reported with the single kind rejected.
  write_text(path, std::string(SAMPLE_TEXT) + ",");
  auto rejected = read_window_state_file(path);
  ASSERT_TRUE(rejected.has_error());
  EXPECT_EQ(rejected.error().kind, WindowStateFileError::Kind::rejected);

  // Larger than the reader's 8 KiB buffer: many windows.
  WindowStateMap many;
  // Each record takes over 200 bytes, so 100 of them pass 16 KiB; the assertion below ensures the
  // reader needs at least three fills of its buffer.
  for (int i = 0; i < 100; ++i) many["window-" + std::to_string(i)] = SAMPLE;
  write_text(path, serialize_window_state_file(many));
  ASSERT_GT(std::filesystem::file_size(path), 8u * 1024u * 2u);
  auto good = read_window_state_file(path);
  ASSERT_TRUE(good.ok()) << good.error().message;
  EXPECT_EQ(good.value(), many);
}

TEST(WindowStateFileOnDisk, ReplacesAtomicallyAndLeavesNothingBehindOnFailure) {
  TempFolder folder;
  const auto path = folder.path() / ".window-state.json";
  // Lists the folder's entries so that anything left behind by a write shows up in the
  // comparisons.
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      out.push_back(entry.path().filename().string());
    }
    return out;
  };

  // The first call creates the file and the second replaces it. Afterwards the folder holds only
  // the target, so neither write leaves anything else behind.
  ASSERT_TRUE(replace_file_atomically(path, "{}").ok());
  EXPECT_EQ(read_text(path), "{}");
  ASSERT_TRUE(replace_file_atomically(path, SAMPLE_TEXT).ok());
  EXPECT_EQ(read_text(path), SAMPLE_TEXT);
  EXPECT_EQ(names(), std::vector<std::string>{".window-state.json"});

  // The target cannot be replaced (a folder holding a file stands there): the
  // error is reported and no new file is left.
  const auto blocked = folder.path() / "blocked.json";
  // Writing a file inside makes blocked.json a non-empty folder, which nothing can replace with a
  // file.
  write_text(blocked / "inside", "x");
  auto failed = replace_file_atomically(blocked, SAMPLE_TEXT);
  ASSERT_TRUE(failed.has_error());
  EXPECT_EQ(failed.error().kind, WindowStateFileError::Kind::not_regular);
  EXPECT_TRUE(std::filesystem::is_directory(blocked));
  auto after = names();
  // Directory iteration order is unspecified, so the names are sorted before comparing.
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, (std::vector<std::string>{".window-state.json", "blocked.json"}));

  // No folder: nothing is created.
  EXPECT_TRUE(replace_file_atomically(folder.path() / "absent" / "f.json", "{}").has_error());
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "absent"));
}

#ifndef _WIN32

// Something that is no regular file at the file's place: a named pipe
// without a writer (whose plain open waits for one), a socket, a device (a
// link to one), a folder, and a link to a named pipe. It is not read (and
// nothing waits for it), and it is not replaced.
TEST(WindowStateFileOnDisk, AnythingButARegularFileIsNeitherReadNorReplaced) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    // Checked again after the replace attempt, to show the thing at the path is still there and
    // unchanged.
    std::filesystem::file_type type;  // of the path, links followed
  };
  // The pipe is created without a writer, so a plain open for reading would wait for one.
  const auto make_fifo = [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
  const Case cases[] = {
      {"named pipe", make_fifo, std::filesystem::file_type::fifo},
      {"socket",
       [](const std::filesystem::path& p) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_GE(fd, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // sun_path also needs room for the terminating NUL, hence a strict less-than.
         ASSERT_LT(p.string().size(), sizeof address.sun_path);
         std::strcpy(address.sun_path, p.c_str());
         // Binding creates the socket file at the path; it stays after the descriptor is closed.
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(fd);  // the socket file stays
       },
       std::filesystem::file_type::socket},
      {"device",
       [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/null", p); },
       std::filesystem::file_type::character},
      {"folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
       std::filesystem::file_type::directory},
      {"link to a named pipe",
       [&](const std::filesystem::path& p) {
         make_fifo(p.parent_path() / "pipe");
         // The link target is relative, so it resolves to the pipe in the same folder; that pipe
         // is the one extra name allowed below.
         std::filesystem::create_symlink("pipe", p);
       },
       std::filesystem::file_type::fifo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh folder, so leftovers from one cannot affect the next.
    TempFolder folder;
    const auto path = folder.path() / ".window-state.json";
    c.make(path);
    // Read on another thread: a reader that waits for the pipe's writer is
    // let go again (by a writer that writes nothing) so that the test ends.
    auto read = std::async(std::launch::async, [&] { return read_window_state_file(path); });
    // After 10 seconds the reader is taken to be stuck in open.
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the reader waits for the " << c.what;
      // Opening a pipe for writing with O_NONBLOCK succeeds only when a reader has it open, which
      // frees a reader blocked in open; closing the writer right away then gives it end of file.
      const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    // get waits for the reader, so the result is read only after the thread has returned.
    auto result = read.get();
    ASSERT_TRUE(result.has_error());
    EXPECT_EQ(result.error().kind, WindowStateFileError::Kind::not_regular) << result.error().message;
    EXPECT_NE(result.error().message.find("not a regular file"), std::string::npos)
        << result.error().message;

    // The refusal must leave the path as it was: type compared below and no extra names in the
    // folder.
    auto replaced = replace_file_atomically(path, SAMPLE_TEXT);
    ASSERT_TRUE(replaced.has_error());
    EXPECT_EQ(replaced.error().kind, WindowStateFileError::Kind::not_regular);
    EXPECT_EQ(std::filesystem::status(path).type(), c.type);
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      const std::string name = entry.path().filename().string();
      // Only the target name and, in the link case, the pipe it points to may remain.
      EXPECT_TRUE(name == ".window-state.json" || name == "pipe") << "left behind: " << name;
    }
  }
}

#endif

TEST(WindowStateFileOnDisk, APathThatIsNotUnicodeTextGetsReplacementCharactersInItsErrors) {
  // A folder name that cannot be text: an unpaired surrogate in a Windows
  // path, a byte that is not UTF-8 elsewhere. The errors name the path with
  // U+FFFD in its place instead of throwing.
  TempFolder folder;
#ifdef _WIN32
  const auto odd = folder.path() / L"cor\xD800velle";
#else
  const auto odd = folder.path() / "cor\xffvelle";
#endif
  const auto path = odd / ".window-state.json";
  // The name as the error message must spell it, with the undecodable part replaced.
  const std::string shown = "cor\xef\xbf\xbdvelle";

  // The odd folder is never created, so reading reports not_found and still names the path.
  auto missing = read_window_state_file(path);
  ASSERT_TRUE(missing.has_error());
  EXPECT_EQ(missing.error().kind, WindowStateFileError::Kind::not_found);
  EXPECT_NE(missing.error().message.find(shown), std::string::npos) << missing.error().message;

  // With the folder missing, the write fails as io, and its message must name the path the same
  // way.
  auto not_written = replace_file_atomically(path, "{}");
  ASSERT_TRUE(not_written.has_error());
  EXPECT_EQ(not_written.error().kind, WindowStateFileError::Kind::io);
  EXPECT_NE(not_written.error().message.find(shown), std::string::npos) << not_written.error().message;
}

}  // namespace
}  // namespace corvelle::services
