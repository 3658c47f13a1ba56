// The module side of desktop_module.h: the layer functions that the desktop
// half calls but the program keeps, forwarded to the program that loaded the
// module, GTK's initialisation, and the exported entry. Built into
// libcorvelle-desktop.so only.
#include "platform/gtk/desktop_module.h"

#include <gtk/gtk.h>

#include "platform/callback_guard.h"
#include "platform/gtk/file_util.h"
#include "platform/gtk/gtk_internal.h"

namespace corvelle::platform {

namespace {

const gtk::DesktopModuleHost* host = nullptr;

}  // namespace

OsError os_error(std::uint32_t code) { return host->os_error(code); }
void trace_callback_exception(std::string_view where, const char* what) noexcept {
  host->trace_callback_exception(where, what);
}

namespace gtk {

bool gtk_is_available() { return host->gtk_is_available(); }
void invoke_on_main_thread(std::function<void()> job) { host->invoke_on_main_thread(std::move(job)); }
OsError os_error_from_errno(int err) { return host->os_error_from_errno(err); }

namespace {

bool init_gtk() { return gtk_init_check(nullptr, nullptr) != FALSE; }

const DesktopModule* open_module(const DesktopModuleHost* given) {
  static const DesktopModule module{
      DESKTOP_MODULE_VERSION,    &init_gtk,
      &create_gtk_window,        &gtk_monitors,
      &create_gtk_web_view,      &webkit_runtime_version,
      &create_gtk_menu_item,     &create_gtk_menu,
      &create_gtk_tray_icon,     &show_gtk_task_dialog,
      &show_notification_toast,  &launch_with_default_handler,
      &launch_shell_execute,     &gtk_menu_item_widget,
  };
  if (given == nullptr || given->version != DESKTOP_MODULE_VERSION) return nullptr;
  host = given;
  return &module;
}

}  // namespace

}  // namespace gtk

}  // namespace corvelle::platform

extern "C" __attribute__((visibility("default"))) const corvelle::platform::gtk::DesktopModule*
corvelle_desktop_module(const corvelle::platform::gtk::DesktopModuleHost* given) {
  return corvelle::platform::gtk::open_module(given);
}
