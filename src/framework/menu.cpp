/*
 * Builds menu items, menus and tray icons by running each platform call inside a lambda handed to
 * the event-loop helpers, then wraps each native object in a shared record behind a small handle.
 * A record keeps its platform so that its destructor can pass the native object to
 * destroy_on_event_loop when the last handle drops. Menu activation callbacks hold the application
 * only weakly, and tray pointer callbacks hold their tray record only weakly, so a late callback
 * does nothing. Built tray records are appended to the application's tray list under tray_mutex,
 * which the lookup functions read under the same lock.
 */
#include "framework/menu.h"

#include "framework/app_shared.h"
#include "framework/fatal.h"

namespace corvelle::framework {

namespace {

// An OS error with code 0 contributes only its message; any other code uses the fuller text()
// form.
std::string os_text(const platform::OsError& error) {
  return error.code == 0 ? error.message : error.text();
}

Error menu_error(const platform::OsError& error) {
  return make_framework_error(ErrorKind::menu, os_text(error));
}

// Shared by the three item constructors. The options move into the lambda, so the recorded id and
// kind come from the same options that made the native item. A platform failure becomes a
// menu-kind error, and no record is created.
FrameworkResult<MenuItem> create_item(const AppContext& app, platform::MenuItemOptions options) {
  auto platform = app.shared().platform;
  return answer_on_event_loop<MenuItem>(
      *platform, [platform, options = std::move(options)]() -> FrameworkResult<MenuItem> {
        auto native = platform->create_menu_item(options);
        if (native.has_error()) return make_error(menu_error(native.error()));
        auto record = std::make_shared<MenuItemRecord>();
        record->platform = platform;
        record->id = options.id;
        record->kind = options.kind;
        record->native = std::move(native).value();
        return MenuItem(std::move(record));
      });
}

// Runs the application's menu-command hooks for an activated item.
void run_menu_command_hooks(const std::weak_ptr<AppShared>& weak, const std::string& id) {
  // The menu callback holds the application weakly, so an activation after the application is gone
  // runs no hooks.
  auto shared = weak.lock();
  if (!shared) return;
  AppContext app(shared);
  // The loop runs over a copy of the hook list, so a hook that changes the application's hooks
  // does not alter the iteration in progress.
  auto hooks = shared->menu_command_hooks;
  for (auto& hook : hooks) hook(app, MenuCommand(id));
}

}  // namespace

// ---------------------------------------------------------------------------

MenuItemRecord::~MenuItemRecord() {
  // Only a record with a platform hands its native object to the event loop; every builder in this
  // file sets one.
  if (platform) destroy_on_event_loop(*platform, std::move(native));
}

MenuRecord::~MenuRecord() {
  if (platform) destroy_on_event_loop(*platform, std::move(native));
}

TrayRecord::~TrayRecord() {
  if (platform) destroy_on_event_loop(*platform, std::move(native));
}

MenuItem::MenuItem(std::shared_ptr<MenuItemRecord> record) : record_(std::move(record)) {
  // A handle is never empty: a null record ends the process here, before any accessor could
  // dereference it.
  if (!record_) fatal_error("a MenuItem needs an item");
}
const std::string& MenuItem::id() const { return record_->id; }
platform::MenuItemKind MenuItem::kind() const { return record_->kind; }

Menu::Menu(std::shared_ptr<MenuRecord> record) : record_(std::move(record)) {
  if (!record_) fatal_error("a Menu needs a menu");
}
std::size_t Menu::item_count() const { return record_->items.size(); }

TrayIcon::TrayIcon(std::shared_ptr<TrayRecord> record) : record_(std::move(record)) {
  if (!record_) fatal_error("a TrayIcon needs a tray icon");
}
const std::string& TrayIcon::id() const { return record_->id; }
AppContext TrayIcon::app() const {
  auto shared = record_->app.lock();
  // The record holds its application weakly, so asking for the application after it is gone is
  // fatal rather than returning an empty context.
  if (!shared) fatal_error(format_text("the application of tray icon {} is gone", record_->id));
  return AppContext(std::move(shared));
}

FrameworkResult<MenuItem> new_menu_item(const AppContext& app, std::string id, std::string text,
                                        ItemState state) {
  platform::MenuItemOptions options;
  options.kind = platform::MenuItemKind::plain;
  options.id = std::move(id);
  options.text = std::move(text);
  // ItemState::enabled maps to true and ItemState::disabled maps to false.
  options.enabled = state == ItemState::enabled;
  return create_item(app, std::move(options));
}

FrameworkResult<MenuItem> new_check_menu_item(const AppContext& app, std::string id,
                                              std::string text, ItemState state, CheckMark mark) {
  platform::MenuItemOptions options;
  options.kind = platform::MenuItemKind::check;
  options.id = std::move(id);
  options.text = std::move(text);
  options.enabled = state == ItemState::enabled;
  options.checked = mark == CheckMark::set;
  return create_item(app, std::move(options));
}

FrameworkResult<MenuItem> new_separator_item(const AppContext& app) {
  platform::MenuItemOptions options;
  options.kind = platform::MenuItemKind::separator;
  // A separator sets only its kind; its id and text keep the defaults of MenuItemOptions.
  return create_item(app, std::move(options));
}

FrameworkResult<Menu> new_menu_from_items(const AppContext& app,
                                          const std::vector<MenuItem>& items) {
  auto platform = app.shared().platform;
  std::weak_ptr<AppShared> weak = app.shared_ptr();
  // The items are captured by copy, so each item's record stays alive until the lambda runs; after
  // that, the menu record keeps them alive.
  return answer_on_event_loop<Menu>(*platform, [platform, weak, items]() -> FrameworkResult<Menu> {
    std::vector<std::shared_ptr<platform::NativeMenuItem>> natives;
    for (const MenuItem& item : items) natives.push_back(item.record().native);
    auto native = platform->create_menu(
        natives, [weak](const std::string& id) { run_menu_command_hooks(weak, id); });
    if (native.has_error()) return make_error(menu_error(native.error()));
    auto record = std::make_shared<MenuRecord>();
    record->platform = platform;
    record->native = std::move(native).value();
    // The menu record keeps copies of the item handles, so the items live as long as the menu
    // does. item_count reports the size of this list.
    record->items = items;
    return Menu(std::move(record));
  });
}

FrameworkResult<bool> read_check_mark(const AppContext& app, const MenuItem& item) {
  auto record = item.record_ptr();
  return answer_on_event_loop<bool>(app.platform(), [record]() -> FrameworkResult<bool> {
    // A non-check item answers false without asking the platform.
    if (record->kind != platform::MenuItemKind::check) return false;
    auto checked = record->native->is_checked();
    if (checked.has_error()) return make_error(menu_error(checked.error()));
    return checked.value();
  });
}

FrameworkResult<void> set_check_mark(const AppContext& app, const MenuItem& item, CheckMark mark) {
  auto record = item.record_ptr();
  return act_on_event_loop(app.platform(), [record, mark]() -> FrameworkResult<void> {
    // Setting a mark on a non-check item succeeds and changes nothing.
    if (record->kind != platform::MenuItemKind::check) return Ok{};
    auto result = record->native->set_checked(mark == CheckMark::set);
    if (result.has_error()) return make_error(menu_error(result.error()));
    return Ok{};
  });
}

// The builder starts from default TrayIconOptions with only the id set.
TrayIconBuilder::TrayIconBuilder(std::string id) { options_.id = std::move(id); }

TrayIconBuilder& TrayIconBuilder::set_image(std::optional<platform::RgbaImage> image) {
  options_.image = std::move(image);
  return *this;
}

TrayIconBuilder& TrayIconBuilder::set_tooltip(std::string tooltip) {
  options_.tooltip = std::move(tooltip);
  return *this;
}

TrayIconBuilder& TrayIconBuilder::set_title(std::string title) {
  options_.title = std::move(title);
  return *this;
}

// A later set_menu replaces the earlier menu. The held handle keeps the menu alive until the tray
// record takes it over.
TrayIconBuilder& TrayIconBuilder::set_menu(Menu menu) {
  menu_ = std::move(menu);
  return *this;
}

TrayIconBuilder& TrayIconBuilder::set_left_click_opens_menu(MenuOnLeftClick value) {
  // MenuOnLeftClick::opens sets the flag true, and does_not_open sets it false.
  options_.left_click_opens_menu = value == MenuOnLeftClick::opens;
  return *this;
}

TrayIconBuilder& TrayIconBuilder::set_right_click_opens_menu(MenuOnRightClick value) {
  options_.right_click_opens_menu = value == MenuOnRightClick::opens;
  return *this;
}

TrayIconBuilder& TrayIconBuilder::set_click_hook(TrayClickHook hook) {
  click_hook_ = std::move(hook);
  return *this;
}

FrameworkResult<TrayIcon> build_tray_icon(const AppContext& app, TrayIconBuilder builder) {
  auto platform = app.shared().platform;
  std::weak_ptr<AppShared> weak_app = app.shared_ptr();
  return answer_on_event_loop<TrayIcon>(
      *platform,
      [platform, weak_app, builder = std::move(builder)]() mutable -> FrameworkResult<TrayIcon> {
        auto shared = weak_app.lock();
        // If the application is gone before the lambda runs, the build fails with the error from
        // failed_to_receive_message.
        if (!shared) return make_error(failed_to_receive_message());
        platform::TrayIconOptions options = builder.options_;
        // An image the platform cannot take leaves the icon without one.
        if (options.image && !options.image->is_valid()) options.image.reset();
        auto record = std::make_shared<TrayRecord>();
        record->app = weak_app;
        record->platform = platform;
        record->id = options.id;
        record->menu = builder.menu_;
        record->click_hook = std::move(builder.click_hook_);
        // The pointer callback captures the record weakly, so an event after the record is freed
        // does nothing. Each event calls a copy of the hook, passing a fresh handle to the same
        // record.
        std::weak_ptr<TrayRecord> weak = record;
        auto native = platform->create_tray_icon(
            options, builder.menu_ ? builder.menu_->record_ptr()->native : nullptr,
            [weak](const platform::TrayPointerEvent& event) {
              auto alive = weak.lock();
              if (!alive || !alive->click_hook) return;
              auto hook = alive->click_hook;
              hook(TrayIcon(alive), event);
            });
        // On failure the record never enters the tray list, and the error carries the tray_icon
        // kind.
        if (native.has_error()) {
          return make_error(make_framework_error(ErrorKind::tray_icon, os_text(native.error())));
        }
        // The native object is stored, and the record joins the tray list, only after creation
        // succeeds. The list therefore holds only built icons.
        record->native = std::move(native).value();
        {
          std::lock_guard lock(shared->tray_mutex);
          shared->trays.push_back(record);
        }
        return TrayIcon(std::move(record));
      });
}

// Returns the first match in building order. build_tray_icon does not reject duplicate ids, so a
// later icon with a repeated id is never found here.
std::optional<TrayIcon> find_tray_icon(const AppContext& app, std::string_view id) {
  AppShared& shared = app.shared();
  std::lock_guard lock(shared.tray_mutex);
  for (const auto& record : shared.trays) {
    if (record->id == id) return TrayIcon(record);
  }
  return std::nullopt;
}

FrameworkResult<bool> tray_icon_shown(const AppContext& app) {
  std::weak_ptr<AppShared> weak_app = app.shared_ptr();
  // The list is copied under tray_mutex, and each is_shown query runs after the lock is released.
  // A record without a native object counts as not shown.
  return answer_on_event_loop<bool>(*app.shared().platform, [weak_app]() -> FrameworkResult<bool> {
    auto shared = weak_app.lock();
    if (!shared) return make_error(failed_to_receive_message());
    std::vector<std::shared_ptr<TrayRecord>> trays;
    {
      std::lock_guard lock(shared->tray_mutex);
      trays = shared->trays;
    }
    for (const auto& record : trays) {
      if (record->native && record->native->is_shown()) return true;
    }
    return false;
  });
}

// Ids are returned in building order, duplicates included.
std::vector<std::string> tray_icon_ids(const AppContext& app) {
  AppShared& shared = app.shared();
  std::lock_guard lock(shared.tray_mutex);
  std::vector<std::string> ids;
  for (const auto& record : shared.trays) ids.push_back(record->id);
  return ids;
}

}  // namespace corvelle::framework
