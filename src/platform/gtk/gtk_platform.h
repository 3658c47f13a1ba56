// The gtk platform layer: the platform interface on a Linux desktop (GTK 3,
// WebKitGTK 4.1, libnotify, GIO) with POSIX stand-ins for the Windows
// registry and single-instance objects.
//
// Construct it on the thread that will run the event loop (GTK's main
// thread). Without a display (no DISPLAY/WAYLAND_DISPLAY) everything but
// windows, web views, tray icons and dialogs still works; those fail with an
// error.
//
// No native header appears here; the layer's .cpp files hold them.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace corvelle::platform::gtk {

struct GtkPlatformSettings {
  // The process's command line as the system gives it (bytes, not
  // necessarily UTF-8), the program path first.
  std::vector<std::string> arguments;
  // Names the folder of the layer's own per-user files (the registry file).
  std::string bundle_identifier = "corvelle-desktop";
  // The registry file; none: "<config folder>/<bundle identifier>/registry.json".
  std::optional<std::filesystem::path> registry_file;
  // The folder of the single-instance objects; none: the per-user runtime
  // folder (see single_instance.h).
  std::optional<std::filesystem::path> instance_folder;
  // The folder holding the web-process extension; none: the program's
  // "../lib/corvelle/web-extensions".
  std::optional<std::filesystem::path> web_extension_folder;
};

std::unique_ptr<Platform> create_gtk_platform(GtkPlatformSettings settings);

// The default registry file of a bundle identifier.
std::filesystem::path default_registry_file(const std::string& bundle_identifier);

// The web-process extension folder beside the running program.
std::filesystem::path default_web_extension_folder();

}  // namespace corvelle::platform::gtk
