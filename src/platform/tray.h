// Native menus (plain items, check items, separators) and the notification
// area's tray icon.
//
// Threads: creation, destruction and every member run on the event-loop
// thread; every handler is called there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace corvelle::platform {

enum class MenuItemKind { plain, check, separator };

struct MenuItemOptions {
  MenuItemKind kind = MenuItemKind::plain;
  std::string id;  // reported on activation; empty for a separator
  std::string text;
  bool enabled = true;
  bool checked = false;  // check items only
  std::optional<std::string> accelerator;
};

// One item; it can be put into one menu.
class NativeMenuItem {
 public:
  virtual ~NativeMenuItem() = default;

  MenuItemKind kind() const { return kind_impl(); }
  const std::string& id() const { return id_impl(); }
  // The check mark of a check item (false for other kinds).
  OsResult<bool> is_checked() const { return is_checked_impl(); }
  OsResult<void> set_checked(bool checked) { return set_checked_impl(checked); }
  OsResult<void> set_text(const std::string& text) { return set_text_impl(text); }
  OsResult<void> set_enabled(bool enabled) { return set_enabled_impl(enabled); }

 protected:
  virtual MenuItemKind kind_impl() const = 0;
  virtual const std::string& id_impl() const = 0;
  virtual OsResult<bool> is_checked_impl() const = 0;
  virtual OsResult<void> set_checked_impl(bool checked) = 0;
  virtual OsResult<void> set_text_impl(const std::string& text) = 0;
  virtual OsResult<void> set_enabled_impl(bool enabled) = 0;
};

// Called with the id of an activated item. For a check item the layer has
// flipped its check mark before it calls, so the handler reads the new mark.
using MenuActivationHandler = std::function<void(const std::string& item_id)>;

// A menu made of items in order. The items are shared with the caller, who may
// keep handles to read or change them; the menu keeps them alive.
class NativeMenu {
 public:
  virtual ~NativeMenu() = default;
  std::size_t item_count() const { return item_count_impl(); }

 protected:
  virtual std::size_t item_count_impl() const = 0;
};

enum class TrayPointerKind { click, double_click, enter, move, leave };
enum class MouseButton { left, right, middle };
enum class MouseButtonState { up, down };

// One mouse notification of the tray icon. A press is a click in state down,
// a release a click in state up, a double click a double_click event, pointer
// movement enter, move and leave. button and button_state are meaningful for
// click (button also for double_click).
struct TrayPointerEvent {
  TrayPointerKind kind = TrayPointerKind::click;
  MouseButton button = MouseButton::left;
  MouseButtonState button_state = MouseButtonState::up;
  PhysicalPosition position;
  PhysicalRect icon_rect;
  std::string id;  // the tray icon's id
  friend bool operator==(const TrayPointerEvent&, const TrayPointerEvent&) = default;
};

struct TrayIconOptions {
  std::string id;
  std::optional<RgbaImage> image;  // none: no image
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  // The layer opens the attached menu at the pointer when the button is
  // released: for the right button when right_click_opens_menu, for the left
  // when left_click_opens_menu. The pointer event is delivered first.
  bool left_click_opens_menu = true;
  bool right_click_opens_menu = true;
};

class NativeTrayIcon {
 public:
  virtual ~NativeTrayIcon() = default;

  OsResult<void> set_image(const std::optional<RgbaImage>& image) { return set_image_impl(image); }
  OsResult<void> set_tooltip(const std::optional<std::string>& tooltip) {
    return set_tooltip_impl(tooltip);
  }
  // The menu stays alive as long as the icon holds it.
  OsResult<void> set_menu(std::shared_ptr<NativeMenu> menu) {
    return set_menu_impl(std::move(menu));
  }
  OsResult<void> set_left_click_opens_menu(bool opens) {
    return set_left_click_opens_menu_impl(opens);
  }
  // Whether the icon is in a notification area that the user sees. On a
  // desktop without a tray host (or before the host has taken the icon) it is
  // not, and nothing the icon offers can be reached.
  bool is_shown() const { return is_shown_impl(); }

 protected:
  virtual OsResult<void> set_image_impl(const std::optional<RgbaImage>& image) = 0;
  virtual OsResult<void> set_tooltip_impl(const std::optional<std::string>& tooltip) = 0;
  virtual OsResult<void> set_menu_impl(std::shared_ptr<NativeMenu> menu) = 0;
  virtual OsResult<void> set_left_click_opens_menu_impl(bool opens) = 0;
  // A layer whose icon is in the notification area once it is built (the
  // Windows one: building fails otherwise) keeps this answer.
  virtual bool is_shown_impl() const { return true; }
};

using TrayPointerHandler = std::function<void(const TrayPointerEvent&)>;

}  // namespace corvelle::platform
