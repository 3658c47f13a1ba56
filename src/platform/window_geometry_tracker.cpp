#include "platform/window_geometry_tracker.h"

#include <utility>

namespace corvelle::platform {

WindowGeometryTracker::WindowGeometryTracker(NativeSide& native, std::shared_ptr<Clock> clock,
                                             PostToLoop post_to_loop)
    : native_(native),
      clock_(std::move(clock)),
      post_to_loop_(std::move(post_to_loop)),
      self_(std::make_shared<WindowGeometryTracker*>(this)) {}

WindowGeometry WindowGeometryTracker::geometry() const {
  return hidden_geometry_ ? *hidden_geometry_ : native_.native_geometry();
}

std::optional<PhysicalPosition> WindowGeometryTracker::showing() {
  std::optional<PhysicalPosition> move_to;
  if (!native_.native_visible() && hidden_geometry_) move_to = hidden_geometry_->position;
  hidden_geometry_.reset();
  return move_to;
}

void WindowGeometryTracker::hiding() {
  if (native_.native_visible()) hidden_geometry_ = geometry();
}

void WindowGeometryTracker::moving(PhysicalPosition requested, PhysicalPosition placed) {
  if (hidden_geometry_) hidden_geometry_->position = requested;
  if (native_.native_visible()) begin_settling().position = placed;
}

void WindowGeometryTracker::resizing(PhysicalSize placed) {
  if (hidden_geometry_) hidden_geometry_->size = placed;
  if (native_.native_visible()) begin_settling().size = placed;
}

bool WindowGeometryTracker::maximizing() {
  // After a move or resize of the program's own that the window manager has
  // not applied yet, maximising now would make it keep the earlier geometry
  // as the one to return to.
  if (settling_ && (settling_->position || settling_->size)) {
    settling_->maximize = SettlingMaximize::deferred;
    return false;
  }
  begin_settling().maximize = SettlingMaximize::sent;
  return true;
}

void WindowGeometryTracker::configured() {
  notified_ = native_.native_geometry();
  awaited_notification_ = false;
  quiet_deadline_ = clock_->now() + QUIET_TIME;
  quiet_timer_ = wake_at(*quiet_deadline_);
}

WindowGeometryTracker::Settling& WindowGeometryTracker::begin_settling() {
  if (!settling_) settling_ = Settling{};
  settle_deadline_ = clock_->now() + SETTLE_LIMIT;
  settle_timer_ = wake_at(*settle_deadline_);
  return *settling_;
}

void WindowGeometryTracker::settle_with(const WindowGeometry& current) {
  if (settling_->position == current.position) settling_->position.reset();
  if (settling_->size == current.size) settling_->size.reset();
  if (settling_->position || settling_->size) return;
  if (settling_->maximize == SettlingMaximize::deferred) {
    settling_->maximize = SettlingMaximize::sent;
    native_.send_maximize();
    return;
  }
  if (settling_->maximize == SettlingMaximize::sent && !native_.native_maximized()) return;
  end_settling();
}

void WindowGeometryTracker::end_settling() {
  settle_deadline_.reset();
  settle_timer_.cancel();
  const bool maximize = settling_ && settling_->maximize == SettlingMaximize::deferred;
  settling_.reset();
  if (maximize) {
    // The window manager kept the window elsewhere: maximise all the same.
    begin_settling().maximize = SettlingMaximize::sent;
    native_.send_maximize();
    return;
  }
  // An answer that came just before the limit may be the first of its burst
  // (openbox's -1,-1 of a maximise): it is reported once the burst is quiet.
  if (quiet_deadline_) return;
  report_geometry();
}

void WindowGeometryTracker::report_geometry() {
  const WindowGeometry current = geometry();
  const bool first = !last_reported_;
  if (first || current.size != last_reported_->size) {
    WindowEvent event;
    event.kind = WindowEventKind::resized;
    event.size = current.size;
    native_.emit(event);
  }
  if (first || current.position != last_reported_->position) {
    WindowEvent event;
    event.kind = WindowEventKind::moved;
    event.position = current.position;
    native_.emit(event);
  }
  last_reported_ = current;
}

void WindowGeometryTracker::quiet_elapsed() {
  // The window system may already hold a newer geometry whose notification
  // is still on its way (GTK asks the X server for the position, ahead of
  // the events the program has read): openbox's -1,-1 of a maximise is read
  // so under load. That notification is waited for as part of the burst,
  // once, so that a geometry that changes without one is still reported.
  if (!awaited_notification_ && notified_ && native_.native_visible() &&
      native_.native_geometry() != *notified_) {
    awaited_notification_ = true;
    quiet_deadline_ = clock_->now() + QUIET_TIME;
    quiet_timer_ = wake_at(*quiet_deadline_);
    return;
  }
  awaited_notification_ = false;
  if (settling_) {
    settle_with(geometry());
  } else {
    report_geometry();
  }
}

void WindowGeometryTracker::run_due() {
  for (;;) {
    const Instant now = clock_->now();
    const bool quiet_due = quiet_deadline_ && *quiet_deadline_ <= now;
    const bool settle_due = settle_deadline_ && *settle_deadline_ <= now;
    if (quiet_due && (!settle_due || *quiet_deadline_ <= *settle_deadline_)) {
      quiet_deadline_.reset();
      quiet_elapsed();
    } else if (settle_due) {
      settle_deadline_.reset();
      end_settling();
    } else {
      return;
    }
  }
}

TimerRegistration WindowGeometryTracker::wake_at(Instant deadline) {
  std::weak_ptr<WindowGeometryTracker*> self = self_;
  return clock_->call_at(deadline, [self, post = post_to_loop_] {
    post([self] {
      if (auto alive = self.lock()) (*alive)->run_due();
    });
  });
}

}  // namespace corvelle::platform
