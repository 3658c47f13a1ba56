// The program's entry: the stack-overflow report and the main thread's name,
// then the start-up sequence on the native platform. Never returns.
#include <memory>

#include "main/process_entry.h"
#include "main/startup.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  corvelle::startup::install_stack_overflow_handler();
  corvelle::startup::name_main_thread();
  const corvelle::startup::ThreadStackGuard main_guard;

  std::shared_ptr<corvelle::platform::Platform> platform =
      corvelle::platform::create_native_platform(argc, argv);

  // The services and hooks of the shell join here as their folders are built;
  // until then each service keeps its name and place and does nothing.
  corvelle::startup::run_shell(corvelle::startup::ShellServices{}, corvelle::startup::ShellHooks{},
                               std::move(platform));
}
