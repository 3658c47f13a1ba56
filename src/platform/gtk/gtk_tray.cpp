// Menus (GtkMenu with plain, check and separator items) and the tray icon.
//
// The tray icon is a GtkStatusIcon: deprecated in GTK 3, but it is the one
// GTK tray that reports button presses, releases and double clicks as the
// Windows notification area does (an XEmbed tray such as trayer hosts it).
// Every press, release and double click goes to the pointer handler first;
// then a release of the right (or, when asked, the left) button opens the
// menu at the pointer.
#include <gtk/gtk.h>

#include "platform/callback_guard.h"
#include "platform/gtk/gtk_internal.h"

// The GtkStatusIcon calls below are deprecated in GTK 3; their warnings are silenced from here to
// the matching end macro at the bottom of the file.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace corvelle::platform::gtk {

namespace {

// The framework puts "menu error: " or "tray icon error: " in front of the
// text.
OsError menu_error(const char* what) { return OsError{0, what}; }
OsError tray_error(const char* what) { return OsError{0, what}; }

// Owns one GTK menu item widget built from MenuItemOptions. Its kind and id are fixed at
// construction, and only a GtkMenuHandle sets or clears in_menu.
class GtkMenuItemHandle final : public NativeMenuItem {
 public:
  explicit GtkMenuItemHandle(const MenuItemOptions& options) : kind_(options.kind), id_(options.id) {
    switch (options.kind) {
      case MenuItemKind::separator:
        widget_ = gtk_separator_menu_item_new();
        break;
      case MenuItemKind::check:
        widget_ = gtk_check_menu_item_new_with_label(options.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget_), options.checked);
        break;
      case MenuItemKind::plain:
        widget_ = gtk_menu_item_new_with_label(options.text.c_str());
        break;
    }
    // Sinking the floating reference makes this handle an owner of the widget. The widget then
    // outlives gtk_container_remove in GtkMenuHandle's destructor, which drops only the menu's
    // reference; the unref in the destructor balances this one.
    g_object_ref_sink(widget_);
    // Applies to every kind, separators included.
    gtk_widget_set_sensitive(widget_, options.enabled);
    gtk_widget_show(widget_);
  }
  ~GtkMenuItemHandle() override {
    // Destroy first so GTK releases the references it holds elsewhere, then drop the reference
    // sunk in the constructor.
    gtk_widget_destroy(widget_);
    g_object_unref(widget_);
  }

  GtkWidget* widget() const { return widget_; }
  // True while a GtkMenuHandle holds the widget; create_gtk_menu refuses an item with this set, so
  // one widget is never appended to two menus.
  bool in_menu = false;
  // True while the mark is being set from code: GTK flips a check item's mark
  // by emitting its "activate" signal, which must not reach the menu's
  // activation handler as if the user had chosen the item.
  bool marking_from_code() const { return marking_from_code_; }

 protected:
  MenuItemKind kind_impl() const override { return kind_; }
  const std::string& id_impl() const override { return id_; }
  OsResult<bool> is_checked_impl() const override {
    // A non-check item reads as unchecked rather than as an error, unlike set_checked_impl.
    if (kind_ != MenuItemKind::check) return false;
    return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget_)) != FALSE;
  }
  OsResult<void> set_checked_impl(bool checked) override {
    if (kind_ != MenuItemKind::check) return make_error(menu_error("not a check item"));
    // Setting the mark does not count as choosing the item: no activation.
    marking_from_code_ = true;
    // The "activate" emission happens inside this call, so on_item_activate sees the flag set and
    // returns without calling the handler. If checked already matches the mark, GTK emits nothing.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget_), checked);
    marking_from_code_ = false;
    return Ok{};
  }
  OsResult<void> set_text_impl(const std::string& text) override {
    // Plain and check items have a label; a separator has none, so it is refused.
    if (kind_ == MenuItemKind::separator) return make_error(menu_error("a separator has no text"));
    gtk_menu_item_set_label(GTK_MENU_ITEM(widget_), text.c_str());
    return Ok{};
  }
  OsResult<void> set_enabled_impl(bool enabled) override {
    gtk_widget_set_sensitive(widget_, enabled);
    return Ok{};
  }

 private:
  MenuItemKind kind_;
  std::string id_;
  GtkWidget* widget_ = nullptr;
  bool marking_from_code_ = false;
};

// Owns a GtkMenu and shares ownership of its items, whose widgets are appended in the given order.
// Each non-separator item's "activate" is routed through on_item_activate to on_activate_ with
// that item's id.
class GtkMenuHandle final : public NativeMenu {
 public:
  // create_gtk_menu has already checked the items: each is of this layer, none is in another menu,
  // and none is given twice.
  GtkMenuHandle(std::vector<std::shared_ptr<GtkMenuItemHandle>> items, MenuActivationHandler on_activate)
      : items_(std::move(items)), on_activate_(std::move(on_activate)) {
    menu_ = gtk_menu_new();
    // Sinking the floating reference keeps the menu owned by this handle rather than by whatever
    // pops it up.
    g_object_ref_sink(menu_);
    for (const auto& item : items_) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item->widget());
      // Items are shared, so one can outlive this menu; the destructor clears the flag so the item
      // can join another menu afterwards.
      item->in_menu = true;
      if (item->kind() != MenuItemKind::separator) {
        // After the class handler: a check item has flipped its mark by then.
        connections_.emplace_back(item->widget(),
                                  g_signal_connect_after(item->widget(), "activate", G_CALLBACK(on_item_activate),
                                                         this));
      }
    }
  }
  ~GtkMenuHandle() override {
    // Handlers go first, so tearing down the menu cannot call on_item_activate on this
    // half-destroyed object.
    for (auto& [widget, id] : connections_) g_signal_handler_disconnect(widget, id);
    for (const auto& item : items_) {
      // Items are detached before the menu is destroyed, because destroying a container destroys
      // its children, and the item handles still own and use those widgets.
      gtk_container_remove(GTK_CONTAINER(menu_), item->widget());
      item->in_menu = false;
    }
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }

  GtkWidget* widget() const { return menu_; }

 protected:
  std::size_t item_count_impl() const override { return items_.size(); }

 private:
  // Finds the item by a linear scan over items_, comparing widgets; a widget not found is ignored.
  // An emission that set_checked_impl started is dropped, and the handler runs through
  // guard_callback.
  static void on_item_activate(GtkMenuItem* widget, gpointer data) {
    auto* self = static_cast<GtkMenuHandle*>(data);
    for (const auto& item : self->items_) {
      if (item->widget() == GTK_WIDGET(widget)) {
        if (item->marking_from_code()) return;
        if (self->on_activate_) {
          guard_callback("gtk menu activation", [&] { self->on_activate_(item->id()); });
        }
        return;
      }
    }
  }

  std::vector<std::shared_ptr<GtkMenuItemHandle>> items_;
  MenuActivationHandler on_activate_;
  GtkWidget* menu_ = nullptr;
  // One (widget, handler id) pair per non-separator item, so the destructor disconnects exactly
  // what the constructor connected.
  std::vector<std::pair<GtkWidget*, gulong>> connections_;
};

// Owns a GtkStatusIcon whose button events reach on_press and on_release as this object. Both turn
// them into TrayPointerEvents for on_pointer_. On a release, if that button's flag is set and
// menu_ is a GtkMenuHandle, the menu also pops up.
class GtkTrayIconHandle final : public NativeTrayIcon {
 public:
  GtkTrayIconHandle(const TrayIconOptions& options, std::shared_ptr<NativeMenu> menu, TrayPointerHandler on_pointer)
      : id_(options.id),
        menu_(std::move(menu)),
        on_pointer_(std::move(on_pointer)),
        left_opens_menu_(options.left_click_opens_menu),
        right_opens_menu_(options.right_click_opens_menu) {
    // The icon is set up fully (image, tooltip, title, name) before it is made visible at the end.
    icon_ = gtk_status_icon_new();
    (void)set_image_impl(options.image);
    (void)set_tooltip_impl(options.tooltip);
    if (options.title) gtk_status_icon_set_title(icon_, options.title->c_str());
    gtk_status_icon_set_name(icon_, options.id.c_str());
    // Connected with this as data; the destructor disconnects both before the unref, so no
    // callback can reach a destroyed handle.
    press_handler_ = g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_press), this);
    release_handler_ = g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_release), this);
    gtk_status_icon_set_visible(icon_, TRUE);
  }
  ~GtkTrayIconHandle() override {
    g_signal_handler_disconnect(icon_, press_handler_);
    g_signal_handler_disconnect(icon_, release_handler_);
    // Hidden before the unref, so the tray drops the icon even while another reference, such as
    // the one on_release takes, keeps the object alive.
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
  }

 protected:
  OsResult<void> set_image_impl(const std::optional<RgbaImage>& image) override {
    // A missing image or a failed conversion is not an error: both fall back to the blank icon, so
    // this always returns Ok.
    GdkPixbuf* pixbuf = image ? pixbuf_from_rgba(*image) : nullptr;
    if (pixbuf != nullptr) {
      gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
      g_object_unref(pixbuf);
    } else {
      // No image (or one that cannot be converted): an empty icon.
      RgbaImage blank{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0)};
      // 16 by 16 pixels at 4 bytes each gives 1024 zero bytes.
      GdkPixbuf* empty = pixbuf_from_rgba(blank);
      gtk_status_icon_set_from_pixbuf(icon_, empty);
      g_object_unref(empty);
    }
    return Ok{};
  }
  OsResult<void> set_tooltip_impl(const std::optional<std::string>& tooltip) override {
    // An absent tooltip passes nullptr, which clears any tooltip set before.
    gtk_status_icon_set_tooltip_text(icon_, tooltip ? tooltip->c_str() : nullptr);
    return Ok{};
  }
  OsResult<void> set_menu_impl(std::shared_ptr<NativeMenu> menu) override {
    // Used from the next release on. A menu not of this layer is stored as given, but on_release's
    // cast finds nothing to pop up.
    menu_ = std::move(menu);
    return Ok{};
  }
  OsResult<void> set_left_click_opens_menu_impl(bool opens) override {
    left_opens_menu_ = opens;
    return Ok{};
  }
  // A GtkStatusIcon is seen only once a tray host (an XEmbed system tray)
  // has embedded it; a desktop without one never does.
  bool is_shown_impl() const override {
    return gtk_status_icon_get_visible(icon_) != FALSE && gtk_status_icon_is_embedded(icon_) != FALSE;
  }

 private:
  TrayPointerEvent pointer_event(const GdkEventButton* event, TrayPointerKind kind, MouseButtonState state) const {
    TrayPointerEvent out;
    out.kind = kind;
    // Button 3 maps to right, 2 to middle, anything else to left; the handlers pass only 1 to 3.
    out.button = event->button == 3 ? MouseButton::right : event->button == 2 ? MouseButton::middle : MouseButton::left;
    out.button_state = state;
    int scale = 1;
    GdkScreen* screen = nullptr;
    GdkRectangle area{};
    // Without geometry, for instance before a tray has embedded the icon, icon_rect keeps its
    // default. With scale fixed at 1, area and root coordinates are taken as they are, and root
    // positions are truncated to integers.
    if (gtk_status_icon_get_geometry(icon_, &screen, &area, nullptr)) {
      out.icon_rect = PhysicalRect{PhysicalPosition{area.x * scale, area.y * scale},
                                   PhysicalSize{static_cast<std::uint32_t>(area.width * scale),
                                                static_cast<std::uint32_t>(area.height * scale)}};
    }
    out.position = PhysicalPosition{static_cast<std::int32_t>(event->x_root * scale),
                                    static_cast<std::int32_t>(event->y_root * scale)};
    out.id = id_;
    return out;
  }

  void deliver(const TrayPointerEvent& event) {
    // With no handler set, events are dropped.
    if (!on_pointer_) return;
    guard_callback("gtk tray pointer event", [&] { on_pointer_(event); });
  }

  static gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkTrayIconHandle*>(data);
    // Buttons outside 1 to 3 are swallowed. Returning TRUE stops any further handling of the
    // press.
    if (event->button < 1 || event->button > 3) return TRUE;
    // GDK reports a double click as a second GDK_BUTTON_PRESS followed by GDK_2BUTTON_PRESS. The
    // handler therefore gets click, click, then double_click, all with state down.
    if (event->type == GDK_2BUTTON_PRESS) {
      self->deliver(self->pointer_event(event, TrayPointerKind::double_click, MouseButtonState::down));
    } else if (event->type == GDK_BUTTON_PRESS) {
      self->deliver(self->pointer_event(event, TrayPointerKind::click, MouseButtonState::down));
    }
    return TRUE;
  }

  static gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkTrayIconHandle*>(data);
    if (event->button < 1 || event->button > 3) return TRUE;
    // Keep the icon alive through the handler, which may drop its handle.
    g_object_ref(self->icon_);
    // Copies taken before deliver: after the handler runs, self is never read again, only opens,
    // icon and menu.
    GtkStatusIcon* icon = self->icon_;
    std::shared_ptr<NativeMenu> menu = self->menu_;
    // For example, button 3 with right_opens_menu_ set opens the menu, while button 2 never does.
    bool opens = (event->button == 3 && self->right_opens_menu_) || (event->button == 1 && self->left_opens_menu_);
    self->deliver(self->pointer_event(event, TrayPointerKind::click, MouseButtonState::up));
    if (opens && menu) {
      if (auto* gtk_menu = dynamic_cast<GtkMenuHandle*>(menu.get())) {
        gtk_menu_popup_at_pointer(GTK_MENU(gtk_menu->widget()), reinterpret_cast<GdkEvent*>(event));
      }
    }
    // Balances the ref above; this may be the last reference if the handler destroyed the handle.
    g_object_unref(icon);
    return TRUE;
  }

  std::string id_;
  GtkStatusIcon* icon_ = nullptr;
  std::shared_ptr<NativeMenu> menu_;
  TrayPointerHandler on_pointer_;
  bool left_opens_menu_;
  // Set only from the options; no setter here changes it.
  bool right_opens_menu_;
  gulong press_handler_ = 0;
  gulong release_handler_ = 0;
};

}  // namespace

// Returns null for an item not made by this layer.
GtkWidget* gtk_menu_item_widget(NativeMenuItem& item) {
  auto* native = dynamic_cast<GtkMenuItemHandle*>(&item);
  return native ? native->widget() : nullptr;
}

OsResult<std::shared_ptr<NativeMenuItem>> create_gtk_menu_item(const MenuItemOptions& options) {
  if (!gtk_is_available()) return make_error(menu_error("no display"));
  std::shared_ptr<NativeMenuItem> item = std::make_shared<GtkMenuItemHandle>(options);
  return item;
}

// Every item is checked before the menu is built, so a failure leaves all items untouched. With
// [a, b, a], the third entry fails with "the item is given twice"; an empty list gives an empty
// menu.
OsResult<std::shared_ptr<NativeMenu>> create_gtk_menu(const std::vector<std::shared_ptr<NativeMenuItem>>& items,
                                                      MenuActivationHandler on_activate) {
  if (!gtk_is_available()) return make_error(menu_error("no display"));
  std::vector<std::shared_ptr<GtkMenuItemHandle>> own;
  for (const auto& item : items) {
    auto gtk_item = std::dynamic_pointer_cast<GtkMenuItemHandle>(item);
    if (!gtk_item) return make_error(menu_error("not an item of the gtk layer"));
    if (gtk_item->in_menu) return make_error(menu_error("the item is in a menu already"));
    for (const auto& seen : own) {
      if (seen == gtk_item) return make_error(menu_error("the item is given twice"));
    }
    own.push_back(std::move(gtk_item));
  }
  std::shared_ptr<NativeMenu> menu = std::make_shared<GtkMenuHandle>(std::move(own), std::move(on_activate));
  return menu;
}

OsResult<std::unique_ptr<NativeTrayIcon>> create_gtk_tray_icon(const TrayIconOptions& options,
                                                               std::shared_ptr<NativeMenu> menu,
                                                               TrayPointerHandler on_pointer) {
  if (!gtk_is_available()) return make_error(tray_error("no display"));
  // A null menu is accepted, giving an icon with no menu; only a non-null menu of another layer is
  // refused.
  if (menu && dynamic_cast<GtkMenuHandle*>(menu.get()) == nullptr) {
    return make_error(tray_error("not a menu of the gtk layer"));
  }
  std::unique_ptr<NativeTrayIcon> icon =
      std::make_unique<GtkTrayIconHandle>(options, std::move(menu), std::move(on_pointer));
  return icon;
}

}  // namespace corvelle::platform::gtk

// Ends the span of silenced deprecation warnings that started at the top of the file.
G_GNUC_END_IGNORE_DEPRECATIONS
