// The gtk layer's menus and tray icon on a real display (Xvfb when DISPLAY is
// unset): choosing an item reports its id, setting a check mark from code
// reports nothing.
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "gtk_test_support.h"
#include "platform/gtk/gtk_internal.h"
#include "platform/gtk/gtk_platform.h"

namespace corvelle::platform::gtk {
namespace {

class GtkMenuTray : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::ensure_display()) GTEST_SKIP() << "no display and no Xvfb";
    GtkPlatformSettings settings;
    settings.registry_file = dir_.path() / "registry.json";
    platform_ = create_gtk_platform(settings);
  }

  std::shared_ptr<NativeMenuItem> item(MenuItemKind kind, std::string id, bool checked = false) {
    MenuItemOptions options;
    options.kind = kind;
    options.id = std::move(id);
    options.text = options.id.empty() ? "" : "Item " + options.id;
    options.checked = checked;
    auto made = platform_->create_menu_item(options);
    EXPECT_TRUE(made.ok());
    return made.ok() ? made.value() : nullptr;
  }

  testing::TempDir dir_;
  std::unique_ptr<Platform> platform_;
};

TEST_F(GtkMenuTray, OnlyChoosingAnItemSendsItsIdAndSettingAMarkFromCodeSendsNothing) {
  auto open = item(MenuItemKind::plain, "tray-open");
  auto autostart = item(MenuItemKind::check, "tray-autostart", true);
  auto separator = item(MenuItemKind::separator, "");
  ASSERT_TRUE(open && autostart && separator);
  // What the handler saw: the id and, for the check item, its mark then.
  std::vector<std::pair<std::string, bool>> activations;
  auto menu = platform_->create_menu({open, separator, autostart}, [&](const std::string& id) {
    activations.emplace_back(id, autostart->is_checked().value());
  });
  ASSERT_TRUE(menu.ok());
  GtkWidget* check_widget = gtk_menu_item_widget(*autostart);
  ASSERT_NE(check_widget, nullptr);

  // From code, both ways and repeated: the mark changes, no id is sent.
  for (bool mark : {false, true, true, false}) {
    ASSERT_TRUE(autostart->set_checked(mark).ok());
    EXPECT_EQ(autostart->is_checked().value(), mark);
    EXPECT_EQ(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(check_widget)) != FALSE, mark);
  }
  testing::pump_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(activations.empty());

  // Choosing the item (what a click in the open menu does): the mark flips
  // first, then the id is sent once.
  gtk_menu_item_activate(GTK_MENU_ITEM(check_widget));
  ASSERT_EQ(activations.size(), 1u);
  EXPECT_EQ(activations[0], (std::pair<std::string, bool>{"tray-autostart", true}));
  gtk_menu_item_activate(GTK_MENU_ITEM(gtk_menu_item_widget(*open)));
  ASSERT_EQ(activations.size(), 2u);
  EXPECT_EQ(activations[1].first, "tray-open");

  // A mark put back from inside the handler (as the command handler does
  // after a failed change) sends nothing either.
  activations.clear();
  std::shared_ptr<NativeMenuItem> repair = item(MenuItemKind::check, "tray-autostart-2", false);
  auto menu2 = platform_->create_menu({repair}, [&](const std::string& id) {
    activations.emplace_back(id, repair->is_checked().value());
    ASSERT_TRUE(repair->set_checked(false).ok());
  });
  ASSERT_TRUE(menu2.ok());
  gtk_menu_item_activate(GTK_MENU_ITEM(gtk_menu_item_widget(*repair)));
  testing::pump_for(std::chrono::milliseconds(100));
  ASSERT_EQ(activations.size(), 1u);
  EXPECT_EQ(activations[0], (std::pair<std::string, bool>{"tray-autostart-2", true}));
  EXPECT_FALSE(repair->is_checked().value());
}

}  // namespace
}  // namespace corvelle::platform::gtk
