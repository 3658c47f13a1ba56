// Native callbacks -- a window system's signal handler, a window procedure,
// an idle source, a thread's entry -- are C frames that no exception may
// cross. Each runs the shell's handler through guard_callback(), which
// catches whatever the handler throws and writes a trace line that names the
// callback, so that the failure shows where a debug sink is attached instead
// of vanishing; the callback then goes on as if the handler had returned.
#pragma once

#include <exception>
#include <string_view>
#include <utility>

namespace corvelle::platform {

// Writes the trace line of an exception that reached the native callback
// `where`: "native callback <where>: <what>" (`what` null: of an unknown
// type). Never throws: a line that cannot be written is dropped.
void trace_callback_exception(std::string_view where, const char* what) noexcept;

// Runs `handler`; an exception it throws is traced and goes no further.
template <class Handler>
void guard_callback(std::string_view where, Handler&& handler) noexcept {
  try {
    std::forward<Handler>(handler)();
  } catch (const std::exception& error) {
    trace_callback_exception(where, error.what());
  } catch (...) {
    trace_callback_exception(where, nullptr);
  }
}

// Runs `handler` and answers its result; `failed` when it threw (traced as
// above).
template <class T, class Handler>
T guard_callback_or(std::string_view where, T failed, Handler&& handler) noexcept {
  try {
    return std::forward<Handler>(handler)();
  } catch (const std::exception& error) {
    trace_callback_exception(where, error.what());
  } catch (...) {
    trace_callback_exception(where, nullptr);
  }
  return failed;
}

}  // namespace corvelle::platform
