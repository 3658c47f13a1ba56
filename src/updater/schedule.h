// The update schedule: the periodic task (8 s after start, then 86,400 s
// after each ended check) and the on-demand task of the menu command, both on
// the framework's shared asynchronous runtime, whose clock is the platform's
// (virtual time on the fake layer).
#pragma once

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>

#include "framework/app_context.h"
#include "framework/runtime.h"

namespace corvelle::updater {

// A duration of whole seconds and nanoseconds.
struct SleepDuration {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

inline constexpr SleepDuration CHECK_DELAY{8, 0};
inline constexpr SleepDuration CHECK_INTERVAL{86'400, 0};

// Waits on the runtime's clock until now plus `duration`; when that addition
// overflows, until now plus 946,080,000 s (30 years of 365 days).
[[nodiscard]] asio::awaitable<void> sleep_for(framework::AsyncRuntime& runtime, SleepDuration duration);

// Waits CHECK_DELAY, then forever: a periodic check, CHECK_INTERVAL.
[[nodiscard]] asio::awaitable<void> check_for_updates_periodically(framework::AppContext app);
// One check asked for by the user.
[[nodiscard]] asio::awaitable<void> check_for_updates_now(framework::AppContext app);

// Put the task on the shared runtime (created on first use); it runs
// detached: nobody waits for it, cancels it or reads its result.
void spawn_check_for_updates_periodically(const framework::AppContext& app);
void spawn_check_for_updates_now(const framework::AppContext& app);

}  // namespace corvelle::updater
