// Toasts: what the notify command hands to the toast display, and the toast
// XML document (the Windows toast schema) that the display hands to the
// platform layer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app_context.h"
#include "platform/system.h"

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#include <asio/awaitable.hpp>

namespace corvelle::services {

// The application id toasts show under when the request has none: Windows
// PowerShell's.
inline constexpr std::string_view POWERSHELL_APP_ID =
    "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe";

enum class ToastDuration { short_duration, long_duration };

struct ToastRequest {
  std::string title;
  std::string subtitle;  // always empty here
  std::string body;
  std::string icon;  // taken, not shown
  std::optional<std::string> sound_name;
  std::optional<std::string> app_id;
  ToastDuration duration = ToastDuration::short_duration;
  std::optional<std::string> image_path;  // never given
};

// `text` with the five characters " & ' < > as XML's predefined entities.
[[nodiscard]] std::string escape_xml(std::string_view text);

// The audio element for a sound name: none for "Default" (the system's
// sound), a named sound for "IM", "Mail", "Reminder", "SMS", a looping one for
// "Alarm", "Alarm2".."Alarm10", "Call", "Call2".."Call10"; silent for any
// other name or none. Names are matched exactly.
[[nodiscard]] std::string toast_audio_element(const std::optional<std::string>& sound_name);

// The toast document: the duration, a visual binding with the template
// ("ToastGeneric" from major version 7 on, else "ToastText04") holding the
// escaped texts 1, 2 and 3 (title, subtitle, body), then the audio element.
[[nodiscard]] std::string toast_xml(const ToastRequest& request, platform::OsVersion version);

// The folder text and file name of a program path, whichever separator the
// path uses ("\" or "/").
[[nodiscard]] std::string program_folder_text(const std::string& program_path);
[[nodiscard]] std::string program_file_name(const std::string& program_path);

// The application id of the shell's toasts: none when the program runs from a
// folder ending in "\target\debug" or "\target\release" (a development
// build), else the bundle identifier.
[[nodiscard]] std::optional<std::string> toast_application_id(const std::string& program_path,
                                                              std::string_view bundle_identifier);

// Shows the toast through the platform layer (the application id, or
// PowerShell's when unset), then waits 10 ms. Every failure ends the task
// without a trace.
asio::awaitable<void> show_toast(framework::AppContext app, ToastRequest request);

}  // namespace corvelle::services
