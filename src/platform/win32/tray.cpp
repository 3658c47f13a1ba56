// Menus and the notification-area icon. A menu keeps its items' state and is
// built as a popup menu (CreatePopupMenu, AppendMenuW) each time it opens with
// TrackPopupMenu, so later changes to items always show. The tray icon is
// Shell_NotifyIconW (add, modify, delete) on a hidden window of its own that
// receives the icon's callback message; every press, release and double click
// goes to the pointer handler first, then a release of the right (or, when
// asked, the left) button opens the menu at the pointer, as in the other
// layers.
#include "platform/win32/win32_internal.h"
#include "platform/callback_guard.h"

#include <shellapi.h>

namespace corvelle::platform::win32 {

namespace {

// The framework puts "menu error: " or "tray icon error: " in front of the
// texts.
OsError menu_error(const char* what) { return layer_error(what); }

// Holds one item's state in plain fields, with no native handle: Win32Menu reads the fields each
// time it builds its popup. So a setter only stores a value, and it can fail only on the item's
// kind.
class Win32MenuItem final : public NativeMenuItem {
 public:
  // checked_ starts true only for a check item whose options ask for it. Any other kind starts
  // unchecked whatever options.checked says.
  explicit Win32MenuItem(const MenuItemOptions& options)
      : kind_(options.kind), id_(options.id), text_(options.text), enabled_(options.enabled),
        checked_(options.kind == MenuItemKind::check && options.checked) {}

  const std::string& text() const { return text_; }
  bool enabled() const { return enabled_; }
  bool checked() const { return checked_; }
  // Toggles the mark with no kind check; Win32Menu::activate calls it only for check items.
  void flip() { checked_ = !checked_; }

 protected:
  MenuItemKind kind_impl() const override { return kind_; }
  const std::string& id_impl() const override { return id_; }
  // A non-check item reports false, whatever checked_ holds.
  OsResult<bool> is_checked_impl() const override { return kind_ == MenuItemKind::check && checked_; }
  OsResult<void> set_checked_impl(bool checked) override {
    // Only a check item takes a mark; any other kind gets an error and keeps its state.
    if (kind_ != MenuItemKind::check) return make_error(menu_error("not a check item"));
    checked_ = checked;
    return Ok{};
  }
  OsResult<void> set_text_impl(const std::string& text) override {
    // Separators refuse text; every other kind, check items included, accepts it.
    if (kind_ == MenuItemKind::separator) return make_error(menu_error("a separator has no text"));
    text_ = text;
    return Ok{};
  }
  OsResult<void> set_enabled_impl(bool enabled) override {
    // Accepted for every kind, separators included; track never reads it for a separator, because
    // separators are appended before the flags are worked out.
    enabled_ = enabled;
    return Ok{};
  }

 private:
  MenuItemKind kind_;
  std::string id_;
  std::string text_;
  bool enabled_;
  bool checked_;
};

// Command ids of a popup menu: the item's index plus this.
constexpr UINT FIRST_COMMAND = 1;

// Shares its items with whoever made them, so a change made through an item's handle after the
// menu exists shows at the next opening. The native menu exists only while track runs.
class Win32Menu final : public NativeMenu {
 public:
  Win32Menu(std::vector<std::shared_ptr<Win32MenuItem>> items, MenuActivationHandler on_activate)
      : items_(std::move(items)), on_activate_(std::move(on_activate)) {}

  // Opens the menu at `at` for `owner` and handles the chosen item.
  void track(HWND owner, POINT at) {
    // A fresh native menu for each opening. If creation fails, the menu does not open and nothing
    // is activated.
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) return;
    // texts holds each item's wide string until the menu is destroyed. Reserving the full size
    // means the vector never reallocates while it fills, so the pointers already handed to
    // AppendMenuW stay valid.
    std::vector<std::wstring> texts;
    texts.reserve(items_.size());
    for (std::size_t i = 0; i < items_.size(); ++i) {
      const auto& item = *items_[i];
      if (item.kind() == MenuItemKind::separator) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        // An empty entry keeps one string per item, so the vector never grows past what was
        // reserved.
        texts.emplace_back();
        continue;
      }
      UINT flags = MF_STRING;
      if (!item.enabled()) flags |= MF_GRAYED;
      if (item.checked()) flags |= MF_CHECKED;
      texts.push_back(wide(item.text()));
      // The command id is the index plus FIRST_COMMAND, so item 0 gets id 1. TrackPopupMenu with
      // TPM_RETURNCMD returns 0 when nothing is chosen, so no item may use 0.
      AppendMenuW(menu, flags, FIRST_COMMAND + i, texts.back().c_str());
    }
    // The owner must be the foreground window, or the menu does not close
    // when the user clicks elsewhere.
    SetForegroundWindow(owner);
    // TPM_RETURNCMD makes the call return the chosen id instead of posting WM_COMMAND, and
    // TPM_NONOTIFY keeps menu notifications from the owner, so the tray window needs no command
    // handling. TPM_RIGHTBUTTON lets the right button choose an item too.
    UINT command = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, owner, nullptr));
    // Gives the owner's thread a message to process once the menu has closed, the usual companion
    // to SetForegroundWindow for a notification-area menu.
    PostMessageW(owner, WM_NULL, 0, 0);
    // The native menu is gone before activation, so the handler runs with no menu open and may
    // change items or open the menu again.
    DestroyMenu(menu);
    // Example: command 3 maps to index 2, used only if 2 < items_.size(). A cancelled menu returns
    // 0, which fails the first test, and that test also keeps the unsigned subtraction from
    // wrapping.
    if (command >= FIRST_COMMAND && command - FIRST_COMMAND < items_.size()) activate(command - FIRST_COMMAND);
  }

  // Activates the item at `index` (a check item flips its mark first).
  void activate(std::size_t index) {
    // A copy of the pointer keeps the item alive for the whole activation.
    auto item = items_[index];
    // Separators and disabled items do nothing, matching MF_GRAYED in the built menu.
    if (item->kind() == MenuItemKind::separator || !item->enabled()) return;
    // The mark flips before the handler runs, so a handler that reads is_checked sees the new
    // state.
    if (item->kind() == MenuItemKind::check) item->flip();
    if (!on_activate_) return;
    // The handler gets the item's id, not its index.
    guard_callback("win32 menu activation", [&] { on_activate_(item->id()); });
  }

 protected:
  std::size_t item_count_impl() const override { return items_.size(); }

 private:
  std::vector<std::shared_ptr<Win32MenuItem>> items_;
  MenuActivationHandler on_activate_;
};

constexpr wchar_t TRAY_WINDOW_CLASS[] = L"CorvelleTrayWindow";
// WM_APP + 1 lies in the range applications use for their own messages. The shell sends it to the
// tray window with the mouse message in lparam (see handle).
constexpr UINT TRAY_CALLBACK_MESSAGE = WM_APP + 1;
// Each tray icon has its own hidden window, so the window alone tells icons apart and the id can
// be fixed.
constexpr UINT TRAY_ICON_ID = 1;

// Declared ahead of the class because create registers the window class with it, and its body
// calls into the class.
LRESULT CALLBACK tray_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Owns a hidden window, the HICON and the shell registration. The window's GWLP_USERDATA points
// back at this object from create until the destructor clears it, which is how tray_window_proc
// reaches handle.
class Win32TrayIcon final : public NativeTrayIcon {
 public:
  // Only stores options; create must run before the icon is used, as create_tray_icon does.
  Win32TrayIcon(const TrayIconOptions& options, std::shared_ptr<NativeMenu> menu, TrayPointerHandler on_pointer)
      : id_(options.id),
        menu_(std::move(menu)),
        on_pointer_(std::move(on_pointer)),
        left_opens_menu_(options.left_click_opens_menu),
        right_opens_menu_(options.right_click_opens_menu) {}

  // Order matters. The shell names an icon by window and id, so NIM_DELETE runs while the window
  // exists. User data is cleared so messages during DestroyWindow take the default path. The HICON
  // is destroyed only once the shell no longer shows it.
  ~Win32TrayIcon() override {
    if (window_ != nullptr) {
      if (added_) {
        NOTIFYICONDATAW data = base_data();
        Shell_NotifyIconW(NIM_DELETE, &data);
      }
      SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      DestroyWindow(window_);
    }
    if (icon_ != nullptr) DestroyIcon(icon_);
  }

  OsResult<void> create(const TrayIconOptions& options) {
    // Evaluated once per process. A class already registered counts as success.
    static const bool registered = [] {
      WNDCLASSEXW window_class{};
      window_class.cbSize = sizeof window_class;
      window_class.lpfnWndProc = tray_window_proc;
      window_class.hInstance = module_handle();
      window_class.lpszClassName = TRAY_WINDOW_CLASS;
      return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    if (!registered) return make_error(last_error());
    // The shell broadcasts this message when the notification area restarts; the value is 0 if
    // registration failed, which handle checks.
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    // A zero-size popup that is never shown and exists only to receive messages. Unlike a
    // message-only window, a top-level window also gets broadcasts such as TaskbarCreated.
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW, TRAY_WINDOW_CLASS, wide(options.id).c_str(), WS_POPUP, 0, 0, 0, 0,
                              nullptr, nullptr, module_handle(), nullptr);
    if (window_ == nullptr) return make_error(last_error());
    // From here on, tray_window_proc forwards to this object; messages sent during CreateWindowExW
    // went to DefWindowProcW because user data was still 0.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // The icon and the tooltip must be in place before add, which reads both.
    replace_icon(options.image);
    tooltip_ = options.tooltip;
    // If add fails, the window stays and added_ stays false. The destructor then destroys the
    // window without NIM_DELETE.
    return add();
  }

  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == TRAY_CALLBACK_MESSAGE) {
      // No NOTIFYICON_VERSION is set, so lparam is the mouse message itself.
      on_callback(static_cast<UINT>(lparam));
      return 0;
    }
    // The registered id is known only at run time, so it cannot be a case label. The != 0 test
    // keeps message 0 from matching when registration failed.
    if (message == taskbar_created_ && taskbar_created_ != 0) {
      // The notification area was restarted: the icon has to be added again.
      added_ = false;
      (void)add();
      return 0;
    }
    return DefWindowProcW(window_, message, wparam, lparam);
  }

 protected:
  OsResult<void> set_image_impl(const std::optional<RgbaImage>& image) override {
    // The new icon is stored even if modify fails, for example before the icon is added, so a
    // later add or restart shows it.
    replace_icon(image);
    NOTIFYICONDATAW data = base_data();
    data.uFlags = NIF_ICON;
    data.hIcon = icon_;
    return modify(data);
  }
  OsResult<void> set_tooltip_impl(const std::optional<std::string>& tooltip) override {
    // Stored even if modify fails; add reads tooltip_, so a restart restores it.
    tooltip_ = tooltip;
    NOTIFYICONDATAW data = base_data();
    data.uFlags = NIF_TIP;
    fill_tip(data);
    return modify(data);
  }
  OsResult<void> set_menu_impl(std::shared_ptr<NativeMenu> menu) override {
    // No shell call is needed: the menu is read only on a release, so the next release uses the
    // new one.
    menu_ = std::move(menu);
    return Ok{};
  }
  OsResult<void> set_left_click_opens_menu_impl(bool opens) override {
    // Only the left-button choice can change after creation; right_opens_menu_ keeps its option
    // value.
    left_opens_menu_ = opens;
    return Ok{};
  }

 private:
  // The shell names an icon by window and id, so every shell call starts from these two fields.
  NOTIFYICONDATAW base_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = TRAY_ICON_ID;
    return data;
  }

  // Example: a 200-character tooltip keeps its first 127 wide characters; no tooltip gives an
  // empty tip.
  void fill_tip(NOTIFYICONDATAW& data) const {
    std::wstring tip = tooltip_ ? wide(*tooltip_) : std::wstring();
    // szTip holds 127 characters and the NUL.
    tip = tip.substr(0, std::size(data.szTip) - 1);
    std::copy(tip.begin(), tip.end(), data.szTip);
    data.szTip[tip.size()] = L'\0';
  }

  // With no image, or one icon_from_rgba cannot turn into an icon, a blank 16 × 16 image of 16 ×
  // 16 × 4 = 1024 zero bytes is used instead.
  void replace_icon(const std::optional<RgbaImage>& image) {
    HICON next = image ? icon_from_rgba(*image) : nullptr;
    if (next == nullptr) {
      // No image (or one that cannot be converted): an empty icon.
      RgbaImage blank{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0)};
      next = icon_from_rgba(blank);
    }
    // The old icon is destroyed only once its replacement has been made.
    if (icon_ != nullptr) DestroyIcon(icon_);
    icon_ = next;
  }

  OsResult<void> add() {
    NOTIFYICONDATAW data = base_data();
    // NIF_MESSAGE registers TRAY_CALLBACK_MESSAGE, which handle relies on to receive pointer
    // input.
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = TRAY_CALLBACK_MESSAGE;
    data.hIcon = icon_;
    fill_tip(data);
    // On failure added_ stays false, so modify returns an error without calling the shell.
    if (!Shell_NotifyIconW(NIM_ADD, &data)) return make_error(layer_error("Shell_NotifyIconW(NIM_ADD) failed"));
    added_ = true;
    return Ok{};
  }

  OsResult<void> modify(NOTIFYICONDATAW& data) {
    // Before a successful add, and after a restart whose re-add failed, changes are only stored.
    if (!added_) return make_error(layer_error("the icon is not in the notification area"));
    if (!Shell_NotifyIconW(NIM_MODIFY, &data)) {
      return make_error(layer_error("Shell_NotifyIconW(NIM_MODIFY) failed"));
    }
    return Ok{};
  }

  // The shell's callback carries no coordinates, so position is the cursor position when the
  // message is handled.
  TrayPointerEvent pointer_event(TrayPointerKind kind, MouseButton button, MouseButtonState state) const {
    TrayPointerEvent event;
    event.kind = kind;
    event.button = button;
    event.button_state = state;
    POINT cursor{};
    GetCursorPos(&cursor);
    event.position = PhysicalPosition{cursor.x, cursor.y};
    NOTIFYICONIDENTIFIER identifier{};
    identifier.cbSize = sizeof identifier;
    identifier.hWnd = window_;
    identifier.uID = TRAY_ICON_ID;
    RECT rect{};
    // If the rectangle cannot be read, icon_rect keeps its default value.
    if (SUCCEEDED(Shell_NotifyIconGetRect(&identifier, &rect))) {
      event.icon_rect = PhysicalRect{PhysicalPosition{rect.left, rect.top},
                                     PhysicalSize{static_cast<std::uint32_t>(rect.right - rect.left),
                                                  static_cast<std::uint32_t>(rect.bottom - rect.top)}};
    }
    event.id = id_;
    return event;
  }

  void deliver(const TrayPointerEvent& event) {
    if (!on_pointer_) return;
    guard_callback("win32 tray pointer event", [&] { on_pointer_(event); });
  }

  // Presses and double clicks go straight to the handler. Releases go through on_release, which
  // may also open the menu. Any other message is ignored.
  void on_callback(UINT mouse_message) {
    switch (mouse_message) {
      case WM_LBUTTONDOWN:
        return deliver(pointer_event(TrayPointerKind::click, MouseButton::left, MouseButtonState::down));
      case WM_RBUTTONDOWN:
        return deliver(pointer_event(TrayPointerKind::click, MouseButton::right, MouseButtonState::down));
      case WM_MBUTTONDOWN:
        return deliver(pointer_event(TrayPointerKind::click, MouseButton::middle, MouseButtonState::down));
      case WM_LBUTTONDBLCLK:
        return deliver(pointer_event(TrayPointerKind::double_click, MouseButton::left, MouseButtonState::down));
      case WM_RBUTTONDBLCLK:
        return deliver(pointer_event(TrayPointerKind::double_click, MouseButton::right, MouseButtonState::down));
      case WM_MBUTTONDBLCLK:
        return deliver(pointer_event(TrayPointerKind::double_click, MouseButton::middle, MouseButtonState::down));
      case WM_MOUSEMOVE:
        return deliver(pointer_event(TrayPointerKind::move, MouseButton::left, MouseButtonState::up));
      case WM_LBUTTONUP:
      case WM_RBUTTONUP:
      case WM_MBUTTONUP:
        return on_release(mouse_message);
      default:
        return;
    }
  }

  // The menu, the choice to open it and the window are read before the handler runs, so the
  // handler can change or drop the icon without affecting this release.
  void on_release(UINT mouse_message) {
    MouseButton button = mouse_message == WM_RBUTTONUP   ? MouseButton::right
                         : mouse_message == WM_MBUTTONUP ? MouseButton::middle
                                                         : MouseButton::left;
    // The handler may drop the icon's handle: keep what is needed after it.
    std::shared_ptr<NativeMenu> menu = menu_;
    // A middle release never opens the menu.
    bool opens = (button == MouseButton::right && right_opens_menu_) || (button == MouseButton::left && left_opens_menu_);
    HWND owner = window_;
    // One event serves both the handler and the menu's position.
    TrayPointerEvent event = pointer_event(TrayPointerKind::click, button, MouseButtonState::up);
    deliver(event);
    if (opens && menu) {
      // Only a menu made by this layer can be opened; a foreign one is silently skipped.
      if (auto* win32_menu = dynamic_cast<Win32Menu*>(menu.get())) {
        // owner is the hidden window, which track makes the foreground window.
        win32_menu->track(owner, POINT{event.position.x, event.position.y});
      }
    }
  }

  std::string id_;
  std::shared_ptr<NativeMenu> menu_;
  TrayPointerHandler on_pointer_;
  bool left_opens_menu_;
  bool right_opens_menu_;
  // Kept so that add, including a re-add after a restart, restores the tip.
  std::optional<std::string> tooltip_;
  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  UINT taskbar_created_ = 0;
  // True only while the shell holds the icon: set by add, cleared on TaskbarCreated before the
  // re-add.
  bool added_ = false;
};

// Before create sets user data, and after the destructor clears it, every message takes the
// default path.
LRESULT CALLBACK tray_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<Win32TrayIcon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

}  // namespace

// Never fails; the item exists only as state until a menu opens.
OsResult<std::shared_ptr<NativeMenuItem>> create_menu_item(const MenuItemOptions& options) {
  return std::shared_ptr<NativeMenuItem>(std::make_shared<Win32MenuItem>(options));
}

// Each item must be one made by this layer. The first foreign item fails the whole call and no
// menu is built. An empty list is accepted.
OsResult<std::shared_ptr<NativeMenu>> create_menu(const std::vector<std::shared_ptr<NativeMenuItem>>& items,
                                                  MenuActivationHandler on_activate) {
  std::vector<std::shared_ptr<Win32MenuItem>> own;
  for (const auto& item : items) {
    auto win32_item = std::dynamic_pointer_cast<Win32MenuItem>(item);
    if (!win32_item) return make_error(menu_error("an item of another layer"));
    own.push_back(std::move(win32_item));
  }
  return std::shared_ptr<NativeMenu>(std::make_shared<Win32Menu>(std::move(own), std::move(on_activate)));
}

// If create fails, the unique_ptr destroys the half-made icon, and its destructor undoes whatever
// create had done.
OsResult<std::unique_ptr<NativeTrayIcon>> create_tray_icon(const TrayIconOptions& options,
                                                           std::shared_ptr<NativeMenu> menu,
                                                           TrayPointerHandler on_pointer) {
  auto icon = std::make_unique<Win32TrayIcon>(options, std::move(menu), std::move(on_pointer));
  auto created = icon->create(options);
  if (created.has_error()) return make_error(created.error());
  return std::unique_ptr<NativeTrayIcon>(std::move(icon));
}

}  // namespace corvelle::platform::win32
