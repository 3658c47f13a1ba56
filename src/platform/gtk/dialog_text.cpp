/*
 * Picks the form by byte size first, then by line count. A text with n newlines has n+1 lines, so
 * 24 newlines already give scrolled.
 */
#include "platform/gtk/dialog_text.h"

#include <algorithm>

namespace corvelle::platform::gtk {

DialogTextForm dialog_text_form(std::string_view text) {
  if (text.size() > DIALOG_LABEL_MAX_BYTES) return DialogTextForm::scrolled;
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  return lines > DIALOG_LABEL_MAX_LINES ? DialogTextForm::scrolled : DialogTextForm::label;
}

}  // namespace corvelle::platform::gtk
