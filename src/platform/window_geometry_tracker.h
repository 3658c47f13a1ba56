// The geometry a top-level window reports, on a window system that answers
// the program's geometry requests later and in bursts (an X11 window manager),
// made to look as it does on Windows, where a request changes the window
// within the call and each change is reported once:
//
// - A hidden window keeps the place and size it had on screen, reports them
//   while hidden (moves and resizes while hidden change the kept values), and
//   is put back there when shown. (GTK forgets where a hidden window was and
//   would report and use the window's default placement.)
// - A window manager answers one change with a burst of configure
//   notifications (openbox reports a maximise at -1,-1 and then at 0,0, and a
//   move by a pixel on the way): the geometry is taken once the burst has been
//   quiet for QUIET_TIME, and reported where it differs from the last report.
//   A geometry newer than the last notification (its notification not read
//   yet) extends the quiet time once.
// - The program's own requests (a restore's move, resize and maximise) are
//   settled: the notifications that answer them are held back until the
//   window has the requested geometry (and, for a maximise, is maximised),
//   and then the result is reported once. A maximise asked while a move or
//   resize is unsettled waits for it, so that the window manager keeps the
//   requested geometry as the one to return to. A window manager that changes
//   a request is waited for no longer than SETTLE_LIMIT after the last
//   request; a maximise that was still waiting is then sent all the same,
//   which starts a new settle. A burst still going on when the limit ends
//   is reported once it is quiet, as any other.
//
// The rules live here, in plain C++ driven by the platform's clock; the
// native window gathers the facts and applies the answers (NativeSide). Used
// on the event-loop thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/clock.h"
#include "platform/window.h"

namespace corvelle::platform {

struct WindowGeometry {
  PhysicalPosition position;
  PhysicalSize size;
  friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

class WindowGeometryTracker {
 public:
  static constexpr Duration QUIET_TIME = std::chrono::milliseconds(150);
  static constexpr Duration SETTLE_LIMIT = std::chrono::milliseconds(2000);

  // What the tracker reads from and asks of the native window.
  class NativeSide {
   public:
    virtual ~NativeSide() = default;
    // The outer position and inner size the window system gives the window now.
    virtual WindowGeometry native_geometry() const = 0;
    virtual bool native_visible() const = 0;
    virtual bool native_maximized() const = 0;
    // Asks the window system to maximise the window.
    virtual void send_maximize() = 0;
    // Hands a `resized` or `moved` event to the window's owner.
    virtual void emit(WindowEvent& event) = 0;
  };

  // Posts a job to the event-loop thread (the clock's timers fire elsewhere).
  using PostToLoop = std::function<void(std::function<void()> job)>;

  // The tracker shares `clock`: a window may outlive the platform that made
  // it (one kept until the platform goes), and its timers need the clock
  // until the window goes.
  WindowGeometryTracker(NativeSide& native, std::shared_ptr<Clock> clock, PostToLoop post_to_loop);
  WindowGeometryTracker(const WindowGeometryTracker&) = delete;
  WindowGeometryTracker& operator=(const WindowGeometryTracker&) = delete;

  // The geometry the window has for the shell: the kept one while hidden,
  // else the window system's.
  WindowGeometry geometry() const;

  // The window is about to be shown: where to move it first (none: leave it).
  std::optional<PhysicalPosition> showing();
  // The window is about to be hidden.
  void hiding();
  // The program moves the window to `requested`, which the window system
  // places at `placed` (`requested` on its pixel grid).
  void moving(PhysicalPosition requested, PhysicalPosition placed);
  // The program resizes the window to `placed` (on the window system's grid).
  void resizing(PhysicalSize placed);
  // The program maximises the window: whether to send the maximise now
  // (false: it waits for the move or resize before it).
  [[nodiscard]] bool maximizing();
  // A configure notification of the window system arrived.
  void configured();

 private:
  enum class SettlingMaximize { none, deferred, sent };
  struct Settling {
    std::optional<PhysicalPosition> position;
    std::optional<PhysicalSize> size;
    SettlingMaximize maximize = SettlingMaximize::none;
  };

  Settling& begin_settling();
  void settle_with(const WindowGeometry& current);
  void end_settling();
  void report_geometry();
  void quiet_elapsed();
  // Runs the work of every deadline that now() has reached, earliest first.
  void run_due();
  TimerRegistration wake_at(Instant deadline);

  NativeSide& native_;
  std::shared_ptr<Clock> clock_;
  PostToLoop post_to_loop_;
  // Posted wake-ups hold it weakly: one that arrives after the tracker has
  // gone does nothing.
  std::shared_ptr<WindowGeometryTracker*> self_;

  std::optional<WindowGeometry> hidden_geometry_;
  std::optional<WindowGeometry> last_reported_;
  std::optional<Settling> settling_;
  // The window system's geometry when its last notification arrived, and
  // whether the quiet time has once been extended for a notification that
  // the window system's newer geometry announced.
  std::optional<WindowGeometry> notified_;
  bool awaited_notification_ = false;
  std::optional<Instant> quiet_deadline_;
  std::optional<Instant> settle_deadline_;
  TimerRegistration quiet_timer_;
  TimerRegistration settle_timer_;
};

}  // namespace corvelle::platform
