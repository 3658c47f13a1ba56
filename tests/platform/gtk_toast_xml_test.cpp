// Reading the toast XML that the shell hands to the gtk layer.
#include <gtest/gtest.h>

#include "platform/gtk/toast_xml.h"

namespace corvelle::platform::gtk {
namespace {

// Wraps the given text elements and audio fragment in the toast, visual and binding elements with
// a short duration, so each case varies only its texts and sound.
std::string toast(const std::string& texts, const std::string& audio) {
  return "<toast duration=\"short\"><visual><binding template=\"ToastGeneric\">" + texts + "</binding></visual>" +
         audio + "</toast>";
}

TEST(GtkToastXml, TextsAndSoundsAsTheShellWritesThem) {
  auto parsed = parse_toast_xml(toast("<text id=\"1\">Hearing moved</text><text id=\"2\"></text>"
                                      "<text id=\"3\">Case 42 &amp; &lt;b&gt;co&lt;/b&gt; &quot;now&quot; &apos;9&apos;</text>",
                                      "<audio src=\"ms-winsoundevent:Notification.Reminder\"/>"));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed.value().title(), "Hearing moved");
  // Text 1 becomes the title. The empty text 2 adds nothing to the body, and the five predefined
  // entities in text 3 come back as plain characters.
  EXPECT_EQ(parsed.value().body(), "Case 42 & <b>co</b> \"now\" '9'");
  EXPECT_EQ(parsed.value().sound, ToastSound::named);
  EXPECT_EQ(parsed.value().sound_src, "ms-winsoundevent:Notification.Reminder");
  // The reminder event maps to the same theme name as a looping alarm.
  EXPECT_EQ(freedesktop_sound_name(parsed.value().sound_src), "alarm-clock-elapsed");

  auto silent = parse_toast_xml(toast("<text id=\"1\">T</text>", "<audio silent=\"true\"/>"));
  ASSERT_TRUE(silent.ok());
  EXPECT_EQ(silent.value().sound, ToastSound::silent);
  // With only a title text, the body is empty.
  EXPECT_EQ(silent.value().body(), "");

  // An XML declaration, a comment, single-quoted attributes and a trailing newline are all
  // accepted.
  auto plain = parse_toast_xml("<?xml version=\"1.0\"?><!-- c --><toast duration='long'><visual><binding template='ToastText04'>"
                               "<text id='1'>A</text><text id='2'>B</text><text id='3'>&#x1F600;&#233;</text>"
                               "</binding></visual></toast>\n");
  ASSERT_TRUE(plain.ok()) << plain.error();
  // Without an audio element the sound is the system default.
  EXPECT_EQ(plain.value().sound, ToastSound::system_default);
  EXPECT_EQ(plain.value().duration, ToastDuration::long_duration);
  // Texts 2 and 3 are joined by a newline. The hex reference becomes four UTF-8 bytes and the
  // decimal one becomes two.
  EXPECT_EQ(plain.value().body(), "B\n\xF0\x9F\x98\x80\xC3\xA9");
}

TEST(GtkToastXml, SoundNamesMapToTheDesktopSoundTheme) {
  EXPECT_EQ(freedesktop_sound_name("ms-winsoundevent:Notification.Mail"), "message-new-email");
  EXPECT_EQ(freedesktop_sound_name("ms-winsoundevent:Notification.IM"), "message-new-instant");
  EXPECT_EQ(freedesktop_sound_name("ms-winsoundevent:Notification.SMS"), "message-new-instant");
  EXPECT_EQ(freedesktop_sound_name("ms-winsoundevent:Notification.Looping.Alarm7"), "alarm-clock-elapsed");
  EXPECT_EQ(freedesktop_sound_name("ms-winsoundevent:Notification.Looping.Call"), "phone-incoming-call");
  // Names are matched case-sensitively, so a lowercase "reminder" has no mapping.
  EXPECT_EQ(freedesktop_sound_name("ms-winsoundevent:Notification.reminder"), std::nullopt);
  // A sound that is not a named event has no theme name.
  EXPECT_EQ(freedesktop_sound_name("file:///x.wav"), std::nullopt);
}

TEST(GtkToastXml, MalformedDocumentsAreRejected) {
  // The cases cover unknown entities, a NUL or surrogate character reference, duplicate or
  // unquoted attributes, a raw '<' in an attribute value, and a DOCTYPE declaring entities.
  const char* cases[] = {
      "",
      "<toast>",
      "<toast></tost>",
      "<toast><visual><binding></binding></visual></toast> trailing",
      "<other><visual><binding/></visual></other>",
      "<toast><visual/></toast>",
      "<toast><visual><binding><text>&bogus;</text></binding></visual></toast>",
      "<toast><visual><binding><text>&#0;</text></binding></visual></toast>",
      "<toast><visual><binding><text>&#xD800;</text></binding></visual></toast>",
      "<toast a='1' a='2'><visual><binding/></visual></toast>",
      "<toast a=1><visual><binding/></visual></toast>",
      "<toast a='<'><visual><binding/></visual></toast>",
      "<!DOCTYPE toast [<!ENTITY x 'y'>]><toast><visual><binding/></visual></toast>",
      "<toast><visual><binding><text>unterminated</binding></visual></toast>",
  };
  for (const char* c : cases) EXPECT_TRUE(parse_toast_xml(c).has_error()) << c;
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "<a>";
  // This is 103 levels of nesting counting toast, visual and binding, so the parser must refuse
  // nesting at some depth no greater than that.
  EXPECT_TRUE(parse_toast_xml("<toast><visual><binding>" + deep + "</binding></visual></toast>").has_error());
}

}  // namespace
}  // namespace corvelle::platform::gtk
