#include "services/launch_at_login.h"

#include <algorithm>

#include "support/utf8.h"

namespace corvelle::services {

namespace {

using platform::RegistryAccess;
using platform::RegistryValue;
using platform::RegistryValueType;

bool is_text_type(RegistryValueType type) {
  return type == RegistryValueType::sz || type == RegistryValueType::expand_sz ||
         type == RegistryValueType::multi_sz;
}

// Whether the approval data lets the Run value count: values shorter than 8
// bytes say nothing; otherwise the last 8 bytes (a time stamp when the user
// turned the entry off) must all be zero. The leading state bytes are not
// looked at.
bool approval_allows(const std::vector<std::uint8_t>& data) {
  if (data.size() < 8) return true;
  return std::all_of(data.end() - 8, data.end(), [](std::uint8_t byte) { return byte == 0; });
}

}  // namespace

std::string launch_command_text(const LaunchAtLoginManager& manager) {
  std::string joined;
  for (std::size_t i = 0; i < manager.args.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += manager.args[i];
  }
  return manager.app_path + " " + joined;
}

Result<bool, LaunchAtLoginError> query_launch_at_login(const LaunchAtLoginManager& manager) {
  platform::Platform& platform = *manager.platform;

  // The layer reads the whole value, however long it is (the win32 layer
  // grows its buffer from 2,048 bytes to the size the system reports).
  bool present = false;
  {
    auto run_key = platform.open_registry_key(RUN_KEY_PATH, RegistryAccess::read);
    if (run_key.has_error()) return make_error(std::move(run_key).error());
    auto value = run_key.value()->query_value(manager.app_name);
    present = value.ok() && is_text_type(value.value().type);
  }  // the Run key is closed here

  bool approved = true;
  {
    auto approval_key = platform.open_registry_key(STARTUP_APPROVED_KEY_PATH, RegistryAccess::read);
    if (approval_key.ok()) {
      auto value = approval_key.value()->query_value(manager.app_name);
      approved = value.has_error() || approval_allows(value.value().data);
    }
  }
  return present && approved;
}

Result<void, LaunchAtLoginError> enable_launch_at_login(const LaunchAtLoginManager& manager) {
  platform::Platform& platform = *manager.platform;
  {
    auto run_key = platform.open_registry_key(RUN_KEY_PATH, RegistryAccess::set_value);
    if (run_key.has_error()) return make_error(std::move(run_key).error());
    RegistryValue command{RegistryValueType::sz,
                          platform::reg_sz_data(launch_command_text(manager))};
    auto written = run_key.value()->set_value(manager.app_name, command);
    if (written.has_error()) return make_error(std::move(written).error());
  }

  auto approval_key =
      platform.open_registry_key(STARTUP_APPROVED_KEY_PATH, RegistryAccess::set_value);
  // Without the approval key the Run value alone switches it on.
  if (approval_key.has_error()) return Ok{};
  RegistryValue approval{RegistryValueType::binary,
                         {STARTUP_APPROVED_ENABLED.begin(), STARTUP_APPROVED_ENABLED.end()}};
  auto written = approval_key.value()->set_value(manager.app_name, approval);
  if (written.has_error()) return make_error(std::move(written).error());
  return Ok{};
}

Result<void, LaunchAtLoginError> disable_launch_at_login(const LaunchAtLoginManager& manager) {
  auto run_key = manager.platform->open_registry_key(RUN_KEY_PATH, RegistryAccess::set_value);
  if (run_key.has_error()) return make_error(std::move(run_key).error());
  auto deleted = run_key.value()->delete_value(manager.app_name);
  if (deleted.has_error()) return make_error(std::move(deleted).error());
  return Ok{};
}

framework::FrameworkResult<void> LaunchAtLoginService::setup(const framework::AppContext& app,
                                                             const nlohmann::json* /*settings*/) {
  auto path = app.platform().current_executable_path();
  if (path.has_error()) {
    return make_error(
        framework::plugin_error(std::string(AUTOSTART_SERVICE_NAME), path.error().text()));
  }
  LaunchAtLoginManager manager;
  manager.app_name = options_.app_name.value_or(app.product_name());
  // What is not valid Unicode in the path becomes U+FFFD.
  manager.app_path = utf8::path_text(path.value());
  manager.args = options_.args;
  manager.platform = &app.platform();
  (void)app.manage(std::move(manager));
  return Ok{};
}

LaunchAtLoginManager& autostart_state(const framework::AppContext& app) {
  return app.state<LaunchAtLoginManager>();
}

LaunchAtLoginManager* find_autostart_state(const framework::AppContext& app) {
  return app.try_state<LaunchAtLoginManager>();
}

}  // namespace corvelle::services
