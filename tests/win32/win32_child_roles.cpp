// The roles this test program plays as a second process, chosen by the
// environment variable CORVELLE_WIN32_TEST_CHILD and run before GoogleTest
// starts (a static object's constructor), each ending the process with its
// own exit code:
//   mutex NAME                 creates the named mutex; 11 created, 10 existed
//   send CLASS TITLE ID TEXT   finds the message window and sends TEXT (with
//                              a final NUL) as copy data ID; exits with the
//                              answer, 20 when no window is found
//   args FILE [ARG...]         writes its command line as the layer reads it
//                              to FILE, one UTF-8 argument per line
//   deep-link [ARG...]         builds the application on this layer with the
//                              deep-link service (scheme "corvelle") and
//                              writes to the file that CORVELLE_WIN32_TEST_OUTPUT
//                              names one line per argument ("exact " or
//                              "lossy " and its text), then "links: " and the
//                              current deep links (or "(none)")
//   hand-over                  builds the application on this layer with the
//                              single-instance service, which finds the
//                              running shell, hands its command line over and
//                              ends the process with 0
//   autostart                  builds the application on this layer with the
//                              launch-at-login service and writes the
//                              program path it took to that file
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "framework/app.h"
#include "platform/win32/win32_platform.h"
#include "services/deep_link.h"
#include "services/launch_at_login.h"
#include "services/single_instance.h"
#include "win32_test_support.h"

namespace corvelle::platform::win32::testing {

namespace {

// The deep-link role: the service's set-up takes the process's own command
// line, as the program's does.
int deep_link_role(std::shared_ptr<Platform> platform) {
  wchar_t output[MAX_PATH + 1];
  DWORD length = GetEnvironmentVariableW(CHILD_OUTPUT_VARIABLE, output, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return CHILD_FAILED;
  std::ofstream out(std::filesystem::path(std::wstring(output, length)), std::ios::binary);
  for (const auto& argument : platform->command_line()) {
    out << (argument.conversion == ArgumentConversion::exact ? "exact " : "lossy ") << argument.text << '\n';
  }
  framework::AppBuilder builder = framework::AppBuilder::with_defaults();
  builder.register_plugin(std::string(services::DEEP_LINK_SERVICE_NAME), std::make_shared<services::DeepLinkService>());
  framework::FrameworkSettings settings;
  settings.plugin_settings[std::string(services::DEEP_LINK_SERVICE_NAME)] =
      nlohmann::json::parse(R"({"desktop":{"schemes":["corvelle"]}})");
  auto app = framework::build_app_with_settings(std::move(builder), std::move(settings), nullptr, platform);
  if (app.has_error()) return CHILD_FAILED;
  auto links = services::deep_link_state(app.value().context()).current_deep_links();
  out << "links:";
  if (!links) out << " (none)";
  for (const auto& link : links ? *links : std::vector<framework::ParsedUrl>{}) out << ' ' << link.serialize();
  out << '\n';
  return out ? 0 : CHILD_FAILED;
}

// The launch-at-login role: the service's set-up takes the program's path.
int autostart_role(std::shared_ptr<Platform> platform) {
  wchar_t output[MAX_PATH + 1];
  DWORD length = GetEnvironmentVariableW(CHILD_OUTPUT_VARIABLE, output, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return CHILD_FAILED;
  framework::AppBuilder builder = framework::AppBuilder::with_defaults();
  builder.register_plugin(std::string(services::AUTOSTART_SERVICE_NAME),
                          std::make_shared<services::LaunchAtLoginService>());
  auto app = framework::build_app_with_settings(std::move(builder), {}, nullptr, platform);
  if (app.has_error()) return CHILD_FAILED;
  std::ofstream out(std::filesystem::path(std::wstring(output, length)), std::ios::binary);
  out << services::autostart_state(app.value().context()).app_path << '\n';
  return out ? 0 : CHILD_FAILED;
}

// The second launch of a shell: the single-instance service's set-up hands
// over and ends the process; coming back from the build means it found no
// shell to hand over to.
int hand_over_role(std::shared_ptr<Platform> platform) {
  framework::AppBuilder builder = framework::AppBuilder::with_defaults();
  builder.register_plugin(std::string(services::SINGLE_INSTANCE_SERVICE_NAME),
                          std::make_shared<services::SingleInstanceService>(nullptr));
  (void)framework::build_app_with_settings(std::move(builder), {}, nullptr, platform);
  return CHILD_NO_WINDOW;
}

int run_role(const std::string& role) {
  std::shared_ptr<Platform> platform = create_win32_platform(Win32PlatformSettings{});
  if (role == "deep-link") return deep_link_role(platform);
  if (role == "hand-over") return hand_over_role(platform);
  if (role == "autostart") return autostart_role(platform);
  std::vector<std::string> args = platform->command_line_arguments();
  if (role == "mutex" && args.size() >= 2) {
    auto mutex = platform->create_named_mutex(args[1]);
    if (mutex.has_error()) return CHILD_FAILED;
    return mutex.value().creation == MutexCreation::created ? CHILD_MUTEX_CREATED : CHILD_MUTEX_ALREADY_EXISTED;
  }
  if (role == "send" && args.size() >= 5) {
    auto window = platform->find_message_window(args[1], args[2]);
    if (!window) return CHILD_NO_WINDOW;
    std::vector<std::uint8_t> bytes(args[4].begin(), args[4].end());
    bytes.push_back(0);
    auto answer = platform->send_copy_data(*window, std::stoull(args[3]), bytes);
    if (answer.has_error()) return CHILD_SEND_FAILED;
    return static_cast<int>(answer.value());
  }
  if (role == "args" && args.size() >= 2) {
    std::ofstream out(std::filesystem::path(wide(args[1])), std::ios::binary);
    for (const auto& arg : args) out << arg << '\n';
    return out ? 0 : CHILD_FAILED;
  }
  return CHILD_FAILED;
}

struct ChildRoleRunner {
  ChildRoleRunner() {
    wchar_t role[64];
    DWORD length = GetEnvironmentVariableW(CHILD_ROLE_VARIABLE, role, static_cast<DWORD>(std::size(role)));
    if (length == 0 || length >= std::size(role)) return;
    int code = run_role(narrow(std::wstring(role, length)));
    std::fflush(nullptr);
    ExitProcess(static_cast<UINT>(code));
  }
};

const ChildRoleRunner child_role_runner;

}  // namespace

}  // namespace corvelle::platform::win32::testing
