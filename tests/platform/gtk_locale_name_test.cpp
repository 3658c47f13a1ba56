// The gtk layer's user language: POSIX locale names to BCP 47 tags.
#include <gtest/gtest.h>

#include "platform/gtk/locale_name.h"

namespace corvelle::platform::gtk {
namespace {

TEST(GtkLocaleName, PosixLocaleNamesBecomeLanguageTags) {
  struct Case {
    const char* locale;
    std::optional<std::string> tag;
  };
  const Case cases[] = {
      {"en_US.UTF-8", "en-US"},
      {"en_US", "en-US"},
      {"de_DE@euro", "de-DE"},
      {"de_DE.ISO-8859-15@euro", "de-DE"},
      {"fr", "fr"},
      {"pt_br", "pt-BR"},
      {"EN_gb.utf8", "en-GB"},
      {"es_419.UTF-8", "es-419"},
      {"ast_ES.UTF-8", "ast-ES"},
      {"sr_RS@latin", "sr-RS"},
      // The portable locales name no language.
      {"C", std::nullopt},
      {"C.UTF-8", std::nullopt},
      {"POSIX", std::nullopt},
      // Malformed names give none rather than a broken tag.
      {"", std::nullopt},
      {".UTF-8", std::nullopt},
      {"e", std::nullopt},
      {"en_", std::nullopt},
      {"en_USA", std::nullopt},
      {"en-US", std::nullopt},
      {"en_U1", std::nullopt},
      {"1n_US", std::nullopt},
      {"en_US_POSIX", std::nullopt},
      {"en US", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(language_tag_from_locale_name(c.locale), c.tag) << '"' << c.locale << '"';
  }
}

}  // namespace
}  // namespace corvelle::platform::gtk
