// The single-instance objects: a named mutex (CreateMutexW with initial
// ownership), the zero-size message window of this process (a registered
// window class, CreateWindowExW, then the popup-and-visible style), FindWindowW
// for another process's window, and WM_COPYDATA through SendMessageW.
#include "platform/win32/win32_internal.h"
#include "platform/callback_guard.h"

namespace corvelle::platform::win32 {

namespace {

class Win32NamedMutex final : public NamedMutex {
 public:
  explicit Win32NamedMutex(HANDLE handle) : handle_(handle) {}
  // Owns the handle from create_named_mutex, so giving up ownership and closing the handle both
  // happen when this object goes.
  ~Win32NamedMutex() override {
    // Fails harmlessly when this thread does not own it (it already existed).
    ReleaseMutex(handle_);
    CloseHandle(handle_);
  }
  Win32NamedMutex(const Win32NamedMutex&) = delete;
  Win32NamedMutex& operator=(const Win32NamedMutex&) = delete;

 private:
  HANDLE handle_;
};

// What a message window carries in its user data.
struct MessageWindowRecord {
  // Called for each WM_COPYDATA; when empty, the message answers 0.
  CopyDataHandler on_copy_data;
};

// The extended styles keep the window from activating, out of the taskbar and out of mouse input.
constexpr DWORD MESSAGE_WINDOW_EX_STYLE = WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT;
// The combined flags must equal this value, or the build fails.
static_assert(MESSAGE_WINDOW_EX_STYLE == 0x080800A0);
// Applied after creation with SetWindowLongPtrW; CreateWindowExW itself gets style 0.
constexpr LONG_PTR MESSAGE_WINDOW_STYLE = static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE);

// The record arrives through CreateWindowExW's last argument and is stored in GWLP_USERDATA at
// WM_CREATE; WM_DESTROY takes it out and deletes it, so the record lives as long as the window.
LRESULT CALLBACK message_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      return 0;
    }
    case WM_COPYDATA: {
      auto* record = reinterpret_cast<MessageWindowRecord*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      if (record == nullptr || copy == nullptr || !record->on_copy_data) return 0;
      std::span<const std::uint8_t> bytes;
      // A null or empty payload reaches the handler as an empty span.
      if (copy->lpData != nullptr && copy->cbData > 0) {
        bytes = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(copy->lpData), copy->cbData);
      }
      // The handler runs through guard_callback_or with 0 as its fallback; its own answer becomes
      // the value SendMessageW returns in the sending process.
      return guard_callback_or<LRESULT>("win32 copy-data handler", 0, [&] {
        return static_cast<LRESULT>(record->on_copy_data(static_cast<std::uint64_t>(copy->dwData), bytes));
      });
    }
    case WM_DESTROY: {
      auto* record = reinterpret_cast<MessageWindowRecord*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      // The user data is cleared before the delete, so any later message finds no record rather
      // than freed memory.
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      delete record;
      return 0;
    }
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

class Win32MessageWindow final : public MessageWindow {
 public:
  explicit Win32MessageWindow(HWND window) : window_(window) {}
  // Destroying the window sends WM_DESTROY, which frees its record.
  ~Win32MessageWindow() override { DestroyWindow(window_); }
  Win32MessageWindow(const Win32MessageWindow&) = delete;
  Win32MessageWindow& operator=(const Win32MessageWindow&) = delete;

 private:
  HWND window_;
};

}  // namespace

OsResult<NamedMutexResult> create_named_mutex(std::string_view name) {
  std::wstring wide_name = wide(name);
  HANDLE handle = CreateMutexW(nullptr, TRUE, wide_name.c_str());
  // Read right away because a successful call on an existing name sets ERROR_ALREADY_EXISTS (183),
  // and then the initial ownership asked for is not granted to this process.
  DWORD error = GetLastError();
  if (handle == nullptr) return make_error(win32_error(error));
  NamedMutexResult result;
  result.mutex = std::make_unique<Win32NamedMutex>(handle);
  result.creation = error == ERROR_ALREADY_EXISTS ? MutexCreation::already_existed : MutexCreation::created;
  return result;
}

OsResult<std::unique_ptr<MessageWindow>> create_message_window(std::string_view class_name, std::string_view title,
                                                               CopyDataHandler on_copy_data) {
  std::wstring wide_class = wide(class_name);
  std::wstring wide_title = wide(title);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  static_assert(sizeof(WNDCLASSEXW) == 80);
  window_class.lpfnWndProc = message_window_proc;
  window_class.hInstance = module_handle();
  window_class.lpszClassName = wide_class.c_str();
  // A class registered before (an earlier window of this process) is reused.
  (void)RegisterClassExW(&window_class);

  // Handed to the window through lpCreateParams; from WM_CREATE on the window owns it.
  auto* record = new MessageWindowRecord{std::move(on_copy_data)};
  HWND window = CreateWindowExW(MESSAGE_WINDOW_EX_STYLE, wide_class.c_str(), wide_title.c_str(), 0, 0, 0, 0, 0,
                                nullptr, nullptr, module_handle(), record);
  if (window == nullptr) {
    OsError error = last_error();
    delete record;  // WM_CREATE never ran, or WM_DESTROY did not find it
    return make_error(error);
  }
  SetWindowLongPtrW(window, GWL_STYLE, MESSAGE_WINDOW_STYLE);
  return std::unique_ptr<MessageWindow>(std::make_unique<Win32MessageWindow>(window));
}

std::optional<MessageWindowAddress> find_message_window(std::string_view class_name, std::string_view title) {
  std::wstring wide_class = wide(class_name);
  std::wstring wide_title = wide(title);
  // Both class and title must match; the handle goes back as a number, so callers need no native
  // type.
  HWND window = FindWindowW(wide_class.c_str(), wide_title.c_str());
  if (window == nullptr) return std::nullopt;
  return MessageWindowAddress{static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window))};
}

OsResult<std::intptr_t> send_copy_data(const MessageWindowAddress& to, std::uint64_t data_id,
                                       std::span<const std::uint8_t> bytes) {
  HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(to.native));
  // The address's number is turned back into a handle and checked with IsWindow; payloads beyond
  // 32 bits are refused because cbData is a DWORD.
  if (window == nullptr || !IsWindow(window)) return make_error(win32_error(ERROR_INVALID_WINDOW_HANDLE));
  if (bytes.size() > 0xFFFFFFFFu) return make_error(win32_error(ERROR_INVALID_PARAMETER));
  COPYDATASTRUCT copy{};
  copy.dwData = static_cast<ULONG_PTR>(data_id);
  copy.cbData = static_cast<DWORD>(bytes.size());
  copy.lpData = bytes.empty() ? nullptr : const_cast<std::uint8_t*>(bytes.data());
  // SendMessageW waits for the receiving window's answer; an answer of 0 is a failure only when
  // the system set an error, since a handler may answer 0 itself.
  SetLastError(ERROR_SUCCESS);
  LRESULT answer = SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
  if (answer == 0) {
    DWORD error = GetLastError();
    if (error != ERROR_SUCCESS) return make_error(win32_error(error));
  }
  return static_cast<std::intptr_t>(answer);
}

}  // namespace corvelle::platform::win32
