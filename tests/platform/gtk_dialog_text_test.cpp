// Which form the gtk layer's message dialog gives a text: its label up to
// the limits of bytes and lines, a scrolled text view beyond either.
#include <gtest/gtest.h>

#include <string>

#include "platform/gtk/dialog_text.h"

namespace corvelle::platform::gtk {
namespace {

std::string lines(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += (i == 0 ? "" : "\n") + std::string("line");
  return text;
}

TEST(GtkDialogText, ALabelUpToBothLimitsAScrolledViewBeyondEither) {
  struct Case {
    const char* what;
    std::string text;
    DialogTextForm form;
  };
  const Case cases[] = {
      {"empty", "", DialogTextForm::label},
      {"the update message", "Corvelle 1.5.0 is available (you have 1.4.0).\n\nFaster start.\n\nThe app will restart after installing.",
       DialogTextForm::label},
      {"at the byte limit", std::string(DIALOG_LABEL_MAX_BYTES, 'x'), DialogTextForm::label},
      {"one byte more", std::string(DIALOG_LABEL_MAX_BYTES + 1, 'x'), DialogTextForm::scrolled},
      {"at the line limit", lines(DIALOG_LABEL_MAX_LINES), DialogTextForm::label},
      {"one line more", lines(DIALOG_LABEL_MAX_LINES + 1), DialogTextForm::scrolled},
      {"short lines only breaks", std::string(DIALOG_LABEL_MAX_LINES, '\n'), DialogTextForm::scrolled},
      {"the manifest's bound", std::string(1 << 20, 'x'), DialogTextForm::scrolled},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dialog_text_form(c.text), c.form) << c.what;
  }
}

}  // namespace
}  // namespace corvelle::platform::gtk
