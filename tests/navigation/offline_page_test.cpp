// The offline page and its data URL.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "navigation/reachability_probe.h"
#include "navigation/url_policy.h"
#include "support/percent_encoding.h"
#include "support/url.h"

namespace corvelle::navigation {
namespace {

TEST(OfflinePage, TheUrlHoldsOnlyLettersDigitsAndEscapesAndDecodesToThePage) {
  const std::string text = offline_url_text();
  ASSERT_TRUE(text.starts_with(OFFLINE_URL_PREFIX));
  const std::string_view body = std::string_view(text).substr(OFFLINE_URL_PREFIX.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(body[i]);
    if (c == '%') {
      ASSERT_LE(i + 2, body.size() - 1) << "a cut escape at " << i;
      for (std::size_t j = i + 1; j <= i + 2; ++j) {
        const unsigned char hex = static_cast<unsigned char>(body[j]);
        ASSERT_TRUE(std::isdigit(hex) || (hex >= 'A' && hex <= 'F')) << "bad escape at " << i;
      }
      i += 2;
      continue;
    }
    ASSERT_TRUE(std::isalnum(c)) << "byte " << int(c) << " at " << i << " is not escaped";
  }
  EXPECT_EQ(percent::percent_decode(body), OFFLINE_PAGE);
  // Line ends and the ellipsis as the escaped bytes.
  EXPECT_NE(body.find("%3C%21doctype%20html%3E%0D%0A"), std::string_view::npos);
  EXPECT_NE(body.find("Trying%E2%80%A6"), std::string_view::npos);

  // A URL parser keeps it as it is: an allowed data URL without a host.
  auto parsed = url::parse(text);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value().serialize(), text);
  EXPECT_EQ(classify_url(parsed.value()), UrlVerdict::allow);
  EXPECT_FALSE(is_app_host(parsed.value()));
}

TEST(OfflinePage, IsUtf8WithCrLfLineEndsAndNamesTheOrigin) {
  const std::string_view page = OFFLINE_PAGE;
  ASSERT_TRUE(page.starts_with("<!doctype html>\r\n"));
  ASSERT_TRUE(page.ends_with("</script>\r\n"));
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (page[i] == '\n') {
      EXPECT_TRUE(i > 0 && page[i - 1] == '\r') << "bare LF at " << i;
    }
    if (page[i] == '\r') {
      EXPECT_TRUE(i + 1 < page.size() && page[i + 1] == '\n') << "bare CR at " << i;
    }
  }
  // The one non-ASCII character is U+2026 of "Trying…".
  std::size_t non_ascii = 0;
  for (unsigned char c : page) non_ascii += c >= 0x80 ? 1 : 0;
  EXPECT_EQ(non_ascii, 3u);
  EXPECT_NE(page.find("\"Trying\xE2\x80\xA6\""), std::string_view::npos);
  EXPECT_NE(page.find("<title>Corvelle is offline</title>"), std::string_view::npos);
  EXPECT_NE(page.find("location.replace(\"" + std::string(ORIGIN) + "/\")"), std::string_view::npos);
  // Nothing in the page reaches the network: no src, href, fetch or XHR.
  for (std::string_view word : {"src=", "href=", "fetch(", "XMLHttpRequest", "import", "url("}) {
    EXPECT_EQ(page.find(word), std::string_view::npos) << word;
  }
}

}  // namespace
}  // namespace corvelle::navigation
