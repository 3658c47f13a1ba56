// The program's entry: the fatal report of uncaught exceptions, the
// stack-overflow report and the main thread's name, then the start-up
// sequence on the native platform with the shell's seven services and its
// three hooks. Never returns.
#include <memory>

#include "config/build_settings.h"
#include "framework/fatal.h"
#include "main/process_entry.h"
#include "main/startup.h"
#include "platform/platform.h"
#include "services/deep_link.h"
#include "services/launch_at_login.h"
#include "services/message_dialog.h"
#include "services/notification.h"
#include "services/single_instance.h"
#include "services/window_state.h"
#include "shell/deep_links.h"
#include "shell/menu_commands.h"
#include "shell/setup_hook.h"
#include "shell/shell_actions.h"
#include "updater/updater_service.h"

int main(int argc, char** argv) {
  // The fatal handlers and the thread name are set before the platform and services are made, so
  // they are in place for every later step.
  corvelle::install_fatal_terminate_handler();
  corvelle::startup::install_stack_overflow_handler();
  // Must come before the guard: ThreadStackGuard copies the thread's name when it is made, so
  // naming the thread afterwards would leave the old name in overflow reports.
  corvelle::startup::name_main_thread();
  // Stays in force for the rest of the process, since run_shell below never returns; it relies on
  // the handler installed two lines above.
  const corvelle::startup::ThreadStackGuard main_guard;

  std::shared_ptr<corvelle::platform::Platform> platform =
      corvelle::platform::create_native_platform(argc, argv, corvelle::BUNDLE_IDENTIFIER);

  // The registration order, which decides the order of the services' navigation checks and
  // page-load hooks, comes from register_services and SERVICE_ORDER, not from the order of these
  // assignments.
  corvelle::startup::ShellServices services;
  services.single_instance = std::make_shared<corvelle::services::SingleInstanceService>(
      corvelle::shell::handle_second_instance);
  services.window_state = corvelle::services::make_shell_window_state_service();
  services.autostart = std::make_shared<corvelle::services::LaunchAtLoginService>();
  services.deep_link = std::make_shared<corvelle::services::DeepLinkService>();
  services.notification = std::make_shared<corvelle::services::NotificationService>();
  services.dialog = std::make_shared<corvelle::services::DialogService>();
  services.updater = std::make_shared<corvelle::updater::UpdaterService>();

  corvelle::startup::ShellHooks hooks;
  hooks.setup = corvelle::shell::setup_app;
  hooks.window_event = corvelle::shell::hide_on_close;
  hooks.menu_command = corvelle::shell::handle_menu_command;

  corvelle::startup::run_shell(std::move(services), std::move(hooks), std::move(platform));
}
