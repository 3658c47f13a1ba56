// Task dialogs through TaskDialogIndirect: the native configuration of the
// message dialogs (no callback) and of a dialog with links (one), custom and
// common buttons with their ids and the default button, the answer for a
// chosen button and for Esc, and links that reach the hyperlink handler. The dialog thread runs
// with the common controls 6 manifest activated (the program embeds it).
#include <windows.h>
// After windows.h:
#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "platform/fake/fake_platform.h"
#include "platform/win32/win32_platform.h"
#include "services/message_dialog.h"
#include "win32_test_support.h"

namespace corvelle::platform::win32 {
namespace {

using testing::unique_name;

// The manifest's path as Windows sees the source folder.
std::wstring manifest_path() {
  // The source folder comes from the CORVELLE_SOURCE_DIR macro, joined to the manifest's relative
  // path as one string literal at compile time, and a "Z:" drive letter is put in front of it, so
  // the file is found only where that folder is reachable under Z:.
  std::wstring path = L"Z:" + wide(CORVELLE_SOURCE_DIR "/src/platform/win32/corvelle.manifest");
  // ACTCTXW's lpSource is given as a Windows path, so every forward slash becomes a backslash; for
  // example "/src/platform" turns into "\src\platform".
  for (auto& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

// Shows the dialog on a thread of its own inside the manifest's activation
// context; the answer arrives in the future.
std::future<OsResult<int>> show_on_thread(Platform& platform, TaskDialogConfig config) {
  // The promise is held by a shared_ptr so that the detached thread owns a reference and can still
  // set the value after this function has returned.
  auto promise = std::make_shared<std::promise<OsResult<int>>>();
  auto future = promise->get_future();
  // The platform is captured by reference, so it must outlive the dialog. The config is moved into
  // the thread. Because the thread is detached, its result reaches the caller only through the
  // future.
  std::thread([&platform, config = std::move(config), promise] {
    std::wstring manifest = manifest_path();
    ACTCTXW context{};
    context.cbSize = sizeof context;
    context.lpSource = manifest.c_str();
    // When CreateActCtxW fails it returns INVALID_HANDLE_VALUE, and the dialog is then shown
    // without any activation context rather than the test failing here.
    HANDLE handle = CreateActCtxW(&context);
    ULONG_PTR cookie = 0;
    // Activation is tried only with a valid handle. The cookie it fills in is the one
    // DeactivateActCtx needs later.
    bool active = handle != INVALID_HANDLE_VALUE && ActivateActCtx(handle, &cookie);
    // show_task_dialog blocks until the dialog closes, so the future becomes ready only then,
    // while the context is still active. Deactivation and release come after that.
    promise->set_value(platform.show_task_dialog(config));
    if (active) DeactivateActCtx(0, cookie);
    if (handle != INVALID_HANDLE_VALUE) ReleaseActCtx(handle);
  }).detach();
  return future;
}

// The dialog once it is shown (its controls are made before that).
HWND wait_for_dialog(const std::string& title) {
  // Polls 1500 times at 20 ms each, about 30 seconds, for a window of the standard dialog class
  // with this title, and returns nullptr if none becomes visible.
  for (int i = 0; i < 1500; ++i) {
    HWND dialog = FindWindowW(L"#32770", wide(title).c_str());
    if (dialog != nullptr && IsWindowVisible(dialog)) return dialog;
    Sleep(20);
  }
  return nullptr;
}

// A snapshot of one child window: its handle, class name, text and style, read once during
// enumeration.
struct Child {
  HWND window;
  std::string class_name;
  std::string text;
  LONG style;
};

// EnumChildWindows visits every descendant of the dialog, not only its direct children. The
// capture-free lambda converts to the callback type, and the output vector travels through LPARAM.
std::vector<Child> children_of(HWND dialog) {
  std::vector<Child> out;
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM data) -> BOOL {
        // The fixed buffers cut class names longer than 63 characters and texts longer than 511
        // characters.
        wchar_t class_name[64];
        wchar_t text[512];
        GetClassNameW(child, class_name, 64);
        GetWindowTextW(child, text, 512);
        reinterpret_cast<std::vector<Child>*>(data)->push_back(
            Child{child, narrow(class_name), narrow(text), static_cast<LONG>(GetWindowLongW(child, GWL_STYLE))});
        // Returning TRUE keeps the enumeration going, so all children are collected.
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

// Only children of the "Button" class that are visible are kept, so hidden buttons are left out of
// the checks.
std::vector<Child> buttons_of(HWND dialog) {
  std::vector<Child> out;
  for (auto& child : children_of(dialog)) {
    if (child.class_name == "Button" && IsWindowVisible(child.window)) out.push_back(child);
  }
  return out;
}

// The fake platform exists only to build an app whose context the dialog request needs. Each case
// is checked through the NativeTaskDialog structure, and no dialog is ever shown.
TEST(Win32TaskDialog, MessageDialogsHaveNoCallbackAndADialogWithLinksHasOne) {
  auto fake = std::make_shared<fake::FakePlatform>();
  auto app = framework::build_app_with_settings(framework::AppBuilder::with_defaults(), {}, nullptr, fake);
  ASSERT_TRUE(app.ok());
  const services::DialogState state{"Corvelle"};
  struct Case {
    const char* name;
    services::DialogKind kind;
    services::DialogButtons buttons;
    LPCWSTR icon;
    std::vector<std::pair<int, std::wstring>> custom_buttons;
    DWORD common_buttons;
  };
  // Each row pairs a dialog kind and button set with the icon, custom buttons and common-button
  // mask expected in the native config. The custom case has a common-button mask of 0, so its
  // labels come only from pButtons.
  const std::vector<Case> cases = {
      {"latest version", services::DialogKind::info, services::DialogButtons::ok(), TD_INFORMATION_ICON, {}, 1},
      {"failure report", services::DialogKind::error, services::DialogButtons::ok(), TD_ERROR_ICON, {}, 1},
      {"update available", services::DialogKind::info,
       services::DialogButtons::ok_cancel_custom("Update now", "Later"), TD_INFORMATION_ICON,
       {{1000, L"Update now"}, {1001, L"Later"}}, 0},
      {"yes, no and cancel", services::DialogKind::warning, services::DialogButtons::yes_no_cancel(),
       TD_WARNING_ICON, {}, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh request is made for each case. The state's "Corvelle" becomes the window title and
    // "A message" becomes pszContent, while the main instruction stays null.
    auto request = services::new_message_dialog(app.value().context(), state, "A message");
    services::set_dialog_kind(request, c.kind);
    services::set_dialog_buttons(request, c.buttons);
    const TaskDialogConfig config = services::task_dialog_config(request);
    // n is a reference to the structure held by native, so its string and button pointers stay
    // valid only while native lives.
    const NativeTaskDialog native(config);
    const TASKDIALOGCONFIG& n = native.config();
    EXPECT_EQ(n.cbSize, 160u);
    EXPECT_EQ(n.hwndParent, nullptr);
    EXPECT_EQ(n.hInstance, nullptr);
    EXPECT_EQ(n.dwFlags, 16777224u);
    EXPECT_EQ(std::wstring(n.pszWindowTitle), L"Corvelle");
    EXPECT_EQ(n.pszMainIcon, c.icon);
    EXPECT_EQ(n.pszMainInstruction, nullptr);
    EXPECT_EQ(std::wstring(n.pszContent), L"A message");
    EXPECT_EQ(n.dwCommonButtons, c.common_buttons);
    // This is an ASSERT rather than an EXPECT so that the loop below never reads pButtons past
    // cButtons.
    ASSERT_EQ(n.cButtons, c.custom_buttons.size());
    for (std::size_t i = 0; i < c.custom_buttons.size(); ++i) {
      EXPECT_EQ(n.pButtons[i].nButtonID, c.custom_buttons[i].first);
      EXPECT_EQ(std::wstring(n.pButtons[i].pszButtonText), c.custom_buttons[i].second);
    }
    EXPECT_EQ(n.nDefaultButton, 0);
    EXPECT_EQ(n.cRadioButtons, 0u);
    EXPECT_EQ(n.pszVerificationText, nullptr);
    EXPECT_EQ(n.pszExpandedInformation, nullptr);
    EXPECT_EQ(n.pszFooter, nullptr);
    // None of these requests sets a hyperlink handler, so each native config comes without a
    // callback or callback data.
    EXPECT_EQ(n.pfCallback, nullptr);
    EXPECT_EQ(n.lpCallbackData, 0);
    EXPECT_EQ(n.cxWidth, 0u);
  }

  // The missing runtime's dialog hands its link to a handler: it has the
  // callback, and the callback reaches that handler.
  TaskDialogConfig with_link;
  with_link.flags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_ENABLE_HYPERLINKS;
  with_link.content = "<a href=\"https://example.test/\">download</a>";
  std::string clicked;
  // The handler writes into clicked by reference; clicked is read after the call below.
  with_link.on_hyperlink = [&](const std::string& href) { clicked = href; };
  const NativeTaskDialog native(with_link);
  ASSERT_NE(native.config().pfCallback, nullptr);
  const std::wstring href = L"https://example.test/";
  // The callback is called directly, as the dialog would call it: a null window, the hyperlink
  // notification, the wide href in lParam and the config's own callback data. It must answer S_OK
  // and hand the handler the href converted back to narrow text.
  EXPECT_EQ(native.config().pfCallback(nullptr, TDN_HYPERLINK_CLICKED, 0, reinterpret_cast<LPARAM>(href.c_str()),
                                       native.config().lpCallbackData),
            S_OK);
  EXPECT_EQ(clicked, "https://example.test/");
}

TEST(Win32TaskDialog, CustomAndCommonButtonsCarryTheirIdsAndTheDefaultIsTheAskedOne) {
  auto platform = create_win32_platform(Win32PlatformSettings{});
  TaskDialogConfig config;
  config.window_title = unique_name("Update");
  config.main_icon = TaskDialogIcon::information;
  config.main_instruction = "A new version is available";
  config.content = "Version 0.2.0 can be installed now.";
  // Custom ids 100 and 101 are shown next to the common Cancel button, so both kinds end up in the
  // same button list.
  config.buttons = {{100, "Install"}, {101, "Later"}};
  config.common_buttons = TDCBF_CANCEL_BUTTON;
  // Asking for 101 means the button that shows "Later" should carry the default push-button style.
  config.default_button = 101;
  auto answer = show_on_thread(*platform, config);
  HWND dialog = wait_for_dialog(config.window_title);
  ASSERT_NE(dialog, nullptr);
  std::vector<std::string> texts;
  std::string default_text;
  for (const auto& button : buttons_of(dialog)) {
    texts.push_back(button.text);
    // The low four bits of a button's style hold its type, and only the default button's type
    // equals BS_DEFPUSHBUTTON.
    if ((button.style & 0x0F) == BS_DEFPUSHBUTTON) default_text = button.text;
  }
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Install"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Later"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Cancel"), texts.end());
  EXPECT_EQ(default_text, "Later");
  // Choosing a custom button answers its id.
  SendMessageW(dialog, TDM_CLICK_BUTTON, 100, 0);
  // If the click does not close the dialog within 30 seconds, the future is not ready and the test
  // stops here instead of blocking on get().
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto result = answer.get();
  ASSERT_FALSE(result.has_error()) << result.error().text();
  EXPECT_EQ(result.value(), 100);
}

TEST(Win32TaskDialog, TheMissingRuntimeDialogHasItsLinkAndAnswersCancelWhenClosed) {
  auto platform = create_win32_platform(Win32PlatformSettings{});
  const std::string url = "https://developer.microsoft.com/en-us/microsoft-edge/webview2/";
  TaskDialogConfig config;
  config.flags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_ENABLE_HYPERLINKS;
  config.window_title = unique_name("Error");
  config.main_icon = TaskDialogIcon::error;
  config.common_buttons = TDCBF_OK_BUTTON;
  config.content = "Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it from <a href=\"" +
                   url + "\">" + url +
                   "</a>\n\nYou may have it installed on another user account, but it is not available for this one.\n";
  std::promise<std::string> link;
  std::atomic<int> links{0};
  // The handler runs on the dialog thread. The atomic counter makes sure set_value is called only
  // once, because a second set_value on a std::promise throws.
  config.on_hyperlink = [&](const std::string& href) {
    if (links++ == 0) link.set_value(href);
  };
  auto answer = show_on_thread(*platform, config);
  HWND dialog = wait_for_dialog(config.window_title);
  ASSERT_NE(dialog, nullptr);
  // The content is a link control, since links are on; its text has the
  // link's markup.
  HWND link_control = nullptr;
  // The content becomes a SysLink control only because TDF_ENABLE_HYPERLINKS is set. Its text
  // keeps the anchor markup, so the test searches for a substring rather than comparing equality.
  for (const auto& child : children_of(dialog)) {
    if (child.class_name == "SysLink") {
      link_control = child.window;
      EXPECT_NE(child.text.find("Could not find the WebView2 Runtime."), std::string::npos) << child.text;
    }
  }
  ASSERT_NE(link_control, nullptr);
  // A click on the link, as the link control reports it to the dialog.
  NMLINK click{};
  click.hdr.hwndFrom = link_control;
  click.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(link_control));
  click.hdr.code = NM_CLICK;
  std::wstring wide_url = wide(url);
  std::copy(wide_url.begin(), wide_url.end(), click.item.szUrl);
  // SendMessageW to a window owned by the dialog thread blocks until that thread has handled the
  // notification.
  SendMessageW(dialog, WM_NOTIFY, click.hdr.idFrom, reinterpret_cast<LPARAM>(&click));
  // The future can be taken after the click, because a promise that already holds its value hands
  // it over when get_future is called.
  auto href = link.get_future();
  ASSERT_EQ(href.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(href.get(), url);

  // The close box (and Alt+F4) closes a cancellable dialog with the cancel
  // id, though it has no Cancel button.
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto result = answer.get();
  ASSERT_FALSE(result.has_error()) << result.error().text();
  EXPECT_EQ(result.value(), DIALOG_ID_CANCEL);
}

// This config leaves out TDF_ALLOW_DIALOG_CANCELLATION, so WM_CLOSE must be ignored.
TEST(Win32TaskDialog, ADialogThatCannotBeCancelledStaysOpenWhenClosedAndAnswersItsButton) {
  auto platform = create_win32_platform(Win32PlatformSettings{});
  TaskDialogConfig config;
  config.window_title = unique_name("Question");
  config.main_icon = TaskDialogIcon::warning;
  config.content = "Install the update now?";
  config.common_buttons = TDCBF_YES_BUTTON | TDCBF_NO_BUTTON;
  auto answer = show_on_thread(*platform, config);
  HWND dialog = wait_for_dialog(config.window_title);
  ASSERT_NE(dialog, nullptr);
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  // A timeout after 1.5 seconds, together with a window that still exists, shows that the close
  // request did not end the dialog.
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout);
  EXPECT_TRUE(IsWindow(dialog));
  // Clicking the common No button then closes the dialog, and IDNO is reported as DIALOG_ID_NO.
  SendMessageW(dialog, TDM_CLICK_BUTTON, IDNO, 0);
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto result = answer.get();
  ASSERT_FALSE(result.has_error()) << result.error().text();
  EXPECT_EQ(result.value(), DIALOG_ID_NO);
}

// The update dialog with release notes of the manifest's bound: the task
// dialog is shown with the same text as its content, whole, and its buttons
// answer as always.
TEST(Win32TaskDialog, TheUpdateDialogWithNotesOfTheManifestsBoundShowsTheWholeText) {
  auto platform = create_win32_platform(Win32PlatformSettings{});
  // The notes are grown one line at a time until they reach at least 1000 × 1024 characters. Each
  // line carries the current length, which keeps every line different.
  std::string notes;
  while (notes.size() < 1000 * 1024) notes += "- Faster start and fewer redraws, item " + std::to_string(notes.size()) + "\n";
  TaskDialogConfig config;
  config.flags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_SIZE_TO_CONTENT;
  config.window_title = unique_name("Update available");
  config.main_icon = TaskDialogIcon::information;
  config.content = "Corvelle 0.2.0 is available (you have 0.1.3).\n\n" + notes +
                   "\n\nThe app will restart after installing.";
  config.buttons = {{1000, "Update now"}, {1001, "Later"}};
  // The content is widened before the dialog is shown, so that it can be compared with the window
  // text, which is read as wide characters.
  const std::wstring content = wide(config.content);
  const auto asked = std::chrono::steady_clock::now();
  auto answer = show_on_thread(*platform, config);
  HWND dialog = wait_for_dialog(config.window_title);
  ASSERT_NE(dialog, nullptr);
  // The time from asking to the dialog becoming visible is only recorded as the "shown_after_ms"
  // test property; it is never asserted.
  const auto shown_after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  RecordProperty("shown_after_ms", std::to_string(shown_after.count()));
  // The control that holds the content.
  std::wstring shown;
  // The lambda keeps a child's text only if it is longer than the one kept so far, so shown ends
  // up as the longest text, which is taken to be the content control.
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM data) -> BOOL {
        auto* out = reinterpret_cast<std::wstring*>(data);
        const int length = GetWindowTextLengthW(child);
        if (length <= static_cast<int>(out->size())) return TRUE;
        // The buffer has one extra place for the terminator, and it is then cut to the count
        // GetWindowTextW returns.
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        text.resize(static_cast<std::size_t>(GetWindowTextW(child, text.data(), length + 1)));
        *out = std::move(text);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&shown));
  // Comparing the sizes first makes a mismatch report two numbers. The full comparison goes
  // through a bool so that gtest does not print two megabyte-sized texts on failure.
  EXPECT_EQ(shown.size(), content.size());
  EXPECT_TRUE(shown == content) << "the content differs from the text";
  SendMessageW(dialog, TDM_CLICK_BUTTON, 1001, 0);
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto result = answer.get();
  ASSERT_FALSE(result.has_error()) << result.error().text();
  EXPECT_EQ(result.value(), 1001);
}

}  // namespace
}  // namespace corvelle::platform::win32
