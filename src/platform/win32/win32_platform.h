// The win32 platform layer: the platform interface on Windows, through the
// Win32 calls (a message loop with GetMessageW, windows, Shell_NotifyIconW,
// TaskDialogIndirect, the registry under HKEY_CURRENT_USER, a named mutex and
// a message window for the single instance, ShellExecuteW, Winsock, known
// folders).
//
// The web view: the WebView2 loader is looked for and asked for the installed
// runtime's version (with none found, the framework shows its "Error" dialog);
// the web view is the engine's, created through the loader on the engine's
// COM interface (web_view.cpp). Toast notifications are not available in
// this build: show_toast fails with an error.
//
// Construct it on the thread that will run the event loop. No Windows header
// appears here.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace corvelle::platform::win32 {

struct Win32PlatformSettings {
  // The process's command line as text, the program path first (each counts
  // as converted without loss); none: the system's command line
  // (GetCommandLineW, split by CommandLineToArgvW).
  std::optional<std::vector<std::string>> arguments;
  // The web view's loader DLL; none: "WebView2Loader.dll", found by the
  // system's search for DLLs (the program's folder first). Tests name a
  // stand-in of the engine here.
  std::optional<std::filesystem::path> web_view_loader;
};

std::unique_ptr<Platform> create_win32_platform(Win32PlatformSettings settings);

}  // namespace corvelle::platform::win32
