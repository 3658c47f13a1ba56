/*
 * Produces the two string forms of the framework's Error: text() builds the display sentence for
 * each kind, and debug_text() builds a developer form from the kind's name and the quoted subject
 * and message. Two local helpers supply the kind name and the escaped quoting.
 */
#include "framework/error.h"

#include "support/trace.h"

namespace corvelle::framework {

namespace {

// Gives each kind its PascalCase name for debug_text(). The return after the switch covers a value
// outside the listed enumerators.
std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::plugin_initialization:
      return "PluginInitialization";
    case ErrorKind::setup:
      return "Setup";
    case ErrorKind::failed_to_receive_message:
      return "FailedToReceiveMessage";
    case ErrorKind::window:
      return "Window";
    case ErrorKind::web_view:
      return "WebView";
    case ErrorKind::window_label_already_exists:
      return "WindowLabelAlreadyExists";
    case ErrorKind::window_not_found:
      return "WindowNotFound";
    case ErrorKind::web_view_runtime_not_found:
      return "WebViewRuntimeNotFound";
    case ErrorKind::menu:
      return "Menu";
    case ErrorKind::tray_icon:
      return "TrayIcon";
    case ErrorKind::invalid_event_name:
      return "InvalidEventName";
    case ErrorKind::event_listener_table_locked:
      return "EventListenerTableLocked";
    case ErrorKind::other:
      return "Other";
  }
  return "Other";
}

// A text as a developer-facing string literal: quoted, with '"', '\' and
// control characters escaped.
std::string debug_quoted(std::string_view text) {
  // Wraps the text in double quotes, e.g. say "hi" becomes "say \"hi\"" with the outer quotes
  // added.
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += format_text("\\u{{{}}}", static_cast<int>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

// Uses subject only for plugin_initialization and window_label_already_exists.
// failed_to_receive_message and window_not_found ignore message entirely. The four kinds grouped
// at the end return the bare message.
std::string Error::text() const {
  switch (kind) {
    case ErrorKind::plugin_initialization:
      return format_text("failed to initialize plugin `{}`: {}", subject, message);
    case ErrorKind::setup:
      return "error encountered during setup hook: " + message;
    case ErrorKind::failed_to_receive_message:
      return "failed to receive message";
    case ErrorKind::window:
      return "window error: " + message;
    case ErrorKind::web_view:
      return "web view error: " + message;
    case ErrorKind::window_label_already_exists:
      return format_text("a window with label `{}` already exists", subject);
    case ErrorKind::window_not_found:
      return "window not found";
    case ErrorKind::menu:
      return "menu error: " + message;
    case ErrorKind::tray_icon:
      return "tray icon error: " + message;
    case ErrorKind::web_view_runtime_not_found:
    case ErrorKind::invalid_event_name:
    case ErrorKind::event_listener_table_locked:
    case ErrorKind::other:
      return message;
  }
  return message;
}

std::string Error::debug_text() const {
  std::string out(kind_name(kind));
  out += '(';
  // An empty subject is left out, so make_framework_error(ErrorKind::menu, "x") gives Menu("x"),
  // while plugin_error("updater", "x") gives PluginInitialization("updater", "x").
  if (!subject.empty()) out += debug_quoted(subject) + ", ";
  out += debug_quoted(message);
  out += ')';
  return out;
}

}  // namespace corvelle::framework
