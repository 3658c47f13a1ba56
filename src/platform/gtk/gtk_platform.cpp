// The gtk layer's Platform: the GLib main loop as the event loop, GTK for
// windows, menus, the tray and dialogs, WebKitGTK for web views (both through
// the desktop module, desktop_module.h), and the POSIX stand-ins (registry
// file, single-instance objects, probe sockets).
#include "platform/gtk/gtk_platform.h"

#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/callback_guard.h"
#include "platform/event_loop_core.h"
#include "platform/gtk/desktop_module.h"
#include "platform/gtk/file_util.h"
#include "platform/gtk/gtk_internal.h"
#include "platform/gtk/locale_name.h"
#include "platform/gtk/network.h"
#include "platform/gtk/registry_store.h"
#include "platform/gtk/single_instance.h"
#include "platform/gtk/termination_signal.h"
#include "support/utf8.h"

namespace corvelle::platform::gtk {

namespace {

std::atomic<bool> gtk_ready{false};
std::atomic<bool> desktop_initialised{false};

std::filesystem::path executable_path() {
  char buffer[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return {};
  return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n)));
}

}  // namespace

bool gtk_is_available() { return gtk_ready.load(); }

bool init_desktop() {
  static std::once_flag once;
  std::call_once(once, [] {
    const DesktopModule* module = desktop_module();
    gtk_ready = module != nullptr && module->init_gtk();
    desktop_initialised = true;
  });
  return gtk_ready.load();
}

void invoke_on_main_thread(std::function<void()> job) {
  // Always queued: g_main_context_invoke would run the job on a calling
  // thread that manages to acquire the default context, and GTK must only
  // be used on the event loop's own thread.
  auto* boxed = new std::function<void()>(std::move(job));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        guard_callback("gtk main-thread job", *static_cast<std::function<void()>*>(data));
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

std::filesystem::path default_registry_file(const std::string& bundle_identifier) {
  return std::filesystem::path(g_get_user_config_dir()) / bundle_identifier / "registry.json";
}

std::filesystem::path default_web_extension_folder() {
  std::filesystem::path exe = executable_path();
  return exe.parent_path().parent_path() / "lib" / "corvelle" / "web-extensions";
}

namespace {

class GtkPlatform final : public Platform, private EventLoopCore::NativeLoop {
 public:
  explicit GtkPlatform(GtkPlatformSettings settings)
      : settings_(std::move(settings)), loop_thread_(std::this_thread::get_id()) {
    // GTK is initialised, and the display connected, on this thread (the
    // loop's) when the desktop is first needed: by the first window, web
    // view, menu, tray icon or dialog made here, at the latest when the loop
    // starts. Without a display the rest of the layer still works.
    registry_ = std::make_shared<RegistryFileStore>(
        settings_.registry_file.value_or(default_registry_file(settings_.bundle_identifier)));
    main_loop_ = g_main_loop_new(nullptr, FALSE);
  }

  ~GtkPlatform() override { g_main_loop_unref(main_loop_); }

 protected:
  std::string_view layer_name_impl() const override { return "gtk"; }

  // ---- event loop ----

  int run_event_loop_impl(RunEventSink sink) override { return loop_.run(sink); }

  bool request_exit_impl(int exit_code) override { return loop_.request_exit(exit_code); }

  bool post_to_event_loop_impl(std::function<void()> job) override { return loop_.post(std::move(job)); }

  bool is_event_loop_thread_impl() const override { return std::this_thread::get_id() == loop_thread_.load(); }

  void run_nested_event_loop_impl(const std::function<bool()>& done) override {
    loop_.run_nested(done, [] {
      g_main_context_iteration(g_main_context_default(), TRUE);
      return true;
    });
  }

  [[noreturn]] void exit_process_impl(int exit_code) override {
    std::fflush(nullptr);
    std::_Exit(exit_code);
  }

  Clock& clock_impl() override { return *clock_; }

  // ---- windows and web views ----

  OsResult<std::unique_ptr<NativeWindow>> create_window_impl(const WindowOptions& options,
                                                             WindowEventHandler on_event) override {
    ensure_desktop();
    return create_gtk_window(options, std::move(on_event), clock_);
  }

  OsResult<std::unique_ptr<NativeWebView>> create_web_view_impl(NativeWindow& window, const WebViewOptions& options,
                                                                WebViewHandlers handlers) override {
    ensure_desktop();
    // The navigation gate belongs to the process, not to this Platform: it
    // lives in the per-user runtime folder.
    auto folder = instance_objects_folder();
    if (folder.has_error()) return make_error(folder.error());
    return create_gtk_web_view(window, options, std::move(handlers),
                               settings_.web_extension_folder.value_or(default_web_extension_folder()),
                               folder.value());
  }

  // The engine is there when the desktop module is (desktop_module.h).
  std::optional<std::string> web_view_runtime_version_impl() override { return web_view_engine_version(); }

  CustomProtocolUrlForm custom_protocol_url_form_impl() const override { return CustomProtocolUrlForm::own_scheme; }

  OsResult<std::vector<Monitor>> available_monitors_impl() override {
    ensure_desktop();
    return gtk_monitors();
  }

  // ---- menus and tray ----

  OsResult<std::shared_ptr<NativeMenuItem>> create_menu_item_impl(const MenuItemOptions& options) override {
    ensure_desktop();
    return create_gtk_menu_item(options);
  }
  OsResult<std::shared_ptr<NativeMenu>> create_menu_impl(const std::vector<std::shared_ptr<NativeMenuItem>>& items,
                                                         MenuActivationHandler on_activate) override {
    ensure_desktop();
    return create_gtk_menu(items, std::move(on_activate));
  }
  OsResult<std::unique_ptr<NativeTrayIcon>> create_tray_icon_impl(const TrayIconOptions& options,
                                                                  std::shared_ptr<NativeMenu> menu,
                                                                  TrayPointerHandler on_pointer) override {
    ensure_desktop();
    return create_gtk_tray_icon(options, std::move(menu), std::move(on_pointer));
  }

  // ---- registry ----

  OsResult<std::unique_ptr<RegistryKey>> open_registry_key_impl(std::string_view path, RegistryAccess access) override {
    return registry_->open_key(path, access);
  }

  // ---- single instance ----

  OsResult<NamedMutexResult> create_named_mutex_impl(std::string_view name) override {
    auto folder = instance_folder();
    if (folder.has_error()) return make_error(folder.error());
    return gtk::create_named_mutex(folder.value(), name);
  }
  OsResult<std::unique_ptr<MessageWindow>> create_message_window_impl(std::string_view class_name,
                                                                      std::string_view title,
                                                                      CopyDataHandler on_copy_data) override {
    auto folder = instance_folder();
    if (folder.has_error()) return make_error(folder.error());
    return gtk::create_message_window(folder.value(), class_name, title, std::move(on_copy_data));
  }
  std::optional<MessageWindowAddress> find_message_window_impl(std::string_view class_name,
                                                               std::string_view title) override {
    auto folder = instance_folder();
    if (folder.has_error()) return std::nullopt;
    return gtk::find_message_window(folder.value(), class_name, title);
  }
  OsResult<std::intptr_t> send_copy_data_impl(const MessageWindowAddress& to, std::uint64_t data_id,
                                              std::span<const std::uint8_t> bytes) override {
    return gtk::send_copy_data(to, data_id, bytes);
  }

  // ---- dialogs, notifications, launching ----

  OsResult<int> show_task_dialog_impl(const TaskDialogConfig& config) override {
    // Asked from another thread before the desktop is up: GTK is initialised
    // on the loop's thread first, and the caller waits for that as it waits
    // for the dialog, which is shown there too.
    if (!is_event_loop_thread_impl() && !desktop_initialised.load()) {
      std::promise<void> initialised;
      std::future<void> done = initialised.get_future();
      invoke_on_main_thread([&initialised] {
        init_desktop();
        initialised.set_value();
      });
      done.wait();
    }
    ensure_desktop();
    return show_gtk_task_dialog(config);
  }
  OsResult<void> show_toast_impl(std::string_view app_id, std::string_view toast_xml) override {
    return show_notification_toast(app_id, toast_xml);
  }
  OsResult<void> shell_execute_impl(const ShellExecuteRequest& request) override {
    return launch_shell_execute(request);
  }
  OsResult<void> open_url_with_default_handler_impl(std::string_view url) override {
    return launch_with_default_handler(url);
  }

  // ---- network ----

  OsResult<std::vector<SocketAddress>> resolve_host_port_impl(std::string_view host, std::uint16_t port) override {
    return gtk::resolve_host_port(host, port);
  }
  ConnectResult connect_with_time_limit_impl(const SocketAddress& address, Duration time_limit) override {
    return gtk::connect_with_time_limit(address, time_limit);
  }

  // ---- folders and process ----

  // Roaming application data is the XDG configuration folder, local
  // application data the XDG data folder.
  OsResult<std::filesystem::path> known_folder_impl(KnownFolder folder) override {
    const char* path = folder == KnownFolder::roaming_app_data ? g_get_user_config_dir() : g_get_user_data_dir();
    if (path == nullptr || path[0] != '/') return make_error(os_error(OS_ERROR_FILE_NOT_FOUND));
    return std::filesystem::path(path);
  }
  OsResult<std::filesystem::path> temp_folder_impl() override {
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path path = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
    return path;
  }
  OsResult<std::filesystem::path> current_executable_path_impl() override {
    std::filesystem::path exe = executable_path();
    if (exe.empty()) return make_error(os_error(OS_ERROR_FILE_NOT_FOUND));
    return exe;
  }
  // The arguments are bytes: those that are not UTF-8 become text with U+FFFD
  // and count as lossy.
  std::vector<CommandLineArgument> command_line_impl() override {
    std::vector<CommandLineArgument> arguments;
    for (const std::string& bytes : settings_.arguments) {
      arguments.push_back(CommandLineArgument{
          utf8::to_valid(bytes), utf8::is_valid(bytes) ? ArgumentConversion::exact : ArgumentConversion::lossy});
    }
    return arguments;
  }
  OsResult<std::string> current_directory_impl() override {
    char buffer[PATH_MAX + 1];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return make_error(os_error_from_errno(errno));
    std::string dir(buffer);
    if (!g_utf8_validate(dir.c_str(), static_cast<gssize>(dir.size()), nullptr)) {
      return make_error(os_error(OS_ERROR_INVALID_PARAMETER));
    }
    return dir;
  }
  // The shell behaves as on a current Windows 10 or later.
  OsVersion os_version_impl() override { return OsVersion{10, 0, 19045}; }
  // The first name GLib derives from the locale environment (the user's
  // preferred language first); "C" or "POSIX" name none.
  std::optional<std::string> user_default_ui_language_impl() override {
    const gchar* const* names = g_get_language_names();
    if (names == nullptr || names[0] == nullptr) return std::nullopt;
    return language_tag_from_locale_name(names[0]);
  }

 private:
  // ---- EventLoopCore::NativeLoop: the GLib main loop ----

  EventLoopCore::EarlierWakeUps start_on_this_thread_locked() override {
    loop_thread_ = std::this_thread::get_id();
    return EventLoopCore::EarlierWakeUps::arrive;  // the default main context is every thread's
  }
  void before_ready() override {
    g_main_context_acquire(g_main_context_default());
    // SIGTERM is a quit request while the loop runs.
    termination_.emplace([this] { (void)request_exit_impl(0); });
    init_desktop();
  }
  bool post_drain_locked() override {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          static_cast<GtkPlatform*>(data)->loop_.drain();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    return true;
  }
  void post_exit_locked() override {
    GMainLoop* loop = g_main_loop_ref(main_loop_);
    invoke_on_main_thread([loop] {
      g_main_loop_quit(loop);
      g_main_loop_unref(loop);
    });
  }
  void run_until_exit() override { g_main_loop_run(main_loop_); }
  void after_end() override {
    termination_.reset();
    g_main_context_release(g_main_context_default());
  }

  // GTK is initialised on the loop's thread only; a first call from another
  // thread finds no display until then.
  void ensure_desktop() {
    if (is_event_loop_thread_impl()) init_desktop();
  }

  OsResult<std::filesystem::path> instance_folder() {
    if (settings_.instance_folder) {
      auto made = create_private_directories(*settings_.instance_folder);
      if (made.has_error()) return make_error(made.error());
      return *settings_.instance_folder;
    }
    return instance_objects_folder();
  }

  GtkPlatformSettings settings_;
  std::shared_ptr<RegistryFileStore> registry_;
  // Shared with the windows, whose geometry timers run on it.
  std::shared_ptr<SteadyClock> clock_ = std::make_shared<SteadyClock>();
  GMainLoop* main_loop_ = nullptr;
  std::optional<TerminationSignal> termination_;
  std::atomic<std::thread::id> loop_thread_;
  EventLoopCore loop_{*this};
};

}  // namespace

std::unique_ptr<Platform> create_gtk_platform(GtkPlatformSettings settings) {
  return std::make_unique<GtkPlatform>(std::move(settings));
}

}  // namespace corvelle::platform::gtk

namespace corvelle::platform {

std::unique_ptr<Platform> create_native_platform(int argc, char** argv, std::string_view bundle_identifier) {
  gtk::GtkPlatformSettings settings;
  // As the system gives them: the layer makes them text and keeps which
  // were not UTF-8.
  for (int i = 0; i < argc; ++i) settings.arguments.emplace_back(argv[i] ? argv[i] : "");
  settings.bundle_identifier = std::string(bundle_identifier);
  return gtk::create_gtk_platform(std::move(settings));
}

}  // namespace corvelle::platform
