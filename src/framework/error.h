// The framework's error value: what window, web-view, menu, tray, event and
// build operations report to their callers.
#pragma once

#include <string>

#include "support/result.h"

namespace corvelle::framework {

enum class ErrorKind {
  // A service's set-up failed while the application was built.
  plugin_initialization,
  // The setup hook failed.
  setup,
  // A request could not be delivered to the event loop, or its answer did
  // not come back (the loop has ended).
  failed_to_receive_message,
  // A window or web view operation of the platform failed.
  window,
  web_view,
  // A window with this label exists already, or none does.
  window_label_already_exists,
  window_not_found,
  // The platform has no web-view runtime.
  web_view_runtime_not_found,
  menu,
  tray_icon,
  // An event name with characters outside letters, digits, "-", "/", ":", "_".
  invalid_event_name,
  // A listener table change inside an emission on the same thread.
  event_listener_table_locked,
  // Anything a hook or service reports in its own words.
  other,
};

struct Error {
  ErrorKind kind = ErrorKind::other;
  std::string message;
  // What the error is about, where the kind names one: the service's name for
  // plugin_initialization, the label for the window-label kinds.
  std::string subject;

  // The display text:
  //   plugin_initialization  "failed to initialize plugin `{subject}`: {message}"
  //   setup                  "error encountered during setup hook: {message}"
  //   failed_to_receive_message "failed to receive message"
  //   window                 "window error: {message}"
  //   web_view               "web view error: {message}"
  //   window_label_already_exists "a window with label `{subject}` already exists"
  //   window_not_found       "window not found"
  //   menu                   "menu error: {message}"
  //   tray_icon              "tray icon error: {message}"
  //   others                 the message
  std::string text() const;
  // A developer-facing form naming the kind, as the fatal start-up reports
  // show it: "PluginInitialization(\"updater\", \"...\")", "Menu(\"...\")".
  std::string debug_text() const;

  friend bool operator==(const Error&, const Error&) = default;
};

inline Error make_framework_error(ErrorKind kind, std::string message) {
  return Error{kind, std::move(message), {}};
}

// A service set-up failure of the named service.
inline Error plugin_error(std::string service_name, std::string reason) {
  return Error{ErrorKind::plugin_initialization, std::move(reason), std::move(service_name)};
}

template <class T>
using FrameworkResult = Result<T, Error>;

}  // namespace corvelle::framework
