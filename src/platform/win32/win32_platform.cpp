// The win32 layer's Platform: the thread's message loop (GetMessageW,
// DispatchMessageW) as the event loop, with a message-only window of the loop
// thread through which posted jobs and the exit request arrive; threads with
// a reserved stack (_beginthreadex); and the parts of the layer in the other
// files of this folder.
#include "platform/win32/win32_platform.h"

#include <process.h>

#include <atomic>
#include <cstdio>

#include "platform/callback_guard.h"
#include "platform/event_loop_core.h"
#include "platform/win32/win32_internal.h"

namespace corvelle::platform::win32 {

namespace {

// The class of the message-only window that carries posted jobs and the exit request into the loop
// thread's message queue.
constexpr wchar_t LOOP_WINDOW_CLASS[] = L"CorvelleEventLoop";
// Both messages are in the WM_APP range, which the system leaves to the program, so they cannot
// collide with system messages sent to the window.
constexpr UINT RUN_JOBS_MESSAGE = WM_APP + 10;
constexpr UINT QUIT_MESSAGE = WM_APP + 11;

LRESULT CALLBACK loop_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

class Win32Thread final : public PlatformThread {
 public:
  explicit Win32Thread(HANDLE handle) : handle_(handle) {}
  // Closes the handle without waiting, so a thread that was never joined keeps running on its own.
  ~Win32Thread() override {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  Win32Thread(const Win32Thread&) = delete;
  Win32Thread& operator=(const Win32Thread&) = delete;

 protected:
  // Waits for the thread to end, then closes the handle and nulls it, so a second join or the
  // destructor does nothing more.
  void join_impl() override {
    if (handle_ == nullptr) return;
    WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;
};

// What a new thread needs, passed through _beginthreadex's single void* argument and owned by the
// thread from then on.
struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

unsigned __stdcall thread_entry(void* argument) {
  // Takes ownership of the ThreadStart allocated in spawn_thread_impl, so it is freed when the
  // body returns.
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
  using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // SetThreadDescription is looked up at run time, so the program still starts where kernel32 does
  // not export it; the name is then simply not set.
  auto set_description = reinterpret_cast<SetThreadDescriptionFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description != nullptr) set_description(GetCurrentThread(), wide(start->name).c_str());
  guard_callback("win32 thread body", start->body);
  return 0;
}

class Win32Platform final : public Platform, private EventLoopCore::NativeLoop {
 public:
  explicit Win32Platform(Win32PlatformSettings settings)
      : web_view_loader_(settings.web_view_loader.value_or(WEB_VIEW_LOADER_FILE)), loop_thread_(GetCurrentThreadId()) {
    if (settings.arguments) {
      for (std::string& text : *settings.arguments) arguments_.push_back(CommandLineArgument{std::move(text)});
    } else {
      arguments_ = command_line_arguments_from_system();
    }
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = loop_window_proc;
    window_class.hInstance = module_handle();
    window_class.lpszClassName = LOOP_WINDOW_CLASS;
    // The result is not checked: if the class is already registered, for example by an earlier
    // Platform, CreateWindowExW still finds it.
    RegisterClassExW(&window_class);
    loop_window_ = create_loop_window();
  }

  ~Win32Platform() override {
    if (loop_window_ != nullptr) {
      // Clearing the pointer first means the window procedure finds null, not a Platform being
      // torn down, for any jobs or quit message dispatched while the window is destroyed.
      SetWindowLongPtrW(loop_window_, GWLP_USERDATA, 0);
      DestroyWindow(loop_window_);
    }
  }

  // Called by the loop window's procedure (on the loop thread).
  void on_loop_message(UINT message) {
    if (message == RUN_JOBS_MESSAGE) {
      // One posted RUN_JOBS_MESSAGE runs every job queued in the core up to now.
      loop_.drain();
    } else if (message == QUIT_MESSAGE) {
      // PostQuitMessage puts WM_QUIT in this thread's queue; GetMessageW then returns 0 and
      // run_until_exit leaves its loop.
      PostQuitMessage(0);
    }
  }

 protected:
  std::string_view layer_name_impl() const override { return "win32"; }

  // ---- event loop ----

  int run_event_loop_impl(RunEventSink sink) override { return loop_.run(sink); }

  bool request_exit_impl(int exit_code) override { return loop_.request_exit(exit_code); }

  bool post_to_event_loop_impl(std::function<void()> job) override { return loop_.post(std::move(job)); }

  // loop_thread_ is atomic because start_on_this_thread_locked may replace it while other threads
  // ask this.
  bool is_event_loop_thread_impl() const override { return GetCurrentThreadId() == loop_thread_; }

  void run_nested_event_loop_impl(const std::function<bool()>& done) override {
    loop_.run_nested(done, [] {
      MSG message{};
      BOOL got = GetMessageW(&message, nullptr, 0, 0);
      if (got == 0) {
        // The nested loop has taken WM_QUIT off the queue; posting it again with the same code
        // lets the outer loop end once the nested one returns.
        PostQuitMessage(static_cast<int>(message.wParam));  // the outer loop still has to see it
        return false;
      }
      if (got == -1) return false;
      TranslateMessage(&message);
      DispatchMessageW(&message);
      return true;
    });
  }

  [[noreturn]] void exit_process_impl(int exit_code) override {
    std::fflush(nullptr);
    // At once: no atexit handlers, no DLL detach code of this process.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exit_code));
    // ExitProcess is reached only if TerminateProcess returns, which keeps the function from
    // returning, as [[noreturn]] requires.
    ExitProcess(static_cast<UINT>(exit_code));
  }

  OsResult<std::unique_ptr<PlatformThread>> spawn_thread_impl(const std::string& name, std::size_t stack_size,
                                                              std::function<void()> body) override {
    // A raw pointer because ownership passes through _beginthreadex's void* argument to
    // thread_entry; it is deleted here only if the thread never starts.
    auto* start = new ThreadStart{name, std::move(body)};
    // _beginthreadex takes an unsigned stack size, so a larger request is capped: asking for 8 GiB
    // reserves 0xFFFFFFFF bytes.
    if (stack_size > 0xFFFFFFFFu) stack_size = 0xFFFFFFFFu;
    uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(stack_size), thread_entry, start,
                                      STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == 0) {
      // The error is read before delete, which could change the thread's last error.
      OsError error = last_error();
      delete start;
      return make_error(error);
    }
    return std::unique_ptr<PlatformThread>(std::make_unique<Win32Thread>(reinterpret_cast<HANDLE>(handle)));
  }

  Clock& clock_impl() override { return clock_; }

  // ---- windows and web views ----

  OsResult<std::unique_ptr<NativeWindow>> create_window_impl(const WindowOptions& options,
                                                             WindowEventHandler on_event) override {
    return win32::create_window(options, std::move(on_event));
  }

  OsResult<std::unique_ptr<NativeWebView>> create_web_view_impl(NativeWindow& window, const WebViewOptions& options,
                                                                WebViewHandlers handlers) override {
    return win32::create_web_view(*this, window, options, std::move(handlers), web_view_loader_);
  }

  std::optional<std::string> web_view_runtime_version_impl() override {
    return win32::web_view_runtime_version(web_view_loader_);
  }

  CustomProtocolUrlForm custom_protocol_url_form_impl() const override {
    return CustomProtocolUrlForm::http_localhost_subdomain;
  }

  OsResult<std::vector<Monitor>> available_monitors_impl() override { return win32::available_monitors(); }

  // ---- menus and tray ----

  OsResult<std::shared_ptr<NativeMenuItem>> create_menu_item_impl(const MenuItemOptions& options) override {
    return win32::create_menu_item(options);
  }
  OsResult<std::shared_ptr<NativeMenu>> create_menu_impl(const std::vector<std::shared_ptr<NativeMenuItem>>& items,
                                                         MenuActivationHandler on_activate) override {
    return win32::create_menu(items, std::move(on_activate));
  }
  OsResult<std::unique_ptr<NativeTrayIcon>> create_tray_icon_impl(const TrayIconOptions& options,
                                                                  std::shared_ptr<NativeMenu> menu,
                                                                  TrayPointerHandler on_pointer) override {
    return win32::create_tray_icon(options, std::move(menu), std::move(on_pointer));
  }

  // ---- registry, single instance ----

  OsResult<std::unique_ptr<RegistryKey>> open_registry_key_impl(std::string_view path,
                                                                RegistryAccess access) override {
    return win32::open_registry_key(path, access);
  }
  OsResult<NamedMutexResult> create_named_mutex_impl(std::string_view name) override {
    return win32::create_named_mutex(name);
  }
  OsResult<std::unique_ptr<MessageWindow>> create_message_window_impl(std::string_view class_name,
                                                                      std::string_view title,
                                                                      CopyDataHandler on_copy_data) override {
    return win32::create_message_window(class_name, title, std::move(on_copy_data));
  }
  std::optional<MessageWindowAddress> find_message_window_impl(std::string_view class_name,
                                                               std::string_view title) override {
    return win32::find_message_window(class_name, title);
  }
  OsResult<std::intptr_t> send_copy_data_impl(const MessageWindowAddress& to, std::uint64_t data_id,
                                              std::span<const std::uint8_t> bytes) override {
    return win32::send_copy_data(to, data_id, bytes);
  }

  // ---- dialogs, notifications, launching ----

  OsResult<int> show_task_dialog_impl(const TaskDialogConfig& config) override { return win32::show_task_dialog(config); }

  OsResult<void> show_toast_impl(std::string_view, std::string_view) override {
    // This build has no toast notifications, so every call fails with this text.
    return make_error(layer_error("toast error: toast notifications are not available in this Windows build"));
  }

  OsResult<void> shell_execute_impl(const ShellExecuteRequest& request) override { return win32::shell_execute(request); }
  OsResult<void> open_url_with_default_handler_impl(std::string_view url) override {
    return win32::open_url_with_default_handler(url);
  }

  // ---- network ----

  OsResult<std::vector<SocketAddress>> resolve_host_port_impl(std::string_view host, std::uint16_t port) override {
    return win32::resolve_host_port(host, port);
  }
  ConnectResult connect_with_time_limit_impl(const SocketAddress& address, Duration time_limit) override {
    return win32::connect_with_time_limit(address, time_limit);
  }

  // ---- folders and process ----

  OsResult<std::filesystem::path> known_folder_impl(KnownFolder folder) override { return win32::known_folder(folder); }
  OsResult<std::filesystem::path> temp_folder_impl() override { return win32::temp_folder(); }
  OsResult<std::filesystem::path> current_executable_path_impl() override { return win32::current_executable_path(); }
  std::vector<CommandLineArgument> command_line_impl() override { return arguments_; }
  OsResult<std::string> current_directory_impl() override { return win32::current_directory(); }
  OsVersion os_version_impl() override { return win32::os_version(); }
  std::optional<std::string> user_default_ui_language_impl() override { return win32::user_default_ui_language(); }

 private:
  // ---- EventLoopCore::NativeLoop: the thread's message loop ----

  EventLoopCore::EarlierWakeUps start_on_this_thread_locked() override {
    // On the constructing thread, wake-ups already posted to the loop window sit in this thread's
    // queue and still arrive.
    if (GetCurrentThreadId() == loop_thread_) return EventLoopCore::EarlierWakeUps::arrive;
    // The loop runs on another thread than the one that made the Platform:
    // the jobs' window has to belong to this thread. The old one can only be
    // destroyed by its own thread; it is left alone.
    if (loop_window_ != nullptr) SetWindowLongPtrW(loop_window_, GWLP_USERDATA, 0);
    loop_window_ = create_loop_window();
    loop_thread_ = GetCurrentThreadId();
    // Wake-ups posted to the old window stay in the other thread's queue, so they are reported
    // lost.
    return EventLoopCore::EarlierWakeUps::lost;
  }
  bool post_drain_locked() override {
    // With no loop window the loop cannot be woken; false tells the core so.
    if (loop_window_ == nullptr) return false;
    PostMessageW(loop_window_, RUN_JOBS_MESSAGE, 0, 0);
    return true;
  }
  void post_exit_locked() override {
    if (loop_window_ != nullptr) PostMessageW(loop_window_, QUIT_MESSAGE, 0, 0);
  }
  void run_until_exit() override {
    for (;;) {
      // Checked before each wait, so an exit requested by a job just dispatched ends the loop
      // without waiting for another message.
      if (loop_.exit_requested()) break;
      MSG message{};
      BOOL got = GetMessageW(&message, nullptr, 0, 0);
      // GetMessageW returns -1 when it fails, for example on an invalid window handle; the loop
      // ends rather than spin.
      if (got == 0 || got == -1) break;  // WM_QUIT, or the loop cannot go on
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  HWND create_loop_window() {
    // HWND_MESSAGE makes it a message-only window: never shown, not found by enumeration, and it
    // receives posted messages.
    HWND window = CreateWindowExW(0, LOOP_WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module_handle(),
                                  nullptr);
    // The Platform pointer lets loop_window_proc route messages; if creation fails, loop_window_
    // stays null and posting reports false.
    if (window != nullptr) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return window;
  }

  std::vector<CommandLineArgument> arguments_;
  std::filesystem::path web_view_loader_;
  SteadyClock clock_;
  // Written on the loop thread and read from any thread by is_event_loop_thread_impl.
  std::atomic<DWORD> loop_thread_;
  // Read and replaced under the event-loop core's lock.
  HWND loop_window_ = nullptr;
  // Declared last, so it is constructed after the fields it reaches through NativeLoop, and as a
  // member it is destroyed before them.
  EventLoopCore loop_{*this};
};

LRESULT CALLBACK loop_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Only the two loop messages go to the Platform; every other message takes the default handling.
  if (message == RUN_JOBS_MESSAGE || message == QUIT_MESSAGE) {
    // The pointer is null after the destructor or after a move to another loop thread, and the
    // message is then dropped.
    auto* platform = reinterpret_cast<Win32Platform*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (platform != nullptr) platform->on_loop_message(message);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

std::unique_ptr<Platform> create_win32_platform(Win32PlatformSettings settings) {
  return std::make_unique<Win32Platform>(std::move(settings));
}

}  // namespace corvelle::platform::win32

namespace corvelle::platform {

// The command line comes from the system as UTF-16 and is turned into text
// here: main's narrow argv is in the ANSI code page and would lose characters.
std::unique_ptr<Platform> create_native_platform(int, char**, std::string_view) {
  // Default settings: the command line comes from GetCommandLineW and the loader is found by its
  // file name alone.
  return win32::create_win32_platform(win32::Win32PlatformSettings{});
}

}  // namespace corvelle::platform
