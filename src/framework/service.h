// Services: the platform services that the program registers with the
// application builder (single instance, window state, launch at login, deep
// link, notifications, dialogs, updater). The framework calls each of them at
// fixed points, always in registration order:
//
//   setup              while build_app runs, on the thread that builds (the
//                      later event-loop thread), with the service's settings
//                      (the plugin settings of the built-in configuration under
//                      the service's name, or none); an error fails the build
//   page_script        at every web view's creation
//   on_window_created  after a window and its web view have been created
//   on_navigation      for every top-level navigation, after the window's own
//                      hook; false cancels it
//   on_page_load       at every page-load start and finish, before the window's
//                      own hook
//   on_run_event       every run event (ready, exit), before the program's
//                      run-loop callback; on exit this is the service's exit
//                      work (write files, release handles)
//   handle_command     a page command "plugin:<name>|<command>" that passed the
//                      permission check
//
// Every member but setup runs on the event-loop thread. The defaults do
// nothing (and provide no command).
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "framework/app_context.h"
#include "framework/error.h"
#include "framework/ipc.h"
#include "framework/window.h"

namespace corvelle::framework {

enum class RunEventKind { ready, exit };

struct RunEvent {
  RunEventKind kind = RunEventKind::ready;
  int exit_code = 0;  // exit: the code that was asked for
};

class Service {
 public:
  virtual ~Service() = default;

  // `settings` is null when the configuration has no entry for the service.
  virtual FrameworkResult<void> setup(const AppContext& app, const nlohmann::json* settings);
  // The service's page script, unwrapped; none for no script.
  virtual std::optional<std::string> page_script(const AppContext& app);
  virtual void on_window_created(const WebWindow& window);
  virtual bool on_navigation(const WebWindow& window, const ParsedUrl& url);
  virtual void on_page_load(const WebWindow& window, const PageLoadInfo& info);
  virtual void on_run_event(const AppContext& app, const RunEvent& event);
  // `request.cmd` holds the bare command name. Answer `handled` after taking
  // the responder, or `not_provided` leaving it untouched.
  virtual CommandOutcome handle_command(const WebWindow& window, IpcRequest& request,
                                        IpcResponder& responder);
};

// One registered service: its name ("single-instance", "updater", ...) and
// the service object.
struct ShellPlugin {
  std::string name;
  std::shared_ptr<Service> service;
};

// The registered services of a built application, in registration order.
const std::vector<ShellPlugin>& registered_plugins(const AppContext& app);
// The first registered service with this name.
Service* find_plugin(const AppContext& app, std::string_view name);

}  // namespace corvelle::framework
