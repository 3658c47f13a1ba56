// Task dialogs through TaskDialogIndirect. The function lives only in common
// controls 6, which the program's manifest selects; it is looked up in the
// loaded comctl32 so that a program without that manifest still starts and
// gets an error here instead of failing to load.
#include "platform/win32/win32_internal.h"
#include "platform/callback_guard.h"

namespace corvelle::platform::win32 {

namespace {

using TaskDialogIndirectFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// Takes comctl32 if it is already loaded, else loads it; the module is never freed, so the
// returned pointer stays usable, and null means the loaded version has no TaskDialogIndirect.
TaskDialogIndirectFunction task_dialog_function() {
  HMODULE comctl = GetModuleHandleW(L"comctl32.dll");
  if (comctl == nullptr) comctl = LoadLibraryW(L"comctl32.dll");
  if (comctl == nullptr) return nullptr;
  return reinterpret_cast<TaskDialogIndirectFunction>(
      reinterpret_cast<void*>(GetProcAddress(comctl, "TaskDialogIndirect")));
}

// The reference data is the TaskDialogConfig address set by NativeTaskDialog; only hyperlink
// clicks are handled, passing the link's href as UTF-8, and every notification answers S_OK.
HRESULT CALLBACK task_dialog_callback(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR reference) {
  const auto* config = reinterpret_cast<const TaskDialogConfig*>(reference);
  if (notification == TDN_HYPERLINK_CLICKED && config != nullptr && config->on_hyperlink) {
    const auto* href = reinterpret_cast<const wchar_t*>(lparam);
    guard_callback("win32 dialog hyperlink",
                   [&] { config->on_hyperlink(href != nullptr ? narrow(href) : std::string()); });
  }
  return S_OK;
}

}  // namespace

// TASKDIALOGCONFIG only points at its texts and buttons, so wide copies are kept in members and
// this object must outlive the TaskDialogIndirect call.
NativeTaskDialog::NativeTaskDialog(const TaskDialogConfig& config)
    : title_(wide(config.window_title)),
      instruction_(config.main_instruction ? wide(*config.main_instruction) : std::wstring()),
      content_(wide(config.content)) {
  button_texts_.reserve(config.buttons.size());
  for (const auto& button : config.buttons) button_texts_.push_back(wide(button.text));
  // Pointers into button_texts_ are taken only after every text is in place, since growing the
  // vector could move short strings' storage.
  for (std::size_t i = 0; i < config.buttons.size(); ++i) {
    buttons_.push_back(TASKDIALOG_BUTTON{config.buttons[i].id, button_texts_[i].c_str()});
  }

  native_.cbSize = sizeof native_;
  // The parent arrives as a number and is turned back into a window handle; without one the dialog
  // has no owner.
  native_.hwndParent = config.parent ? reinterpret_cast<HWND>(static_cast<std::uintptr_t>(*config.parent)) : nullptr;
  native_.hInstance = nullptr;
  native_.dwFlags = static_cast<TASKDIALOG_FLAGS>(config.flags);
  native_.dwCommonButtons = static_cast<TASKDIALOG_COMMON_BUTTON_FLAGS>(config.common_buttons);
  native_.pszWindowTitle = title_.c_str();
  native_.pszMainIcon =
      config.main_icon == TaskDialogIcon::none ? nullptr : MAKEINTRESOURCEW(static_cast<WORD>(config.main_icon));
  native_.pszMainInstruction = config.main_instruction ? instruction_.c_str() : nullptr;
  native_.pszContent = content_.c_str();
  native_.cButtons = static_cast<UINT>(buttons_.size());
  native_.pButtons = buttons_.empty() ? nullptr : buttons_.data();
  native_.nDefaultButton = config.default_button;
  // A callback only for a dialog whose links someone handles (the missing
  // runtime's download link); every other dialog has none.
  if (config.on_hyperlink) {
    native_.pfCallback = task_dialog_callback;
    // The callback data is the caller's config itself, so that config must stay alive while the
    // dialog is shown.
    native_.lpCallbackData = reinterpret_cast<LONG_PTR>(&config);
  }
  native_.cxWidth = config.width;
}

OsResult<int> show_task_dialog(const TaskDialogConfig& config) {
  TaskDialogIndirectFunction task_dialog = task_dialog_function();
  if (task_dialog == nullptr) {
    return make_error(layer_error(
        "dialog error: TaskDialogIndirect is not available (the program needs the common controls 6 manifest)"));
  }
  const NativeTaskDialog native(config);
  int chosen = 0;
  // Blocks until the dialog closes; chosen receives the ID of the button that closed it.
  HRESULT result = task_dialog(&native.config(), &chosen, nullptr, nullptr);
  if (FAILED(result)) {
    // A wrapped Win32 error reports its own code; any other HRESULT keeps its whole value as the
    // code, e.g. E_FAIL stays 0x80004005, and its message gets a "dialog error: " prefix.
    DWORD code = HRESULT_FACILITY(result) == FACILITY_WIN32 ? HRESULT_CODE(result) : static_cast<DWORD>(result);
    OsError error = win32_error(code);
    if (HRESULT_FACILITY(result) != FACILITY_WIN32) error.message = "dialog error: " + error.message;
    return make_error(error);
  }
  return chosen;
}

}  // namespace corvelle::platform::win32
