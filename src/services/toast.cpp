/*
 * Turns a ToastRequest into a toast XML document and hands it to the platform layer. toast_xml
 * picks the template from the OS major version, escapes the three texts and appends the audio
 * element chosen from the sound name. The path helpers split at the last "\" or "/", and
 * toast_application_id uses the folder part. show_toast shows one toast, then pauses on the async
 * runtime.
 */
#include "services/toast.h"

#include <chrono>

#include "framework/runtime.h"
#include "platform/platform.h"

namespace corvelle::services {

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Matches the stem alone or followed by 2 to 10: for "Alarm", "Alarm" and "Alarm10" match,
// "Alarm1" and "Alarm11" do not.
bool is_numbered(std::string_view name, std::string_view stem) {
  if (name == stem) return true;
  for (int n = 2; n <= 10; ++n) {
    if (name == std::string(stem) + std::to_string(n)) return true;
  }
  return false;
}

std::size_t last_separator(const std::string& path) { return path.find_last_of("\\/"); }

}  // namespace

// Every other byte, each byte of a multi-byte UTF-8 sequence included, is copied unchanged: "a<b"
// becomes "a&lt;b".
std::string escape_xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string toast_audio_element(const std::optional<std::string>& sound_name) {
  if (sound_name) {
    const std::string& name = *sound_name;
    // An empty string adds no audio element, so the system's sound plays; the silent element at
    // the end is only for unknown or absent names.
    if (name == "Default") return "";
    if (name == "IM" || name == "Mail" || name == "Reminder" || name == "SMS") {
      return "<audio src=\"ms-winsoundevent:Notification." + name + "\"/>";
    }
    if (is_numbered(name, "Alarm") || is_numbered(name, "Call")) {
      return "<audio src=\"ms-winsoundevent:Notification.Looping." + name + "\"/>";
    }
  }
  return "<audio silent=\"true\"/>";
}

std::string toast_xml(const ToastRequest& request, platform::OsVersion version) {
  // Major 10 gives "ToastGeneric", major 6 "ToastText04". All three text elements are written even
  // when a text is empty.
  const char* template_name = version.major >= 7 ? "ToastGeneric" : "ToastText04";
  std::string duration =
      request.duration == ToastDuration::long_duration ? "duration=\"long\"" : "duration=\"short\"";
  std::string xml = "<toast " + duration + "><visual><binding template=\"" + template_name + "\">";
  xml += "<text id=\"1\">" + escape_xml(request.title) + "</text>";
  xml += "<text id=\"2\">" + escape_xml(request.subtitle) + "</text>";
  xml += "<text id=\"3\">" + escape_xml(request.body) + "</text>";
  xml += "</binding></visual>";
  xml += toast_audio_element(request.sound_name);
  xml += "</toast>";
  return xml;
}

std::string program_folder_text(const std::string& program_path) {
  std::size_t separator = last_separator(program_path);
  return separator == std::string::npos ? std::string() : program_path.substr(0, separator);
}

std::string program_file_name(const std::string& program_path) {
  std::size_t separator = last_separator(program_path);
  return separator == std::string::npos ? program_path : program_path.substr(separator + 1);
}

std::optional<std::string> toast_application_id(const std::string& program_path,
                                                std::string_view bundle_identifier) {
  std::string folder = program_folder_text(program_path);
  // Only backslash-separated folders match: C:\app\target\debug gives none, while the same folder
  // written with "/" keeps the bundle identifier.
  if (ends_with(folder, "\\target\\debug") || ends_with(folder, "\\target\\release")) {
    return std::nullopt;
  }
  return std::string(bundle_identifier);
}

asio::awaitable<void> show_toast(framework::AppContext app, ToastRequest request) {
  framework::AsyncRuntime* runtime = nullptr;
  {
    // The application is not held across the pause: a task asleep in the
    // runtime must not keep the runtime's owner alive.
    const framework::AppContext held = std::move(app);
    std::string app_id = request.app_id.value_or(std::string(POWERSHELL_APP_ID));
    std::string xml = toast_xml(request, held.platform().os_version());
    (void)held.platform().show_toast(app_id, xml);
    // Only this runtime pointer outlives the block; the held context is destroyed at the closing
    // brace, before the coroutine suspends.
    runtime = &framework::init_async_runtime_once(held);
  }
  co_await runtime->sleep_for(std::chrono::milliseconds(10));
}

}  // namespace corvelle::services
