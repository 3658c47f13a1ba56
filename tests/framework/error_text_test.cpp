// The display and debug texts of the framework's errors.
#include <gtest/gtest.h>

#include "framework/error.h"

namespace corvelle {
namespace {

// text() adds a phrase for each kind in front of the message. failed_to_receive_message has only
// its phrase, setup wraps an already formatted error text, and window_label_already_exists takes
// the label from the third field. debug_text writes the kind's name with the message quoted and
// its quotes and newline escaped.
TEST(ErrorTexts, DisplayAndDebugForms) {
  using framework::Error;
  using framework::ErrorKind;
  EXPECT_EQ((Error{ErrorKind::menu, "no menu", ""}).text(), "menu error: no menu");
  EXPECT_EQ((Error{ErrorKind::tray_icon, "gone", ""}).text(), "tray icon error: gone");
  EXPECT_EQ((Error{ErrorKind::failed_to_receive_message, "", ""}).text(),
            "failed to receive message");
  EXPECT_EQ((Error{ErrorKind::setup, "menu error: x", ""}).text(),
            "error encountered during setup hook: menu error: x");
  EXPECT_EQ((Error{ErrorKind::window_label_already_exists, "", "main"}).text(),
            "a window with label `main` already exists");
  EXPECT_EQ((Error{ErrorKind::other, "a \"b\"\n", ""}).debug_text(), "Other(\"a \\\"b\\\"\\n\")");
}

}  // namespace
}  // namespace corvelle
