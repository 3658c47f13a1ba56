// Top-level windows (GtkWindow) and the monitor list, in physical pixels: GTK
// measures in application pixels, which the widget's scale factor turns into
// device pixels.
#include <gtk/gtk.h>

#include <cmath>
#include <optional>

#include "platform/callback_guard.h"
#include "platform/gtk/gtk_internal.h"
#include "platform/window_geometry_tracker.h"

namespace corvelle::platform::gtk {

namespace {

// The framework puts "window error: " in front of the text.
OsError window_error(const char* what) { return OsError{0, what}; }

// Converts a physical coordinate to GTK application pixels by rounding toward negative infinity
// rather than toward zero. For example, -3 at scale 2 gives floor(-1.5) = -2, where integer
// division would give -1, so positions left of or above the origin still land on or before the
// requested pixel.
std::int32_t to_logical(std::int32_t physical, int scale) {
  return static_cast<std::int32_t>(std::floor(static_cast<double>(physical) / scale));
}

}  // namespace

// Also acts as the tracker's NativeSide: the tracker reads real geometry, visibility and maximised
// state through the overrides below, and reports events back through emit.
class GtkNativeWindow final : public NativeWindow, private WindowGeometryTracker::NativeSide {
 public:
  GtkNativeWindow(const WindowOptions& options, WindowEventHandler on_event, std::shared_ptr<Clock> clock)
      : on_event_(std::move(on_event)), geometry_(*this, std::move(clock), &invoke_on_main_thread) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Takes this object's own reference on the toplevel, so the pointer stays valid until the
    // destructor's unref, whatever GTK does with its toplevel list.
    g_object_ref_sink(window_);
    GtkWindow* w = GTK_WINDOW(window_);
    gtk_window_set_title(w, options.title.c_str());
    gtk_window_set_default_size(w, static_cast<int>(std::lround(options.inner_size.width)),
                                static_cast<int>(std::lround(options.inner_size.height)));
    // Zero-initialised, and passed to GTK only when a minimum or maximum was given, with only the
    // matching hint bits set.
    GdkGeometry geometry{};
    int hints = 0;
    if (options.min_inner_size) {
      geometry.min_width = static_cast<int>(std::lround(options.min_inner_size->width));
      geometry.min_height = static_cast<int>(std::lround(options.min_inner_size->height));
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (options.max_inner_size) {
      geometry.max_width = static_cast<int>(std::lround(options.max_inner_size->width));
      geometry.max_height = static_cast<int>(std::lround(options.max_inner_size->height));
      hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints != 0) gtk_window_set_geometry_hints(w, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    gtk_window_set_resizable(w, options.resizable);
    gtk_window_set_decorated(w, options.decorations);
    gtk_window_set_deletable(w, options.closable);
    gtk_window_set_skip_taskbar_hint(w, options.skip_taskbar);
    gtk_window_set_keep_above(w, options.always_on_top);
    gtk_window_set_keep_below(w, options.always_on_bottom);
    gtk_window_set_accept_focus(w, options.focusable);
    gtk_window_set_focus_on_map(w, options.focus);
    // An explicit position takes precedence, so center is ignored whenever position is set.
    if (options.position) {
      gtk_window_move(w, static_cast<int>(std::lround(options.position->x)),
                      static_cast<int>(std::lround(options.position->y)));
    } else if (options.center) {
      gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    }
    if (options.icon) {
      // pixbuf_from_rgba returns a new reference, or null for an invalid image. The window keeps
      // its own reference, so this one is dropped straight away.
      if (GdkPixbuf* icon = pixbuf_from_rgba(*options.icon)) {
        gtk_window_set_icon(w, icon);
        g_object_unref(icon);
      }
    }
    if (options.maximized) gtk_window_maximize(w);
    if (options.fullscreen) {
      gtk_window_fullscreen(w);
      fullscreen_requested_ = true;
    }

    // Each handler gets this as its data pointer. The ids are kept so the destructor can
    // disconnect every one before the widget goes away.
    handlers_.push_back(g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this));
    handlers_.push_back(g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this));
    handlers_.push_back(g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this));
    handlers_.push_back(g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this));
    handlers_.push_back(g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this));
    handlers_.push_back(g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale), this));
    handlers_.push_back(g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this));
    // Shown last, so every option and signal handler is already in place when the first map,
    // configure and focus events arrive.
    if (options.visible) gtk_widget_show(window_);
  }

  ~GtkNativeWindow() override {
    // Disconnecting first means the destroy signal raised by gtk_widget_destroy reaches no handler
    // here. No destroyed event is emitted from inside the destructor of a half-torn-down object.
    for (gulong id : handlers_) g_signal_handler_disconnect(window_, id);
    gtk_widget_destroy(window_);
    // Releases the reference taken by g_object_ref_sink in the constructor.
    g_object_unref(window_);
  }

  GtkWidget* widget() const { return window_; }

 protected:
  // The geometry rules (kept while hidden, bursts coalesced, the program's
  // own requests settled) are the tracker's: see window_geometry_tracker.h.
  OsResult<void> show_impl() override {
    // The tracker returns a position only when one has to be applied on showing. It is moved into
    // place before the window is shown.
    if (std::optional<PhysicalPosition> at = geometry_.showing()) {
      const int scale = scale_int();
      gtk_window_move(GTK_WINDOW(window_), to_logical(at->x, scale), to_logical(at->y, scale));
    }
    gtk_widget_show(window_);
    return Ok{};
  }
  OsResult<void> hide_impl() override {
    geometry_.hiding();
    gtk_widget_hide(window_);
    return Ok{};
  }
  OsResult<void> minimize_impl() override {
    gtk_window_iconify(GTK_WINDOW(window_));
    return Ok{};
  }
  OsResult<void> unminimize_impl() override {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return Ok{};
  }
  OsResult<void> maximize_impl() override {
    // The tracker decides whether the maximise is sent now or held back; it may later call
    // send_maximize itself.
    if (geometry_.maximizing()) send_maximize();
    return Ok{};
  }
  OsResult<void> unmaximize_impl() override {
    gtk_window_unmaximize(GTK_WINDOW(window_));
    return Ok{};
  }
  OsResult<void> focus_impl() override {
    gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
    return Ok{};
  }
  OsResult<void> set_fullscreen_impl(bool fullscreen) override {
    fullscreen_requested_ = fullscreen;
    if (fullscreen) {
      gtk_window_fullscreen(GTK_WINDOW(window_));
    } else {
      gtk_window_unfullscreen(GTK_WINDOW(window_));
    }
    return Ok{};
  }
  OsResult<void> set_decorations_impl(bool decorations) override {
    gtk_window_set_decorated(GTK_WINDOW(window_), decorations);
    return Ok{};
  }
  OsResult<void> set_title_impl(const std::string& title) override {
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    return Ok{};
  }
  OsResult<PhysicalPosition> outer_position_impl() const override { return geometry_.geometry().position; }
  OsResult<void> set_outer_position_impl(PhysicalPosition position) override {
    int scale = scale_int();
    // For example, position (301, -3) at scale 2 becomes logical (150, -2). The tracker is told to
    // expect (300, -4), the physical position GTK will actually report back.
    const int x = to_logical(position.x, scale);
    const int y = to_logical(position.y, scale);
    geometry_.moving(position, PhysicalPosition{x * scale, y * scale});
    gtk_window_move(GTK_WINDOW(window_), x, y);
    return Ok{};
  }
  OsResult<PhysicalSize> inner_size_impl() const override { return geometry_.geometry().size; }
  OsResult<void> set_inner_size_impl(PhysicalSize size) override {
    int scale = scale_int();
    // Integer division truncates, and the result is at least 1 logical pixel. A width of 301 at
    // scale 2 becomes 150, so the tracker expects 300. A width of 1 becomes 1, so it expects 2.
    int width = std::max(1, static_cast<int>(size.width) / scale);
    int height = std::max(1, static_cast<int>(size.height) / scale);
    // Read before the resize request, so the flush below happens only for a window that was
    // already shown.
    const bool visible = native_visible();
    geometry_.resizing(
        PhysicalSize{static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)});
    gtk_window_resize(GTK_WINDOW(window_), width, height);
    if (visible) {
      // Sends the resize to the window manager now rather than at the next
      // layout, so that it reaches the window manager before a maximise.
      gtk_container_check_resize(GTK_CONTAINER(window_));
    }
    return Ok{};
  }
  OsResult<double> scale_factor_impl() const override { return static_cast<double>(scale_int()); }
  OsResult<bool> is_maximized_impl() const override { return gtk_window_is_maximized(GTK_WINDOW(window_)) != FALSE; }
  // state_ comes only from window-state events. Until the first one arrives, this and
  // is_fullscreen report false.
  OsResult<bool> is_minimized_impl() const override { return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0; }
  OsResult<bool> is_visible_impl() const override { return gtk_widget_get_visible(window_) != FALSE; }
  OsResult<bool> is_decorated_impl() const override { return gtk_window_get_decorated(GTK_WINDOW(window_)) != FALSE; }
  OsResult<bool> is_fullscreen_impl() const override { return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0; }

 private:
  // Never below 1, so the divisions in to_logical and set_inner_size_impl cannot divide by zero.
  int scale_int() const { return std::max(1, gtk_widget_get_scale_factor(window_)); }

  // ---- WindowGeometryTracker::NativeSide ----
  WindowGeometry native_geometry() const override {
    // Reads GTK's position and size in application pixels and multiplies each by the scale.
    // Negative sizes are clamped to 0 before the unsigned conversion; for example, 800 by 600 at
    // scale 2 becomes 1600 by 1200.
    const int scale = scale_int();
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    const auto unsigned_scale = static_cast<std::uint32_t>(scale);
    return WindowGeometry{PhysicalPosition{x * scale, y * scale},
                          PhysicalSize{static_cast<std::uint32_t>(std::max(width, 0)) * unsigned_scale,
                                       static_cast<std::uint32_t>(std::max(height, 0)) * unsigned_scale}};
  }
  bool native_visible() const override { return gtk_widget_get_visible(window_) != FALSE; }
  bool native_maximized() const override { return (state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0; }
  void send_maximize() override { gtk_window_maximize(GTK_WINDOW(window_)); }

  void emit(WindowEvent& event) override {
    // Does nothing when no handler was supplied. Otherwise the call is wrapped by guard_callback
    // under a fixed label.
    if (!on_event_) return;
    guard_callback("gtk window event", [&] { on_event_(event); });
  }

  // Returning TRUE stops GTK's default delete handling, which would otherwise destroy the widget.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkNativeWindow*>(data);
    WindowEvent event;
    event.kind = WindowEventKind::close_requested;
    self->emit(event);
    // The window never closes by itself: the owner decides (and destroys the
    // NativeWindow), whether or not the close was cancelled.
    return TRUE;
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    // Only notifies the tracker, which reads the new geometry back through native_geometry.
    // Returning FALSE lets GTK's own configure handling continue.
    static_cast<GtkNativeWindow*>(data)->geometry_.configured();
    return FALSE;
  }

  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    // Replaces the whole stored state with the new flags rather than merging the changed bits.
    static_cast<GtkNativeWindow*>(data)->state_ = event->new_window_state;
    return FALSE;
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    WindowEvent event;
    event.kind = WindowEventKind::focus_changed;
    event.focused = true;
    static_cast<GtkNativeWindow*>(data)->emit(event);
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    WindowEvent event;
    event.kind = WindowEventKind::focus_changed;
    event.focused = false;
    static_cast<GtkNativeWindow*>(data)->emit(event);
    return FALSE;
  }

  // Runs on notify::scale-factor. It reports the scale as scale_int reads it at that moment, so
  // the value is always an integer of at least 1.
  static void on_scale(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkNativeWindow*>(data);
    WindowEvent event;
    event.kind = WindowEventKind::scale_factor_changed;
    event.scale_factor = static_cast<double>(self->scale_int());
    self->emit(event);
  }

  // Reached only when GTK destroys the widget while the handlers are still connected, never from
  // this class's destructor.
  static void on_destroy(GtkWidget*, gpointer data) {
    WindowEvent event;
    event.kind = WindowEventKind::destroyed;
    static_cast<GtkNativeWindow*>(data)->emit(event);
  }

  // Owned through the reference taken in the constructor; it is non-null for the object's whole
  // life after construction.
  GtkWidget* window_ = nullptr;
  WindowEventHandler on_event_;
  std::vector<gulong> handlers_;
  // Last GdkWindowState flags reported by GTK; zero until the first window-state event.
  GdkWindowState state_ = static_cast<GdkWindowState>(0);
  bool fullscreen_requested_ = false;
  // Declared last, so it is constructed after the other members; it is given *this as its
  // NativeSide and invoke_on_main_thread.
  WindowGeometryTracker geometry_;
};

OsResult<std::unique_ptr<NativeWindow>> create_gtk_window(const WindowOptions& options, WindowEventHandler on_event,
                                                          std::shared_ptr<Clock> clock) {
  // Fails before any GTK object is created when no display is available.
  if (!gtk_is_available()) return make_error(window_error("no display"));
  std::unique_ptr<NativeWindow> window =
      std::make_unique<GtkNativeWindow>(options, std::move(on_event), std::move(clock));
  return window;
}

GtkWidget* gtk_window_widget(NativeWindow& window) {
  // Returns null for any NativeWindow that was not created by create_gtk_window.
  auto* native = dynamic_cast<GtkNativeWindow*>(&window);
  return native ? native->widget() : nullptr;
}

OsResult<std::vector<Monitor>> gtk_monitors() {
  if (!gtk_is_available()) return make_error(window_error("no display"));
  GdkDisplay* display = gdk_display_get_default();
  std::vector<Monitor> monitors;
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    // The monitor's geometry is in application pixels, so it is multiplied by the monitor's own
    // scale, never below 1. For example, x 1920 at scale 2 becomes 3840.
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    Monitor m;
    const char* model = gdk_monitor_get_model(monitor);
    // Falls back to "monitor " plus the index when GDK reports no model, so every entry has a
    // name.
    m.name = model ? model : ("monitor " + std::to_string(i));
    m.position = PhysicalPosition{area.x * scale, area.y * scale};
    m.size = PhysicalSize{static_cast<std::uint32_t>(area.width * scale),
                          static_cast<std::uint32_t>(area.height * scale)};
    m.scale_factor = scale;
    monitors.push_back(std::move(m));
  }
  return monitors;
}

GdkPixbuf* pixbuf_from_rgba(const RgbaImage& image) {
  if (!image.is_valid()) return nullptr;
  // g_bytes_new copies the pixels, so the pixbuf does not depend on image outliving it.
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  // Describes the data as 8-bit RGB with alpha, packed with no row padding: 4 bytes per pixel, so
  // the rowstride is width times 4.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  // The pixbuf keeps its own reference to the bytes, so this one can be released here. The
  // returned pixbuf is a new reference that the caller must unref.
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace corvelle::platform::gtk
