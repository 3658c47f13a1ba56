/*
 * Turns a POSIX locale name into a BCP 47 tag by cutting off the codeset and modifier, checking
 * the language and the optional territory, and setting their case.
 */
#include "platform/gtk/locale_name.h"

#include "support/ascii.h"

namespace corvelle::platform::gtk {
namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::string> language_tag_from_locale_name(std::string_view locale) {
  // language[_territory][.codeset][@modifier]
  const std::size_t end = locale.find_first_of(".@");
  const std::string_view name = locale.substr(0, end);
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;

  const std::size_t separator = name.find('_');
  const std::string_view language = name.substr(0, separator);
  const std::string_view territory =
      separator == std::string_view::npos ? std::string_view{} : name.substr(separator + 1);
  if (language.size() < 2 || language.size() > 8) return std::nullopt;
  for (char c : language) {
    if (!is_letter(c)) return std::nullopt;
  }
  std::string tag;
  for (char c : language) tag += ascii::to_lower(c);
  if (separator == std::string_view::npos) return tag;

  // A territory is two letters or three digits (ISO 3166-1, UN M.49).
  const bool letters = territory.size() == 2 && is_letter(territory[0]) && is_letter(territory[1]);
  // "es_419" gives "es-419"; "en_USA" passes neither test and gives none.
  const bool digits = territory.size() == 3 && is_digit(territory[0]) && is_digit(territory[1]) &&
                      is_digit(territory[2]);
  if (!letters && !digits) return std::nullopt;
  tag += '-';
  for (char c : territory) tag += ascii::to_upper(c);
  return tag;
}

}  // namespace corvelle::platform::gtk
