// The framework's reading of the built-in configuration: build_app from a
// BuiltInContext, and windows prepared from configured window settings.
#include "config/built_in_context.h"
#include "framework/app.h"
#include "framework/app_shared.h"
#include "framework/icon.h"
#include "framework/window.h"

namespace corvelle::framework {

namespace {

// Leaves an absent theme absent. Dark maps to dark, and every other configured theme maps to
// light.
std::optional<platform::WindowTheme> platform_theme(
    const std::optional<corvelle::WindowTheme>& theme) {
  if (!theme) return std::nullopt;
  return *theme == corvelle::WindowTheme::dark ? platform::WindowTheme::dark
                                               : platform::WindowTheme::light;
}

}  // namespace

// Copies one configured window's settings into a WebWindowBuilder without creating anything. It
// fails only when the start URL cannot be resolved, and that failure is reported as a web_view
// error. app.config() is fatal when the application has no built-in configuration.
FrameworkResult<WebWindowBuilder> prepare_web_window(const AppContext& app,
                                                     const WindowSettings& settings) {
  const BuiltInContext& context = app.config();
  WebWindowBuilder builder;
  builder.label = settings.label;

  platform::WindowOptions& window = builder.window;
  window.title = settings.title;
  window.inner_size = platform::LogicalSize{settings.width, settings.height};
  // A minimum is set when either side is configured, and the missing side becomes 0. For example,
  // min_width 300 alone gives 300×0.
  if (settings.min_width || settings.min_height) {
    window.min_inner_size =
        platform::LogicalSize{settings.min_width.value_or(0), settings.min_height.value_or(0)};
  }
  if (settings.max_width || settings.max_height) {
    // A missing maximum side becomes this large bound, so max_height 600 alone gives 1e9×600 and
    // width stays effectively free.
    constexpr double unbounded = 1e9;
    window.max_inner_size = platform::LogicalSize{settings.max_width.value_or(unbounded),
                                                  settings.max_height.value_or(unbounded)};
  }
  // Position is set only when both coordinates are given. A lone x or y is ignored, and the
  // platform places the window.
  if (settings.x && settings.y)
    window.position = platform::LogicalPosition{*settings.x, *settings.y};
  window.center = settings.center;
  window.resizable = settings.resizable;
  window.maximizable = settings.maximizable;
  window.minimizable = settings.minimizable;
  window.closable = settings.closable;
  window.decorations = settings.decorations;
  window.visible = settings.visible;
  window.focus = settings.focus;
  window.focusable = settings.focusable;
  window.fullscreen = settings.fullscreen;
  window.maximized = settings.maximized;
  window.always_on_top = settings.always_on_top;
  window.always_on_bottom = settings.always_on_bottom;
  window.skip_taskbar = settings.skip_taskbar;
  window.transparent = settings.transparent;
  window.content_protected = settings.content_protected;
  window.shadow = settings.shadow;
  window.theme = platform_theme(settings.theme);
  // The icon is set only when the default icon has pixel data.
  if (!context.default_window_icon.rgba.empty())
    window.icon = platform_image(context.default_window_icon);

  auto start = resolve_window_start_url(settings, context.app_settings);
  if (start.has_error())
    return make_error(make_framework_error(ErrorKind::web_view, start.error()));
  platform::WebViewOptions& web_view = builder.web_view;
  web_view.start_url = start.value().serialize();
  web_view.user_agent = settings.user_agent;
  // Devtools stay off unless the settings turn them on.
  web_view.devtools = settings.devtools.value_or(false);
  web_view.zoom_hotkeys_enabled = settings.zoom_hotkeys_enabled;
  web_view.general_autofill_enabled = settings.general_autofill_enabled;
  web_view.javascript_disabled = settings.javascript_disabled;
  web_view.incognito = settings.incognito;
  // Drops go to the window (the framework's drop target), not the engine.
  web_view.external_drop = false;
  // The folder stays unset when no data directory is configured.
  if (settings.data_directory) web_view.user_data_folder = settings.data_directory;
  if (settings.additional_browser_args)
    web_view.browser_arguments = *settings.additional_browser_args;
  return builder;
}

// Moves the configuration into a shared const copy that the settings, the automatic windows and
// the returned App all read.
FrameworkResult<App> build_app(AppBuilder builder, BuiltInContext context,
                               std::shared_ptr<platform::Platform> platform) {
  auto shared_context = std::make_shared<const BuiltInContext>(std::move(context));
  FrameworkSettings settings;
  settings.product_name = shared_context->app_settings.identity.product_name;
  settings.plugin_settings = shared_context->app_settings.plugins;
  for (const WindowSettings& window : shared_context->app_settings.windows) {
    // Windows with create off get no automatic factory.
    if (!window.create) continue;
    // Each factory keeps its own copy of the window settings and calls prepare_web_window once an
    // AppContext exists.
    settings.automatic_windows.push_back(
        [window](const AppContext& app) { return prepare_web_window(app, window); });
  }
  // The lambda holds the shared configuration, so the assets stay reachable for as long as the
  // settings keep this callback.
  settings.prepare_assets = [context = shared_context] { context->assets.prepare_assets(); };
  return build_app_with_settings(std::move(builder), std::move(settings), std::move(shared_context),
                                 std::move(platform));
}

}  // namespace corvelle::framework
