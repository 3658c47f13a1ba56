#include "updater/updater_service.h"

#include "config/built_in_context.h"
#include "framework/app.h"

namespace corvelle::updater {

framework::FrameworkResult<void> UpdaterService::setup(const framework::AppContext& app,
                                                       const nlohmann::json* settings) {
  const nlohmann::json none;
  auto read = read_updater_settings(settings != nullptr ? *settings : none);
  if (read.has_error()) {
    return make_error(framework::plugin_error(std::string(UPDATER_SERVICE_NAME), read.error()));
  }
  auto secure = check_endpoints_secure(read.value());
  if (secure.has_error()) {
    return make_error(framework::plugin_error(std::string(UPDATER_SERVICE_NAME),
                                              updater_error_text(secure.error())));
  }
  UpdaterState state;
  state.settings = std::move(read).value();
  app.manage(std::move(state));
  return Ok{};
}

const UpdaterState* find_updater_state(const framework::AppContext& app) {
  return app.try_state<UpdaterState>();
}

UpdaterOptions updater_options_from_state(const framework::AppContext& app) {
  // 1. The state; its absence is fatal.
  const UpdaterState& state = app.state<UpdaterState>();
  // 2. The options from the package metadata and a copy of the settings.
  const PackageMetadata& package = app.config().package_info;
  UpdaterOptions options =
      new_updater_options(package.name, package.version, state.settings, app.platform());
  // 3. The state's headers, target and comparator.
  set_updater_headers(options, state.headers);
  if (state.target) set_updater_target(options, *state.target);
  options.version_comparator = state.version_comparator;
  // 4. The program's launch arguments, the program path first.
  add_updater_launch_arguments(options, app.platform().command_line_arguments());
  // 5. The clean-up before the installer starts, and the exit after it.
  options.before_exit = [cleanup = framework::clone_app_context(app)] {
    framework::release_resources_before_exit(cleanup);
  };
  options.exit_process = [exit = framework::clone_app_context(app)](int code) {
    framework::exit_process(exit, code);
  };
  return options;
}

}  // namespace corvelle::updater
