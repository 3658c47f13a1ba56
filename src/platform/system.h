// Operating-system services below the shell, in the shapes the shell's code
// uses them: the per-user registry with typed values, the single-instance
// primitives (named mutex, message window, copy-data send), task dialogs,
// toast notifications, the open-verb launch, sockets with a time limit, known
// folders.
//
// Each layer maps these onto its system; the values (registry types and
// access rights, task-dialog flags and icons, button ids, show commands) are
// the Windows ones, so that a win32 layer is a straight mapping and the other
// layers behave as it does.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/types.h"

namespace corvelle::platform {

// ---------------------------------------------------------------------------
// Per-user registry (HKEY_CURRENT_USER). Key paths use "\" as separator and
// compare case-insensitively (ASCII), as value names do.

// Access rights for opening a key.
enum class RegistryAccess : std::uint32_t {
  read = 0x20019,      // KEY_READ
  set_value = 0x0002,  // KEY_SET_VALUE
};

// Value types; other numbers can occur in a registry and are carried as they
// are (static_cast from the number).
enum class RegistryValueType : std::uint32_t {
  none = 0,
  sz = 1,         // REG_SZ: UTF-16LE text with its terminating NUL
  expand_sz = 2,  // REG_EXPAND_SZ
  binary = 3,     // REG_BINARY
  dword = 4,      // REG_DWORD: 4 bytes, little-endian
  multi_sz = 7,   // REG_MULTI_SZ: NUL-terminated texts, then one more NUL
};

struct RegistryValue {
  RegistryValueType type = RegistryValueType::none;
  std::vector<std::uint8_t> data;  // exactly the stored bytes, its size the stored size
  friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

// REG_SZ data of a UTF-8 text: UTF-16LE with the terminating NUL (2 bytes),
// which the stored size counts. Invalid UTF-8 becomes U+FFFD.
std::vector<std::uint8_t> reg_sz_data(std::string_view utf8);
// The text of REG_SZ / REG_EXPAND_SZ data: UTF-16LE up to the first NUL (or
// the end), as UTF-8; invalid UTF-16 becomes U+FFFD.
std::string text_from_reg_sz_data(std::span<const std::uint8_t> data);
// REG_DWORD data of a number.
std::vector<std::uint8_t> reg_dword_data(std::uint32_t value);

// An open registry key (RAII: closed on destruction). Any thread.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;

  // The value's type and data; a missing value fails with OS_ERROR_FILE_NOT_FOUND.
  OsResult<RegistryValue> query_value(std::string_view name) const {
    return query_value_impl(name);
  }
  // Creates or replaces the value. Needs RegistryAccess::set_value.
  OsResult<void> set_value(std::string_view name, const RegistryValue& value) {
    return set_value_impl(name, value);
  }
  // A missing value fails with OS_ERROR_FILE_NOT_FOUND. Needs set_value access.
  OsResult<void> delete_value(std::string_view name) { return delete_value_impl(name); }

 protected:
  virtual OsResult<RegistryValue> query_value_impl(std::string_view name) const = 0;
  virtual OsResult<void> set_value_impl(std::string_view name, const RegistryValue& value) = 0;
  virtual OsResult<void> delete_value_impl(std::string_view name) = 0;
};

// ---------------------------------------------------------------------------
// Single-instance primitives

// A named mutex held by this process; destroying it releases and closes it
// (ReleaseMutex, CloseHandle).
class NamedMutex {
 public:
  virtual ~NamedMutex() = default;
};

enum class MutexCreation { created, already_existed };

struct NamedMutexResult {
  std::unique_ptr<NamedMutex> mutex;  // the handle, also when it already existed
  MutexCreation creation = MutexCreation::created;
};

// The handler of the copy-data message (WM_COPYDATA) of a message window: the
// dwData number and the lpData bytes (cbData of them). Its result is the
// message's answer. Runs on the event-loop thread.
using CopyDataHandler =
    std::function<std::intptr_t(std::uint64_t data_id, std::span<const std::uint8_t> bytes)>;

// A zero-size, invisible message window of this process; destroyed with the
// object (DestroyWindow), which also drops its handler.
class MessageWindow {
 public:
  virtual ~MessageWindow() = default;
};

// A message window of any process, found by class name and title.
struct MessageWindowAddress {
  std::uint64_t native = 0;  // the layer's handle (HWND on Windows)
  friend bool operator==(const MessageWindowAddress&, const MessageWindowAddress&) = default;
};

// ---------------------------------------------------------------------------
// Task dialogs (TaskDialogIndirect)

inline constexpr std::uint32_t TDF_ENABLE_HYPERLINKS = 0x0001;
inline constexpr std::uint32_t TDF_ALLOW_DIALOG_CANCELLATION = 0x0008;
inline constexpr std::uint32_t TDF_SIZE_TO_CONTENT = 0x01000000;

inline constexpr std::uint32_t TDCBF_OK_BUTTON = 0x0001;
inline constexpr std::uint32_t TDCBF_YES_BUTTON = 0x0002;
inline constexpr std::uint32_t TDCBF_NO_BUTTON = 0x0004;
inline constexpr std::uint32_t TDCBF_CANCEL_BUTTON = 0x0008;
inline constexpr std::uint32_t TDCBF_RETRY_BUTTON = 0x0010;
inline constexpr std::uint32_t TDCBF_CLOSE_BUTTON = 0x0020;

// Standard button ids that the dialog answers with.
inline constexpr int DIALOG_ID_OK = 1;
inline constexpr int DIALOG_ID_CANCEL = 2;
inline constexpr int DIALOG_ID_YES = 6;
inline constexpr int DIALOG_ID_NO = 7;

// The main icon (a resource number).
enum class TaskDialogIcon : std::uint16_t {
  none = 0,
  warning = 65535,      // TD_WARNING_ICON
  error = 65534,        // TD_ERROR_ICON
  information = 65533,  // TD_INFORMATION_ICON
};

struct TaskDialogButton {
  int id = 0;
  std::string text;
  friend bool operator==(const TaskDialogButton&, const TaskDialogButton&) = default;
};

// A TASKDIALOGCONFIG, with texts in UTF-8.
struct TaskDialogConfig {
  // The owner window (a layer's native handle); none: no owner.
  std::optional<std::uint64_t> parent;
  std::uint32_t flags = 0;
  std::string window_title;
  TaskDialogIcon main_icon = TaskDialogIcon::none;
  std::optional<std::string> main_instruction;
  std::string content;  // with TDF_ENABLE_HYPERLINKS it may hold <a href="...">text</a>
  std::uint32_t common_buttons = 0;
  std::vector<TaskDialogButton> buttons;  // custom push buttons, in order
  int default_button = 0;                 // 0: the first button
  // With TDF_ENABLE_HYPERLINKS: called with the href of a chosen link.
  std::function<void(const std::string& href)> on_hyperlink;
  std::uint32_t width = 0;  // cxWidth; 0: by content

  // Everything but on_hyperlink.
  bool same_configuration(const TaskDialogConfig& other) const;
};

// ---------------------------------------------------------------------------
// Launching

// ShellExecuteW show commands.
inline constexpr int SW_HIDE_COMMAND = 0;
inline constexpr int SW_SHOWNORMAL_COMMAND = 1;
inline constexpr int SW_SHOW_COMMAND = 5;

// An open-verb (or other verb) launch through the system shell.
struct ShellExecuteRequest {
  std::string verb = "open";
  std::string file;
  std::string parameters;
  std::optional<std::string> directory;
  int show_command = SW_SHOW_COMMAND;
  friend bool operator==(const ShellExecuteRequest&, const ShellExecuteRequest&) = default;
};

// ---------------------------------------------------------------------------
// Network

enum class AddressFamily { ipv4, ipv6 };

// A resolved socket address.
struct SocketAddress {
  AddressFamily family = AddressFamily::ipv4;
  std::array<std::uint8_t, 16> address{};  // 4 bytes used for ipv4
  std::uint16_t port = 0;
  std::uint32_t ipv6_scope_id = 0;

  // "192.0.2.1:443" or "[2001:db8::1]:443".
  std::string text() const;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

enum class ConnectOutcome { connected, failed, timed_out };

struct ConnectResult {
  ConnectOutcome outcome = ConnectOutcome::failed;
  std::optional<OsError> error;  // for failed
};

// ---------------------------------------------------------------------------
// Folders

enum class KnownFolder {
  roaming_app_data,  // FOLDERID_RoamingAppData (%APPDATA%)
  local_app_data,    // FOLDERID_LocalAppData (%LOCALAPPDATA%)
};

// ---------------------------------------------------------------------------
// Process

// How a command-line argument became text.
enum class ArgumentConversion {
  exact,  // the system's form of it was valid Unicode text
  // It was not (bytes that are not UTF-8, UTF-16 with an unpaired
  // surrogate): U+FFFD stands for each part that could not be converted.
  lossy,
};

// One command-line argument: its text (valid UTF-8) and how it was made.
struct CommandLineArgument {
  std::string text;
  ArgumentConversion conversion = ArgumentConversion::exact;
  friend bool operator==(const CommandLineArgument&, const CommandLineArgument&) = default;
};

struct OsVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
};

}  // namespace corvelle::platform
