// The user's language as the gtk layer reports it: a POSIX locale name from
// the locale environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG, as GLib reads
// them) turned into a BCP 47 language tag.
//
// Pure logic, no GTK.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvelle::platform::gtk {

// "en_US.UTF-8" -> "en-US", "de_DE@euro" -> "de-DE", "fr" -> "fr",
// "pt_br" -> "pt-BR". The codeset and the modifier are dropped. None for the
// portable locales "C" and "POSIX" (with or without a codeset), for an empty
// name and for anything that is not language[_territory] in letters (and
// digits for a territory such as "419").
[[nodiscard]] std::optional<std::string> language_tag_from_locale_name(std::string_view locale);

}  // namespace corvelle::platform::gtk
