// Reads the toast notification XML that the shell hands to the platform
// (the Windows toast schema, the small part of it the shell writes):
//
//   <toast duration="short"><visual><binding template="ToastGeneric">
//     <text id="1">title</text><text id="2">subtitle</text><text id="3">body</text>
//   </binding></visual><audio src="ms-winsoundevent:Notification.Reminder"/></toast>
//
// and turns it into what a desktop notification shows: the texts in order,
// the sound (the system's default, a named sound, or none).
//
// Pure logic: a small, strict XML reader (elements, attributes, text, the
// predefined and numeric character references, comments, an XML declaration;
// no DTD), no GTK.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace corvelle::platform::gtk {

enum class ToastSound {
  system_default,  // no audio element: the system's default notification sound
  named,           // an audio element with a src
  silent,          // an audio element with silent="true"
};

enum class ToastDuration { short_duration, long_duration };

struct ToastContent {
  // The texts of the binding, in document order (title first).
  std::vector<std::string> texts;
  ToastSound sound = ToastSound::system_default;
  std::string sound_src;  // for named: the audio element's src
  ToastDuration duration = ToastDuration::short_duration;

  // The first text (the title) and the remaining non-empty texts joined by
  // line feeds (the body), as a two-field notification shows them.
  std::string title() const;
  std::string body() const;
};

// Parses the document; any malformed XML, a root that is not <toast>, or a
// toast without a visual binding is an error with a short reason.
Result<ToastContent, std::string> parse_toast_xml(std::string_view xml);

// The freedesktop sound-theme name for a Windows toast sound src
// ("ms-winsoundevent:Notification.Mail" -> "message-new-email"); none for a
// src the desktop has no counterpart for.
std::optional<std::string> freedesktop_sound_name(std::string_view src);

}  // namespace corvelle::platform::gtk
