// Window state: the service that remembers each window's size, position and
// flags from one run to the next (service name "window-state").
//
//   set-up             reads <roaming app data>/<bundle identifier>/<file name>
//                      into the map; a missing, unreadable or rejected file
//                      gives an empty map (silently)
//   window created     applies the window's saved record (or records its
//                      present state when it has none) and tracks the window
//   moved / resized    updates the record (not while a restore runs, not when
//                      minimised; resizes not when maximised either)
//   close requested    refreshes the record from the window
//   exit event         refreshes every live window's record and writes the
//                      file (atomically); nothing else ever writes it, so an
//                      end of the process without the exit event loses the
//                      run's changes
//
// The mask chooses what is read and applied; the shell's is 0x37 (everything
// but visibility). Every failure is silent. Everything runs on the event-loop
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/service.h"
#include "framework/window.h"
#include "services/window_state_file.h"

namespace corvelle::services {

// The registered name of the window-state service.
inline constexpr std::string_view WINDOW_STATE_SERVICE_NAME = "window-state";
// The shell's file name.
inline constexpr std::string_view WINDOW_STATE_FILE_NAME = ".window-state.json";

// What the service saves and restores.
struct SavedStateMask {
  std::uint32_t bits = 0;
  [[nodiscard]] constexpr bool has(SavedStateMask flag) const { return (bits & flag.bits) != 0; }
  [[nodiscard]] constexpr SavedStateMask operator|(SavedStateMask other) const {
    return SavedStateMask{bits | other.bits};
  }
  friend constexpr bool operator==(SavedStateMask, SavedStateMask) = default;
};

inline constexpr SavedStateMask SAVE_SIZE{0x01};
inline constexpr SavedStateMask SAVE_POSITION{0x02};
inline constexpr SavedStateMask SAVE_MAXIMIZED{0x04};
inline constexpr SavedStateMask SAVE_VISIBLE{0x08};
inline constexpr SavedStateMask SAVE_DECORATIONS{0x10};
inline constexpr SavedStateMask SAVE_FULLSCREEN{0x20};
// The shell's mask: 0x37, visibility is neither saved nor restored.
inline constexpr SavedStateMask SHELL_SAVED_STATE_MASK =
    SAVE_SIZE | SAVE_POSITION | SAVE_MAXIMIZED | SAVE_DECORATIONS | SAVE_FULLSCREEN;
static_assert(SHELL_SAVED_STATE_MASK.bits == 0x37);

// What the program gives the service (the defaults are the shell's).
struct WindowStateOptions {
  std::string file_name = std::string(WINDOW_STATE_FILE_NAME);
  SavedStateMask mask = SHELL_SAVED_STATE_MASK;
};

// A lock that can be tested without waiting, also by the thread that holds
// it: a window event raised by the restore itself (on the same thread) sees it
// held and is skipped.
class RestoringLock {
 public:
  void lock();
  void unlock();
  [[nodiscard]] bool is_held() const { return held_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> held_{false};
};

class WindowStateService final : public framework::Service {
 public:
  explicit WindowStateService(WindowStateOptions options = {});

  framework::FrameworkResult<void> setup(const framework::AppContext& app,
                                         const nlohmann::json* settings) override;
  void on_window_created(const framework::WebWindow& window) override;
  void on_run_event(const framework::AppContext& app, const framework::RunEvent& event) override;

  // The operations of the service, by role (all on the event-loop thread).

  // Fills the map from the file (set-up).
  void load_window_states(const framework::AppContext& app);
  // Restores a new window, makes sure it has a record, and tracks it.
  void window_state_on_ready(const framework::WebWindow& window);
  // Applies the window's saved record, or records its present state when it
  // has none (or the default record).
  framework::FrameworkResult<void> restore_window_state(const framework::WebWindow& window,
                                                        SavedStateMask mask);
  // The window-event handler of tracked windows.
  void track_window_state(const framework::WebWindow& window, framework::WindowEventInfo& event);
  // Writes the file; the first failure ends the save (and the file stays).
  framework::FrameworkResult<void> save_window_states(const framework::AppContext& app,
                                                      SavedStateMask mask);
  void save_window_states_on_exit(const framework::AppContext& app);

  // What the service was made with (its file name and mask).
  [[nodiscard]] const WindowStateOptions& options() const { return store_->options; }
  // A copy of the map (tests and diagnostics).
  [[nodiscard]] WindowStateMap window_states() const;
  // The file's path: <roaming app data>/<bundle identifier>/<file name>.
  [[nodiscard]] framework::FrameworkResult<std::filesystem::path> window_state_file_path(
      const framework::AppContext& app) const;

  // What the service keeps; shared with the tracking handlers of the windows.
  struct Store {
    WindowStateOptions options;
    // Held while a saved record is applied; taken before the map's lock.
    RestoringLock restoring_lock;
    std::mutex cache_mutex;
    WindowStateMap window_state_cache;
  };

 private:
  std::shared_ptr<Store> store_;
};

// Reads the window's present state into `record` as the mask says; the first
// failing query ends it with its error (what was stored before stays). A side
// of 0 is never stored; size and position are not read while the window is
// maximised or minimised.
framework::FrameworkResult<void> refresh_window_state(const framework::WebWindow& window,
                                                      SavedWindowRecord& record,
                                                      SavedStateMask mask);

// The window-state service the shell registers under WINDOW_STATE_SERVICE_NAME:
// ".window-state.json", mask 0x37.
[[nodiscard]] std::shared_ptr<framework::Service> make_shell_window_state_service();

}  // namespace corvelle::services
