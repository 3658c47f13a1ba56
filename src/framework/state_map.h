// The application's state map: one value per type, registered once
// ("managed") and looked up by its type from any thread.
//
//   app.manage(LaunchAtLoginManager{...});          // at set-up
//   auto& manager = app.state<LaunchAtLoginManager>();  // later, anywhere
//
// Values live as long as the map (the application's shared state) and never
// move, so a reference obtained once stays valid; the map's lock is held only
// for the look-up, never while the value is used. A value that several threads
// change guards itself.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include "framework/fatal.h"
#include "support/trace.h"

namespace corvelle::framework {

// The demangled, fully qualified name of a type-info name.
std::string demangled_type_name(const char* mangled);

// The name of a type, fully qualified: "corvelle::services::LaunchAtLoginManager".
template <class T>
std::string type_name() {
  return demangled_type_name(typeid(T).name());
}

class StateMap {
 public:
  StateMap() = default;
  StateMap(const StateMap&) = delete;
  StateMap& operator=(const StateMap&) = delete;

  // Registers `value` as the state of type T. When a T is already held, the
  // earlier one stays and `value` is dropped; the answer is then false.
  template <class T>
  bool manage(T value) {
    auto holder = std::make_shared<T>(std::move(value));
    std::lock_guard lock(mutex_);
    return entries_.emplace(std::type_index(typeid(T)), std::move(holder)).second;
  }

  // The state of type T, or null when none was registered.
  template <class T>
  T* try_state() const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::type_index(typeid(T)));
    return it == entries_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // The state of type T. A missing state is a fatal error:
  // "state() called before manage() for {}" naming T.
  template <class T>
  T& state(std::source_location location = std::source_location::current()) const {
    if (T* found = try_state<T>()) return *found;
    fatal_error(format_text("state() called before manage() for {}", type_name<T>()), location);
  }

  // Drops every value (the application's clean-up before exit and its end).
  void clear();

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> entries_;
};

}  // namespace corvelle::framework
