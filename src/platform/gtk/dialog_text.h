// How the gtk layer's message dialog shows its text. A GtkLabel lays out its
// whole text whenever its size is asked for, and with line wrapping it is
// asked several times: the time grows far faster than the text (64 KiB of
// release notes held the event loop for seconds, 250 KiB for half a minute).
// A text that long is shown in a scrolled text view instead, which lays out
// only what is on screen before it is shown and the rest in small steps
// while the loop goes on. Pure logic, no GTK.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvelle::platform::gtk {

enum class DialogTextForm {
  label,     // the message dialog's own label (short texts)
  scrolled,  // a read-only text view in a scrolled area of bounded size
};

// The most a label shows: bytes and lines of the text.
inline constexpr std::size_t DIALOG_LABEL_MAX_BYTES = 2048;
inline constexpr std::size_t DIALOG_LABEL_MAX_LINES = 24;

// The form for `text`: a label up to both limits, a scrolled area beyond
// either.
[[nodiscard]] DialogTextForm dialog_text_form(std::string_view text);

}  // namespace corvelle::platform::gtk
