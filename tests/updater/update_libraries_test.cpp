// The update libraries' module (update_libraries.h): without it, each step of
// the update path fails with its own error. Linux only; the Windows build
// links the libraries into the program.
#ifndef _WIN32
#include "updater/update_libraries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "fixtures.h"
#include "platform/program_module.h"
#include "test_support/process.h"
#include "updater/https_client.h"
#include "updater/installer_payload.h"

namespace corvelle::updater {
namespace {

namespace fs = std::filesystem;

bool module_is_beside_this_program() {
  return fs::exists(platform::program_module_folder() / UPDATE_LIBRARIES_FILE);
}

TEST(UpdateLibraries, LoadedFromBesideTheProgram) {
  std::string why;
  const UpdateLibraries* libraries = update_libraries(&why);
  ASSERT_NE(libraries, nullptr) << why;
  EXPECT_EQ(libraries->version, UPDATE_LIBRARIES_VERSION);
  EXPECT_NE(libraries->curl.easy_setopt, nullptr);
  EXPECT_NE(libraries->zip.fread, nullptr);
}

// Runs the cases below in a copy of this test program whose lib/corvelle
// folder is missing.
TEST(UpdateLibraries, WithoutTheModuleEachStepFailsWithItsOwnError) {
  ASSERT_TRUE(module_is_beside_this_program());
  test_support::TempFolder folder;
  fs::create_directories(folder.path() / "bin");
  const fs::path copy = folder.path() / "bin" / "test_updater";
  std::error_code error;
  fs::create_hard_link(fs::read_symlink("/proc/self/exe"), copy, error);
  if (error) fs::copy_file(fs::read_symlink("/proc/self/exe"), copy);
  std::string output;
  const int status = test_support::run_program(
      {copy.string(), "--gtest_filter=UpdateLibrariesMissing.*", "--gtest_also_run_disabled_tests"}, &output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 2 tests."), std::string::npos) << output;
}

// Only meaningful in the copy made above; disabled in the build tree.
TEST(UpdateLibrariesMissing, DISABLED_TheRequestFailsAsAClientThatCannotBeCreated) {
  ASSERT_FALSE(module_is_beside_this_program());
  std::string why;
  EXPECT_EQ(update_libraries(&why), nullptr);
  EXPECT_NE(why.find(UPDATE_LIBRARIES_FILE), std::string::npos) << why;

  auto client = HttpsClient::build({});
  ASSERT_TRUE(client.ok());
  auto url = url::parse("https://127.0.0.1:9/manifest.json");
  ASSERT_TRUE(url.ok());
  auto response = testing::run_task([&]() -> asio::awaitable<Result<HttpResponse, HttpError>> {
    co_return co_await client.value().get(url.value(), {});
  }());
  ASSERT_TRUE(response.has_error());
  EXPECT_EQ(response.error().message,
            "request to https://127.0.0.1:9/manifest.json failed: the HTTP client could not be created");
}

TEST(UpdateLibrariesMissing, DISABLED_TheArchiveCannotBeRead) {
  ASSERT_FALSE(module_is_beside_this_program());
  const std::vector<std::uint8_t> archive = testing::make_zip({{"setup.exe", "MZ"}});
  auto payload = read_zip_payload(archive);
  ASSERT_TRUE(payload.has_error());
  EXPECT_EQ(payload.error(), update_error(UpdateErrorKind::archive, "i/o error"));
}

}  // namespace
}  // namespace corvelle::updater
#endif
