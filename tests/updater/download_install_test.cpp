// download_update against the local server with signatures made by the real
// minisign tool, and install_update on the fake platform layer.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <type_traits>

#include "fixtures.h"
#include "platform/fake/fake_platform.h"
#include "support/base64.h"
#include "updater/download.h"
#include "updater/install.h"

namespace corvelle::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempFolder;
using testing::TestSigner;
using testing::UpdateServer;

// The fixed seed 42 gives the same bytes in every run. By default the payload begins with MZ, the
// start that the install tests here use for an executable. Another `first` sets only byte 0, since
// Z is written only when `first` is M.
std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint8_t first = 'M') {
  std::vector<std::uint8_t> bytes(size);
  std::mt19937 generator(42);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
  if (!bytes.empty()) bytes[0] = first;
  if (bytes.size() > 1 && first == 'M') bytes[1] = 'Z';
  return bytes;
}

// An update of Corvelle from 1.4.0 to 1.5.0 for the windows target; url_text must be text that
// url::parse accepts.
AvailableUpdate update_for(std::string url_text, std::string signature, std::string public_key) {
  AvailableUpdate update;
  update.version = "1.5.0";
  update.current_version = "1.4.0";
  update.download_url = url::parse(url_text).value();
  update.signature = std::move(signature);
  update.public_key = std::move(public_key);
  update.product_name = "Corvelle";
  update.target = "windows";
  return update;
}

// What one download left behind: the verifier's result, each progress call as (bytes in this
// chunk, announced total if any), and how often the end callback ran.
struct Downloaded {
  Result<minisign::VerifiedUpdate, UpdateError> result;
  std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> chunks;
  int ends = 0;
};

Downloaded download(const AvailableUpdate& update) {
  // The callbacks share ownership of the records, so the records live as long as the task keeps
  // the callbacks; they are copied out after run_task returns.
  auto chunks =
      std::make_shared<std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>>>();
  auto ends = std::make_shared<int>(0);
  auto result = testing::run_task(download_update(
      update,
      [chunks](std::size_t n, std::optional<std::uint64_t> total) {
        chunks->emplace_back(n, total);
      },
      [ends] { ++*ends; }));
  return Downloaded{std::move(result), *chunks, *ends};
}

class DownloadTest : public ::testing::Test {
 protected:
  // One server and two signers serve the whole suite, and they are made only when the minisign
  // tool runs; SetUp skips every test when they were not made.
  static void SetUpTestSuite() {
    if (!testing::minisign_available()) return;
    shared_server = new UpdateServer();
    signer = new TestSigner();
    other_signer = new TestSigner();
  }
  static void TearDownTestSuite() {
    delete shared_server;
    delete signer;
    delete other_signer;
  }
  void SetUp() override {
    if (shared_server == nullptr) GTEST_SKIP() << "minisign is not installed";
    // Requests from earlier tests are cleared, so requests() shows this test's requests alone.
    shared_server->clear_requests();
  }
  static UpdateServer* shared_server;
  static TestSigner* signer;
  static TestSigner* other_signer;
  UpdateServer& server() { return *shared_server; }
};
UpdateServer* DownloadTest::shared_server = nullptr;
TestSigner* DownloadTest::signer = nullptr;
TestSigner* DownloadTest::other_signer = nullptr;

TEST_F(DownloadTest, VerifiedBytesInBothSignatureForms) {
  // 3 << 20 is 3 MiB, large enough that the body arrives in more than one chunk, as checked below.
  const auto installer = random_bytes(3 << 20);
  server().set_routes({{"/setup.exe", server().file_route(installer, "setup.exe")}});
  // The same payload is signed in each form in turn, and each form must verify and give back
  // exactly the bytes served.
  for (auto form : {TestSigner::Form::hashed, TestSigner::Form::legacy}) {
    auto got = download(update_for(server().url("/setup.exe"), signer->sign(installer, form),
                                   signer->public_key_base64()));
    ASSERT_TRUE(got.result.ok()) << updater_error_text(got.result.error());
    const auto bytes = got.result.value().bytes();
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), installer.begin(), installer.end()));
    std::size_t sum = 0;
    // Every chunk report carries the announced total, and the chunk sizes must add up to the whole
    // payload.
    for (const auto& [n, total] : got.chunks) {
      sum += n;
      EXPECT_EQ(total, installer.size());
    }
    EXPECT_EQ(sum, installer.size());
    EXPECT_GT(got.chunks.size(), 1u);
    EXPECT_EQ(got.ends, 1);
  }
  // Only the first request's headers are checked; the loop above made two downloads.
  const auto requests = server().requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0]["headers"]["accept"], "application/octet-stream");
  EXPECT_EQ(requests[0]["headers"]["user-agent"], UPDATE_CLIENT_AGENT);
}

TEST_F(DownloadTest, SignatureFailures) {
  const auto installer = random_bytes(100000);
  auto tampered = installer;
  // One bit flipped at offset 5000 gives a body that the signature does not cover.
  tampered[5000] ^= 1;
  server().set_routes({{"/setup.exe", server().file_route(installer, "setup.exe")},
                       {"/tampered.exe", server().file_route(tampered, "tampered.exe")}});
  const std::string signature = signer->sign(installer);

  // A signature made by `signer` is checked against other_signer's key, and the error text names a
  // different key rather than a failed check.
  auto other_key = download(
      update_for(server().url("/setup.exe"), signature, other_signer->public_key_base64()));
  ASSERT_TRUE(other_key.result.has_error());
  EXPECT_EQ(other_key.result.error().kind, UpdateErrorKind::signature);
  EXPECT_EQ(updater_error_text(other_key.result.error()),
            "The signature was created with a different key than the one provided");
  EXPECT_EQ(other_key.ends, 1);  // the body was read, verification came after

  auto bad =
      download(update_for(server().url("/tampered.exe"), signature, signer->public_key_base64()));
  ASSERT_TRUE(bad.result.has_error());
  EXPECT_EQ(updater_error_text(bad.result.error()), "The signature verification failed");

  // The key text holds a *, which is not base64, so the error is of kind base64.
  auto bad_key = download(update_for(server().url("/setup.exe"), signature, "not*base64"));
  ASSERT_TRUE(bad_key.result.has_error());
  EXPECT_EQ(bad_key.result.error().kind, UpdateErrorKind::base64);

  // Valid base64 whose content is not minisign signature data gives the encoding error.
  auto bad_signature =
      download(update_for(server().url("/setup.exe"), "aGVsbG8=", signer->public_key_base64()));
  ASSERT_TRUE(bad_signature.result.has_error());
  EXPECT_EQ(updater_error_text(bad_signature.result.error()), "Invalid encoding in minisign data");
}

// The download hashes a body of the hashed form as it arrives and verifies
// at the end; the verdicts are those of the whole-message check: any byte
// changed, missing or added fails, in both signature forms, with and without
// an announced length.
TEST_F(DownloadTest, VerificationOfTheBodyAsItArrived) {
  const auto installer = random_bytes(3 << 20);
  const auto flipped = [&](std::size_t at) {
    auto copy = installer;
    copy[at] ^= 0x80;
    return copy;
  };
  // One byte fewer and one byte more than the signed payload; every byte that is served matches,
  // and both must still fail.
  const std::vector<std::uint8_t> truncated(installer.begin(), installer.end() - 1);
  auto longer = installer;
  longer.push_back('x');
  struct Body {
    std::string path;
    std::vector<std::uint8_t> bytes;
    nlohmann::json extra;
  };
  // The flipped bytes sit at the first, the middle and the last offset, the last one also in a
  // chunked body, so a change anywhere in the body is covered.
  const std::vector<Body> bodies = {
      {"/setup.exe", installer, json::object()},
      {"/chunked.exe", installer, {{"mode", "chunked"}}},
      {"/first.exe", flipped(0), json::object()},
      {"/middle.exe", flipped(installer.size() / 2), json::object()},
      {"/last.exe", flipped(installer.size() - 1), json::object()},
      {"/last-chunked.exe", flipped(installer.size() - 1), {{"mode", "chunked"}}},
      {"/truncated.exe", truncated, json::object()},
      {"/longer.exe", longer, json::object()},
  };
  json routes = json::object();
  for (const auto& body : bodies) {
    routes[body.path] = server().file_route(body.bytes, body.path.substr(1), body.extra);
  }
  server().set_routes(routes);
  for (auto form : {TestSigner::Form::hashed, TestSigner::Form::legacy}) {
    const std::string signature = signer->sign(installer, form);
    for (const auto& body : bodies) {
      SCOPED_TRACE(body.path + (form == TestSigner::Form::hashed ? " (hashed)" : " (legacy)"));
      auto got =
          download(update_for(server().url(body.path), signature, signer->public_key_base64()));
      EXPECT_EQ(got.ends, 1);
      // Only a body equal to the signed payload may pass; every other body must give the signature
      // error.
      if (body.bytes == installer) {
        ASSERT_TRUE(got.result.ok()) << updater_error_text(got.result.error());
        const auto bytes = got.result.value().bytes();
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), installer.begin(), installer.end()));
      } else {
        ASSERT_TRUE(got.result.has_error());
        EXPECT_EQ(got.result.error().kind, UpdateErrorKind::signature);
        EXPECT_EQ(updater_error_text(got.result.error()), "The signature verification failed");
      }
    }
    // The trusted comment is bound to the signature: changed, it fails.
    auto file = base64::decode(signature).value();
    std::string text(file.begin(), file.end());
    // The search includes the leading newline, so the match is at the start of a line.
    const std::size_t comment = text.find("\ntrusted comment: ");  // line 3, not line 1
    ASSERT_NE(comment, std::string::npos);
    // 18 is the length of "\ntrusted comment: ", so the x goes at the start of the comment's text.
    text.insert(comment + 18, "x");
    auto tampered = download(
        update_for(server().url("/setup.exe"), base64::encode(text), signer->public_key_base64()));
    ASSERT_TRUE(tampered.result.has_error());
    EXPECT_EQ(updater_error_text(tampered.result.error()), "The signature verification failed");
  }
}

TEST_F(DownloadTest, StatusAndTransferFailures) {
  const auto installer = random_bytes(200000);
  const std::string signature = signer->sign(installer);
  server().set_routes(
      {{"/cut.exe", server().file_route(installer, "cut.exe", {{"mode", "close_mid_body"}})},
       {"/chunked.exe", server().file_route(installer, "chunked.exe", {{"mode", "chunked"}})},
       {"/teapot", {{"status", 418}}}});
  // There is no route for /nothing.exe, so the server answers 404; no body is read and the end
  // callback never runs.
  auto missing =
      download(update_for(server().url("/nothing.exe"), signature, signer->public_key_base64()));
  ASSERT_TRUE(missing.result.has_error());
  EXPECT_EQ(missing.result.error().kind, UpdateErrorKind::network);
  EXPECT_EQ(updater_error_text(missing.result.error()),
            "`Download request failed with status: 404 Not Found`");
  EXPECT_EQ(missing.ends, 0);

  // The client knows no reason phrase for 418, and the error text shows that.
  auto unknown =
      download(update_for(server().url("/teapot"), signature, signer->public_key_base64()));
  ASSERT_TRUE(unknown.result.has_error());
  EXPECT_EQ(updater_error_text(unknown.result.error()),
            "`Download request failed with status: 418 <unknown status code>`");

  // The server closes the connection partway through the body: a client error, and no end call
  // because the body never completed.
  auto cut = download(update_for(server().url("/cut.exe"), signature, signer->public_key_base64()));
  ASSERT_TRUE(cut.result.has_error());
  EXPECT_EQ(cut.result.error().kind, UpdateErrorKind::http_client);
  EXPECT_EQ(cut.ends, 0);

  auto chunked =
      download(update_for(server().url("/chunked.exe"), signature, signer->public_key_base64()));
  ASSERT_TRUE(chunked.result.ok()) << updater_error_text(chunked.result.error());
  // A chunked body announces no length, so the total is empty in every progress report.
  for (const auto& chunk : chunked.chunks) EXPECT_EQ(chunk.second, std::nullopt);

  // The connection to refused_port's port is refused, and that failure is of kind http_client.
  auto refused =
      download(update_for("https://127.0.0.1:" + std::to_string(testing::refused_port()) + "/x.exe",
                          signature, signer->public_key_base64()));
  ASSERT_TRUE(refused.result.has_error());
  EXPECT_EQ(refused.result.error().kind, UpdateErrorKind::http_client);
}

// The size of this process's address space and of its resident memory, in
// bytes, from /proc/self/status.
struct ProcessMemory {
  std::uint64_t virtual_bytes = 0;
  std::uint64_t resident_bytes = 0;
};
// Reads the VmSize and VmRSS lines, which are given in kB, and turns them into bytes; a line that
// is missing leaves its field at 0.
ProcessMemory process_memory() {
  ProcessMemory memory;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    std::uint64_t kib = 0;
    if (std::sscanf(line.c_str(), "VmSize: %" SCNu64 " kB", &kib) == 1) {
      memory.virtual_bytes = kib * 1024;
    }
    if (std::sscanf(line.c_str(), "VmRSS: %" SCNu64 " kB", &kib) == 1) {
      memory.resident_bytes = kib * 1024;
    }
  }
  return memory;
}

// The routes are a body of exactly the bound, one byte past it sent chunked, an endless body, and
// one byte past it with its length announced.
TEST_F(DownloadTest, BodiesPastTheBoundAndEndlessBodiesAreClientErrors) {
  // 1 << 20 is 1,048,576 bytes: a body of exactly this size is allowed, and one byte more is not.
  constexpr std::uint64_t limit = 1 << 20;
  const auto fits = random_bytes(limit);
  const auto too_long = random_bytes(limit + 1);
  server().set_routes(
      {{"/fits.exe", server().file_route(fits, "fits.exe")},
       {"/long.exe", server().file_route(too_long, "long.exe", {{"mode", "chunked"}})},
       {"/endless.exe", {{"mode", "endless"}}},
       {"/announced.exe", server().file_route(too_long, "announced.exe")}});
  auto bounded = [&](std::string path, const std::vector<std::uint8_t>& signed_bytes) {
    auto update =
        update_for(server().url(path), signer->sign(signed_bytes), signer->public_key_base64());
    update.size_limit = limit;
    return update;
  };
  auto at_the_bound = download(bounded("/fits.exe", fits));
  ASSERT_TRUE(at_the_bound.result.ok()) << updater_error_text(at_the_bound.result.error());
  EXPECT_EQ(at_the_bound.result.value().bytes().size(), limit);

  struct Case {
    std::string path;
    std::string error_end;
    bool chunks;  // whether bytes arrived before the end
  };
  // The chunked over-long body and the endless one fail while the body is read, after some chunks.
  // The announced length fails on the headers alone, before any chunk.
  const Case cases[] = {
      {"/long.exe", "the response body is longer than 1048576 bytes", true},
      {"/endless.exe", "the response body is longer than 1048576 bytes", true},
      {"/announced.exe", "the response announces a body of 1048577 bytes, more than 1048576",
       false},
  };
  for (const Case& c : cases) {
    auto got = download(bounded(c.path, too_long));
    ASSERT_TRUE(got.result.has_error()) << c.path;
    EXPECT_EQ(got.result.error().kind, UpdateErrorKind::http_client) << c.path;
    const std::string text = updater_error_text(got.result.error());
    EXPECT_TRUE(text.starts_with("reading the response body of " + server().url(c.path))) << text;
    EXPECT_TRUE(text.ends_with(c.error_end)) << text;
    EXPECT_EQ(got.ends, 0) << c.path;
    // chunks is non-empty exactly when bytes arrived before the failure, as each case states.
    EXPECT_EQ(!got.chunks.empty(), c.chunks) << c.path;
    std::uint64_t received = 0;
    for (const auto& chunk : got.chunks) received += chunk.first;
    // Even for the endless body, no more than 1,048,576 bytes may be reported as received.
    EXPECT_LE(received, limit) << c.path;
  }

  // The shipped bound: an announced length above it is refused before any
  // byte of the body.
  server().set_routes({{"/huge.exe",
                        {{"mode", "content_length"},
                         {"content_length", std::to_string(INSTALLER_SIZE_LIMIT + 1)},
                         {"body", "MZ"}}}});
  // By the expected text, INSTALLER_SIZE_LIMIT + 1 is 1,073,741,825, so the shipped bound is 1
  // GiB; the two-byte body is never reported.
  auto huge = download(
      update_for(server().url("/huge.exe"), signer->sign(fits), signer->public_key_base64()));
  ASSERT_TRUE(huge.result.has_error());
  EXPECT_EQ(huge.result.error().kind, UpdateErrorKind::http_client);
  EXPECT_TRUE(updater_error_text(huge.result.error())
                  .ends_with("the response announces a body of 1073741825 bytes, more than "
                             "1073741824"))
      << updater_error_text(huge.result.error());
  // No progress call was made, because the body was refused on its announced length.
  EXPECT_TRUE(huge.chunks.empty());
}

TEST_F(DownloadTest, HugeAnnouncedLengthWithASmallBodyTakesNoMemory) {
  // Announced: 1,000,000,000 bytes (within the bound); sent: 12.
  server().set_routes(
      {{"/liar.exe",
        {{"mode", "content_length"}, {"content_length", "1000000000"}, {"body", "MZ0123456789"}}}});
  // The baseline is taken before the request; the progress callback takes the second reading, so
  // the difference is what the transfer has set up.
  const ProcessMemory before = process_memory();
  ProcessMemory during;
  const auto update =
      update_for(server().url("/liar.exe"), signer->sign(testing::bytes_of("MZ0123456789")),
                 signer->public_key_base64());
  auto result = testing::run_task(download_update(
      update,
      [&during](std::size_t, std::optional<std::uint64_t> total) {
        // The announced length reaches the callback as the total, even though only 12 bytes
        // follow.
        EXPECT_EQ(total, 1'000'000'000u);
        during = process_memory();  // the buffer is made by now
      },
      nullptr));
  ASSERT_TRUE(result.has_error());
  EXPECT_EQ(result.error().kind, UpdateErrorKind::http_client);  // the body ended early
  // A zero reading means the callback never ran, and the limits below would prove nothing.
  ASSERT_NE(during.virtual_bytes, 0u) << "no chunk arrived";
  // The transfer's thread and its allocator arena take some address space;
  // a buffer of the announced size would take 1 GB of it.
  EXPECT_LT(during.virtual_bytes, before.virtual_bytes + (256u << 20));
  EXPECT_LT(during.resident_bytes, before.resident_bytes + (32u << 20));
}

// A Content-Length of 12a4 is not a number. The body is read to its end as one of unknown length,
// and verification still passes.
TEST_F(DownloadTest, ContentLengthThatIsNoNumberStillVerifies) {
  const auto installer = random_bytes(300'000);
  server().set_routes({{"/setup.exe", server().file_route(installer, "setup.exe",
                                                          {{"mode", "content_length"},
                                                           {"content_length", "12a4"}})}});
  auto got = download(
      update_for(server().url("/setup.exe"), signer->sign(installer), signer->public_key_base64()));
  ASSERT_TRUE(got.result.ok()) << updater_error_text(got.result.error());
  const auto bytes = got.result.value().bytes();
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), installer.begin(), installer.end()));
  ASSERT_FALSE(got.chunks.empty());
  // The length that cannot be parsed shows up as no total in every chunk.
  for (const auto& chunk : got.chunks) EXPECT_EQ(chunk.second, std::nullopt);
  EXPECT_EQ(got.ends, 1);
}

// In a process with room for only a few hundred MiB more, the endless body
// (under the shipped bound of 1 GiB) runs out of memory first. This test
// program has the program's allocation functions (tests/CMakeLists.txt), so
// that happens here as in the program: the failed allocation is reported with
// its size and the process aborts; no error is made up for it and nothing is
// installed. Prints a line if the download ever came back.
[[noreturn]] void download_until_memory_runs_out(const AvailableUpdate& endless) {
  rlimit limit{};
  // The soft limit on address space is the current size plus 384 MiB. rlim_max stays unlimited, so
  // raising the soft limit is allowed. Exit code 3 marks a failed setrlimit, which does not match
  // the death that is expected.
  limit.rlim_cur = process_memory().virtual_bytes + (384u << 20);
  limit.rlim_max = RLIM_INFINITY;
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
  auto came_back = download(endless);
  std::fprintf(
      stderr, "the download came back: %s\n",
      came_back.result.ok() ? "verified" : updater_error_text(came_back.result.error()).c_str());
  // A clean exit does not match KilledBySignal(SIGABRT), so a download that came back fails the
  // test.
  std::_Exit(0);
}

TEST_F(DownloadTest, RunningOutOfMemoryEndsTheProcessAsInTheProgram) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator takes the place of the program's";
#endif
  // The threadsafe style starts the child by running the test binary again rather than by forking
  // the process as it is now.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The endless route never sends these 50,000 signed bytes; only the way the download ends is
  // checked.
  const auto small = random_bytes(50'000);
  server().set_routes({{"/endless.exe", {{"mode", "endless"}}}});
  const auto endless =
      update_for(server().url("/endless.exe"), signer->sign(small), signer->public_key_base64());
  EXPECT_EXIT(download_until_memory_runs_out(endless), ::testing::KilledBySignal(SIGABRT),
              "memory allocation of [0-9]+ bytes failed\n");
}

// ---------------------------------------------------------------------------
// Installing

// Only the verifier's result reaches the install step: plain bytes do not.
static_assert(std::is_invocable_v<decltype(&install_update), const AvailableUpdate&,
                                  minisign::VerifiedUpdate>);
// The static_asserts stop the build if install_update takes a plain byte vector or write_installer
// takes a plain span.
static_assert(!std::is_invocable_v<decltype(&install_update), const AvailableUpdate&,
                                   std::vector<std::uint8_t>>);
static_assert(!std::is_invocable_v<decltype(&write_installer), const AvailableUpdate&,
                                   std::span<const std::uint8_t>>);

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::minisign_available()) GTEST_SKIP() << "minisign is not installed";
    // Every install in these tests writes into this test's own TempFolder through the fake
    // platform.
    fake->set_temp_folder(temp.path());
    // With SYSTEMROOT unset, msiexec is named bare unless a test sets it.
    unsetenv("SYSTEMROOT");
  }

  // The payload signed and verified, as only the download can hand it on.
  minisign::VerifiedUpdate verified(std::vector<std::uint8_t> bytes) {
    // The payload goes through the real verifier to get a VerifiedUpdate, the type that
    // install_update takes.
    const std::string signature = signer.sign(bytes);
    auto result =
        minisign::verify_update_signature(std::move(bytes), signature, signer.public_key_base64());
    EXPECT_TRUE(result.ok());
    return std::move(result).value();
  }

  AvailableUpdate update(std::vector<std::string> launch_args = {"/opt/corvelle/corvelle"}) {
    AvailableUpdate u = update_for("https://dl.test/x", "", "");
    u.platform = fake.get();
    u.launch_args = std::move(launch_args);
    // The counter shows whether an install got as far as starting: it is 1 after a failed start
    // and 0 when the payload failed earlier.
    u.before_exit = [this] { ++before_exit_calls; };
    // Ends the process at once; one test sets this to nullptr to use the platform's exit.
    u.exit_process = [](int code) { std::_Exit(code); };
    return u;
  }

  // Every path under the temporary folder, listed recursively, used to check what an install left
  // behind.
  std::vector<fs::path> temp_entries() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(temp.path())) out.push_back(e.path());
    return out;
  }

  std::shared_ptr<platform::fake::FakePlatform> fake =
      std::make_shared<platform::fake::FakePlatform>();
  TempFolder temp;
  TestSigner signer;
  int before_exit_calls = 0;
};

TEST_F(InstallTest, NsisInstallerStartAndFailedStart) {
  // The start is made to fail, so install_update returns instead of ending the test process.
  fake->fail_shell_execute(platform::os_error(platform::OS_ERROR_ACCESS_DENIED));
  auto result = install_update(update(), verified(testing::bytes_of("MZ installer")));
  ASSERT_TRUE(result.has_error());
  EXPECT_EQ(result.error().kind, UpdateErrorKind::io);
  EXPECT_EQ(updater_error_text(result.error()),
            platform::os_error(platform::OS_ERROR_ACCESS_DENIED).text());
  EXPECT_EQ(before_exit_calls, 1);
  const auto starts = fake->shell_executes();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].verb, "open");
  // The first launch argument, the program path, is not passed on, so /ARGS ends the line here.
  EXPECT_EQ(starts[0].parameters, "/P /UPDATE /R /ARGS");
  EXPECT_EQ(starts[0].show_command, 5);
  EXPECT_EQ(starts[0].directory, std::nullopt);
  const fs::path file = starts[0].file;
  // The installer is named from the product and the version, inside a Corvelle-1.5.0-updater-
  // folder made in the temporary folder.
  EXPECT_EQ(file.filename(), "Corvelle-1.5.0-installer.exe");
  EXPECT_TRUE(file.parent_path().filename().string().starts_with("Corvelle-1.5.0-updater-"));
  EXPECT_EQ(file.parent_path().parent_path(), temp.path());
  // The written file is gone; its folder stays.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::is_directory(file.parent_path()));
}

// Launch arguments after the program follow /ARGS, each in double quotes.
TEST_F(InstallTest, DeepLinkArgumentIsQuoted) {
  fake->fail_shell_execute(platform::os_error(platform::OS_ERROR_CANCELLED));
  (void)install_update(update({"/opt/corvelle/corvelle", "corvelle://cases/42"}),
                       verified(testing::bytes_of("MZ")));
  ASSERT_EQ(fake->shell_executes().size(), 1u);
  EXPECT_EQ(fake->shell_executes()[0].parameters, "/P /UPDATE /R /ARGS \"corvelle://cases/42\"");
}

TEST_F(InstallTest, MsiPackageGoesThroughMsiexec) {
  fake->fail_shell_execute(platform::os_error(platform::OS_ERROR_CANCELLED));
  // This ten-byte payload is taken as an MSI package, so msiexec is started rather than the file
  // itself.
  std::vector<std::uint8_t> msi = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0, 0};
  (void)install_update(update({"prog", "a b"}), verified(msi));
  const auto starts = fake->shell_executes();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].file, "msiexec.exe");
  const fs::path folder = temp_entries().at(0);
  const std::string path = (folder / "Corvelle-1.5.0-installer.msi").string();
  // In LAUNCHAPPARGS the argument "a b" is quoted and each quote is doubled inside the outer
  // quotes, which gives """a b""".
  EXPECT_EQ(starts[0].parameters, "/i \"" + path +
                                      "\" /passive /promptrestart AUTOLAUNCHAPP=True "
                                      "LAUNCHAPPARGS=\"\"\"a b\"\"\"");
  // With SYSTEMROOT set, msiexec is taken from its System32 folder instead of by its bare name.
  setenv("SYSTEMROOT", "C:\\Windows", 1);
  (void)install_update(update(), verified(msi));
  unsetenv("SYSTEMROOT");
  EXPECT_EQ(fake->shell_executes().at(1).file, "C:\\Windows\\System32\\msiexec.exe");
}

TEST_F(InstallTest, ZipPayloads) {
  fake->fail_shell_execute(platform::os_error(platform::OS_ERROR_CANCELLED));
  // The setup executable in the archive is started from the folder it was unpacked into, next to
  // the other entries.
  auto zipped = testing::make_zip({{"readme.txt", "r"}, {"Corvelle-setup.exe", "MZ setup"}});
  (void)install_update(update(), verified(zipped));
  ASSERT_EQ(fake->shell_executes().size(), 1u);
  const fs::path file = fake->shell_executes()[0].file;
  EXPECT_EQ(file.filename(), "Corvelle-setup.exe");
  // Taken from the archive: it stays after the failed start.
  EXPECT_EQ(testing::read_bytes(file), testing::bytes_of("MZ setup"));
  EXPECT_TRUE(fs::exists(file.parent_path() / "readme.txt"));

  // An entry ending in an upper-case .EXE is not taken as the installer, so this archive has none.
  auto upper = install_update(
      update(), verified(testing::make_zip({{"notes.txt", "n"}, {"SETUP.EXE", "MZ"}})));
  ASSERT_TRUE(upper.has_error());
  EXPECT_EQ(updater_error_text(upper.error()),
            "binary for the current target not found in the archive");

  const std::size_t before = temp_entries().size();
  // An entry named ../x would land outside the unpack folder. The install fails as an archive
  // error, and the folder it made is removed.
  auto escaping =
      install_update(update(), verified(testing::make_zip({{"a.exe", "MZ"}, {"../x", "out"}})));
  ASSERT_TRUE(escaping.has_error());
  EXPECT_EQ(escaping.error().kind, UpdateErrorKind::archive);
  EXPECT_FALSE(fs::exists(temp.path() / "x"));
  EXPECT_EQ(temp_entries().size(), before);  // the new folder went again
  // The one start is still the earlier failed start; the later attempts started nothing and did
  // not reach before_exit.
  EXPECT_EQ(fake->shell_executes().size(), 1u);
  EXPECT_EQ(before_exit_calls, 1);
}

// Archives of a broken build, signed with the right key: each fails before
// anything is started, and nothing of the attempt stays in the temporary
// folder.
TEST_F(InstallTest, BrokenArchivesFailAndLeaveNothing) {
  fake->fail_shell_execute(platform::os_error(platform::OS_ERROR_CANCELLED));
  const std::string data = "MZ" + std::string(50'000, 'i');
  const auto good = testing::make_zip({{"readme.txt", "r"}, {"setup.exe", data}});
  // with_entry_record rewrites fields of entry 1 (setup.exe) in the good archive, so the record no
  // longer matches that entry's data.
  const auto record = [&](testing::ZipEntryRecord changed) {
    return testing::with_entry_record(good, 1, changed);
  };
  std::string deep;
  // 32,766 repeats of d/ make 65,532 characters; with d/ or f added, the path is too long for the
  // file system, which gives os error 36.
  for (int i = 0; i < 32'766; ++i) deep += "d/";
  struct Case {
    std::string_view what;
    std::vector<std::uint8_t> zip;
    std::string error;  // the start of the error text
  };
  const Case cases[] = {
      {"size short", record({.uncompressed_size = 50'001}), "invalid Zip archive: "},
      {"size over", record({.uncompressed_size = 50'003}), "invalid Zip archive: "},
      {"crc", record({.crc = testing::recorded_crc(good, 1) + 1}), "invalid Zip archive: "},
      {"deep folder", testing::make_zip({{"setup.exe", data}, {deep + "d/", ""}}),
       "File name too long (os error 36)"},
      {"deep file", testing::make_zip({{"setup.exe", data}, {deep + "f", "x"}}),
       "File name too long (os error 36)"},
      {"no installer", testing::make_zip({{"a/setup.exe", data}, {"notes.txt", "n"}}),
       "binary for the current target not found in the archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = install_update(update(), verified(c.zip));
    ASSERT_TRUE(result.has_error());
    EXPECT_TRUE(updater_error_text(result.error()).starts_with(c.error))
        << updater_error_text(result.error());
    // Each failure must remove every file and folder it made, leaving the temporary folder empty.
    EXPECT_EQ(temp_entries(), std::vector<fs::path>{});
  }
  EXPECT_EQ(fake->shell_executes().size(), 0u);
  EXPECT_EQ(before_exit_calls, 0);
}

// On a temporary file system of 4 MiB, in a mount namespace of the test's
// own: an archive entry and a plain installer that do not fit fail with the
// disk's error, and the file system is as empty as before.
[[noreturn]] void install_on_a_small_disk(const fs::path& mount_point,
                                          const std::function<void(const fs::path&)>& run) {
  // The child leaves the test's mount namespace and makes every mount private, so the tmpfs
  // mounted next is seen only in this process. Exit codes 2 to 4 mark which setup step failed.
  if (unshare(CLONE_NEWNS) != 0) std::_Exit(2);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) std::_Exit(3);
  if (mount("corvelle-test", mount_point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0700") != 0) {
    std::_Exit(4);
  }
  run(mount_point);
  std::_Exit(0);
}

TEST_F(InstallTest, PayloadsPastTheFreeSpaceLeaveNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system in a namespace of its own needs root";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both payloads hold 16 MiB, four times the 4 MiB disk: the archive through tools/big.bin, and
  // the installer as one plain file.
  const auto zip = testing::make_zip(
      {{"readme.txt", "r"}, {"tools/", ""}, {"tools/big.bin", std::string(16u << 20, '\0')}, {"setup.exe", "MZ"}});
  std::vector<std::uint8_t> exe(16u << 20, 0);
  exe[0] = 'M';
  exe[1] = 'Z';
  auto archive = verified(zip);
  auto installer = verified(exe);
  const auto run = [&](const fs::path& disk) {
    fake->set_temp_folder(disk);
    struct statvfs empty {};
    // The free block count before any install; each printed line compares it with the count after,
    // so any block still taken shows as space taken.
    statvfs(disk.c_str(), &empty);
    for (auto* bytes : {&archive, &installer}) {
      // Each VerifiedUpdate is moved into the install, and each is used only once.
      auto result = install_update(update(), std::move(*bytes));
      struct statvfs after {};
      statvfs(disk.c_str(), &after);
      std::fprintf(stderr, "%s; %zu entries; %s\n",
                   result.ok() ? "installed" : updater_error_text(result.error()).c_str(),
                   static_cast<std::size_t>(std::distance(fs::directory_iterator(disk), {})),
                   after.f_bfree == empty.f_bfree ? "all free" : "space taken");
    }
  };
  // Both lines must show the disk's error, an empty folder, and every block free again.
  EXPECT_EXIT(install_on_a_small_disk(temp.path(), run), ::testing::ExitedWithCode(0),
              "No space left on device \\(os error 28\\); 0 entries; all free\n"
              "No space left on device \\(os error 28\\); 0 entries; all free\n");
  EXPECT_EQ(before_exit_calls, 0);
}

TEST_F(InstallTest, UnknownPayloadAndMissingTempFolder) {
  // A single byte M is not a known payload kind, and nothing is written.
  auto single = install_update(update(), verified({0x4D}));
  ASSERT_TRUE(single.has_error());
  EXPECT_EQ(updater_error_text(single.error()), "invalid updater binary format");
  EXPECT_TRUE(temp_entries().empty());

  // The fake platform reports no temporary folder, so the install fails as io before anything is
  // started.
  fake->set_temp_folder(make_error(platform::os_error(platform::OS_ERROR_PATH_NOT_FOUND)));
  auto no_temp = install_update(update(), verified(testing::bytes_of("MZ")));
  ASSERT_TRUE(no_temp.has_error());
  EXPECT_EQ(no_temp.error().kind, UpdateErrorKind::io);
  EXPECT_EQ(before_exit_calls, 0);
  EXPECT_TRUE(fake->shell_executes().empty());
}

TEST_F(InstallTest, SuccessfulStartEndsTheProcessWithZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With exit_process null, the platform's exit runs; by the expected output the fake prints its
  // line and ends with code 0, so reaching _Exit(3) fails the expectation.
  EXPECT_EXIT(
      {
        auto u = update();
        u.exit_process = nullptr;  // the platform's exit
        (void)install_update(u, verified(testing::bytes_of("MZ")));
        std::_Exit(3);  // not reached
      },
      ::testing::ExitedWithCode(0), "fake platform: exit_process\\(0\\)");
}

}  // namespace
}  // namespace corvelle::updater
