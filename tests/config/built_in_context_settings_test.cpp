// The build-time settings: their shapes, the package description and the
// update-signing public key (checked against the real minisign tool).
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "config/build_settings.h"
#include "config/built_in_context.h"
#include "support/url.h"
#include "test_support/temp_folder.h"

namespace corvelle {
namespace {

std::vector<unsigned char> base64_decode(std::string_view text) {
  std::vector<unsigned char> out(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return {};
  }
  out.resize(length);
  return out;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    if (byte < 0x80) {
      extra = 0;
    } else if (byte >= 0xC2 && byte <= 0xDF) {
      extra = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      extra = 2;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      extra = 3;
    } else {
      return false;
    }
    if (i + extra >= text.size() && extra > 0) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

// Runs a shell command and returns its standard output and error.
std::string run(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) output += buffer.data();
  *status = pclose(pipe);
  return output;
}

using test_support::TempFolder;

TEST(BuildSettings, IdentityValues) {
  EXPECT_EQ(PRODUCT_NAME, "Corvelle");
  EXPECT_EQ(PRODUCT_VERSION, "0.1.3");
  EXPECT_EQ(DEEP_LINK_SCHEME, "corvelle");
  // Reverse-DNS: at least two dot-separated labels of letters, digits and "-".
  const std::string identifier(BUNDLE_IDENTIFIER);
  ASSERT_NE(identifier.find('.'), std::string::npos);
  EXPECT_NE(identifier.front(), '.');
  EXPECT_NE(identifier.back(), '.');
  EXPECT_EQ(identifier.find(".."), std::string::npos);
  for (char c : identifier) {
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') << identifier;
  }
}

TEST(BuildSettings, AppHostIsACanonicalLowerCaseDomain) {
  // A domain name of at least two labels; its length is the setting's own.
  EXPECT_GE(APP_HOST.size(), 3u);
  EXPECT_NE(APP_HOST.find('.'), std::string_view::npos);
  for (char c : APP_HOST) {
    EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')
        << APP_HOST;
  }
  // The URL parser leaves a canonical domain as it is, and the grant patterns'
  // constructor strings have the lengths the host implies.
  auto parsed = url::parse("https://" + std::string(APP_HOST));
  ASSERT_TRUE(parsed.ok());
  ASSERT_TRUE(parsed->host.has_value());
  EXPECT_EQ(*parsed->host, APP_HOST);
  EXPECT_EQ(app_host_pattern_text(), "https://" + std::string(APP_HOST));
  EXPECT_EQ(app_subdomain_pattern_text(), "https://*." + std::string(APP_HOST));
  // "https://" is 8 characters, "https://*." 10.
  EXPECT_EQ(app_host_pattern_text().size(), 8 + APP_HOST.size());
  EXPECT_EQ(app_subdomain_pattern_text().size(), 10 + APP_HOST.size());
}

TEST(BuildSettings, PackageDescriptionIsOneLineOf84Utf8Bytes) {
  EXPECT_EQ(PACKAGE_DESCRIPTION.size(), 84u);
  EXPECT_TRUE(is_valid_utf8(PACKAGE_DESCRIPTION));
  EXPECT_EQ(PACKAGE_DESCRIPTION.find('\n'), std::string_view::npos);
  EXPECT_EQ(PACKAGE_DESCRIPTION.find('\r'), std::string_view::npos);
  EXPECT_NE(PACKAGE_DESCRIPTION.find(PRODUCT_NAME), std::string_view::npos);
}

TEST(BuildSettings, Utf8CheckerRejectsBrokenSequences) {
  // The checker above is what the description test leans on.
  EXPECT_TRUE(is_valid_utf8("plain"));
  EXPECT_TRUE(is_valid_utf8("caf\xc3\xa9 \xe2\x80\x94 ok"));
  EXPECT_FALSE(is_valid_utf8("\xc3"));
  EXPECT_FALSE(is_valid_utf8("\xe2\x80"));
  EXPECT_FALSE(is_valid_utf8("\x80"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));
}

TEST(BuildSettings, UpdatePublicKeyIsAMinisignPublicKeyFile) {
  ASSERT_EQ(sodium_init() >= 0, true);
  EXPECT_EQ(UPDATE_PUBLIC_KEY.size(), 152u);
  const std::vector<unsigned char> file = base64_decode(UPDATE_PUBLIC_KEY);
  ASSERT_FALSE(file.empty());
  const std::string text(file.begin(), file.end());

  // Two lines: "untrusted comment: ..." and the base64 key line.
  const std::size_t newline = text.find('\n');
  ASSERT_NE(newline, std::string::npos);
  const std::string comment = text.substr(0, newline);
  std::string key_line = text.substr(newline + 1);
  while (!key_line.empty() && (key_line.back() == '\n' || key_line.back() == '\r')) {
    key_line.pop_back();
  }
  EXPECT_EQ(comment.rfind("untrusted comment: ", 0), 0u) << comment;
  EXPECT_EQ(key_line.find('\n'), std::string::npos);

  // The key line: "Ed" (Ed25519), an 8-byte key id, the 32-byte public key.
  const std::vector<unsigned char> key = base64_decode(key_line);
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key[0], 'E');
  EXPECT_EQ(key[1], 'd');

  // minisign names the key by its id as a little-endian 64-bit number in hex;
  // the comment of a generated key carries the same id.
  char id[17] = {};
  for (int i = 0; i < 8; ++i) {
    std::snprintf(id + 2 * i, 3, "%02X", key[2 + 7 - i]);
  }
  EXPECT_NE(comment.find(id), std::string::npos) << comment << " / " << id;
}

TEST(BuildSettings, MinisignReadsThePublicKey) {
  if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "no minisign";
  TempFolder dir;
  ASSERT_FALSE(dir.path().empty());
  const std::vector<unsigned char> file = base64_decode(UPDATE_PUBLIC_KEY);
  {
    std::ofstream out(dir.path() / "update.pub", std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
  }
  // A message signed with a throw-away key: minisign accepts our public key
  // and refuses the signature for its other key id (a malformed key would
  // fail earlier, at the base64 step).
  const std::string d = dir.path().string();
  int status = 0;
  run("minisign -G -W -p " + d + "/other.pub -s " + d + "/other.key", &status);
  ASSERT_EQ(status, 0);
  { std::ofstream(dir.path() / "message") << "update payload\n"; }
  run("minisign -S -s " + d + "/other.key -m " + d + "/message", &status);
  ASSERT_EQ(status, 0);
  const std::string output =
      run("minisign -V -p " + d + "/update.pub -m " + d + "/message", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(output.find("the key id in the public key is"), std::string::npos) << output;
  EXPECT_EQ(output.find("base64 conversion failed"), std::string::npos) << output;
}

}  // namespace
}  // namespace corvelle
