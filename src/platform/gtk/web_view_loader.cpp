// The program side of web_view_module.h: create_gtk_web_view and
// webkit_runtime_version for the rest of the layer, through the web view
// module, which is loaded on first use and never unloaded.
#include <dlfcn.h>

#include <atomic>
#include <optional>

#include "platform/gtk/file_util.h"
#include "platform/gtk/gtk_internal.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/gtk/web_view_module.h"

namespace corvelle::platform::gtk {

namespace {

// Set once the module is loaded.
std::atomic<const WebViewModule*> loaded_entry{nullptr};

struct LoadedModule {
  const WebViewModule* module = nullptr;
  std::string error;  // why it is missing
};

const LoadedModule& loaded_module() {
  static const WebViewModuleHost host{WEB_VIEW_MODULE_VERSION, &gtk_is_available, &gtk_window_widget,
                                      &invoke_on_main_thread, &os_error_from_errno};
  static const LoadedModule loaded = [] {
    LoadedModule result;
    const std::filesystem::path path = default_web_view_module();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      result.error = why != nullptr ? why : path.string();
      return result;
    }
    auto entry = reinterpret_cast<WebViewModuleEntry>(::dlsym(handle, WEB_VIEW_MODULE_ENTRY));
    result.module = entry != nullptr ? entry(&host) : nullptr;
    if (result.module == nullptr) result.error = path.string() + " is not this program's web view module";
    loaded_entry = result.module;
    return result;
  }();
  return loaded;
}

}  // namespace

std::filesystem::path default_web_view_module() {
  return default_web_extension_folder().parent_path() / WEB_VIEW_MODULE_FILE;
}

OsResult<std::unique_ptr<NativeWebView>> create_gtk_web_view(NativeWindow& window, const WebViewOptions& options,
                                                             WebViewHandlers handlers,
                                                             const std::filesystem::path& extension_folder,
                                                             const std::filesystem::path& gate_folder) {
  const LoadedModule& loaded = loaded_module();
  if (loaded.module == nullptr) {
    return make_error(OsError{0, "web view error: the web view module cannot be loaded: " + loaded.error});
  }
  return loaded.module->create_gtk_web_view(window, options, std::move(handlers), extension_folder, gate_folder);
}

std::optional<std::string> web_view_engine_version() {
  // Asked while the application is built, before a second launch hands over:
  // an installed module answers that there is an engine, as an installed
  // runtime does on Windows, without loading it (the version is then the one
  // the module was built against). Once it is loaded, the engine itself
  // answers.
  if (const WebViewModule* module = loaded_entry.load()) return module->webkit_runtime_version();
  std::error_code error;
  if (!std::filesystem::is_regular_file(default_web_view_module(), error)) return std::nullopt;
  return std::string(CORVELLE_WEBKIT_BUILD_VERSION);
}

}  // namespace corvelle::platform::gtk
