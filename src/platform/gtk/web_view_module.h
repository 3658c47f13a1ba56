// The gtk layer's web views live in a module of their own,
// lib/corvelle/libcorvelle-web-view.so beside the program's bin folder, which
// alone links WebKitGTK. The program loads it when it makes its first web
// view, so that a launch that never shows one (a second launch handing its
// arguments to the running shell) does not load the web engine and the
// hundred-odd libraries below it.
//
// This header is the contract between the two sides: the program hands the
// module the layer functions that gtk_web_view.cpp calls (they keep the
// layer's own state, so the module must not have copies of its own), and the
// module answers with its two entry points. Both sides are built from the
// same sources in the same build; the version number only guards against a
// stale module file.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"

typedef struct _GtkWidget GtkWidget;

namespace corvelle::platform::gtk {

inline constexpr int WEB_VIEW_MODULE_VERSION = 1;
inline constexpr const char* WEB_VIEW_MODULE_FILE = "libcorvelle-web-view.so";
inline constexpr const char* WEB_VIEW_MODULE_ENTRY = "corvelle_web_view_module";

// What the program lends the module.
struct WebViewModuleHost {
  int version = WEB_VIEW_MODULE_VERSION;
  bool (*gtk_is_available)() = nullptr;
  GtkWidget* (*gtk_window_widget)(NativeWindow& window) = nullptr;
  void (*invoke_on_main_thread)(std::function<void()> job) = nullptr;
  OsError (*os_error_from_errno)(int err) = nullptr;
};

// What the module gives back: the layer's web view functions
// (gtk_internal.h).
struct WebViewModule {
  int version = WEB_VIEW_MODULE_VERSION;
  OsResult<std::unique_ptr<NativeWebView>> (*create_gtk_web_view)(NativeWindow& window,
                                                                  const WebViewOptions& options,
                                                                  WebViewHandlers handlers,
                                                                  const std::filesystem::path& extension_folder,
                                                                  const std::filesystem::path& gate_folder) = nullptr;
  std::string (*webkit_runtime_version)() = nullptr;
};

// The module's one exported function, WEB_VIEW_MODULE_ENTRY: takes the host
// (kept for the process's lifetime) and returns the module's entry points,
// or null when the versions differ.
using WebViewModuleEntry = const WebViewModule* (*)(const WebViewModuleHost* host);

// The module file beside the running program.
std::filesystem::path default_web_view_module();

}  // namespace corvelle::platform::gtk
