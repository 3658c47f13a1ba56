// Verification against keys and signatures made by the real minisign tool.
//
// The fixture generates two throwaway key pairs (no password) and signatures
// in a temporary folder at test time and deletes the folder afterwards; no
// secret key lives in the source tree. Where a case can be handed to
// `minisign -V` as well, its verdict has to match ours.
#include "support/minisign.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <stdlib.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "support/base64.h"
#include "test_support/minisign_tool.h"
#include "test_support/process.h"

namespace corvelle::minisign {
namespace {

namespace fs = std::filesystem;

// The tool's construction rules, checked at compile time: nothing but the
// verifier makes a VerifiedUpdate.
static_assert(!std::is_constructible_v<VerifiedUpdate, std::vector<std::uint8_t>>);
static_assert(!std::is_default_constructible_v<VerifiedUpdate>);
static_assert(!std::is_copy_constructible_v<VerifiedUpdate>);
static_assert(std::is_move_constructible_v<VerifiedUpdate>);
// Bytes collected on arrival are no verified bytes either.
static_assert(!std::is_constructible_v<VerifiedUpdate, IncomingUpdate>);
static_assert(!std::is_copy_constructible_v<IncomingUpdate>);

#ifdef _WIN32

// The Windows build's tests run under wine, where a Unix program started
// from the test cannot be waited for. CTest first runs the real minisign on
// the build machine (tests/support/minisign_fixture.sh) into this folder:
// the same keys, data files and signatures as the set-up below makes. The
// tool's own verdicts on tampered files are compared in the Linux build.
const fs::path FIXTURE_FOLDER = fs::path(CORVELLE_BINARY_DIR) / "minisign-fixture";
constexpr bool TOOL_RUNS_HERE = false;

fs::path make_test_folder() { return {}; }

#else

constexpr bool TOOL_RUNS_HERE = true;

fs::path make_test_folder() {
  char pattern[] = "/tmp/corvelle-minisign-XXXXXX";
  return mkdtemp(pattern) != nullptr ? fs::path(pattern) : fs::path();
}

#endif

std::string tool_path(const fs::path& path) { return path.string(); }

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Runs the tool without a shell (tests/test_support), its output into `log`.
int run(const std::vector<std::string>& args, const fs::path& log) {
  std::string output;
  const int status = test_support::run_program(args, &output);
  write_text(log, output);
  return status;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

std::vector<std::uint8_t> decode_line(const std::string& line) {
  auto decoded = base64::decode(line);
  EXPECT_TRUE(decoded.ok()) << line;
  return decoded.ok() ? decoded.value() : std::vector<std::uint8_t>{};
}

std::string encode_line(const std::vector<std::uint8_t>& bytes) { return base64::encode(bytes); }

// A file with line `index` replaced.
std::string with_line(const std::string& text, std::size_t index, const std::string& line) {
  auto lines = split_lines(text);
  lines.at(index) = line;
  return join_lines(lines);
}

// A file whose base64 line `index` has its decoded bytes changed by `edit`.
template <class Edit>
std::string with_decoded_line(const std::string& text, std::size_t index, Edit edit) {
  auto lines = split_lines(text);
  auto bytes = decode_line(lines.at(index));
  edit(bytes);
  lines.at(index) = encode_line(bytes);
  return join_lines(lines);
}

constexpr std::string_view TRUSTED = "corvelle test build 1.2.3";
constexpr std::string_view UNTRUSTED = "signature from the test key";

class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#ifdef _WIN32
    if (fs::exists(FIXTURE_FOLDER / "complete")) {
      tool_ = "minisign (fixture)";
      dir_ = FIXTURE_FOLDER;
    }
    return;
#endif
    tool_ = test_support::find_minisign();
    if (tool_.empty()) return;
    dir_ = make_test_folder();
    ASSERT_FALSE(dir_.empty());
    for (const char* name : {"a", "b"}) {
      ASSERT_EQ(run({tool_, "-G", "-W", "-p", path(std::string(name) + ".pub"), "-s",
                     path(std::string(name) + ".key")},
                    dir_ / "log"),
                0)
          << read_text(dir_ / "log");
    }
    // Larger than one hashing slice, so the BLAKE2b path is fed in parts.
    std::mt19937 random(42);
    std::string data(2 * 1024 * 1024 + 12345, '\0');
    for (auto& c : data) c = static_cast<char>(random());
    write_text(dir_ / "data", data);
    write_text(dir_ / "empty", "");
    for (const char* file : {"data", "empty"}) {
      sign("a", file, std::string(file) + ".ED.minisig", {});
      sign("a", file, std::string(file) + ".Ed.minisig", {"-l"});
      sign("b", file, std::string(file) + ".other.minisig", {});
    }
  }

  static void TearDownTestSuite() {
    if (!dir_.empty() && TOOL_RUNS_HERE) fs::remove_all(dir_);
    dir_.clear();
  }

  void SetUp() override {
    if (tool_.empty()) {
      GTEST_SKIP() << (TOOL_RUNS_HERE ? "minisign is not installed"
                                      : "no minisign fixture (CTest makes it first)");
    }
  }

  static std::string path(const std::string& name) { return tool_path(dir_ / name); }

  static void sign(const std::string& key, const std::string& file, const std::string& signature,
                   std::vector<std::string> extra) {
    std::vector<std::string> args = {tool_, "-S",
                                     "-s",  path(key + ".key"),
                                     "-m",  path(file),
                                     "-x",  path(signature),
                                     "-t",  std::string(TRUSTED),
                                     "-c",  std::string(UNTRUSTED)};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_EQ(run(args, dir_ / "log"), 0) << read_text(dir_ / "log");
  }

  static std::string file(const std::string& name) { return read_text(dir_ / name); }

  // The real tool's verdict on the given file texts.
  static bool tool_accepts(const std::string& data_file, const std::string& signature_text,
                           const std::string& public_key_text) {
    write_text(dir_ / "case.minisig", signature_text);
    write_text(dir_ / "case.pub", public_key_text);
    return run({tool_, "-V", "-q", "-p", path("case.pub"), "-x", path("case.minisig"), "-m",
                path(data_file)},
               dir_ / "log") == 0;
  }

  static Result<VerifiedUpdate, VerifyError> verify(const std::string& data_file,
                                                    const std::string& signature_text,
                                                    const std::string& public_key_text) {
    return verify_update_signature(bytes_of(file(data_file)), base64::encode(signature_text),
                                   base64::encode(public_key_text));
  }

  // The verification of bytes collected as a download hands them on, in
  // pieces of `piece` bytes.
  static Result<VerifiedUpdate, VerifyError> verify_streamed(std::span<const std::uint8_t> data,
                                                             const std::string& signature_base64,
                                                             const std::string& key_base64,
                                                             std::size_t piece,
                                                             bool* hashed_on_arrival = nullptr) {
    IncomingUpdate incoming(signature_base64, key_base64);
    for (std::size_t offset = 0; offset < data.size(); offset += piece) {
      incoming.append(data.subspan(offset, std::min(piece, data.size() - offset)));
    }
    EXPECT_EQ(incoming.bytes().size(), data.size());
    if (hashed_on_arrival != nullptr) *hashed_on_arrival = incoming.hashes_on_arrival();
    return verify_update_signature(std::move(incoming), signature_base64, key_base64);
  }

  // The streamed verification, whole and in pieces, gives the verdict and
  // the error of the whole-message verification of the same bytes.
  static void expect_streamed_agrees(std::span<const std::uint8_t> data,
                                     const std::string& signature_base64,
                                     const std::string& key_base64) {
    auto whole = verify_update_signature(std::vector<std::uint8_t>(data.begin(), data.end()),
                                         signature_base64, key_base64);
    for (std::size_t piece : {data.size() + 1, std::size_t{16384}}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      auto streamed = verify_streamed(data, signature_base64, key_base64, piece);
      ASSERT_EQ(streamed.ok(), whole.ok());
      if (whole.has_error()) {
        EXPECT_EQ(streamed.error(), whole.error());
      }
    }
  }

  static inline std::string tool_;
  static inline fs::path dir_;
};

TEST_F(Minisign, ToolSignaturesOfBothFormsVerify) {
  for (const char* data : {"data", "empty"}) {
    for (auto [suffix, algorithm] : {std::pair{".ED.minisig", SignatureAlgorithm::hashed},
                                     std::pair{".Ed.minisig", SignatureAlgorithm::legacy}}) {
      SCOPED_TRACE(std::string(data) + suffix);
      const std::string signature_text = file(data + std::string(suffix));
      auto signature = read_signature(base64::encode(signature_text));
      ASSERT_TRUE(signature.ok()) << signature.error().text;
      EXPECT_EQ(signature->algorithm, algorithm);
      EXPECT_EQ(signature->trusted_comment, TRUSTED);

      auto verified = verify(data, signature_text, file("a.pub"));
      ASSERT_TRUE(verified.ok()) << verified.error().text;
      EXPECT_EQ(std::vector<std::uint8_t>(verified->bytes().begin(), verified->bytes().end()),
                bytes_of(file(data)));
      auto taken = std::move(verified).value().take_bytes();
      EXPECT_EQ(taken.size(), file(data).size());
    }
  }
}

TEST_F(Minisign, PublicKeyFromTheToolReadsAsItsKeyId) {
  const std::string pub = file("a.pub");
  EXPECT_EQ(split_lines(pub).at(1).size(), 56u);  // base64 of 42 bytes
  auto key = read_public_key(base64::encode(pub));
  ASSERT_TRUE(key.ok()) << key.error().text;
  // The tool names the key id in the comment as a little-endian number in
  // upper-case hex, without leading zeros.
  std::uint64_t id = 0;
  for (int i = 7; i >= 0; --i) id = (id << 8) | key->key_id[i];
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(id));
  EXPECT_EQ(split_lines(pub).at(0), std::string("untrusted comment: minisign public key ") + hex);
}

struct Tampering {
  std::string name;
  std::string signature_file;  // of the fixture
  std::string key_file;
  std::string data_file;
  // Changes to the signature and key texts.
  std::string (*edit_signature)(const std::string&);
  std::string (*edit_key)(const std::string&, const std::string& other_key);
  std::optional<std::string_view> error;  // none: verifies
  // The tool also insists on the "untrusted comment: " prefix of line 1,
  // which carries nothing that is checked; there it may refuse what we take.
  bool tool_checks_untrusted_comment = false;
};

std::string unchanged(const std::string& text) { return text; }
std::string unchanged_key(const std::string& text, const std::string&) { return text; }

TEST_F(Minisign, TamperingAgreesWithTheTool) {
  // A copy of the data with one byte changed, and one with a byte appended.
  std::string data = file("data");
  data[data.size() / 2] = static_cast<char>(data[data.size() / 2] ^ 0x01);
  write_text(dir_ / "data.changed", data);
  write_text(dir_ / "data.longer", file("data") + "x");

  const std::vector<Tampering> cases = {
      {"hashed, untouched", "data.ED.minisig", "a.pub", "data", unchanged, unchanged_key,
       std::nullopt},
      {"legacy, untouched", "data.Ed.minisig", "a.pub", "data", unchanged, unchanged_key,
       std::nullopt},
      {"hashed, data changed", "data.ED.minisig", "a.pub", "data.changed", unchanged, unchanged_key,
       VERIFICATION_FAILED},
      {"legacy, data changed", "data.Ed.minisig", "a.pub", "data.changed", unchanged, unchanged_key,
       VERIFICATION_FAILED},
      {"hashed, byte appended", "data.ED.minisig", "a.pub", "data.longer", unchanged, unchanged_key,
       VERIFICATION_FAILED},
      {"legacy, byte appended", "data.Ed.minisig", "a.pub", "data.longer", unchanged, unchanged_key,
       VERIFICATION_FAILED},
      {"signed by another key", "data.other.minisig", "a.pub", "data", unchanged, unchanged_key,
       KEY_ID_MISMATCH},
      {"another key, data changed too", "data.other.minisig", "a.pub", "data.changed", unchanged,
       unchanged_key, KEY_ID_MISMATCH},
      {"hashed, trusted comment changed", "data.ED.minisig", "a.pub", "data",
       [](const std::string& s) { return with_line(s, 2, "trusted comment: corvelle 9.9.9"); },
       unchanged_key, VERIFICATION_FAILED},
      {"legacy, trusted comment changed", "data.Ed.minisig", "a.pub", "data",
       [](const std::string& s) { return with_line(s, 2, "trusted comment: corvelle 9.9.9"); },
       unchanged_key, VERIFICATION_FAILED},
      {"trusted comment with a trailing space", "data.ED.minisig", "a.pub", "data",
       [](const std::string& s) { return with_line(s, 2, split_lines(s)[2] + " "); }, unchanged_key,
       VERIFICATION_FAILED},
      {"untrusted comment changed", "data.ED.minisig", "a.pub", "data",
       [](const std::string& s) { return with_line(s, 0, "untrusted comment: anything at all"); },
       unchanged_key, std::nullopt},
      {"untrusted comment emptied", "data.Ed.minisig", "a.pub", "data",
       [](const std::string& s) { return with_line(s, 0, ""); }, unchanged_key, std::nullopt, true},
      {"key comment changed", "data.ED.minisig", "a.pub", "data", unchanged,
       [](const std::string& k, const std::string&) { return with_line(k, 0, "whatever"); },
       std::nullopt},
      {"hashed signature relabelled as legacy", "data.ED.minisig", "a.pub", "data",
       [](const std::string& s) { return with_decoded_line(s, 1, [](auto& b) { b[1] = 'd'; }); },
       unchanged_key, VERIFICATION_FAILED},
      {"legacy signature relabelled as hashed", "data.Ed.minisig", "a.pub", "data",
       [](const std::string& s) { return with_decoded_line(s, 1, [](auto& b) { b[1] = 'D'; }); },
       unchanged_key, VERIFICATION_FAILED},
      {"signature bit flipped", "data.ED.minisig", "a.pub", "data",
       [](const std::string& s) { return with_decoded_line(s, 1, [](auto& b) { b[40] ^= 0x10; }); },
       unchanged_key, VERIFICATION_FAILED},
      {"global signature bit flipped", "data.ED.minisig", "a.pub", "data",
       [](const std::string& s) { return with_decoded_line(s, 3, [](auto& b) { b[5] ^= 0x01; }); },
       unchanged_key, VERIFICATION_FAILED},
      {"other key wearing the right key id", "data.ED.minisig", "a.pub", "data", unchanged,
       [](const std::string& key, const std::string& other) {
         // b's key bytes under a's key id.
         auto own = decode_line(split_lines(key)[1]);
         return with_decoded_line(other, 1, [&](auto& b) {
           std::copy(own.begin() + 2, own.begin() + 10, b.begin() + 2);
         });
       },
       VERIFICATION_FAILED},
      {"CRLF line ends", "data.ED.minisig", "a.pub", "data",
       [](const std::string& s) {
         std::string out;
         for (const auto& line : split_lines(s)) out += line + "\r\n";
         return out;
       },
       [](const std::string& k, const std::string&) {
         std::string out;
         for (const auto& line : split_lines(k)) out += line + "\r\n";
         return out;
       },
       std::nullopt},
      {"no final line break", "data.Ed.minisig", "a.pub", "data",
       [](const std::string& s) { return s.substr(0, s.size() - 1); },
       [](const std::string& k, const std::string&) { return k.substr(0, k.size() - 1); },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string signature_text = c.edit_signature(file(c.signature_file));
    const std::string key_text = c.edit_key(file(c.key_file), file("b.pub"));
    auto result = verify(c.data_file, signature_text, key_text);
    // The check on borrowed bytes gives the same verdict and the same error.
    const auto data = bytes_of(file(c.data_file));
    auto checked = check_signature(data, base64::encode(signature_text), base64::encode(key_text));
    expect_streamed_agrees(data, base64::encode(signature_text), base64::encode(key_text));
    if (c.error) {
      ASSERT_TRUE(result.has_error());
      EXPECT_EQ(result.error().kind, VerifyErrorKind::signature);
      EXPECT_EQ(result.error().text, *c.error);
      ASSERT_TRUE(checked.has_error());
      EXPECT_EQ(checked.error(), result.error());
    } else {
      EXPECT_TRUE(result.ok()) << result.error().text;
      EXPECT_TRUE(checked.ok()) << checked.error().text;
    }
    if (TOOL_RUNS_HERE && !c.tool_checks_untrusted_comment) {
      EXPECT_EQ(tool_accepts(c.data_file, signature_text, key_text), !c.error.has_value());
    }
  }
}

// Bytes hashed as they arrive, in pieces of every kind of size (one byte, an
// odd size across BLAKE2b's 128-byte blocks, curl's 16 KiB, more than the
// 1 MiB hashing slice, all at once), get the verdict and the error that the
// whole-message verification gives the same bytes, and the expected one: every
// changed, missing or extra byte fails, wherever it is.
TEST_F(Minisign, StreamedHashingGivesTheWholeMessageVerdicts) {
  const auto original = bytes_of(file("data"));
  const auto flipped = [&](std::size_t at) {
    auto copy = original;
    copy[at] ^= 0x01;
    return copy;
  };
  const std::vector<std::uint8_t> truncated(original.begin(), original.end() - 1);
  auto longer = original;
  longer.push_back(0);
  struct Data {
    std::string name;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Data> datas = {
      {"untouched", original},
      {"first byte flipped", flipped(0)},
      {"middle byte flipped", flipped(original.size() / 2)},
      {"last byte flipped", flipped(original.size() - 1)},
      {"last byte missing", truncated},
      {"one byte more", longer},
      {"nothing", {}},
  };
  const std::string hashed = file("data.ED.minisig");
  const std::string legacy = file("data.Ed.minisig");
  struct Sig {
    std::string name;
    std::string text;
    std::optional<std::string_view> error;  // with untouched data; none: verifies
    bool hashed_on_arrival;
  };
  const std::vector<Sig> signatures = {
      {"hashed", hashed, std::nullopt, true},
      {"legacy", legacy, std::nullopt, false},
      {"by another key", file("data.other.minisig"), KEY_ID_MISMATCH, false},
      {"hashed, trusted comment changed", with_line(hashed, 2, "trusted comment: corvelle 9.9.9"),
       VERIFICATION_FAILED, true},
      {"legacy, trusted comment changed", with_line(legacy, 2, "trusted comment: corvelle 9.9.9"),
       VERIFICATION_FAILED, false},
      {"hashed, global signature changed",
       with_decoded_line(hashed, 3, [](auto& b) { b[63] ^= 0x80; }), VERIFICATION_FAILED, true},
      {"malformed", with_line(hashed, 1, "RUQ"), INVALID_ENCODING, false},
      {"algorithm Ex", with_decoded_line(hashed, 1, [](auto& b) { b[1] = 'x'; }),
       UNSUPPORTED_ALGORITHM, false},
  };
  const std::string key64 = base64::encode(file("a.pub"));
  for (const auto& signature : signatures) {
    const std::string signature64 = base64::encode(signature.text);
    for (const auto& data : datas) {
      SCOPED_TRACE(signature.name + ", " + data.name);
      // Only a signature that gets as far as the data check looks at the
      // data; for it, any change to the data fails.
      std::optional<std::string_view> error = signature.error;
      const bool reaches_data = !error || *error == VERIFICATION_FAILED;
      if (reaches_data && data.bytes != original) error = VERIFICATION_FAILED;

      auto whole = verify_update_signature(data.bytes, signature64, key64);
      ASSERT_EQ(whole.ok(), !error.has_value());
      if (error) {
        EXPECT_EQ(whole.error().text, *error);
      }
      for (std::size_t piece : {std::size_t{1}, std::size_t{4093}, std::size_t{16384},
                                std::size_t{(1 << 20) + 1}, data.bytes.size() + 1}) {
        // One-byte pieces only for good signatures over two of the datas.
        const bool few =
            !signature.error && (data.name == "untouched" || data.name == "last byte flipped");
        if (piece == 1 && !few) continue;
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        bool hashed_on_arrival = false;
        auto streamed = verify_streamed(data.bytes, signature64, key64, piece, &hashed_on_arrival);
        EXPECT_EQ(hashed_on_arrival, signature.hashed_on_arrival);
        ASSERT_EQ(streamed.ok(), whole.ok());
        if (whole.ok()) {
          EXPECT_TRUE(std::equal(streamed->bytes().begin(), streamed->bytes().end(),
                                 data.bytes.begin(), data.bytes.end()));
        } else {
          EXPECT_EQ(streamed.error(), whole.error());
        }
      }
    }
  }
}

// The signature and key given to the verification are the ones that count:
// bytes collected for one signature (and hashed on arrival for it) are
// judged by the signature handed to the verification, and an IncomingUpdate
// made from texts that do not read still verifies against good ones.
TEST_F(Minisign, StreamedVerificationJudgesByTheSignatureItIsGiven) {
  const auto data = bytes_of(file("data"));
  const std::string key64 = base64::encode(file("a.pub"));
  const std::string hashed64 = base64::encode(file("data.ED.minisig"));
  const std::string legacy64 = base64::encode(file("data.Ed.minisig"));
  const std::string other64 = base64::encode(file("data.other.minisig"));
  const std::string empty_hashed64 = base64::encode(file("empty.ED.minisig"));
  struct Case {
    std::string name;
    std::string collected_for;  // signature text the bytes were collected with
    std::string collected_key;
    std::string verified_with;
    std::optional<std::string_view> error;
  };
  const std::vector<Case> cases = {
      {"hashed for, legacy given", hashed64, key64, legacy64, std::nullopt},
      {"legacy for, hashed given", legacy64, key64, hashed64, std::nullopt},
      {"unreadable texts for, hashed given", "!", "!", hashed64, std::nullopt},
      {"hashed for, another key's given", hashed64, key64, other64, KEY_ID_MISMATCH},
      {"hashed for, another file's given", hashed64, key64, empty_hashed64, VERIFICATION_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IncomingUpdate incoming(c.collected_for, c.collected_key);
    incoming.append(data);
    auto verified = verify_update_signature(std::move(incoming), c.verified_with, key64);
    ASSERT_EQ(verified.ok(), !c.error.has_value());
    if (c.error) {
      EXPECT_EQ(verified.error().text, *c.error);
    }
  }
  // A moved-from IncomingUpdate holds nothing, and nothing is what it
  // verifies as.
  IncomingUpdate incoming(hashed64, key64);
  incoming.append(data);
  IncomingUpdate taken = std::move(incoming);
  EXPECT_EQ(taken.bytes().size(), data.size());
  EXPECT_TRUE(incoming.bytes().empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(incoming.hashes_on_arrival());
  auto nothing = verify_update_signature(std::move(incoming), empty_hashed64, key64);  // NOLINT
  EXPECT_TRUE(nothing.ok()) << nothing.error().text;
  EXPECT_TRUE(verify_update_signature(std::move(taken), hashed64, key64).ok());

  // Dropped halfway, or replaced by another, while its bytes are being
  // hashed: the hashing stops with it (AddressSanitizer would see a read of
  // freed bytes), and the replacement verifies as itself.
  {
    IncomingUpdate dropped(hashed64, key64);
    dropped.append(data);
  }
  IncomingUpdate replaced(hashed64, key64);
  replaced.append(std::span(data).first(data.size() / 2));
  IncomingUpdate replacement(hashed64, key64);
  replacement.append(data);
  replaced = std::move(replacement);
  EXPECT_TRUE(replaced.hashes_on_arrival());
  EXPECT_TRUE(verify_update_signature(std::move(replaced), hashed64, key64).ok());
}

#ifndef _WIN32
// build/bin/verify-signature maps the file and checks it in place: its verdict
// on whole, empty, changed, missing and non-regular files.
TEST_F(Minisign, FileToolMapsAndChecks) {
  const fs::path program = fs::path(CORVELLE_BINARY_DIR) / "bin" / "verify-signature";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "verify-signature is not built";
  std::string changed = file("data");
  changed[changed.size() - 1] = static_cast<char>(changed.back() ^ 0x80);
  write_text(dir_ / "data.tail-changed", changed);
  struct Case {
    std::string data;  // a path in the fixture folder
    std::string signature_file;
    int status;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"data", "data.ED.minisig", 0, "ok\n"},
      {"data", "data.Ed.minisig", 0, "ok\n"},
      {"empty", "empty.ED.minisig", 0, "ok\n"},
      {"empty", "empty.Ed.minisig", 0, "ok\n"},
      {"data.tail-changed", "data.ED.minisig", 1, std::string(VERIFICATION_FAILED) + "\n"},
      {"empty", "data.ED.minisig", 1, std::string(VERIFICATION_FAILED) + "\n"},
      {"data", "data.other.minisig", 1, std::string(KEY_ID_MISMATCH) + "\n"},
      {"missing", "data.ED.minisig", 1, path("missing") + ": No such file or directory\n"},
      {".", "data.ED.minisig", 1, path(".") + ": not a regular file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data + " with " + c.signature_file);
    const int status = run({program.string(), path(c.data), base64::encode(file(c.signature_file)),
                            base64::encode(file("a.pub"))},
                           dir_ / "tool.out");
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(read_text(dir_ / "tool.out"), c.output);
  }
}
#endif

struct Malformed {
  std::string name;
  std::string text;  // the decoded file
  VerifyErrorKind kind;
  std::string error;  // empty: the file reads
};

// The fixture's key and signature files, changed: each case is a whole file.
class MinisignMalformed : public Minisign {
 protected:
  static std::string key_line(std::string_view algorithm, std::size_t size) {
    std::vector<std::uint8_t> bytes(size, 0x5A);
    for (std::size_t i = 0; i < algorithm.size() && i < size; ++i) bytes[i] = algorithm[i];
    return encode_line(bytes);
  }
};

TEST_F(MinisignMalformed, PublicKeyFiles) {
  const std::string good = file("a.pub");
  const std::string comment = split_lines(good)[0];
  const std::string key = split_lines(good)[1];
  const auto S = VerifyErrorKind::signature;
  const std::string bad(INVALID_ENCODING);
  const std::vector<Malformed> cases = {
      {"tool's file", good, S, ""},
      {"empty", "", S, bad},
      {"one line", comment + "\n", S, bad},
      {"key line alone", key + "\n", S, bad},
      {"empty second line", comment + "\n\n", S, bad},
      {"key line not base64", comment + "\n" + key.substr(0, 10) + "!" + key.substr(11) + "\n", S,
       bad},
      {"key line with a space", comment + "\n " + key + "\n", S, bad},
      {"41 bytes", comment + "\n" + key_line("Ed", 41) + "\n", S, bad},
      {"43 bytes", comment + "\n" + key_line("Ed", 43) + "\n", S, bad},
      {"signature instead of key", comment + "\n" + split_lines(file("data.ED.minisig"))[1], S,
       bad},
      {"algorithm Fd", comment + "\n" + key_line("Fd", 42) + "\n", S, bad},
      {"algorithm Ex", comment + "\n" + key_line("Ex", 42) + "\n", S, bad},
      {"algorithm ed", comment + "\n" + key_line("ed", 42) + "\n", S, bad},
      {"algorithm ED", comment + "\n" + key_line("ED", 42) + "\n", S, ""},
      {"UTF-8 comment", "untrusted comment: cl\xC3\xA9 \xF0\x9F\x94\x91\n" + key + "\n", S, ""},
      {"comment not UTF-8", "untrusted comment: \xFF\n" + key + "\n",
       VerifyErrorKind::signature_text, "*"},
      {"overlong NUL", "\xC0\x80\n" + key + "\n", VerifyErrorKind::signature_text, "*"},
      {"overlong slash", "\xE0\x80\xAF\n" + key + "\n", VerifyErrorKind::signature_text, "*"},
      {"surrogate", "\xED\xA0\x80\n" + key + "\n", VerifyErrorKind::signature_text, "*"},
      {"above U+10FFFF", "\xF4\x90\x80\x80\n" + key + "\n", VerifyErrorKind::signature_text, "*"},
      {"lone continuation byte", "\x80\n" + key + "\n", VerifyErrorKind::signature_text, "*"},
      {"cut sequence at the end", comment + "\n" + key + "\n\xE2\x82",
       VerifyErrorKind::signature_text, "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text64 = base64::encode(c.text);
    auto key_read = read_public_key(text64);
    if (c.error.empty()) {
      EXPECT_TRUE(key_read.ok()) << key_read.error().text;
      continue;
    }
    ASSERT_TRUE(key_read.has_error());
    EXPECT_EQ(key_read.error().kind, c.kind);
    if (c.kind == VerifyErrorKind::signature_text) {
      // The message names the text that could not be decoded.
      EXPECT_EQ(key_read.error().text,
                "The base64 text " + text64 + " cannot be decoded to UTF-8 text");
    } else {
      EXPECT_EQ(key_read.error().text, c.error);
    }
    // The whole verification stops at the key, with the same error.
    auto verified = verify_update_signature(bytes_of(file("data")),
                                            base64::encode(file("data.ED.minisig")), text64);
    ASSERT_TRUE(verified.has_error());
    EXPECT_EQ(verified.error(), key_read.error());
    expect_streamed_agrees(bytes_of(file("data")), base64::encode(file("data.ED.minisig")), text64);
  }
}

TEST_F(MinisignMalformed, SignatureFiles) {
  const auto lines = split_lines(file("data.ED.minisig"));
  const auto with = [&](std::size_t index, const std::string& line) {
    auto copy = lines;
    copy.at(index) = line;
    return join_lines(copy);
  };
  const auto first = [&](std::size_t count) {
    return join_lines(std::vector<std::string>(lines.begin(), lines.begin() + count));
  };
  auto sig_bytes = decode_line(lines[1]);
  const auto algorithm = [&](char a, char b) {
    auto copy = sig_bytes;
    copy[0] = static_cast<std::uint8_t>(a);
    copy[1] = static_cast<std::uint8_t>(b);
    return encode_line(copy);
  };
  const auto sized = [&](std::size_t size) {
    auto copy = sig_bytes;
    copy.resize(size, 0x11);
    return encode_line(copy);
  };
  const auto S = VerifyErrorKind::signature;
  const std::string bad(INVALID_ENCODING);
  const std::string unsupported(UNSUPPORTED_ALGORITHM);
  const std::vector<Malformed> cases = {
      {"tool's file", first(4), S, ""},
      {"extra lines after the fourth", first(4) + "more\nand more\n", S, ""},
      {"empty", "", S, bad},
      {"one line", first(1), S, bad},
      {"two lines", first(2), S, bad},
      {"three lines", first(3), S, bad},
      {"signature line not base64", with(1, lines[1] + "%"), S, bad},
      {"signature line of 73 bytes", with(1, sized(73)), S, bad},
      {"signature line of 75 bytes", with(1, sized(75)), S, bad},
      {"no trusted comment prefix", with(2, lines[2].substr(17)), S, bad},
      {"prefix without its space", with(2, "trusted comment:" + lines[2].substr(17)), S, bad},
      {"prefix in capitals", with(2, "Trusted comment: " + lines[2].substr(17)), S, bad},
      {"prefix alone", with(2, "trusted comment: "), S, ""},
      {"global signature not base64", with(3, "@" + lines[3].substr(1)), S, bad},
      {"global signature of 63 bytes", with(3, encode_line(std::vector<std::uint8_t>(63, 1))), S,
       bad},
      {"global signature of 65 bytes", with(3, encode_line(std::vector<std::uint8_t>(65, 1))), S,
       bad},
      {"algorithm Fd", with(1, algorithm('F', 'd')), S, bad},
      {"algorithm eD", with(1, algorithm('e', 'D')), S, bad},
      {"algorithm Ex", with(1, algorithm('E', 'x')), S, unsupported},
      {"algorithm Ee", with(1, algorithm('E', 'e')), S, unsupported},
      {"algorithm Ex and a short global signature",
       join_lines({lines[0], algorithm('E', 'x'), lines[2], lines[3].substr(4)}), S, bad},
      {"algorithm Ed", with(1, algorithm('E', 'd')), S, ""},
      {"untrusted comment not UTF-8", with(0, "untrusted comment: \xC3"),
       VerifyErrorKind::signature_text, "*"},
      {"trusted comment not UTF-8", with(2, "trusted comment: \xFE"),
       VerifyErrorKind::signature_text, "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text64 = base64::encode(c.text);
    auto read = read_signature(text64);
    if (c.error.empty()) {
      EXPECT_TRUE(read.ok()) << read.error().text;
      continue;
    }
    ASSERT_TRUE(read.has_error());
    EXPECT_EQ(read.error().kind, c.kind);
    if (c.kind == VerifyErrorKind::signature_text) {
      EXPECT_EQ(read.error().text,
                "The base64 text " + text64 + " cannot be decoded to UTF-8 text");
    } else {
      EXPECT_EQ(read.error().text, c.error);
    }
    auto verified =
        verify_update_signature(bytes_of(file("data")), text64, base64::encode(file("a.pub")));
    ASSERT_TRUE(verified.has_error());
    EXPECT_EQ(verified.error(), read.error());
    expect_streamed_agrees(bytes_of(file("data")), text64, base64::encode(file("a.pub")));
  }
}

// The outer base64 texts are decoded strictly; their errors come through as
// the base64 kind with the decoder's texts.
TEST_F(MinisignMalformed, OuterBase64) {
  // The tool writes the key id without leading zeros, so the length of its
  // comment line varies from key to key; a comment of a fixed length keeps
  // the offsets below the same for every key (113 bytes, 152 symbols).
  const std::string comment = "untrusted comment: " + std::string(36, 'k');
  const std::string key_file = comment + "\n" + split_lines(file("a.pub")).at(1) + "\n";
  ASSERT_EQ(key_file.size(), 113u);
  const std::string key64 = base64::encode(key_file);
  const std::string sig64 = base64::encode(file("data.ED.minisig"));
  // Wrapped at 76 columns, as `base64` writes it without -w0.
  const std::string wrapped = key64.substr(0, 76) + "\n" + key64.substr(76);
  struct Case {
    std::string key;
    std::string signature;
    std::string error;
  };
  const std::vector<Case> cases = {
      {wrapped, sig64, "Invalid symbol 10, offset 76."},
      // The key's text ends in one "=", which a line break turns into a
      // symbol out of place.
      {key64 + "\n", sig64, "Invalid symbol 61, offset 151."},
      {key64.substr(0, 151), sig64, "Invalid padding"},
      {key64.substr(0, 149), sig64, "Invalid input length: 149"},
      {key64, sig64.substr(0, sig64.size() - 3) + "x==",
       "Invalid last symbol 120, offset " + std::to_string(sig64.size() - 3) + "."},
      {key64, "-" + sig64, "Invalid symbol 45, offset 0."},
      // The key is read first: both broken reports the key's fault.
      {"!" + key64, "-" + sig64, "Invalid symbol 33, offset 0."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto verified = verify_update_signature(bytes_of(file("data")), c.signature, c.key);
    ASSERT_TRUE(verified.has_error());
    EXPECT_EQ(verified.error().kind, VerifyErrorKind::base64);
    EXPECT_EQ(verified.error().text, c.error);
    expect_streamed_agrees(bytes_of(file("data")), c.signature, c.key);
  }
}

TEST_F(Minisign, OrderOfChecks) {
  const std::string key64 = base64::encode(file("a.pub"));
  const std::string other64 = base64::encode(file("data.other.minisig"));
  // A malformed key file is reported before a malformed signature file.
  auto both_bad =
      verify_update_signature(bytes_of(file("data")), base64::encode("x\n"), base64::encode("y\n"));
  ASSERT_TRUE(both_bad.has_error());
  EXPECT_EQ(both_bad.error().text, INVALID_ENCODING);
  // An unsupported algorithm is found while reading, before the key ids are
  // compared.
  const std::string other = file("data.other.minisig");
  auto other_bytes = decode_line(split_lines(other)[1]);
  other_bytes[1] = 'X';
  auto unsupported = verify_update_signature(
      bytes_of(file("data")), base64::encode(with_line(other, 1, encode_line(other_bytes))), key64);
  ASSERT_TRUE(unsupported.has_error());
  EXPECT_EQ(unsupported.error().text, UNSUPPORTED_ALGORITHM);
  // Key ids are compared before the data is looked at.
  auto mismatch = verify_update_signature({}, other64, key64);
  ASSERT_TRUE(mismatch.has_error());
  EXPECT_EQ(mismatch.error().text, KEY_ID_MISMATCH);
}

}  // namespace
}  // namespace corvelle::minisign
