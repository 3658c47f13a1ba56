// Top-level windows (GtkWindow) and the monitor list, in physical pixels: GTK
// measures in application pixels, which the widget's scale factor turns into
// device pixels.
#include <gtk/gtk.h>

#include <cmath>
#include <optional>

#include "platform/gtk/gtk_internal.h"

namespace corvelle::platform::gtk {

namespace {

// The framework puts "window error: " in front of the text.
OsError window_error(const char* what) { return OsError{0, what}; }

std::int32_t to_logical(std::int32_t physical, int scale) {
  return static_cast<std::int32_t>(std::floor(static_cast<double>(physical) / scale));
}

}  // namespace

class GtkNativeWindow final : public NativeWindow {
 public:
  GtkNativeWindow(const WindowOptions& options, WindowEventHandler on_event) : on_event_(std::move(on_event)) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window_);
    GtkWindow* w = GTK_WINDOW(window_);
    gtk_window_set_title(w, options.title.c_str());
    gtk_window_set_default_size(w, static_cast<int>(std::lround(options.inner_size.width)),
                                static_cast<int>(std::lround(options.inner_size.height)));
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
    if (options.position) {
      gtk_window_move(w, static_cast<int>(std::lround(options.position->x)),
                      static_cast<int>(std::lround(options.position->y)));
    } else if (options.center) {
      gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    }
    if (options.icon) {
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

    handlers_.push_back(g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this));
    handlers_.push_back(g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this));
    handlers_.push_back(g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this));
    handlers_.push_back(g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this));
    handlers_.push_back(g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this));
    handlers_.push_back(g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale), this));
    handlers_.push_back(g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this));
    if (options.visible) gtk_widget_show(window_);
  }

  ~GtkNativeWindow() override {
    if (settle_timeout_ != 0) g_source_remove(settle_timeout_);
    if (quiet_timeout_ != 0) g_source_remove(quiet_timeout_);
    for (gulong id : handlers_) g_signal_handler_disconnect(window_, id);
    gtk_widget_destroy(window_);
    g_object_unref(window_);
  }

  GtkWidget* widget() const { return window_; }

 protected:
  // GTK forgets where a hidden window was: it reports (and, when the window
  // is shown again, uses) the window's default placement, the centre of the
  // screen for this shell's window. A hidden window here keeps the place and
  // size it had on screen, reports them while hidden, and is put back there
  // when shown, as a hidden window does on Windows.
  OsResult<void> show_impl() override {
    if (!gtk_widget_get_visible(window_) && hidden_geometry_) {
      const int scale = scale_int();
      gtk_window_move(GTK_WINDOW(window_), to_logical(hidden_geometry_->position.x, scale),
                      to_logical(hidden_geometry_->position.y, scale));
    }
    hidden_geometry_.reset();
    gtk_widget_show(window_);
    return Ok{};
  }
  OsResult<void> hide_impl() override {
    if (gtk_widget_get_visible(window_)) {
      hidden_geometry_ = Geometry{outer_position_impl().value(), inner_size_impl().value()};
    }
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
    // After a move or resize of the program's own that the window manager
    // has not applied yet, maximising now would make it keep the earlier
    // geometry as the one to return to: the maximise waits for them.
    if (settling_ && (settling_->position || settling_->size)) {
      settling_->maximize = SettlingMaximize::deferred;
      return Ok{};
    }
    begin_settling().maximize = SettlingMaximize::sent;
    gtk_window_maximize(GTK_WINDOW(window_));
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
  OsResult<PhysicalPosition> outer_position_impl() const override {
    if (hidden_geometry_) return hidden_geometry_->position;
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    int scale = scale_int();
    return PhysicalPosition{x * scale, y * scale};
  }
  OsResult<void> set_outer_position_impl(PhysicalPosition position) override {
    if (hidden_geometry_) hidden_geometry_->position = position;
    int scale = scale_int();
    const int x = to_logical(position.x, scale);
    const int y = to_logical(position.y, scale);
    if (gtk_widget_get_visible(window_)) begin_settling().position = PhysicalPosition{x * scale, y * scale};
    gtk_window_move(GTK_WINDOW(window_), x, y);
    return Ok{};
  }
  OsResult<PhysicalSize> inner_size_impl() const override {
    if (hidden_geometry_) return hidden_geometry_->size;
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    auto scale = static_cast<std::uint32_t>(scale_int());
    return PhysicalSize{static_cast<std::uint32_t>(std::max(width, 0)) * scale,
                        static_cast<std::uint32_t>(std::max(height, 0)) * scale};
  }
  OsResult<void> set_inner_size_impl(PhysicalSize size) override {
    int scale = scale_int();
    int width = std::max(1, static_cast<int>(size.width) / scale);
    int height = std::max(1, static_cast<int>(size.height) / scale);
    if (hidden_geometry_) {
      hidden_geometry_->size = PhysicalSize{static_cast<std::uint32_t>(width * scale),
                                            static_cast<std::uint32_t>(height * scale)};
    }
    gtk_window_resize(GTK_WINDOW(window_), width, height);
    if (gtk_widget_get_visible(window_)) {
      begin_settling().size = PhysicalSize{static_cast<std::uint32_t>(width * scale),
                                           static_cast<std::uint32_t>(height * scale)};
      // Sends the resize to the window manager now rather than at the next
      // layout, so that it reaches the window manager before a maximise.
      gtk_container_check_resize(GTK_CONTAINER(window_));
    }
    return Ok{};
  }
  OsResult<double> scale_factor_impl() const override { return static_cast<double>(scale_int()); }
  OsResult<bool> is_maximized_impl() const override { return gtk_window_is_maximized(GTK_WINDOW(window_)) != FALSE; }
  OsResult<bool> is_minimized_impl() const override { return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0; }
  OsResult<bool> is_visible_impl() const override { return gtk_widget_get_visible(window_) != FALSE; }
  OsResult<bool> is_decorated_impl() const override { return gtk_window_get_decorated(GTK_WINDOW(window_)) != FALSE; }
  OsResult<bool> is_fullscreen_impl() const override { return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0; }

 private:
  int scale_int() const { return std::max(1, gtk_widget_get_scale_factor(window_)); }

  void emit(WindowEvent& event) {
    if (!on_event_) return;
    try {
      on_event_(event);
    } catch (...) {
      // A handler's exception must not unwind through GTK's C frames.
    }
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkNativeWindow*>(data);
    WindowEvent event;
    event.kind = WindowEventKind::close_requested;
    self->emit(event);
    // The window never closes by itself: the owner decides (and destroys the
    // NativeWindow), whether or not the close was cancelled.
    return TRUE;
  }

  // A window manager answers one change with a burst of configure
  // notifications (openbox reports a maximise at -1,-1 and then at 0,0, and
  // a move by a pixel on the way): the geometry is taken once the burst has
  // been quiet for QUIET_MS, so that one change is reported as one move and
  // one resize, as on Windows.
  static constexpr guint QUIET_MS = 150;

  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* self = static_cast<GtkNativeWindow*>(data);
    if (self->quiet_timeout_ != 0) g_source_remove(self->quiet_timeout_);
    self->quiet_timeout_ = g_timeout_add(QUIET_MS, on_quiet, self);
    return FALSE;
  }

  static gboolean on_quiet(gpointer data) {
    auto* self = static_cast<GtkNativeWindow*>(data);
    self->quiet_timeout_ = 0;
    if (self->settling_) {
      self->settle_with(self->outer_position_impl().value(), self->inner_size_impl().value());
    } else {
      self->report_geometry();
    }
    return G_SOURCE_REMOVE;
  }

  // Reports the window's geometry where it differs from the last report.
  void report_geometry() {
    auto size = inner_size_impl().value();
    auto position = outer_position_impl().value();
    if (!have_geometry_ || size != last_size_) {
      last_size_ = size;
      WindowEvent event;
      event.kind = WindowEventKind::resized;
      event.size = size;
      emit(event);
    }
    if (!have_geometry_ || position != last_position_) {
      last_position_ = position;
      WindowEvent event;
      event.kind = WindowEventKind::moved;
      event.position = position;
      emit(event);
    }
    have_geometry_ = true;
  }

  // The program's own geometry requests (a restore's move, resize and
  // maximise) reach the window manager later, and it answers with several
  // configure notifications on the way (the old geometry once more, the
  // requested one, the maximised one). On Windows such a request changes
  // the window within the call; here the notifications that answer it are
  // held back until the window has the requested geometry, and then the
  // result is reported once. A window manager that changes the request is
  // waited for no longer than SETTLE_LIMIT_MS.
  enum class SettlingMaximize { none, deferred, sent };
  struct Settling {
    std::optional<PhysicalPosition> position;
    std::optional<PhysicalSize> size;
    SettlingMaximize maximize = SettlingMaximize::none;
  };
  static constexpr guint SETTLE_LIMIT_MS = 2000;

  Settling& begin_settling() {
    if (!settling_) settling_.emplace();
    if (settle_timeout_ != 0) g_source_remove(settle_timeout_);
    settle_timeout_ = g_timeout_add(SETTLE_LIMIT_MS, on_settle_timeout, this);
    return *settling_;
  }

  void settle_with(PhysicalPosition position, PhysicalSize size) {
    if (settling_->position == position) settling_->position.reset();
    if (settling_->size == size) settling_->size.reset();
    if (settling_->position || settling_->size) return;
    if (settling_->maximize == SettlingMaximize::deferred) {
      settling_->maximize = SettlingMaximize::sent;
      gtk_window_maximize(GTK_WINDOW(window_));
      return;
    }
    if (settling_->maximize == SettlingMaximize::sent && (state_ & GDK_WINDOW_STATE_MAXIMIZED) == 0) return;
    end_settling();
  }

  void end_settling() {
    if (settle_timeout_ != 0) g_source_remove(settle_timeout_);
    settle_timeout_ = 0;
    const bool maximize = settling_ && settling_->maximize == SettlingMaximize::deferred;
    settling_.reset();
    if (maximize) {
      // The window manager kept the window elsewhere: maximise all the same.
      begin_settling().maximize = SettlingMaximize::sent;
      gtk_window_maximize(GTK_WINDOW(window_));
      return;
    }
    report_geometry();
  }

  static gboolean on_settle_timeout(gpointer data) {
    auto* self = static_cast<GtkNativeWindow*>(data);
    self->settle_timeout_ = 0;
    self->end_settling();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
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

  static void on_scale(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkNativeWindow*>(data);
    WindowEvent event;
    event.kind = WindowEventKind::scale_factor_changed;
    event.scale_factor = static_cast<double>(self->scale_int());
    self->emit(event);
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    WindowEvent event;
    event.kind = WindowEventKind::destroyed;
    static_cast<GtkNativeWindow*>(data)->emit(event);
  }

  struct Geometry {
    PhysicalPosition position;
    PhysicalSize size;
  };

  GtkWidget* window_ = nullptr;
  // Where the window was on screen when it was hidden (none while shown).
  std::optional<Geometry> hidden_geometry_;
  WindowEventHandler on_event_;
  std::vector<gulong> handlers_;
  GdkWindowState state_ = static_cast<GdkWindowState>(0);
  bool fullscreen_requested_ = false;
  bool have_geometry_ = false;
  PhysicalSize last_size_;
  PhysicalPosition last_position_;
  std::optional<Settling> settling_;
  guint settle_timeout_ = 0;
  guint quiet_timeout_ = 0;
};

OsResult<std::unique_ptr<NativeWindow>> create_gtk_window(const WindowOptions& options, WindowEventHandler on_event) {
  if (!gtk_is_available()) return make_error(window_error("no display"));
  std::unique_ptr<NativeWindow> window = std::make_unique<GtkNativeWindow>(options, std::move(on_event));
  return window;
}

GtkWidget* gtk_window_widget(NativeWindow& window) {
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
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    Monitor m;
    const char* model = gdk_monitor_get_model(monitor);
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
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace corvelle::platform::gtk
