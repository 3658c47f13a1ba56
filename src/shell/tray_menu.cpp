/*
 * Builds the tray in steps. First come five menu entries (open, separator, launch-at-login check
 * item, separator, quit) and a menu holding them in that order. Then the tray icon is built with
 * its image, tooltip, menu and click hook. A failing step returns the framework's error at once,
 * so the check item is stored in the application state only when every step succeeded. Until then
 * toggle_launch_at_login finds no item and does nothing.
 */
#include "shell/tray_menu.h"

#include <optional>
#include <vector>

#include "config/built_in_context.h"
#include "framework/fatal.h"
#include "framework/icon.h"
#include "framework/menu.h"
#include "shell/autostart_menu_item.h"
#include "shell/menu_commands.h"
#include "shell/shell_actions.h"

namespace corvelle::shell {

namespace {

using framework::CheckMark;
using framework::ItemState;

}  // namespace

std::string tray_open_text() { return "Open " + std::string(PRODUCT_NAME); }
std::string tray_quit_text() { return "Quit " + std::string(PRODUCT_NAME); }

framework::FrameworkResult<void> build_tray(const framework::AppContext& app) {
  auto open = framework::new_menu_item(app, std::string(TRAY_OPEN_COMMAND), tray_open_text(),
                                       ItemState::enabled);
  if (open.has_error()) return make_error(std::move(open).error());

  // The mark starts as the registry reads now; a failed query starts it clear.
  const CheckMark mark = autostart_enabled(app) ? CheckMark::set : CheckMark::clear;
  auto autostart =
      framework::new_check_menu_item(app, std::string(TRAY_AUTOSTART_COMMAND),
                                     std::string(TRAY_AUTOSTART_TEXT), ItemState::enabled, mark);
  if (autostart.has_error()) return make_error(std::move(autostart).error());

  auto quit = framework::new_menu_item(app, std::string(TRAY_QUIT_COMMAND), tray_quit_text(),
                                       ItemState::enabled);
  if (quit.has_error()) return make_error(std::move(quit).error());

  auto first_separator = framework::new_separator_item(app);
  if (first_separator.has_error()) return make_error(std::move(first_separator).error());
  auto second_separator = framework::new_separator_item(app);
  if (second_separator.has_error()) return make_error(std::move(second_separator).error());

  auto tray_menu =
      framework::new_menu_from_items(app, {open.value(), first_separator.value(), autostart.value(),
                                           second_separator.value(), quit.value()});
  if (tray_menu.has_error()) return make_error(std::move(tray_menu).error());

  framework::TrayIconBuilder builder{std::string(TRAY_ID)};
  const IconImage& icon = app.config().default_window_icon;
  // A bundle icon with no pixel data is a fatal error rather than a returned one.
  if (icon.rgba.empty()) {
    fatal_error(
        "the bundle icon of the built-in configuration provides the tray icon, and it has none");
  }
  // An image the platform cannot take builds the icon without one.
  builder.set_image(framework::platform_image(icon));
  builder.set_tooltip(std::string(PRODUCT_NAME));
  builder.set_menu(tray_menu.value());
  // The left button opens no menu, so its release is left to handle_tray_click, which shows the
  // main window.
  builder.set_left_click_opens_menu(framework::MenuOnLeftClick::does_not_open);
  builder.set_click_hook(handle_tray_click);

  auto built = framework::build_tray_icon(app, std::move(builder));
  if (built.has_error()) return make_error(std::move(built).error());

  (void)register_autostart_menu_item(app, autostart.value());
  return Ok{};
}

}  // namespace corvelle::shell
