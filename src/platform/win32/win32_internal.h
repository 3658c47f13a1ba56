// Shared pieces of the win32 layer's .cpp files: text conversion between
// UTF-8 and UTF-16, error records from Windows error codes, and the entry
// points of each part of the layer. Included only by this folder's .cpp files,
// after <windows.h>.
#pragma once

#include <windows.h>
// After windows.h:
#include <commctrl.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace corvelle::platform::win32 {

// UTF-8 to UTF-16; invalid UTF-8 becomes U+FFFD.
std::wstring wide(std::string_view utf8);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);
// Whether `utf16` is text: no unpaired surrogate.
bool is_valid_utf16(std::wstring_view utf16);

// The error record of a Windows error code: the same message as every other
// layer gives for the codes they share, else the system's own message.
OsError win32_error(DWORD code);
// win32_error(GetLastError()).
OsError last_error();
// An error that has no system code, with its text.
OsError layer_error(std::string text);

// ---- parts of the layer ----

OsResult<std::unique_ptr<RegistryKey>> open_registry_key(std::string_view path, RegistryAccess access);

OsResult<NamedMutexResult> create_named_mutex(std::string_view name);
OsResult<std::unique_ptr<MessageWindow>> create_message_window(std::string_view class_name, std::string_view title,
                                                               CopyDataHandler on_copy_data);
std::optional<MessageWindowAddress> find_message_window(std::string_view class_name, std::string_view title);
OsResult<std::intptr_t> send_copy_data(const MessageWindowAddress& to, std::uint64_t data_id,
                                       std::span<const std::uint8_t> bytes);

// The TASKDIALOGCONFIG of a task dialog, with the UTF-16 texts it points to.
// It also points to `config` (the hyperlink handler), which must outlive it.
class NativeTaskDialog {
 public:
  explicit NativeTaskDialog(const TaskDialogConfig& config);
  NativeTaskDialog(const NativeTaskDialog&) = delete;
  NativeTaskDialog& operator=(const NativeTaskDialog&) = delete;
  const TASKDIALOGCONFIG& config() const { return native_; }

 private:
  std::wstring title_;
  std::wstring instruction_;
  std::wstring content_;
  std::vector<std::wstring> button_texts_;
  std::vector<TASKDIALOG_BUTTON> buttons_;
  TASKDIALOGCONFIG native_{};
};

OsResult<int> show_task_dialog(const TaskDialogConfig& config);

OsResult<void> shell_execute(const ShellExecuteRequest& request);
OsResult<void> open_url_with_default_handler(std::string_view url);

OsResult<std::vector<SocketAddress>> resolve_host_port(std::string_view host, std::uint16_t port);
ConnectResult connect_with_time_limit(const SocketAddress& address, Duration time_limit);

OsResult<std::filesystem::path> known_folder(KnownFolder folder);
OsResult<std::filesystem::path> temp_folder();
OsResult<std::filesystem::path> current_executable_path();
OsResult<std::string> current_directory();
OsVersion os_version();
std::optional<std::string> user_default_ui_language();
std::vector<CommandLineArgument> command_line_arguments_from_system();

OsResult<std::unique_ptr<NativeWindow>> create_window(const WindowOptions& options, WindowEventHandler on_event);
OsResult<std::vector<Monitor>> available_monitors();
// The window handle of a window of this layer; null for another layer's.
HWND native_window_handle(NativeWindow& window);
// Makes `child` follow the window's client area from now on (null: none).
void set_window_content(NativeWindow& window, HWND child);

// The loader's file name as the system searches for it.
inline constexpr wchar_t WEB_VIEW_LOADER_FILE[] = L"WebView2Loader.dll";
// The installed runtime's version, asked of the loader `loader_file`.
std::optional<std::string> web_view_runtime_version(const std::filesystem::path& loader_file);
// The web view in `window`'s client area, through the loader `loader_file`
// (web_view.cpp). Event-loop thread; waits for the engine in a nested loop.
// The web view is to be destroyed before its window.
OsResult<std::unique_ptr<NativeWebView>> create_web_view(Platform& platform, NativeWindow& window,
                                                         const WebViewOptions& options, WebViewHandlers handlers,
                                                         const std::filesystem::path& loader_file);

OsResult<std::shared_ptr<NativeMenuItem>> create_menu_item(const MenuItemOptions& options);
OsResult<std::shared_ptr<NativeMenu>> create_menu(const std::vector<std::shared_ptr<NativeMenuItem>>& items,
                                                  MenuActivationHandler on_activate);
OsResult<std::unique_ptr<NativeTrayIcon>> create_tray_icon(const TrayIconOptions& options,
                                                           std::shared_ptr<NativeMenu> menu,
                                                           TrayPointerHandler on_pointer);

// An icon handle made from an RGBA image (32-bit with alpha); null on failure.
HICON icon_from_rgba(const RgbaImage& image);

// The module handle of the program.
HINSTANCE module_handle();

}  // namespace corvelle::platform::win32
