// The gtk layer's file-backed registry: its file format, and the store's
// Windows-shaped failures, atomic replacement and owner-only permissions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>

#include "gtk_test_support.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/gtk/registry_file.h"
#include "platform/gtk/registry_store.h"

namespace corvelle::platform::gtk {
namespace {

// Wraps a type and its raw bytes into a RegistryValue, moving the vector in, so each row of the
// tables below stays on one line.
RegistryValue value(RegistryValueType type, std::vector<std::uint8_t> data) { return RegistryValue{type, std::move(data)}; }

// Serializing and then parsing must give back data equal to the original, with no file involved.
// It covers every named type, an empty binary value and a type number outside the named ones,
// which the format carries through as a plain number.
TEST(GtkRegistryFile, EveryValueTypeSurvivesAWriteAndARead) {
  RegistryFileData data = default_registry_data();
  auto& run = data.ensure_key(REGISTRY_RUN_KEY);
  run.values.push_back({"Corvelle", value(RegistryValueType::sz, reg_sz_data("/opt/corvelle/corvelle "))});
  run.values.push_back({"Expand", value(RegistryValueType::expand_sz, reg_sz_data("%HOME%\\x"))});
  // The bytes are given raw rather than built by a helper, so the round trip is checked byte for
  // byte, trailing zeros included.
  run.values.push_back({"Multi", value(RegistryValueType::multi_sz, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0})});
  run.values.push_back({"Number", value(RegistryValueType::dword, reg_dword_data(0xdeadbeef))});
  run.values.push_back({"Empty", value(RegistryValueType::binary, {})});
  // 0xffffffff is the largest 32-bit type number and must survive; one more (4294967296) is
  // rejected as "type too large" in the malformed cases below.
  run.values.push_back({"Odd type", value(static_cast<RegistryValueType>(0xffffffffu), {1, 2, 3})});
  // A second key shows that several keys round-trip; its twelve bytes are opaque binary data
  // compared exactly.
  data.ensure_key(REGISTRY_STARTUP_APPROVED_RUN_KEY)
      .values.push_back({"Corvelle", value(RegistryValueType::binary, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})});
  auto parsed = parse_registry_file(serialize_registry_file(data));
  // ASSERT stops the test before value() is read from a failed parse, and streams the parser's
  // reason into the failure message.
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed.value(), data);
}

// Key paths and value names match regardless of ASCII case, but a name must match whole, not as a
// prefix.
TEST(GtkRegistryFile, NamesCompareWithoutAsciiCase) {
  RegistryFileData data = default_registry_data();
  // The default data holds the Run key, and a fully lowercased path still finds it.
  EXPECT_NE(data.find_key("software\\microsoft\\windows\\currentversion\\run"), nullptr);
  // The Run key's parent path finds nothing: find_key matches a whole stored path, and the default
  // data has no separate entry for the parent.
  EXPECT_EQ(data.find_key("SOFTWARE\\Microsoft\\Windows\\CurrentVersion"), nullptr);
  EXPECT_TRUE(registry_names_equal("Corvelle", "CORVELLE"));
  EXPECT_FALSE(registry_names_equal("Corvelle", "Corvell"));
  EXPECT_FALSE(registry_names_equal("\xc3\xa9", "\xc3\x89"));  // only ASCII folds
}

// Each text must fail with a non-empty reason; the last part proves that good_key is itself valid,
// so the "key given twice" case fails only because of the duplicate.
TEST(GtkRegistryFile, MalformedFilesAreRejectedWithAReason) {
  // Inside the JSON, "A\\B" is the path A\B, and the hex "01000000" decodes to the four bytes 1,
  // 0, 0, 0.
  const std::string good_key = R"({"path": "A\\B", "values": [{"name": "v", "type": 4, "data": "01000000"}]})";
  struct Case {
    const char* what;
    std::string text;
  };
  // Worked rules: "A\\\\B" is A\\B in JSON, which has an empty part between its two separators;
  // "abc" has an odd number of hex digits; a type must be a whole number from 0 to 4294967295; A\B
  // against a\b and v against V are duplicates because names compare without ASCII case.
  std::vector<Case> cases = {
      {"not JSON", "{"},
      {"empty", ""},
      {"text after JSON", R"({"format": "corvelle-registry-1", "keys": []} x)"},
      {"an array", "[]"},
      {"no format", R"({"keys": []})"},
      {"another format", R"({"format": "corvelle-registry-2", "keys": []})"},
      {"keys not an array", R"({"format": "corvelle-registry-1", "keys": {}})"},
      {"key without path", R"({"format": "corvelle-registry-1", "keys": [{"values": []}]})"},
      {"key path with an empty part", R"({"format": "corvelle-registry-1", "keys": [{"path": "A\\\\B", "values": []}]})"},
      {"key path with a leading separator", R"({"format": "corvelle-registry-1", "keys": [{"path": "\\A", "values": []}]})"},
      {"key given twice", R"({"format": "corvelle-registry-1", "keys": [)" + good_key + "," +
                              R"({"path": "a\\b", "values": []}]})"},
      {"value without data", R"({"format": "corvelle-registry-1", "keys": [{"path": "A", "values": [{"name": "v", "type": 1}]}]})"},
      {"odd hex", R"({"format": "corvelle-registry-1", "keys": [{"path": "A", "values": [{"name": "v", "type": 1, "data": "abc"}]}]})"},
      {"non-hex data", R"({"format": "corvelle-registry-1", "keys": [{"path": "A", "values": [{"name": "v", "type": 1, "data": "zz"}]}]})"},
      {"negative type", R"({"format": "corvelle-registry-1", "keys": [{"path": "A", "values": [{"name": "v", "type": -1, "data": ""}]}]})"},
      {"type too large", R"({"format": "corvelle-registry-1", "keys": [{"path": "A", "values": [{"name": "v", "type": 4294967296, "data": ""}]}]})"},
      {"fractional type", R"({"format": "corvelle-registry-1", "keys": [{"path": "A", "values": [{"name": "v", "type": 1.5, "data": ""}]}]})"},
      {"value given twice", R"({"format": "corvelle-registry-1", "keys": [{"path": "A", "values": [{"name": "v", "type": 1, "data": ""}, {"name": "V", "type": 1, "data": ""}]}]})"},
  };
  // EXPECT instead of ASSERT lets every case be reported in one run, each labelled with its
  // description.
  for (const auto& c : cases) {
    auto parsed = parse_registry_file(c.text);
    EXPECT_TRUE(parsed.has_error()) << c.what;
    // error() is only read when there is an error, so a case that wrongly parses records a single
    // failure.
    if (parsed.has_error()) {
      EXPECT_FALSE(parsed.error().empty()) << c.what;
    }
  }
  auto ok = parse_registry_file(R"({"format": "corvelle-registry-1", "keys": [)" + good_key + "]}");
  ASSERT_TRUE(ok.ok()) << ok.error();
  // A lowercase path and an uppercase name still find the entry stored as A\B and v, and its data
  // is the decoded hex bytes in order.
  EXPECT_EQ(ok.value().find_key("a\\b")->find_value("V")->value.data, (std::vector<std::uint8_t>{1, 0, 0, 0}));
}

// Each test gets a fresh temporary folder and a store aimed at a file two folders down that does
// not exist yet. dir_ must stay declared before store_, because store_'s initializer calls file(),
// which reads dir_.
class GtkRegistryStore : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_.path() / "config" / "bundle" / "registry.json"; }
  testing::TempDir dir_;
  std::shared_ptr<RegistryFileStore> store_ = std::make_shared<RegistryFileStore>(file());
};

// Without a file, the store serves the default keys with no values, and a missing value fails with
// the file-not-found code and Windows-style text.
TEST_F(GtkRegistryStore, AFreshProfileHasTheStandardKeysAndNoValues) {
  auto key = store_->open_key(REGISTRY_RUN_KEY, RegistryAccess::read);
  ASSERT_TRUE(key.ok());
  auto missing = key.value()->query_value("Corvelle");
  ASSERT_TRUE(missing.has_error());
  EXPECT_EQ(missing.error().code, OS_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing.error().text(), "The system cannot find the file specified. (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(file()));  // reading writes nothing
}

// open_key does not create a missing key, even when asked for set_value access; after delete_key
// removes a standard key, opening it fails the same way.
TEST_F(GtkRegistryStore, KeysAreOpenedNeverCreated) {
  auto missing = store_->open_key("SOFTWARE\\Nothing\\Here", RegistryAccess::set_value);
  ASSERT_TRUE(missing.has_error());
  EXPECT_EQ(missing.error().code, OS_ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(store_->delete_key(REGISTRY_STARTUP_APPROVED_RUN_KEY).ok());
  auto gone = store_->open_key(REGISTRY_STARTUP_APPROVED_RUN_KEY, RegistryAccess::read);
  ASSERT_TRUE(gone.has_error());
  EXPECT_EQ(gone.error().code, OS_ERROR_FILE_NOT_FOUND);
}

TEST_F(GtkRegistryStore, ValuesAreWrittenReadAndDeletedWithTheirTypesAndExactBytes) {
  auto key = store_->open_key(REGISTRY_RUN_KEY, RegistryAccess::set_value);
  ASSERT_TRUE(key.ok());
  // The path is 18 characters long, counting its trailing space; as sz data it takes two bytes per
  // character plus a two-byte NUL, 38 bytes in all.
  RegistryValue text{RegistryValueType::sz, reg_sz_data("/usr/bin/corvelle ")};
  ASSERT_TRUE(key.value()->set_value("Corvelle", text).ok());
  // A second handle, opened with a differently cased path, reads through the file, and the value
  // name is also looked up in another case.
  auto reader = store_->open_key("software\\MICROSOFT\\windows\\currentversion\\run", RegistryAccess::read);
  ASSERT_TRUE(reader.ok());
  auto read = reader.value()->query_value("corvelle");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), text);
  EXPECT_EQ(read.value().data.size(), 2u * 19);  // 18 characters and the NUL
  EXPECT_EQ(text_from_reg_sz_data(read.value().data), "/usr/bin/corvelle ");
  // Replacing keeps one value.
  RegistryValue number{RegistryValueType::dword, reg_dword_data(7)};
  // Setting under another case of the same name replaces the value, here changing its type from sz
  // to dword, instead of adding a second value.
  ASSERT_TRUE(key.value()->set_value("CORVELLE", number).ok());
  // The handle opened earlier sees the replacement, so a handle reads the store's current state
  // rather than what held when it was opened.
  EXPECT_EQ(reader.value()->query_value("Corvelle").value(), number);
  ASSERT_TRUE(key.value()->delete_value("Corvelle").ok());
  // Deleting a value that is already gone fails with file-not-found instead of succeeding
  // silently.
  auto again = key.value()->delete_value("Corvelle");
  ASSERT_TRUE(again.has_error());
  EXPECT_EQ(again.error().code, OS_ERROR_FILE_NOT_FOUND);
}

// Two handles to one key are held at once; each may only do what it was opened for, and any other
// call fails with access denied.
TEST_F(GtkRegistryStore, AccessRightsAreEnforcedAsOpened) {
  auto setter = store_->open_key(REGISTRY_RUN_KEY, RegistryAccess::set_value);
  auto reader = store_->open_key(REGISTRY_RUN_KEY, RegistryAccess::read);
  ASSERT_TRUE(setter.ok() && reader.ok());
  auto query = setter.value()->query_value("x");
  ASSERT_TRUE(query.has_error());
  EXPECT_EQ(query.error().code, OS_ERROR_ACCESS_DENIED);
  auto set = reader.value()->set_value("x", RegistryValue{RegistryValueType::sz, reg_sz_data("y")});
  ASSERT_TRUE(set.has_error());
  EXPECT_EQ(set.error().code, OS_ERROR_ACCESS_DENIED);
  auto del = reader.value()->delete_value("x");
  ASSERT_TRUE(del.has_error());
  EXPECT_EQ(del.error().code, OS_ERROR_ACCESS_DENIED);
}

// A handle that outlives its key's deletion fails with the key-deleted code, and the failed set
// does not bring the key back.
TEST_F(GtkRegistryStore, AKeyDeletedAfterItWasOpenedFailsLikeAMarkedKey) {
  auto key = store_->open_key(REGISTRY_STARTUP_APPROVED_RUN_KEY, RegistryAccess::set_value);
  ASSERT_TRUE(key.ok());
  ASSERT_TRUE(store_->delete_key(REGISTRY_STARTUP_APPROVED_RUN_KEY).ok());
  auto set = key.value()->set_value("Corvelle", RegistryValue{RegistryValueType::binary, {2}});
  ASSERT_TRUE(set.has_error());
  EXPECT_EQ(set.error().code, OS_ERROR_KEY_DELETED);
  EXPECT_EQ(store_->read().value().find_key(REGISTRY_STARTUP_APPROVED_RUN_KEY), nullptr);
}

// The first write creates the file as 0600 and both folders above it (bundle and config) as 0700.
TEST_F(GtkRegistryStore, TheFileIsOwnerOnlyAndReplacedWhole) {
  auto key = store_->open_key(REGISTRY_RUN_KEY, RegistryAccess::set_value);
  ASSERT_TRUE(key.value()->set_value("A", RegistryValue{RegistryValueType::sz, reg_sz_data("1")}).ok());
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The 0777 mask drops the file-type bits from st_mode, leaving only the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file().parent_path().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // No temporary file is left beside it.
  for (const auto& entry : std::filesystem::directory_iterator(file().parent_path())) {
    // Besides the registry file, only a ".lock" entry may stay in the folder.
    EXPECT_TRUE(entry.path() == file() || entry.path().extension() == ".lock") << entry.path();
  }
  // Another store on the same file (another process) sees the change.
  RegistryFileStore other(file());
  // A fresh store must read from disk to see the value, and "a" finds the value written as "A".
  EXPECT_EQ(text_from_reg_sz_data(other.query_value(REGISTRY_RUN_KEY, "a").value().data), "1");
}

// A file that does not parse fails reads and writes alike with the bad-database code, and the file
// is left byte for byte as it was.
TEST_F(GtkRegistryStore, AnUnreadableFileFailsEveryOperationAndIsNeverOverwritten) {
  std::filesystem::create_directories(file().parent_path());
  { std::ofstream(file()) << "{ this is not a registry"; }
  auto open = store_->open_key(REGISTRY_RUN_KEY, RegistryAccess::read);
  ASSERT_TRUE(open.has_error());
  EXPECT_EQ(open.error().code, OS_ERROR_BADDB);
  // create_key is a write, so this checks that an unreadable file is never replaced by a fresh
  // one.
  auto create = store_->create_key("SOFTWARE\\New");
  ASSERT_TRUE(create.has_error());
  EXPECT_EQ(create.error().code, OS_ERROR_BADDB);
  std::ifstream in(file());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{ this is not a registry");
}

// Something other than a regular file at the file's place (a named pipe
// without a writer, whose plain open waits for one; a folder; a device) is an
// unreadable registry: every operation fails at once with ERROR_BADDB and
// nothing replaces it.
TEST_F(GtkRegistryStore, AnythingButARegularFileIsAnUnreadableRegistryAndIsLeftAlone) {
  // make puts the object at the file's place; type is the kind the path must still have
  // afterwards, showing that nothing replaced it.
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    std::filesystem::file_type type;
  };
  // The device case is a symlink to /dev/null; std::filesystem::status follows the link, so the
  // expected type is character.
  const Case cases[] = {
      {"named pipe", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       std::filesystem::file_type::fifo},
      {"folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
       std::filesystem::file_type::directory},
      {"device", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/null", p); },
       std::filesystem::file_type::character},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all clears the previous case's object (a folder or a pipe) before the next one is
    // made at the same path.
    std::filesystem::remove_all(file().parent_path());
    std::filesystem::create_directories(file().parent_path());
    c.make(file());
    // The operations run on another thread so that a store blocked on the pipe cannot hang the
    // test; get() is called within the same iteration, so the by-reference capture stays valid.
    auto operations = std::async(std::launch::async, [&] {
      auto open = store_->open_key(REGISTRY_RUN_KEY, RegistryAccess::read);
      auto create = store_->create_key("SOFTWARE\\New");
      return std::pair(open.has_error() ? open.error().code : 0u,
                       create.has_error() ? create.error().code : 0u);
    });
    // Ten seconds is the limit; past it, the failure is recorded and the loop below frees the
    // blocked thread so that the test can still end.
    if (operations.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the store waits for the " << c.what;
      // Writers that write nothing let each waiting reader go.
      while (operations.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        // A non-blocking write-only open of a FIFO fails while no reader has it open, so this
        // succeeds only once the store is waiting; closing it at once gives the store end-of-file.
        // It is retried every 100 ms.
        const int writer = ::open(file().c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
      }
    }
    // A code of 0 stands for an operation that succeeded.
    const auto [open_code, create_code] = operations.get();
    EXPECT_EQ(open_code, OS_ERROR_BADDB);
    EXPECT_EQ(create_code, OS_ERROR_BADDB);
    EXPECT_EQ(std::filesystem::status(file()).type(), c.type);
  }
}

// A platform given the same registry file writes into the data that the fixture's store reads, and
// its errors carry the same Windows-style text.
TEST_F(GtkRegistryStore, ThePlatformServesTheSameStore) {
  GtkPlatformSettings settings;
  settings.registry_file = file();
  auto platform = create_gtk_platform(settings);
  auto key = platform->open_registry_key(REGISTRY_RUN_KEY, RegistryAccess::set_value);
  ASSERT_TRUE(key.ok());
  ASSERT_TRUE(key.value()->set_value("Corvelle", RegistryValue{RegistryValueType::sz, reg_sz_data("p ")}).ok());
  EXPECT_EQ(text_from_reg_sz_data(store_->query_value(REGISTRY_RUN_KEY, "Corvelle").value().data), "p ");
  auto missing = platform->open_registry_key("SOFTWARE\\Missing", RegistryAccess::read);
  ASSERT_TRUE(missing.has_error());
  EXPECT_EQ(missing.error().text(), "The system cannot find the file specified. (os error 2)");
}

}  // namespace
}  // namespace corvelle::platform::gtk
