// Menus and the tray store: plain items, check items and separators, menus
// made from items, and tray icons built from a TrayIconBuilder.
//
// Handles (MenuItem, Menu, TrayIcon) are cheap to copy; the platform objects
// behind them are created, changed and destroyed on the event-loop thread.
// Every function may be called from any thread: on the event-loop thread it
// works at once, on another thread it queues the work to the event loop and
// waits for the answer (creation, read_check_mark) or returns once queued
// (set_check_mark). The last handle released on another thread hands the
// platform object to the event loop to be destroyed there.
//
// Activations: choosing an item of any menu built here runs the application's
// menu-command hooks with the item's id (for a check item after its mark has
// flipped). Tray pointer events run the tray icon's click hook. Both on the
// event-loop thread.
//
// The tray store keeps every built tray icon (with its menu and the menu's
// items) until the application's clean-up before exit, so releasing the
// handles after building changes nothing.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app_context.h"
#include "framework/error.h"
#include "platform/tray.h"

namespace corvelle::framework {

enum class ItemState { enabled, disabled };
enum class CheckMark { clear, set };

struct MenuItemRecord;
struct MenuRecord;
struct TrayRecord;

class MenuItem {
 public:
  explicit MenuItem(std::shared_ptr<MenuItemRecord> record);
  const std::string& id() const;
  platform::MenuItemKind kind() const;
  MenuItemRecord& record() const { return *record_; }
  const std::shared_ptr<MenuItemRecord>& record_ptr() const { return record_; }

 private:
  std::shared_ptr<MenuItemRecord> record_;
};

class Menu {
 public:
  explicit Menu(std::shared_ptr<MenuRecord> record);
  std::size_t item_count() const;
  const std::shared_ptr<MenuRecord>& record_ptr() const { return record_; }

 private:
  std::shared_ptr<MenuRecord> record_;
};

class TrayIcon {
 public:
  explicit TrayIcon(std::shared_ptr<TrayRecord> record);
  const std::string& id() const;
  // The application the icon belongs to (how a click hook reaches it).
  AppContext app() const;

 private:
  std::shared_ptr<TrayRecord> record_;
};

using TrayPointerEvent = platform::TrayPointerEvent;
// The tray icon's click hook: every pointer event of the icon.
using TrayClickHook = std::function<void(const TrayIcon& tray, TrayPointerEvent event)>;

// The id text of an activated menu item.
using MenuCommand = std::string;
using MenuCommandHook = std::function<void(const AppContext& app, MenuCommand command)>;

// Item creation (no accelerator).
FrameworkResult<MenuItem> new_menu_item(const AppContext& app, std::string id, std::string text,
                                        ItemState state);
FrameworkResult<MenuItem> new_check_menu_item(const AppContext& app, std::string id,
                                              std::string text, ItemState state, CheckMark mark);
FrameworkResult<MenuItem> new_separator_item(const AppContext& app);
// A menu of the items in order; each item can be in one menu.
FrameworkResult<Menu> new_menu_from_items(const AppContext& app,
                                          const std::vector<MenuItem>& items);

// The check mark of a check item (false for other items).
FrameworkResult<bool> read_check_mark(const AppContext& app, const MenuItem& item);
FrameworkResult<void> set_check_mark(const AppContext& app, const MenuItem& item, CheckMark mark);

enum class MenuOnLeftClick { opens, does_not_open };
enum class MenuOnRightClick { opens, does_not_open };

// A tray icon under construction.
class TrayIconBuilder {
 public:
  explicit TrayIconBuilder(std::string id);

  // An invalid image (see RgbaImage::is_valid) or none builds an icon without
  // an image.
  TrayIconBuilder& set_image(std::optional<platform::RgbaImage> image);
  TrayIconBuilder& set_tooltip(std::string tooltip);
  TrayIconBuilder& set_title(std::string title);
  TrayIconBuilder& set_menu(Menu menu);
  // Defaults: opens (left) and opens (right).
  TrayIconBuilder& set_left_click_opens_menu(MenuOnLeftClick value);
  TrayIconBuilder& set_right_click_opens_menu(MenuOnRightClick value);
  // Replaces the click hook.
  TrayIconBuilder& set_click_hook(TrayClickHook hook);

  const std::string& id() const { return options_.id; }
  const platform::TrayIconOptions& options() const { return options_; }

 private:
  friend FrameworkResult<TrayIcon> build_tray_icon(const AppContext& app, TrayIconBuilder builder);
  platform::TrayIconOptions options_;
  std::optional<Menu> menu_;
  TrayClickHook click_hook_;
};

// Builds the icon, shows it in the notification area and adds it to the tray
// store. Error: ErrorKind::tray_icon ("tray icon error: ...").
FrameworkResult<TrayIcon> build_tray_icon(const AppContext& app, TrayIconBuilder builder);

// A tray icon of the tray store by its id.
std::optional<TrayIcon> find_tray_icon(const AppContext& app, std::string_view id);
std::vector<std::string> tray_icon_ids(const AppContext& app);
// Whether a tray icon of the application is shown in a notification area
// that the user sees (false while none is built or none is embedded).
FrameworkResult<bool> tray_icon_shown(const AppContext& app);

}  // namespace corvelle::framework
