// A test program for the single-instance hand-over and deep links between
// real processes: the shell's start-up sequence on the gtk layer with the
// single-instance, launch-at-login, deep-link, message-dialog and updater
// services and the shell's own hooks (setup_app, hide_on_close,
// handle_menu_command).
//
//   instance-shell [ARGS...]
//
// Environment:
//   CORVELLE_TRACE_FILE=PATH   trace lines are appended to PATH, one a line,
//                              each as "<pid> <line>" (written at once, so a
//                              process that ends without unwinding loses none)
//   CORVELLE_INSTANCE_SHELL=headless
//                              the setup hook makes no window and no tray: it
//                              only subscribes to deep links and hands over
//                              the start-up links (the main window is then
//                              missing, so showing it does nothing)
//
// The setup hook traces "instance-shell: ready first" (or "independent"). A
// SIGTERM asks the event loop to exit with code 0, so the exit event runs the
// services' exit work as the tray's "Quit" does.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "config/build_settings.h"
#include "framework/app.h"
#include "main/process_entry.h"
#include "main/startup.h"
#include "platform/platform.h"
#include "services/deep_link.h"
#include "services/launch_at_login.h"
#include "services/message_dialog.h"
#include "services/single_instance.h"
#include "shell/deep_links.h"
#include "shell/menu_commands.h"
#include "shell/setup_hook.h"
#include "shell/shell_actions.h"
#include "support/trace.h"
#include "updater/updater_service.h"

namespace {

int quit_pipe[2] = {-1, -1};

void on_terminate(int) {
  const char byte = 'q';
  // Async-signal-safe: one write to the pipe that the quit thread reads.
  (void)!::write(quit_pipe[1], &byte, 1);
}

void attach_trace_file() {
  const char* path = std::getenv("CORVELLE_TRACE_FILE");
  if (path == nullptr || path[0] == '\0') return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string prefix = std::to_string(::getpid()) + " ";
  corvelle::set_trace_sink([fd, prefix](std::string_view line) {
    // One write per line: lines of several processes do not interleave.
    const std::string text = prefix + std::string(line) + "\n";
    (void)!::write(fd, text.data(), text.size());
  });
}

std::string role_text(const corvelle::framework::AppContext& app) {
  auto* service = dynamic_cast<corvelle::services::SingleInstanceService*>(
      corvelle::framework::find_plugin(app, corvelle::services::SINGLE_INSTANCE_SERVICE_NAME));
  if (service == nullptr || !service->role()) return "unknown";
  return *service->role() == corvelle::services::InstanceRole::first ? "first" : "independent";
}

// A thread that turns a SIGTERM into an exit request.
void start_quit_thread(const corvelle::framework::AppContext& app) {
  std::thread([app] {
    char byte = 0;
    for (;;) {
      const ssize_t n = ::read(quit_pipe[0], &byte, 1);
      if (n == 1) break;
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    if (!corvelle::framework::request_app_exit(app, 0)) {
      corvelle::framework::exit_process(app, 0);
    }
  }).detach();
}

corvelle::framework::FrameworkResult<void> headless_setup(
    const corvelle::framework::AppContext& app) {
  corvelle::shell::subscribe_to_deep_link_event(app);
  corvelle::shell::open_start_up_deep_links(app);
  return corvelle::Ok{};
}

}  // namespace

int main(int argc, char** argv) {
  corvelle::startup::install_stack_overflow_handler();
  corvelle::startup::name_main_thread();
  const corvelle::startup::ThreadStackGuard main_guard;

  if (::pipe2(quit_pipe, O_CLOEXEC) == 0) {
    struct sigaction action {};
    action.sa_handler = on_terminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
  }
  attach_trace_file();

  const char* mode = std::getenv("CORVELLE_INSTANCE_SHELL");
  const bool headless = mode != nullptr && std::string_view(mode) == "headless";

  std::shared_ptr<corvelle::platform::Platform> platform =
      corvelle::platform::create_native_platform(argc, argv, corvelle::BUNDLE_IDENTIFIER);

  corvelle::startup::ShellServices services;
  services.single_instance = std::make_shared<corvelle::services::SingleInstanceService>(
      corvelle::shell::handle_second_instance);
  services.autostart = std::make_shared<corvelle::services::LaunchAtLoginService>();
  services.deep_link = std::make_shared<corvelle::services::DeepLinkService>();
  services.dialog = std::make_shared<corvelle::services::DialogService>();
  services.updater = std::make_shared<corvelle::updater::UpdaterService>();

  corvelle::startup::ShellHooks hooks;
  hooks.setup = [headless](const corvelle::framework::AppContext& app)
      -> corvelle::framework::FrameworkResult<void> {
    auto done = headless ? headless_setup(app) : corvelle::shell::setup_app(app);
    if (done.has_error()) return done;
    start_quit_thread(app);
    corvelle::trace("instance-shell: ready {}", role_text(app));
    return corvelle::Ok{};
  };
  hooks.window_event = corvelle::shell::hide_on_close;
  hooks.menu_command = corvelle::shell::handle_menu_command;

  corvelle::startup::run_shell(std::move(services), std::move(hooks), std::move(platform));
}
