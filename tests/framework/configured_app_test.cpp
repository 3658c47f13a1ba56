// build_app from a BuiltInContext and windows prepared from configured
// window settings.
#include <gtest/gtest.h>

#include "config/built_in_context.h"
#include "fake_app.h"
#include "framework/app.h"

namespace corvelle::framework {
namespace {

// Settings for the window labelled "main". With create false it is not opened at the first ready
// event, so the third test sees only "splash" at setup. Width and height become the inner size,
// and the minimums become the minimum inner size, in the second test.
WindowSettings main_window_settings() {
  WindowSettings settings;
  settings.label = "main";
  settings.create = false;
  settings.center = true;
  settings.width = 1440;
  settings.height = 900;
  settings.min_width = 1024;
  settings.min_height = 640;
  settings.title = "Corvelle";
  return settings;
}

// Only "deep-link" gets a plugin settings entry. A service registered under another name, such as
// "autostart", therefore receives a null settings pointer.
BuiltInContext small_context() {
  BuiltInContext context;
  context.app_settings.identity = AppIdentity{"Corvelle", "0.1.3", "test.corvelle.desktop"};
  context.app_settings.frontend_url = url::parse("https://corvelle.test/desktop").value();
  context.app_settings.windows.push_back(main_window_settings());
  context.app_settings.plugins["deep-link"] = nlohmann::json{{"desktop", {{"schemes", {"corvelle"}}}}};
  return context;
}

// Writes the JSON dump of its plugin settings, or "none" when it gets none, into a string the test
// owns. That pointer must stay valid until build_app returns.
class SettingsReader : public Service {
 public:
  explicit SettingsReader(std::string* seen) : seen_(seen) {}
  // Fails the build when the product name read from the configuration is not "Corvelle". A
  // successful build therefore shows the configuration was already reachable during setup.
  FrameworkResult<void> setup(const AppContext& app, const nlohmann::json* settings) override {
    *seen_ = settings ? settings->dump() : "none";
    // The configuration is reachable from the set-up on.
    if (app.config().app_settings.identity.product_name != "Corvelle") {
      return make_error(make_framework_error(ErrorKind::other, "no configuration"));
    }
    return Ok{};
  }
  std::string* seen_;
};

TEST(ConfiguredApp, ServicesGetTheirPluginSettingsAndTheContextIsKept) {
  std::string deep_link, autostart;
  AppBuilder builder = AppBuilder::with_defaults();
  builder.register_plugin("deep-link", std::make_shared<SettingsReader>(&deep_link));
  builder.register_plugin("autostart", std::make_shared<SettingsReader>(&autostart));
  auto app = build_app(std::move(builder), small_context(),
                       std::make_shared<platform::fake::FakePlatform>());
  ASSERT_TRUE(app.ok()) << app.error().text();
  // The deep-link entry arrives exactly as stored in small_context and is dumped compactly.
  EXPECT_EQ(deep_link, "{\"desktop\":{\"schemes\":[\"corvelle\"]}}");
  // No entry was registered for "autostart", so its setup got null.
  EXPECT_EQ(autostart, "none");
  EXPECT_EQ(app.value().context().product_name(), "Corvelle");
  EXPECT_TRUE(app.value().context().has_config());
}

TEST(ConfiguredApp, PrepareWebWindowTakesTheWindowAndWebViewPartsOfTheSettings) {
  auto fake = std::make_shared<platform::fake::FakePlatform>();
  auto context = small_context();
  // The settings give no icon, so the window takes this default one; its 32-pixel width is checked
  // below.
  context.default_window_icon = window_icon();
  auto app = build_app(AppBuilder::with_defaults(), std::move(context), fake);
  ASSERT_TRUE(app.ok());
  const AppContext& ctx = app.value().context();
  auto builder = prepare_web_window(ctx, ctx.config().app_settings.windows[0]);
  ASSERT_TRUE(builder.ok()) << builder.error().text();
  const WebWindowBuilder& b = builder.value();
  EXPECT_EQ(b.label, "main");
  EXPECT_EQ(b.window.title, "Corvelle");
  EXPECT_EQ(b.window.inner_size, (platform::LogicalSize{1440, 900}));
  EXPECT_EQ(b.window.min_inner_size, (platform::LogicalSize{1024, 640}));
  // Nothing in the settings sets a maximum size or a position, so both stay empty.
  EXPECT_FALSE(b.window.max_inner_size);
  EXPECT_FALSE(b.window.position);
  EXPECT_TRUE(b.window.center);
  EXPECT_TRUE(b.window.visible);
  EXPECT_TRUE(b.window.decorations);
  ASSERT_TRUE(b.window.icon);
  EXPECT_EQ(b.window.icon->width, 32u);
  EXPECT_TRUE(b.window.icon->is_valid());
  // "index.html" stands for the front-end URL itself.
  EXPECT_EQ(b.web_view.start_url, "https://corvelle.test/desktop");
  EXPECT_FALSE(b.web_view.zoom_hotkeys_enabled);
  EXPECT_TRUE(b.web_view.general_autofill_enabled);
  EXPECT_FALSE(b.web_view.devtools);
  EXPECT_FALSE(b.web_view.external_drop);
  EXPECT_FALSE(b.web_view.user_data_folder);

  WindowSettings other = main_window_settings();
  other.url.app_page_path = "cases/42";
  auto resolved = prepare_web_window(ctx, other);
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(resolved.value().web_view.start_url, "https://corvelle.test/cases/42");
}

class AutomaticWindowTest : public testing::FakeAppTest {};

// The context holds "main" with create false and "splash" with create true. Only "splash" may
// appear once the loop has handled its first ready event.
TEST_F(AutomaticWindowTest, OnlyWindowsThatAskForItAreCreatedAtTheFirstReadyEvent) {
  auto context = small_context();
  WindowSettings splash = main_window_settings();
  splash.label = "splash";
  splash.create = true;
  context.app_settings.windows.push_back(splash);
  std::vector<std::string> at_setup;
  AppBuilder builder = AppBuilder::with_defaults();
  // Records which windows exist when the setup hook runs.
  builder.set_setup_hook([&at_setup](const AppContext& app) -> FrameworkResult<void> {
    at_setup = window_labels(app);
    return Ok{};
  });
  auto built = build_app(std::move(builder), std::move(context), fake);
  ASSERT_TRUE(built.ok());
  app.emplace(std::move(built).value());
  // No platform window exists before the loop starts; automatic creation waits for the ready
  // event.
  EXPECT_TRUE(fake->window_ids().empty());
  start_loop();
  // The hook already sees "splash", so it was created before the hook ran, while "main" never was.
  EXPECT_EQ(at_setup, (std::vector<std::string>{"splash"}));
  EXPECT_EQ(stop_loop(0), 0);
}

}  // namespace
}  // namespace corvelle::framework
