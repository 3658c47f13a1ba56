// The module side of web_view_module.h: the layer functions that
// gtk_web_view.cpp calls, forwarded to the program that loaded the module,
// and the exported entry. Built into libcorvelle-web-view.so only.
#include "platform/gtk/web_view_module.h"

#include "platform/gtk/file_util.h"
#include "platform/gtk/gtk_internal.h"

namespace corvelle::platform::gtk {

namespace {

const WebViewModuleHost* host = nullptr;

}  // namespace

bool gtk_is_available() { return host->gtk_is_available(); }
GtkWidget* gtk_window_widget(NativeWindow& window) { return host->gtk_window_widget(window); }
void invoke_on_main_thread(std::function<void()> job) { host->invoke_on_main_thread(std::move(job)); }
OsError os_error_from_errno(int err) { return host->os_error_from_errno(err); }

}  // namespace corvelle::platform::gtk

extern "C" __attribute__((visibility("default"))) const corvelle::platform::gtk::WebViewModule*
corvelle_web_view_module(const corvelle::platform::gtk::WebViewModuleHost* given) {
  using namespace corvelle::platform::gtk;
  static const WebViewModule module{WEB_VIEW_MODULE_VERSION, &create_gtk_web_view, &webkit_runtime_version};
  if (given == nullptr || given->version != WEB_VIEW_MODULE_VERSION) return nullptr;
  host = given;
  return &module;
}
