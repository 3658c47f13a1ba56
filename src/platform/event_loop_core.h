// The part of an event loop that is the same on every native layer: the
// queue of jobs posted from any thread, its drain on the loop's thread, the
// exit request, and the order of a run -- `ready`, the jobs queued so far,
// native events until an exit is asked, the jobs queued before the exit,
// `exit` -- with the jobs still queued after that dropped unrun. A layer
// supplies the native half (EventLoopCore::NativeLoop): how its loop is woken
// for a drain or for the exit, and the native loop itself.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "platform/platform.h"

namespace corvelle::platform {

class EventLoopCore {
 public:
  // Whether the native loop's wake-ups posted before a run started still
  // arrive once it runs (they do not when the run moved the loop to another
  // thread, whose queue is a new one).
  enum class EarlierWakeUps { arrive, lost };

  // The native half of the loop. Members named *_locked are called with the
  // core's lock held: they post to the native loop and return, and never call
  // back into the core.
  class NativeLoop {
   public:
    virtual ~NativeLoop() = default;
    // The run starts on the calling thread, which is the loop's from now on.
    virtual EarlierWakeUps start_on_this_thread_locked() { return EarlierWakeUps::arrive; }
    // Before the `ready` event of the run (outside the lock).
    virtual void before_ready() {}
    // Posts one wake-up that makes the loop's thread call drain(). False when
    // the loop cannot be woken: the job is then refused.
    virtual bool post_drain_locked() = 0;
    // Wakes the native loop so that run_until_exit() returns.
    virtual void post_exit_locked() = 0;
    // Handles native events (the drain wake-ups among them) until the exit
    // wake-up, or until the loop cannot go on; it may ask exit_requested().
    virtual void run_until_exit() = 0;
    // After the `exit` event and the dropped jobs (outside the lock).
    virtual void after_end() {}
  };

  explicit EventLoopCore(NativeLoop& native) : native_(native) {}
  EventLoopCore(const EventLoopCore&) = delete;
  EventLoopCore& operator=(const EventLoopCore&) = delete;

  // Platform::run_event_loop: the run described above, once; a second call
  // returns the code of the first at once, without events.
  int run(const RunEventSink& sink);
  // Platform::request_exit: the first request's code is the one the loop ends
  // with; false once the loop has ended.
  bool request_exit(int exit_code);
  // Platform::post_to_event_loop. One drain wake-up is posted for each batch
  // of jobs queued while none is pending.
  bool post(std::function<void()> job);
  // Runs the queued jobs, those queued while it runs included, in order;
  // called by the native loop for a drain wake-up. Loop thread.
  void drain();
  bool exit_requested() const;

  // Platform::run_nested_event_loop: `handle_one_event` waits for and
  // handles one native event; false when the loop cannot go on.
  void run_nested(const std::function<bool()>& done, const std::function<bool()>& handle_one_event);

 private:
  enum class State { not_started, running, ended };

  void report(const RunEventSink& sink, const PlatformRunEvent& event);

  NativeLoop& native_;
  mutable std::mutex mutex_;
  State state_ = State::not_started;
  bool exit_requested_ = false;
  int exit_code_ = 0;
  std::deque<std::function<void()>> jobs_;
  bool drain_posted_ = false;
};

}  // namespace corvelle::platform
