// Task dialogs through TaskDialogIndirect. The function lives only in common
// controls 6, which the program's manifest selects; it is looked up in the
// loaded comctl32 so that a program without that manifest still starts and
// gets an error here instead of failing to load.
#include "platform/win32/win32_internal.h"

#include <commctrl.h>

namespace corvelle::platform::win32 {

namespace {

using TaskDialogIndirectFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

TaskDialogIndirectFunction task_dialog_function() {
  HMODULE comctl = GetModuleHandleW(L"comctl32.dll");
  if (comctl == nullptr) comctl = LoadLibraryW(L"comctl32.dll");
  if (comctl == nullptr) return nullptr;
  return reinterpret_cast<TaskDialogIndirectFunction>(
      reinterpret_cast<void*>(GetProcAddress(comctl, "TaskDialogIndirect")));
}

struct DialogCallbackData {
  const TaskDialogConfig* config;
};

HRESULT CALLBACK task_dialog_callback(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR reference) {
  const auto* data = reinterpret_cast<const DialogCallbackData*>(reference);
  if (notification == TDN_HYPERLINK_CLICKED && data != nullptr && data->config->on_hyperlink) {
    const auto* href = reinterpret_cast<const wchar_t*>(lparam);
    try {
      data->config->on_hyperlink(href != nullptr ? narrow(href) : std::string());
    } catch (...) {
    }
  }
  return S_OK;
}

}  // namespace

OsResult<int> show_task_dialog(const TaskDialogConfig& config) {
  TaskDialogIndirectFunction task_dialog = task_dialog_function();
  if (task_dialog == nullptr) {
    return make_error(layer_error(
        "dialog error: TaskDialogIndirect is not available (the program needs the common controls 6 manifest)"));
  }
  std::wstring title = wide(config.window_title);
  std::wstring instruction = config.main_instruction ? wide(*config.main_instruction) : std::wstring();
  std::wstring content = wide(config.content);
  std::vector<std::wstring> button_texts;
  button_texts.reserve(config.buttons.size());
  for (const auto& button : config.buttons) button_texts.push_back(wide(button.text));
  std::vector<TASKDIALOG_BUTTON> buttons;
  for (std::size_t i = 0; i < config.buttons.size(); ++i) {
    buttons.push_back(TASKDIALOG_BUTTON{config.buttons[i].id, button_texts[i].c_str()});
  }

  DialogCallbackData callback_data{&config};
  TASKDIALOGCONFIG native{};
  native.cbSize = sizeof native;
  native.hwndParent = config.parent ? reinterpret_cast<HWND>(static_cast<std::uintptr_t>(*config.parent)) : nullptr;
  native.hInstance = nullptr;
  native.dwFlags = static_cast<TASKDIALOG_FLAGS>(config.flags);
  native.dwCommonButtons = static_cast<TASKDIALOG_COMMON_BUTTON_FLAGS>(config.common_buttons);
  native.pszWindowTitle = title.c_str();
  native.pszMainIcon =
      config.main_icon == TaskDialogIcon::none ? nullptr : MAKEINTRESOURCEW(static_cast<WORD>(config.main_icon));
  native.pszMainInstruction = config.main_instruction ? instruction.c_str() : nullptr;
  native.pszContent = content.c_str();
  native.cButtons = static_cast<UINT>(buttons.size());
  native.pButtons = buttons.empty() ? nullptr : buttons.data();
  native.nDefaultButton = config.default_button;
  native.pfCallback = task_dialog_callback;
  native.lpCallbackData = reinterpret_cast<LONG_PTR>(&callback_data);
  native.cxWidth = config.width;

  int chosen = 0;
  HRESULT result = task_dialog(&native, &chosen, nullptr, nullptr);
  if (FAILED(result)) {
    DWORD code = HRESULT_FACILITY(result) == FACILITY_WIN32 ? HRESULT_CODE(result) : static_cast<DWORD>(result);
    OsError error = win32_error(code);
    if (HRESULT_FACILITY(result) != FACILITY_WIN32) error.message = "dialog error: " + error.message;
    return make_error(error);
  }
  return chosen;
}

}  // namespace corvelle::platform::win32
