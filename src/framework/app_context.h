// AppContext: the handle of the running application that the framework
// passes to every hook and that the shell clones into tasks and threads.
//
// Copying an AppContext is cheap (one reference count); every copy reaches
// the same shared state: the built-in configuration, the state map, the
// windows by label, the event system, the menus and the tray store, the
// asynchronous runtime and the platform. The shared state is released when
// the last copy (and the App that built it) is gone.
//
// Threads: every member may be used from any thread. Window, web-view, menu
// and tray work is carried out on the event-loop thread by the functions in
// window.h and menu.h.
#pragma once

#include <memory>
#include <source_location>
#include <string>

#include "framework/events.h"
#include "framework/state_map.h"
#include "platform/platform.h"

namespace corvelle {
// The built-in configuration (config/built_in_context.h).
struct BuiltInContext;
}  // namespace corvelle

namespace corvelle::framework {

struct AppShared;  // the shared state; defined inside the framework

class AppContext {
 public:
  // An AppContext always refers to an application; only the framework makes
  // new ones (build_app).
  explicit AppContext(std::shared_ptr<AppShared> shared);

  // The built-in configuration the application was built with. Fatal when
  // the application was built without one (framework tests only).
  const BuiltInContext& config() const;
  bool has_config() const;

  platform::Platform& platform() const;

  StateMap& state_map() const;
  // Shorthands for the state map (see state_map.h).
  template <class T>
  bool manage(T value) const {
    return state_map().manage(std::move(value));
  }
  template <class T>
  T& state(std::source_location location = std::source_location::current()) const {
    return state_map().state<T>(location);
  }
  template <class T>
  T* try_state() const {
    return state_map().try_state<T>();
  }

  EventSystem& events() const;

  // The product name used in the framework's own texts ("Corvelle").
  const std::string& product_name() const;

  // True when both handles reach the same application.
  bool same_app(const AppContext& other) const { return shared_ == other.shared_; }

  // For the framework's own code.
  AppShared& shared() const { return *shared_; }
  const std::shared_ptr<AppShared>& shared_ptr() const { return shared_; }

 private:
  std::shared_ptr<AppShared> shared_;
};

// The names the shell's code uses for these two operations.
inline AppContext clone_app_context(const AppContext& app) { return app; }

// Application events through the application's event system.
FrameworkResult<EventId> add_event_listener(const AppContext& app, std::string_view name,
                                            EventListener listener);
FrameworkResult<void> emit_event(const AppContext& app, std::string_view name,
                                 std::string_view payload);

}  // namespace corvelle::framework
