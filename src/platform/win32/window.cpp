// Top-level windows (CreateWindowExW, ShowWindow, SetWindowPos), the
// monitors of the desktop (EnumDisplayMonitors, GetMonitorInfoW), icons from
// RGBA images, and the web-view runtime look-up through the WebView2
// loader's documented export (the web view itself: web_view.cpp).
#include "platform/win32/win32_internal.h"
#include "platform/callback_guard.h"

#include <objbase.h>

#include <cmath>

namespace corvelle::platform::win32 {

namespace {

// The class name registered by register_window_class and passed to CreateWindowExW, so every
// window made here shares window_proc.
constexpr wchar_t WINDOW_CLASS[] = L"CorvelleWindow";
// The DPI that counts as scale factor 1.0; 144 DPI gives 1.5 and 192 DPI gives 2.0.
constexpr double BASE_DPI = 96.0;

// Prefers the per-window DPI from GetDpiForWindow, then falls back to the screen's LOGPIXELSX,
// then to 96. A null window skips the per-window query and yields the system DPI.
UINT dpi_of_window(HWND window) {
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  // Resolved by name once per process, on the first call, so the program still loads where user32
  // lacks this export; a null result just takes the fallback path.
  static const auto get_dpi = reinterpret_cast<GetDpiForWindowFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (window != nullptr && get_dpi != nullptr) {
    UINT dpi = get_dpi(window);
    if (dpi != 0) return dpi;
  }
  HDC screen = GetDC(nullptr);
  int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  // A non-positive device-caps value, or no screen DC at all, also ends at 96.
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

double scale_of_window(HWND window) { return dpi_of_window(window) / BASE_DPI; }

// Rounds to the nearest pixel, halves away from zero: 800 logical at 1.25 gives 1000, and 333 at
// 1.5 gives 499.5, which becomes 500.
LONG physical(double logical, double scale) { return static_cast<LONG>(std::lround(logical * scale)); }

// Without decorations the window is a bare popup. A maximize box needs both maximizable and
// resizable, so a maximizable but fixed-size window gets none.
DWORD window_style(const WindowOptions& options) {
  if (!options.decorations) return WS_POPUP | WS_CLIPCHILDREN;
  DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_CLIPCHILDREN;
  if (options.closable) style |= WS_SYSMENU;
  if (options.resizable) style |= WS_THICKFRAME;
  if (options.maximizable && options.resizable) style |= WS_MAXIMIZEBOX;
  if (options.minimizable) style |= WS_MINIMIZEBOX;
  return style;
}

// skip_taskbar is realised as a tool window, and a non-focusable window gets WS_EX_NOACTIVATE so
// clicks do not activate it.
DWORD window_ex_style(const WindowOptions& options) {
  DWORD style = 0;
  if (options.always_on_top) style |= WS_EX_TOPMOST;
  if (options.skip_taskbar) style |= WS_EX_TOOLWINDOW;
  if (!options.focusable) style |= WS_EX_NOACTIVATE;
  return style;
}

// The outer size of a window whose client area has `client`.
SIZE outer_size_for(SIZE client, DWORD style, DWORD ex_style) {
  // Starting the rect at the origin makes its grown width and height the outer size; FALSE means
  // no menu bar is counted.
  RECT rect{0, 0, client.cx, client.cy};
  AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

class Win32Window;

// Declared here because register_window_class names it, but defined after Win32Window because it
// calls that class's members.
LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Registration runs once per process through a function-local static, and its result is cached,
// including a failure. An already existing class counts as success.
bool register_window_class() {
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = module_handle();
    window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // The Win32 convention for a system colour brush: the colour index plus one.
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = WINDOW_CLASS;
    return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

// Owns one HWND whose messages reach handle() through window_proc and become WindowEvents for
// on_event_. create() must succeed before use; until then, and after WM_DESTROY, window_ is null
// and every checked impl reports ERROR_INVALID_WINDOW_HANDLE.
class Win32Window final : public NativeWindow {
 public:
  Win32Window(const WindowOptions& options, WindowEventHandler on_event)
      : on_event_(std::move(on_event)), options_(options) {}

  ~Win32Window() override {
    if (window_ != nullptr) {
      // Clearing the user-data pointer first sends the messages raised during DestroyWindow to
      // DefWindowProcW rather than into this object while it is being destroyed.
      SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      DestroyWindow(window_);
    }
    // The icon is destroyed only after the window that displayed it is gone.
    if (big_icon_ != nullptr) DestroyIcon(big_icon_);
  }

  // Order matters: styles are fixed before the outer size is derived from them, the window exists
  // before its icon and fullscreen state are set, and showing comes last.
  OsResult<void> create() {
    if (!register_window_class()) return make_error(last_error());
    style_ = window_style(options_);
    ex_style_ = window_ex_style(options_);
    // No window exists yet, so the scale is the system DPI rather than the target monitor's.
    double scale = scale_of_window(nullptr);
    // For example, 800x600 logical at scale 1.25 gives a 1000x750 client area, which
    // AdjustWindowRectEx then grows by the frame.
    SIZE client{physical(options_.inner_size.width, scale), physical(options_.inner_size.height, scale)};
    SIZE outer = outer_size_for(client, style_, ex_style_);
    int x = CW_USEDEFAULT;
    int y = CW_USEDEFAULT;
    // An explicit position takes precedence over center; without either, CW_USEDEFAULT lets the
    // system choose.
    if (options_.position) {
      x = physical(options_.position->x, scale);
      y = physical(options_.position->y, scale);
    } else if (options_.center) {
      RECT work{};
      SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
      // Centres the outer size in the work area; a 1920-wide area and a 1016-wide window give x =
      // (1920 - 1016) / 2 = 452, with integer division.
      x = work.left + ((work.right - work.left) - outer.cx) / 2;
      y = work.top + ((work.bottom - work.top) - outer.cy) / 2;
    }
    std::wstring title = wide(options_.title);
    // Passing this as the creation parameter lets window_proc attach the object on WM_NCCREATE, so
    // messages sent during CreateWindowExW already reach handle().
    window_ = CreateWindowExW(ex_style_, WINDOW_CLASS, title.c_str(), style_, x, y, outer.cx, outer.cy, nullptr,
                              nullptr, module_handle(), this);
    if (window_ == nullptr) return make_error(last_error());
    // One bitmap serves as both the big and the small icon; big_icon_ keeps ownership until the
    // destructor.
    if (options_.icon) {
      big_icon_ = icon_from_rgba(*options_.icon);
      if (big_icon_ != nullptr) {
        SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon_));
        SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(big_icon_));
      }
    }
    // A fullscreen failure is ignored here and creation still succeeds.
    if (options_.fullscreen) (void)set_fullscreen_impl(true);
    if (options_.visible) {
      // maximized takes precedence over focus; with focus off the window appears without being
      // activated.
      int command = options_.maximized ? SW_SHOWMAXIMIZED : (options_.focus ? SW_SHOW : SW_SHOWNOACTIVATE);
      ShowWindow(window_, command);
      UpdateWindow(window_);
    } else if (options_.maximized) {
      WINDOWPLACEMENT placement{};
      placement.length = sizeof placement;
      GetWindowPlacement(window_, &placement);
      placement.showCmd = SW_HIDE;
      placement.flags |= WPF_RESTORETOMAXIMIZED;
      SetWindowPlacement(window_, &placement);
    }
    return Ok{};
  }

  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      // Returning 0 keeps DefWindowProcW from destroying the window; the event's close_cancelled
      // flag is not read here.
      case WM_CLOSE: {
        WindowEvent event;
        event.kind = WindowEventKind::close_requested;
        deliver(event);
        return 0;  // the owner decides and destroys the window
      }
      // lparam carries the new client width and height in its low and high words; the content
      // child is resized to fill the client area before the event goes out.
      case WM_SIZE: {
        if (content_ != nullptr) {
          MoveWindow(content_, 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
        }
        WindowEvent event;
        event.kind = WindowEventKind::resized;
        event.size = PhysicalSize{LOWORD(lparam), HIWORD(lparam)};
        deliver(event);
        return 0;
      }
      // WM_MOVE reports the client origin, so the outer rect is read instead, matching what
      // outer_position() returns.
      case WM_MOVE: {
        RECT rect{};
        GetWindowRect(window_, &rect);
        WindowEvent event;
        event.kind = WindowEventKind::moved;
        event.position = PhysicalPosition{rect.left, rect.top};
        deliver(event);
        return 0;
      }
      case WM_SETFOCUS:
      case WM_KILLFOCUS: {
        // The focus moving on into the window's own content (the web view)
        // leaves the window focused.
        if (message == WM_KILLFOCUS && IsChild(window_, reinterpret_cast<HWND>(wparam))) return 0;
        WindowEvent event;
        event.kind = WindowEventKind::focus_changed;
        event.focused = message == WM_SETFOCUS;
        deliver(event);
        // The keyboard focus goes on to the content (the web view's host).
        if (message == WM_SETFOCUS && content_ != nullptr && IsWindow(content_)) SetFocus(content_);
        return 0;
      }
      // HIWORD(wparam) is the new vertical DPI, so 144 yields 1.5. The event is delivered before
      // the suggested rect from lparam is applied, and that resize in turn produces WM_SIZE.
      case WM_DPICHANGED: {
        WindowEvent event;
        event.kind = WindowEventKind::scale_factor_changed;
        event.scale_factor = HIWORD(wparam) / BASE_DPI;
        deliver(event);
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      // Logical limits are converted at the window's current DPI each time the system asks, so
      // they follow DPI changes. Only the limits that are set override the system's defaults.
      case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        double scale = scale_of_window(window_);
        if (options_.min_inner_size) {
          SIZE outer = outer_size_for(
              SIZE{physical(options_.min_inner_size->width, scale), physical(options_.min_inner_size->height, scale)},
              style_, ex_style_);
          info->ptMinTrackSize = POINT{outer.cx, outer.cy};
        }
        if (options_.max_inner_size) {
          SIZE outer = outer_size_for(
              SIZE{physical(options_.max_inner_size->width, scale), physical(options_.max_inner_size->height, scale)},
              style_, ex_style_);
          info->ptMaxTrackSize = POINT{outer.cx, outer.cy};
        }
        return 0;
      }
      // Clearing window_ makes alive() fail from here on and keeps the destructor from destroying
      // the window again.
      case WM_DESTROY:
        window_ = nullptr;
        return 0;
      default:
        return DefWindowProcW(window_, message, wparam, lparam);
    }
  }

  // Called by window_proc on WM_NCCREATE, before CreateWindowExW returns.
  void attach(HWND window) { window_ = window; }
  // Overloads handle(message, wparam, lparam) by arity; native_window_handle uses this one.
  HWND handle() const { return window_; }
  // The child window that fills the client area (the web view's host).
  void set_content(HWND child) { content_ = child; }

 protected:
  OsResult<void> show_impl() override { return show_with(SW_SHOW); }
  OsResult<void> hide_impl() override { return show_with(SW_HIDE); }
  OsResult<void> minimize_impl() override { return show_with(SW_MINIMIZE); }
  // SW_RESTORE on a maximized window would return it to normal size, so nothing is done unless the
  // window is minimized.
  OsResult<void> unminimize_impl() override {
    if (IsIconic(window_)) return show_with(SW_RESTORE);
    return Ok{};
  }
  OsResult<void> maximize_impl() override { return show_with(SW_MAXIMIZE); }
  // Likewise, a minimized window is left minimized.
  OsResult<void> unmaximize_impl() override {
    if (IsZoomed(window_)) return show_with(SW_RESTORE);
    return Ok{};
  }
  // The results of these three calls are not checked, so Ok only means that the window existed.
  OsResult<void> focus_impl() override {
    if (!alive()) return make_error(win32_error(ERROR_INVALID_WINDOW_HANDLE));
    BringWindowToTop(window_);
    SetForegroundWindow(window_);
    SetFocus(window_);
    return Ok{};
  }
  // Entering fullscreen saves the placement, switches to a popup style and covers the nearest
  // monitor. Leaving restores style_ and that placement. A call that matches the current state
  // returns early, which keeps saved_placement_ from being overwritten with the fullscreen
  // placement.
  OsResult<void> set_fullscreen_impl(bool fullscreen) override {
    if (!alive()) return make_error(win32_error(ERROR_INVALID_WINDOW_HANDLE));
    if (fullscreen == fullscreen_) return Ok{};
    if (fullscreen) {
      saved_placement_.length = sizeof saved_placement_;
      GetWindowPlacement(window_, &saved_placement_);
      MONITORINFO monitor{};
      monitor.cbSize = sizeof monitor;
      GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor);
      // Replacing GWL_STYLE wholesale would drop WS_VISIBLE, so the current visibility bit is
      // carried over.
      LONG_PTR visible = GetWindowLongPtrW(window_, GWL_STYLE) & WS_VISIBLE;
      SetWindowLongPtrW(window_, GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | WS_CLIPCHILDREN) | visible);
      const RECT& r = monitor.rcMonitor;
      // SWP_FRAMECHANGED makes the system recompute the frame for the new style.
      SetWindowPos(window_, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
    } else {
      LONG_PTR visible = GetWindowLongPtrW(window_, GWL_STYLE) & WS_VISIBLE;
      // style_ is used rather than the style saved on entry, so a set_decorations call made while
      // fullscreen takes effect here.
      SetWindowLongPtrW(window_, GWL_STYLE, static_cast<LONG_PTR>(style_) | visible);
      SetWindowPlacement(window_, &saved_placement_);
      SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    }
    fullscreen_ = fullscreen;
    return Ok{};
  }
  // While fullscreen only style_ changes, and leaving fullscreen applies it. is_decorated reports
  // options_.decorations either way.
  OsResult<void> set_decorations_impl(bool decorations) override {
    if (!alive()) return make_error(win32_error(ERROR_INVALID_WINDOW_HANDLE));
    options_.decorations = decorations;
    style_ = window_style(options_);
    if (!fullscreen_) {
      LONG_PTR visible = GetWindowLongPtrW(window_, GWL_STYLE) & WS_VISIBLE;
      SetWindowLongPtrW(window_, GWL_STYLE, static_cast<LONG_PTR>(style_) | visible);
      SetWindowPos(window_, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    }
    return Ok{};
  }
  OsResult<void> set_title_impl(const std::string& title) override {
    if (!alive()) return make_error(win32_error(ERROR_INVALID_WINDOW_HANDLE));
    std::wstring text = wide(title);
    if (!SetWindowTextW(window_, text.c_str())) return make_error(last_error());
    return Ok{};
  }
  OsResult<PhysicalPosition> outer_position_impl() const override {
    RECT rect{};
    if (!alive() || !GetWindowRect(window_, &rect)) return make_error(win32_error(ERROR_INVALID_WINDOW_HANDLE));
    return PhysicalPosition{rect.left, rect.top};
  }
  OsResult<void> set_outer_position_impl(PhysicalPosition position) override {
    if (!alive()) return make_error(win32_error(ERROR_INVALID_WINDOW_HANDLE));
    if (!SetWindowPos(window_, nullptr, position.x, position.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
      return make_error(last_error());
    }
    return Ok{};
  }
  OsResult<PhysicalSize> inner_size_impl() const override {
    RECT rect{};
    if (!alive() || !GetClientRect(window_, &rect)) return make_error(win32_error(ERROR_INVALID_WINDOW_HANDLE));
    return PhysicalSize{static_cast<std::uint32_t>(rect.right - rect.left),
                        static_cast<std::uint32_t>(rect.bottom - rect.top)};
  }
  // Uses the live styles rather than style_, so in fullscreen's popup style the outer size equals
  // the requested inner size.
  OsResult<void> set_inner_size_impl(PhysicalSize size) override {
    if (!alive()) return make_error(win32_error(ERROR_INVALID_WINDOW_HANDLE));
    DWORD style = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE));
    DWORD ex_style = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_EXSTYLE));
    SIZE outer = outer_size_for(SIZE{static_cast<LONG>(size.width), static_cast<LONG>(size.height)}, style, ex_style);
    if (!SetWindowPos(window_, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
      return make_error(last_error());
    }
    return Ok{};
  }
  OsResult<double> scale_factor_impl() const override {
    if (!alive()) return make_error(win32_error(ERROR_INVALID_WINDOW_HANDLE));
    return scale_of_window(window_);
  }
  OsResult<bool> is_maximized_impl() const override { return query(IsZoomed(window_) != FALSE); }
  OsResult<bool> is_minimized_impl() const override { return query(IsIconic(window_) != FALSE); }
  OsResult<bool> is_visible_impl() const override { return query(IsWindowVisible(window_) != FALSE); }
  OsResult<bool> is_decorated_impl() const override { return query(options_.decorations); }
  OsResult<bool> is_fullscreen_impl() const override { return query(fullscreen_); }

 private:
  // IsWindow also catches a handle destroyed without WM_DESTROY reaching this object.
  bool alive() const { return window_ != nullptr && IsWindow(window_); }
  OsResult<bool> query(bool value) const {
    if (!alive()) return make_error(win32_error(ERROR_INVALID_WINDOW_HANDLE));
    return value;
  }
  OsResult<void> show_with(int command) {
    if (!alive()) return make_error(win32_error(ERROR_INVALID_WINDOW_HANDLE));
    ShowWindow(window_, command);
    return Ok{};
  }
  // Without a handler, events are dropped; otherwise the handler runs through guard_callback with
  // a label naming the source.
  void deliver(WindowEvent& event) {
    if (!on_event_) return;
    guard_callback("win32 window event", [&] { on_event_(event); });
  }

  WindowEventHandler on_event_;
  WindowOptions options_;
  HWND window_ = nullptr;
  // Not owned: set by set_content and only resized and focused here.
  HWND content_ = nullptr;
  // Owned; destroyed in the destructor.
  HICON big_icon_ = nullptr;
  // The style for the current decorations setting, which leaving fullscreen restores.
  DWORD style_ = 0;
  DWORD ex_style_ = 0;
  bool fullscreen_ = false;
  // Meaningful only while fullscreen_ is true.
  WINDOWPLACEMENT saved_placement_{};
};

// Messages that arrive before WM_NCCREATE, or after the destructor clears the pointer, go to
// DefWindowProcW.
LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<Win32Window*>(reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->attach(window);
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

// Called once per monitor with data pointing at the result vector. A monitor whose info cannot be
// read is skipped, and returning TRUE keeps the enumeration going.
BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto* monitors = reinterpret_cast<std::vector<Monitor>*>(data);
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  // shcore is loaded once and kept loaded, so the looked-up function pointer stays valid for the
  // process.
  static HMODULE shcore = LoadLibraryW(L"shcore.dll");
  static const auto get_dpi = shcore == nullptr
                                  ? nullptr
                                  : reinterpret_cast<GetDpiForMonitorFunction>(
                                        reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
  UINT dpi_x = 0;
  UINT dpi_y = 0;
  double scale = scale_of_window(nullptr);
  // A failed or zero DPI keeps the system scale; an effective DPI of 192 gives 2.0.
  if (get_dpi != nullptr && SUCCEEDED(get_dpi(monitor, 0 /* MDT_EFFECTIVE_DPI */, &dpi_x, &dpi_y)) && dpi_x != 0) {
    scale = dpi_x / BASE_DPI;
  }
  const RECT& r = info.rcMonitor;
  // Positions are in virtual-screen coordinates, so a monitor left of or above the primary one has
  // negative values.
  monitors->push_back(Monitor{narrow(info.szDevice), PhysicalPosition{r.left, r.top},
                              PhysicalSize{static_cast<std::uint32_t>(r.right - r.left),
                                           static_cast<std::uint32_t>(r.bottom - r.top)},
                              scale});
  return TRUE;
}

}  // namespace

// The object is heap-allocated and never moved, because window_proc finds it through the pointer
// stored in the window. On failure the destructor runs with whatever handle exists.
OsResult<std::unique_ptr<NativeWindow>> create_window(const WindowOptions& options, WindowEventHandler on_event) {
  auto window = std::make_unique<Win32Window>(options, std::move(on_event));
  auto created = window->create();
  if (created.has_error()) return make_error(created.error());
  return std::unique_ptr<NativeWindow>(std::move(window));
}

// Returns null for a NativeWindow that was not made by this layer.
HWND native_window_handle(NativeWindow& window) {
  auto* own = dynamic_cast<Win32Window*>(&window);
  return own != nullptr ? own->handle() : nullptr;
}

void set_window_content(NativeWindow& window, HWND child) {
  if (auto* own = dynamic_cast<Win32Window*>(&window)) own->set_content(child);
}

OsResult<std::vector<Monitor>> available_monitors() {
  std::vector<Monitor> monitors;
  // An enumeration failure discards the monitors gathered so far.
  if (!EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&monitors))) {
    return make_error(last_error());
  }
  return monitors;
}

// Converts top-down RGBA bytes into a 32-bit BGRA DIB with an alpha mask and builds an icon from
// it. Invalid images and DIB failures return nullptr; the caller owns the HICON and frees it with
// DestroyIcon.
HICON icon_from_rgba(const RgbaImage& image) {
  if (!image.is_valid()) return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(image.width);
  // A negative height makes row 0 of the image the top row.
  header.bV5Height = -static_cast<LONG>(image.height);  // rows from the top
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  HDC screen = GetDC(nullptr);
  void* bits = nullptr;
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (color == nullptr || bits == nullptr) {
    if (color != nullptr) DeleteObject(color);
    return nullptr;
  }
  auto* out = static_cast<std::uint8_t*>(bits);
  // Swaps red and blue for the DIB's little-endian 0xAARRGGBB pixels: RGBA bytes FF 80 00 FF
  // become 00 80 FF FF.
  for (std::size_t i = 0; i < static_cast<std::size_t>(image.width) * image.height; ++i) {
    out[i * 4 + 0] = image.rgba[i * 4 + 2];
    out[i * 4 + 1] = image.rgba[i * 4 + 1];
    out[i * 4 + 2] = image.rgba[i * 4 + 0];
    out[i * 4 + 3] = image.rgba[i * 4 + 3];
  }
  // CreateIconIndirect requires a monochrome mask of the same size; with a 32-bit colour bitmap
  // the alpha channel decides the transparency.
  HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  // CreateIconIndirect copies both bitmaps, so they are deleted here whether or not an icon was
  // made.
  DeleteObject(color);
  if (mask != nullptr) DeleteObject(mask);
  return icon;
}

std::optional<std::string> web_view_runtime_version(const std::filesystem::path& loader_file) {
  // The loader is looked for beside the program and on the system's search
  // path; its documented export answers the installed runtime's version.
  HMODULE loader = LoadLibraryW(loader_file.c_str());
  if (loader == nullptr) return std::nullopt;
  using VersionFunction = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
  auto get_version = reinterpret_cast<VersionFunction>(
      reinterpret_cast<void*>(GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")));
  std::optional<std::string> version;
  if (get_version != nullptr) {
    LPWSTR text = nullptr;
    // A null browser folder asks for the installed runtime. The string is freed with
    // CoTaskMemFree, and an empty result is treated as no runtime.
    if (SUCCEEDED(get_version(nullptr, &text)) && text != nullptr) {
      if (text[0] != L'\0') version = narrow(text);
    }
    if (text != nullptr) CoTaskMemFree(text);
  }
  // The loader is unloaded again, so each call loads and frees it anew.
  FreeLibrary(loader);
  return version;
}

}  // namespace corvelle::platform::win32
