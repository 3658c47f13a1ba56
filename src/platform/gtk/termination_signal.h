// SIGTERM while the event loop runs: the system (a session ending, a service
// manager, `kill`) asks the shell to end, which it does as it does for the
// tray's quit command, through its event loop, so that the exit work runs
// (the window-state file is written, the instance objects are released).
#pragma once

#include <functional>

namespace corvelle::platform::gtk {

// While it lives, a SIGTERM runs `on_request` on the event loop's thread (as
// a source of the default main context) instead of ending the process at
// once. Event-loop thread.
class TerminationSignal {
 public:
  explicit TerminationSignal(std::function<void()> on_request);
  ~TerminationSignal();
  TerminationSignal(const TerminationSignal&) = delete;
  TerminationSignal& operator=(const TerminationSignal&) = delete;

 private:
  std::function<void()> on_request_;
  unsigned source_ = 0;
};

}  // namespace corvelle::platform::gtk
