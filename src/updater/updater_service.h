// The updater service: registered at start-up under "updater", it reads the
// updater settings, applies the start-up rule that every endpoint uses
// "https", and keeps the state from which each check builds its updater.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/app_context.h"
#include "framework/service.h"
#include "updater/updater.h"
#include "updater/updater_settings.h"

namespace corvelle::updater {

inline constexpr std::string_view UPDATER_SERVICE_NAME = "updater";

struct UpdaterState {
  UpdaterSettings settings;
  std::optional<std::string> target;  // none in this program
  HeaderMap headers;                  // empty in this program
  VersionComparator version_comparator;  // none in this program
};

class UpdaterService final : public framework::Service {
 public:
  // Reads the settings; a broken settings value or an endpoint that is not
  // "https" fails the build with its text.
  framework::FrameworkResult<void> setup(const framework::AppContext& app,
                                         const nlohmann::json* settings) override;
};

// The service's state, or none when the service is not registered.
[[nodiscard]] const UpdaterState* find_updater_state(const framework::AppContext& app);

// The options every check starts from: the package name and version, a copy
// of the settings, the state's headers, target and comparator, the program's
// launch arguments (the program path first), a before-exit clean-up that runs
// release_resources_before_exit on a clone of `app`, and the process exit of
// the framework. A missing service is the fatal error "state() called before
// manage() for ...".
[[nodiscard]] UpdaterOptions updater_options_from_state(const framework::AppContext& app);

}  // namespace corvelle::updater
