// The win32 platform layer: the platform interface on Windows, through the
// Win32 calls (a message loop with GetMessageW, windows, Shell_NotifyIconW,
// TaskDialogIndirect, the registry under HKEY_CURRENT_USER, a named mutex and
// a message window for the single instance, ShellExecuteW, Winsock, known
// folders).
//
// The web view: the WebView2 loader is looked for and asked for the installed
// runtime's version; this build carries no web view engine, so creating a web
// view fails with an error (and, with no runtime found, the framework shows
// its "Error" dialog first). Toast notifications are not available in this
// build either: show_toast fails with an error.
//
// Construct it on the thread that will run the event loop. No Windows header
// appears here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace corvelle::platform::win32 {

struct Win32PlatformSettings {
  // The process's command line as text, the program path first (each counts
  // as converted without loss); none: the system's command line
  // (GetCommandLineW, split by CommandLineToArgvW).
  std::optional<std::vector<std::string>> arguments;
};

std::unique_ptr<Platform> create_win32_platform(Win32PlatformSettings settings);

}  // namespace corvelle::platform::win32
