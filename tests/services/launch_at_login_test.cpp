// Launch at login over the fake registry: what counts as enabled, what enable
// and disable write, and the service's set-up.
#include "services/launch_at_login.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "platform/fake/fake_platform.h"

namespace corvelle::services {
namespace {

using platform::RegistryValue;
using platform::RegistryValueType;
using platform::fake::FakeRegistryWrite;

// The key paths as std::string, the form the fake registry's calls take, so the tests and the code
// under test name the same keys.
const std::string RUN{RUN_KEY_PATH};
const std::string APPROVED{STARTUP_APPROVED_KEY_PATH};
// An all-ASCII path of 38 characters, which keeps its UTF-16 size easy to work out in the enable
// test.
const std::string PATH = "C:\\Program Files\\Corvelle\\Corvelle.exe";

// Encodes the text with reg_sz_data whatever the type, so an expand_sz value built here carries
// the same UTF-16 bytes as an sz one and differs only in its type tag.
RegistryValue text_value(RegistryValueType type, std::string_view text) {
  return RegistryValue{type, platform::reg_sz_data(text)};
}

RegistryValue binary_value(std::vector<std::uint8_t> bytes) {
  return RegistryValue{RegistryValueType::binary, std::move(bytes)};
}

// Wires a manager straight to a fake platform without building an application, so each test sets
// which keys and values exist before the call.
class LaunchAtLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager.app_name = "Corvelle";
    manager.app_path = PATH;
    // The manager holds a raw pointer; the fixture's shared_ptr keeps the fake alive, and fake is
    // declared before manager, so it is destroyed after it.
    manager.platform = fake.get();
  }

  std::shared_ptr<platform::fake::FakePlatform> fake =
      std::make_shared<platform::fake::FakePlatform>();
  LaunchAtLoginManager manager;
};

// ---------------------------------------------------------------------------
// Query

struct QueryCase {
  const char* name;
  std::optional<RegistryValue> run_value;  // none: no Run value
  // no_key leaves the approval key uncreated, key_without_value creates it empty, and value also
  // stores approval_bytes there as a binary value under the program's name.
  enum class Approval { no_key, key_without_value, value } approval = Approval::no_key;
  // Read only when approval is value.
  std::vector<std::uint8_t> approval_bytes;
  // The answer query_launch_at_login must give for this case.
  bool enabled = false;
};

// Joins the fixture with a parameter, so each QueryCase runs against a fresh fake.
class QueryTable : public LaunchAtLoginTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(QueryTable, AnswersAsTheValuesSay) {
  const QueryCase& c = GetParam();
  // The Run key always exists here, so every case reaches the value lookup; the missing-key error
  // is tested on its own below.
  fake->registry_create_key(RUN);
  if (c.run_value) fake->registry_set(RUN, "Corvelle", *c.run_value);
  if (c.approval != QueryCase::Approval::no_key) fake->registry_create_key(APPROVED);
  if (c.approval == QueryCase::Approval::value)
    fake->registry_set(APPROVED, "Corvelle", binary_value(c.approval_bytes));

  auto enabled = query_launch_at_login(manager);
  ASSERT_TRUE(enabled.ok()) << enabled.error().text();
  EXPECT_EQ(enabled.value(), c.enabled);
  // A query writes nothing.
  EXPECT_TRUE(fake->registry_writes().empty());
}

const RegistryValue SZ = text_value(RegistryValueType::sz, PATH + " ");
// The query cases show the approval rule: with eight or more bytes only the last 8 count, and any
// non-zero byte among them means turned off; shorter data, even non-zero, counts as approved.
const std::vector<std::uint8_t> APPROVED_ON = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Its last 8 bytes are not all zero, so it reads as turned off.
const std::vector<std::uint8_t> TURNED_OFF = {3,    0,    0,    0,    0x5e, 0x1c,
                                              0x8a, 0x3b, 0x41, 0x7e, 0xda, 0x01};

// The name generator uses each case's name, so names must stay unique and usable as test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueryTable,
    ::testing::Values(
        QueryCase{"NoRunValue", std::nullopt, QueryCase::Approval::value, APPROVED_ON, false},
        QueryCase{"NoRunValueNoApproval", std::nullopt, QueryCase::Approval::no_key, {}, false},
        QueryCase{"SzWithoutApprovalKey", SZ, QueryCase::Approval::no_key, {}, true},
        QueryCase{"SzWithoutApprovalValue", SZ, QueryCase::Approval::key_without_value, {}, true},
        QueryCase{"ExpandSz",
                  text_value(RegistryValueType::expand_sz, "%LOCALAPPDATA%\\Corvelle.exe "),
                  QueryCase::Approval::no_key,
                  {},
                  true},
        QueryCase{"MultiSz",
                  RegistryValue{RegistryValueType::multi_sz, {'a', 0, 0, 0, 0, 0}},
                  QueryCase::Approval::no_key,
                  {},
                  true},
        QueryCase{"DwordIsAbsent",
                  RegistryValue{RegistryValueType::dword, platform::reg_dword_data(1)},
                  QueryCase::Approval::value, APPROVED_ON, false},
        QueryCase{
            "BinaryIsAbsent", binary_value({'C', 0, 0, 0}), QueryCase::Approval::no_key, {}, false},
        // The data is not compared with the program's path.
        QueryCase{"OtherProgramPath",
                  text_value(RegistryValueType::sz, "D:\\elsewhere.exe"),
                  QueryCase::Approval::no_key,
                  {},
                  true},
        // Longer than the first read buffer of 2,048 bytes.
        QueryCase{"LongRunValue",
                  text_value(RegistryValueType::sz, std::string(3000, 'x')),
                  QueryCase::Approval::no_key,
                  {},
                  true},
        QueryCase{"Approved02Zeros", SZ, QueryCase::Approval::value, APPROVED_ON, true},
        QueryCase{"TurnedOff03TimeStamp", SZ, QueryCase::Approval::value, TURNED_OFF, false},
        QueryCase{"State03Zeros",
                  SZ,
                  QueryCase::Approval::value,
                  {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                  true},
        QueryCase{"FourBytes", SZ, QueryCase::Approval::value, {3, 0, 0, 0}, true},
        QueryCase{"SevenNonZeroBytes", SZ, QueryCase::Approval::value, {1, 1, 1, 1, 1, 1, 1}, true},
        QueryCase{"EmptyApproval", SZ, QueryCase::Approval::value, {}, true},
        // Only the last 8 bytes count: the leading state bytes are not looked at.
        QueryCase{"OnlyLeadingBytesSet",
                  SZ,
                  QueryCase::Approval::value,
                  {9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0},
                  true},
        QueryCase{"LastByteSet",
                  SZ,
                  QueryCase::Approval::value,
                  {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
                  false},
        QueryCase{
            "EightBytesFirstSet", SZ, QueryCase::Approval::value, {1, 0, 0, 0, 0, 0, 0, 0}, false},
        QueryCase{"LongerValueTailZero",
                  SZ,
                  QueryCase::Approval::value,
                  {7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 0, 0, 0, 0, 0, 0},
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the approval key exists: a missing Run key is an error with code 2 whatever the approval
// says, and the query does not create the key.
TEST_F(LaunchAtLoginTest, QueryFailsWhenTheRunKeyIsMissing) {
  fake->registry_create_key(APPROVED);
  auto enabled = query_launch_at_login(manager);
  ASSERT_TRUE(enabled.has_error());
  EXPECT_EQ(enabled.error().code, platform::OS_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(enabled.error().text(), "The system cannot find the file specified. (os error 2)");
  // Keys are opened, never created.
  EXPECT_FALSE(fake->registry_key_exists(RUN));
}

// The fake fails only opens of RUN with read access, so the error comes from the read open and its
// text is passed through unchanged.
TEST_F(LaunchAtLoginTest, QueryFailsWhenTheRunKeyCannotBeOpenedForReading) {
  fake->registry_create_key(RUN);
  fake->registry_set(RUN, "Corvelle", SZ);
  fake->registry_fail_open(RUN, platform::RegistryAccess::read, platform::OS_ERROR_ACCESS_DENIED);
  auto enabled = query_launch_at_login(manager);
  ASSERT_TRUE(enabled.has_error());
  EXPECT_EQ(enabled.error().text(), "Access is denied. (os error 5)");
}

// The first query shows the TURNED_OFF value is read while the key opens; once the open fails, the
// query treats the entry as approved instead of failing.
TEST_F(LaunchAtLoginTest, AnApprovalKeyThatCannotBeOpenedCountsAsApproved) {
  fake->registry_create_key(RUN);
  fake->registry_set(RUN, "Corvelle", SZ);
  fake->registry_set(APPROVED, "Corvelle", binary_value(TURNED_OFF));
  ASSERT_FALSE(query_launch_at_login(manager).value());
  fake->registry_fail_open(APPROVED, platform::RegistryAccess::read,
                           platform::OS_ERROR_ACCESS_DENIED);
  EXPECT_TRUE(query_launch_at_login(manager).value());
}

// The value name is app_name: a value under another name is not seen until the manager's name
// matches it.
TEST_F(LaunchAtLoginTest, ValuesAreLookedUpByTheManagersName) {
  fake->registry_create_key(RUN);
  fake->registry_set(RUN, "Other", SZ);
  EXPECT_FALSE(query_launch_at_login(manager).value());
  manager.app_name = "Other";
  EXPECT_TRUE(query_launch_at_login(manager).value());
}

// ---------------------------------------------------------------------------
// Enable

TEST_F(LaunchAtLoginTest, EnableWritesThePathWithOneSpaceAndTheTwelveByteApproval) {
  // Both keys exist beforehand; enable only opens keys, so the approval is written only because
  // its key is already there.
  fake->registry_create_key(RUN);
  fake->registry_create_key(APPROVED);
  auto enabled = enable_launch_at_login(manager);
  ASSERT_TRUE(enabled.ok()) << enabled.error().text();

  auto run = fake->registry_get(RUN, "Corvelle");
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->type, RegistryValueType::sz);
  EXPECT_EQ(run->data, platform::reg_sz_data(PATH + " "));
  EXPECT_EQ(platform::text_from_reg_sz_data(run->data), PATH + " ");
  // UTF-16LE with its terminating NUL, counted in the stored size.
  EXPECT_EQ(run->data.size(), (PATH.size() + 2) * 2);
  EXPECT_EQ(run->data[run->data.size() - 1], 0);
  EXPECT_EQ(run->data[run->data.size() - 2], 0);

  auto approval = fake->registry_get(APPROVED, "Corvelle");
  ASSERT_TRUE(approval.has_value());
  EXPECT_EQ(approval->type, RegistryValueType::binary);
  EXPECT_EQ(approval->data, APPROVED_ON);

  auto writes = fake->registry_writes();
  // The Run value is written first, then the approval, which is why a failed Run open below leaves
  // nothing written.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].key, RUN);
  EXPECT_EQ(writes[1].key, APPROVED);
  // Round trip: what enable writes is read back as enabled.
  EXPECT_TRUE(query_launch_at_login(manager).value());
}

// The launch text is the path, a space, then the arguments joined by single spaces; with no
// arguments that leaves the single trailing space the other tests expect.
TEST_F(LaunchAtLoginTest, EnableJoinsTheArgumentsWithSingleSpaces) {
  fake->registry_create_key(RUN);
  manager.args = {"--minimized", "--from-login"};
  ASSERT_TRUE(enable_launch_at_login(manager).ok());
  EXPECT_EQ(platform::text_from_reg_sz_data(fake->registry_get(RUN, "Corvelle")->data),
            PATH + " --minimized --from-login");
  // launch_command_text builds the same text that enable stores, so it can be checked without a
  // registry.
  EXPECT_EQ(launch_command_text(manager), PATH + " --minimized --from-login");
}

// Without an approval key enable makes one write and does not create the key; the query still
// answers true because a missing approval key counts as approved.
TEST_F(LaunchAtLoginTest, EnableWithoutTheApprovalKeyWritesOnlyTheRunValue) {
  fake->registry_create_key(RUN);
  auto enabled = enable_launch_at_login(manager);
  ASSERT_TRUE(enabled.ok());
  EXPECT_TRUE(fake->registry_get(RUN, "Corvelle").has_value());
  EXPECT_FALSE(fake->registry_key_exists(APPROVED));
  EXPECT_EQ(fake->registry_writes().size(), 1u);
  EXPECT_TRUE(query_launch_at_login(manager).value());
}

// A turned-off approval is replaced by APPROVED_ON, which is what turns a disabled entry back on.
TEST_F(LaunchAtLoginTest, EnableOverwritesAnApprovalThatTurnedTheEntryOff) {
  fake->registry_create_key(RUN);
  fake->registry_set(RUN, "Corvelle", SZ);
  fake->registry_set(APPROVED, "Corvelle", binary_value(TURNED_OFF));
  ASSERT_FALSE(query_launch_at_login(manager).value());
  ASSERT_TRUE(enable_launch_at_login(manager).ok());
  EXPECT_EQ(fake->registry_get(APPROVED, "Corvelle")->data, APPROVED_ON);
  EXPECT_TRUE(query_launch_at_login(manager).value());
}

// The approval key exists but nothing is written to it: the failed Run open stops enable before
// any write.
TEST_F(LaunchAtLoginTest, EnableFailsWithoutTheRunKeyAndWritesNothing) {
  fake->registry_create_key(APPROVED);
  auto enabled = enable_launch_at_login(manager);
  ASSERT_TRUE(enabled.has_error());
  EXPECT_EQ(enabled.error().code, platform::OS_ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(fake->registry_writes().empty());
  EXPECT_FALSE(fake->registry_key_exists(RUN));
}

TEST_F(LaunchAtLoginTest, EnableFailsWhenTheRunKeyCannotBeOpenedForSetting) {
  fake->registry_create_key(RUN);
  fake->registry_create_key(APPROVED);
  // Only opening for set_value fails here, so the error shown comes from the write path, not from
  // a read.
  fake->registry_fail_open(RUN, platform::RegistryAccess::set_value,
                           platform::OS_ERROR_ACCESS_DENIED);
  auto enabled = enable_launch_at_login(manager);
  ASSERT_TRUE(enabled.has_error());
  EXPECT_EQ(enabled.error().text(), "Access is denied. (os error 5)");
  EXPECT_TRUE(fake->registry_writes().empty());
}

// ---------------------------------------------------------------------------
// Disable

TEST_F(LaunchAtLoginTest, DisableDeletesTheRunValueAndKeepsTheApproval) {
  fake->registry_create_key(RUN);
  fake->registry_set(RUN, "Corvelle", SZ);
  fake->registry_set(APPROVED, "Corvelle", binary_value(APPROVED_ON));
  auto disabled = disable_launch_at_login(manager);
  ASSERT_TRUE(disabled.ok()) << disabled.error().text();
  EXPECT_FALSE(fake->registry_get(RUN, "Corvelle").has_value());
  EXPECT_EQ(fake->registry_get(APPROVED, "Corvelle")->data, APPROVED_ON);
  auto writes = fake->registry_writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].kind, FakeRegistryWrite::Kind::delete_value);
  EXPECT_EQ(writes[0].key, RUN);
  EXPECT_FALSE(query_launch_at_login(manager).value());
}

// Deleting an absent value is reported as an error with code 2, not taken as already disabled; the
// turned-off approval stays unchanged and nothing is written.
TEST_F(LaunchAtLoginTest, DisableWhenTheRunValueIsAlreadyGoneFailsWithCode2) {
  fake->registry_create_key(RUN);
  fake->registry_set(APPROVED, "Corvelle", binary_value(TURNED_OFF));
  auto disabled = disable_launch_at_login(manager);
  ASSERT_TRUE(disabled.has_error());
  EXPECT_EQ(disabled.error().code, platform::OS_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(disabled.error().text(), "The system cannot find the file specified. (os error 2)");
  EXPECT_EQ(fake->registry_get(APPROVED, "Corvelle")->data, TURNED_OFF);
  EXPECT_TRUE(fake->registry_writes().empty());
}

// With no keys at all the error is again code 2, and the Run key is not created.
TEST_F(LaunchAtLoginTest, DisableFailsWithoutTheRunKey) {
  auto disabled = disable_launch_at_login(manager);
  ASSERT_TRUE(disabled.has_error());
  EXPECT_EQ(disabled.error().code, platform::OS_ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(fake->registry_key_exists(RUN));
}

// ---------------------------------------------------------------------------
// The service

framework::FrameworkResult<framework::App> build_with_autostart(
    std::shared_ptr<platform::fake::FakePlatform> fake, LaunchAtLoginOptions options = {}) {
  // Registers the real service under AUTOSTART_SERVICE_NAME on a default builder, so the manager
  // is filled in by the service's own set-up rather than by hand.
  framework::AppBuilder builder = framework::AppBuilder::with_defaults();
  builder.register_plugin(std::string(AUTOSTART_SERVICE_NAME),
                          std::make_shared<LaunchAtLoginService>(std::move(options)));
  // Empty settings: the manager's name comes from the defaults, "Corvelle" in the test below.
  return framework::build_app_with_settings(std::move(builder), {}, nullptr, std::move(fake));
}

TEST(LaunchAtLoginService, SetUpRegistersTheManagerWithTheProductNameAndProgramPath) {
  auto fake = std::make_shared<platform::fake::FakePlatform>();
  // The fake reports this as the program's path, which the service copies into app_path.
  fake->set_executable_path(std::filesystem::path("/opt/corvelle/corvelle"));
  auto app = build_with_autostart(fake);
  ASSERT_TRUE(app.ok()) << app.error().text();
  const framework::AppContext& context = app.value().context();
  LaunchAtLoginManager* manager = find_autostart_state(context);
  ASSERT_NE(manager, nullptr);
  // find_autostart_state and autostart_state reach the same registered object.
  EXPECT_EQ(&autostart_state(context), manager);
  EXPECT_EQ(manager->app_name, "Corvelle");
  EXPECT_EQ(manager->app_path, "/opt/corvelle/corvelle");
  EXPECT_TRUE(manager->args.empty());
  EXPECT_EQ(manager->platform, fake.get());

  // The manager reaches the application's registry.
  fake->registry_create_key(RUN);
  // The Run value's text is the fake's executable path followed by the trailing space from the
  // empty argument list.
  ASSERT_TRUE(enable_launch_at_login(*manager).ok());
  EXPECT_EQ(platform::text_from_reg_sz_data(fake->registry_get(RUN, "Corvelle")->data),
            "/opt/corvelle/corvelle ");
}

TEST(LaunchAtLoginService, TheOptionsOverrideNameAndArguments) {
  auto fake = std::make_shared<platform::fake::FakePlatform>();
  fake->set_executable_path(std::filesystem::path("/opt/c"));
  auto app =
      build_with_autostart(fake, LaunchAtLoginOptions{{"--hidden"}, std::string("Corvelle Beta")});
  ASSERT_TRUE(app.ok());
  const LaunchAtLoginManager& manager = autostart_state(app.value().context());
  EXPECT_EQ(manager.app_name, "Corvelle Beta");
  EXPECT_EQ(manager.args, std::vector<std::string>{"--hidden"});
}

TEST(LaunchAtLoginService, APathThatIsNotValidUnicodeGetsReplacementCharacters) {
  auto fake = std::make_shared<platform::fake::FakePlatform>();
#ifdef _WIN32
  // Windows paths are UTF-16: an unpaired surrogate cannot be text.
  fake->set_executable_path(std::filesystem::path(L"C:\\cor\xD800velle\\corvelle.exe"));
  // EF BF BD is the UTF-8 form of U+FFFD; the unpaired surrogate becomes that one character.
  const std::string expected = "C:\\cor\xEF\xBF\xBDvelle\\corvelle.exe";
#else
  fake->set_executable_path(
      std::filesystem::path("/opt/cor\xff"
                            "velle"));
  // The byte 0xFF is not valid UTF-8, so it too becomes U+FFFD in app_path.
  const std::string expected = "/opt/cor\xEF\xBF\xBDvelle";
#endif
  auto app = build_with_autostart(fake);
  ASSERT_TRUE(app.ok()) << app.error().text();
  EXPECT_EQ(autostart_state(app.value().context()).app_path, expected);
  // The Run value carries that text.
  fake->registry_create_key(std::string(RUN_KEY_PATH));
  // Enable writes the replaced text, so the Run value carries U+FFFD and not the original bytes.
  ASSERT_TRUE(enable_launch_at_login(autostart_state(app.value().context())).ok());
  auto run = fake->registry_get(std::string(RUN_KEY_PATH), "Corvelle");
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(platform::text_from_reg_sz_data(run->data), expected + " ");
}

// A failed executable-path lookup fails the whole build, wrapped as a plugin_initialization error
// that names the plugin and keeps the OS text.
TEST(LaunchAtLoginService, AProgramPathThatCannotBeDeterminedFailsTheBuild) {
  auto fake = std::make_shared<platform::fake::FakePlatform>();
  fake->set_executable_path(make_error(platform::os_error(platform::OS_ERROR_ACCESS_DENIED)));
  auto app = build_with_autostart(fake);
  ASSERT_TRUE(app.has_error());
  EXPECT_EQ(app.error().kind, framework::ErrorKind::plugin_initialization);
  EXPECT_EQ(app.error().text(),
            "failed to initialize plugin `autostart`: Access is denied. (os error 5)");
}

// No autostart plugin is registered: find_autostart_state answers null, while autostart_state ends
// the process with code 101 and a message naming the managed type.
TEST(LaunchAtLoginServiceDeathTest, TakingTheManagerThatWasNeverRegisteredIsFatal) {
  auto fake = std::make_shared<platform::fake::FakePlatform>();
  auto app =
      framework::build_app_with_settings(framework::AppBuilder::with_defaults(), {}, nullptr, fake);
  ASSERT_TRUE(app.ok());
  EXPECT_EQ(find_autostart_state(app.value().context()), nullptr);
  EXPECT_EXIT(
      (void)autostart_state(app.value().context()), ::testing::ExitedWithCode(101),
      "state\\(\\) called before manage\\(\\) for corvelle::services::LaunchAtLoginManager");
}

}  // namespace
}  // namespace corvelle::services
