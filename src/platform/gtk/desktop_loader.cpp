// The program side of desktop_module.h: the desktop functions of
// gtk_internal.h for the rest of the layer, through the desktop module, which
// is loaded on first use and never unloaded.
#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "platform/callback_guard.h"
#include "platform/gtk/desktop_module.h"
#include "platform/gtk/file_util.h"
#include "platform/gtk/gtk_internal.h"
#include "platform/gtk/gtk_platform.h"

namespace corvelle::platform::gtk {

namespace {

// Set once the module is loaded.
std::atomic<const DesktopModule*> loaded_entry{nullptr};

// The outcome of the single load attempt: module is null exactly when error has a reason.
struct LoadedModule {
  const DesktopModule* module = nullptr;
  std::string error;  // why it is missing
};

// Both statics are initialised once and thread-safely on the first call from any thread. A failed
// load is therefore never retried, and every later caller gets the same module or the same error.
// The host is static because the module keeps its pointer for the rest of the process.
const LoadedModule& loaded_module() {
  static const DesktopModuleHost host{DESKTOP_MODULE_VERSION, &gtk_is_available, &invoke_on_main_thread,
                                      &os_error,           &os_error_from_errno, &trace_callback_exception};
  static const LoadedModule loaded = [] {
    LoadedModule result;
    const std::filesystem::path path = default_desktop_module();
    // RTLD_NOW resolves all of the module's symbols here, so an unresolvable dependency fails now
    // rather than at a later call. RTLD_LOCAL keeps its symbols from resolving libraries loaded
    // after it.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      // dlerror can return null, in which case the path alone is the reason.
      const char* why = ::dlerror();
      result.error = why != nullptr ? why : path.string();
      return result;
    }
    // A file without the entry symbol, or whose entry rejects this host's version, leaves module
    // null.
    auto entry = reinterpret_cast<DesktopModuleEntry>(::dlsym(handle, DESKTOP_MODULE_ENTRY));
    result.module = entry != nullptr ? entry(&host) : nullptr;
    if (result.module == nullptr) result.error = path.string() + " is not this program's desktop module";
    // Published for web_view_engine_version, which must check for a loaded module without starting
    // a load itself; it stays null after a failure.
    loaded_entry = result.module;
    return result;
  }();
  return loaded;
}

// The OsError has code 0 and reads, for example, "menu error: the desktop module cannot be loaded:
// " followed by the stored reason. loaded_module only returns the cached result here.
OsError missing(std::string_view what) {
  return OsError{0, std::string(what) + " error: the desktop module cannot be loaded: " + loaded_module().error};
}

}  // namespace

// The file sits in the parent of the web extension folder.
std::filesystem::path default_desktop_module() {
  return default_web_extension_folder().parent_path() / DESKTOP_MODULE_FILE;
}

// error is written only when the module is missing and a string was given; otherwise it is left as
// it was.
const DesktopModule* desktop_module(std::string* error) {
  const LoadedModule& loaded = loaded_module();
  if (loaded.module == nullptr && error != nullptr) *error = loaded.error;
  return loaded.module;
}

// This function and those below share one pattern. Each loads the module on first use and returns
// an error naming its area when the module is missing. Otherwise it passes its arguments on,
// moving handlers and shared pointers.
OsResult<std::unique_ptr<NativeWindow>> create_gtk_window(const WindowOptions& options, WindowEventHandler on_event,
                                                          std::shared_ptr<Clock> clock) {
  const DesktopModule* module = desktop_module();
  if (module == nullptr) return make_error(missing("window"));
  return module->create_gtk_window(options, std::move(on_event), std::move(clock));
}

OsResult<std::vector<Monitor>> gtk_monitors() {
  const DesktopModule* module = desktop_module();
  if (module == nullptr) return make_error(missing("window"));
  return module->gtk_monitors();
}

OsResult<std::unique_ptr<NativeWebView>> create_gtk_web_view(NativeWindow& window, const WebViewOptions& options,
                                                             WebViewHandlers handlers,
                                                             const std::filesystem::path& extension_folder,
                                                             const std::filesystem::path& gate_folder) {
  const DesktopModule* module = desktop_module();
  if (module == nullptr) return make_error(missing("web view"));
  return module->create_gtk_web_view(window, options, std::move(handlers), extension_folder, gate_folder);
}

std::optional<std::string> web_view_engine_version() {
  // Asked while the application is built, before a second launch hands over:
  // an installed module answers that there is an engine, as an installed
  // runtime does on Windows, without loading it (the version is then the one
  // the module was built against). Once it is loaded, the engine itself
  // answers.
  if (const DesktopModule* module = loaded_entry.load()) return module->webkit_runtime_version();
  // The error_code overload keeps a filesystem failure from throwing; any failure counts as no
  // module.
  std::error_code error;
  if (!std::filesystem::is_regular_file(default_desktop_module(), error)) return std::nullopt;
  // The version the module was built against, answered without loading anything.
  return std::string(CORVELLE_WEBKIT_BUILD_VERSION);
}

OsResult<std::shared_ptr<NativeMenuItem>> create_gtk_menu_item(const MenuItemOptions& options) {
  const DesktopModule* module = desktop_module();
  if (module == nullptr) return make_error(missing("menu"));
  return module->create_gtk_menu_item(options);
}

OsResult<std::shared_ptr<NativeMenu>> create_gtk_menu(const std::vector<std::shared_ptr<NativeMenuItem>>& items,
                                                      MenuActivationHandler on_activate) {
  const DesktopModule* module = desktop_module();
  if (module == nullptr) return make_error(missing("menu"));
  return module->create_gtk_menu(items, std::move(on_activate));
}

OsResult<std::unique_ptr<NativeTrayIcon>> create_gtk_tray_icon(const TrayIconOptions& options,
                                                               std::shared_ptr<NativeMenu> menu,
                                                               TrayPointerHandler on_pointer) {
  const DesktopModule* module = desktop_module();
  if (module == nullptr) return make_error(missing("tray"));
  return module->create_gtk_tray_icon(options, std::move(menu), std::move(on_pointer));
}

OsResult<int> show_gtk_task_dialog(const TaskDialogConfig& config) {
  const DesktopModule* module = desktop_module();
  if (module == nullptr) return make_error(missing("dialog"));
  return module->show_gtk_task_dialog(config);
}

OsResult<void> show_notification_toast(std::string_view app_id, std::string_view toast_xml) {
  const DesktopModule* module = desktop_module();
  if (module == nullptr) return make_error(missing("notification"));
  return module->show_notification_toast(app_id, toast_xml);
}

OsResult<void> launch_with_default_handler(std::string_view url) {
  const DesktopModule* module = desktop_module();
  if (module == nullptr) return make_error(missing("launch"));
  return module->launch_with_default_handler(url);
}

OsResult<void> launch_shell_execute(const ShellExecuteRequest& request) {
  const DesktopModule* module = desktop_module();
  if (module == nullptr) return make_error(missing("launch"));
  return module->launch_shell_execute(request);
}

// Unlike the functions above, this one answers null rather than an error when the module is
// missing.
GtkWidget* gtk_menu_item_widget(NativeMenuItem& item) {
  const DesktopModule* module = desktop_module();
  return module == nullptr ? nullptr : module->gtk_menu_item_widget(item);
}

}  // namespace corvelle::platform::gtk
