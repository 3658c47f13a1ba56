/*
 * Runs update checks as coroutines on the framework's shared asynchronous runtime: a periodic loop
 * and a single user-initiated check. The spawn functions clone the app context, so each detached
 * coroutine holds its own copy after the caller returns.
 */
#include "updater/schedule.h"

#include "updater/check_flow.h"

namespace corvelle::updater {

asio::awaitable<void> sleep_for(framework::AsyncRuntime& runtime, SleepDuration duration) {
  co_await runtime.sleep_for(duration.seconds, duration.nanoseconds);
}

asio::awaitable<void> check_for_updates_periodically(framework::AppContext app) {
  framework::AsyncRuntime& runtime = framework::init_async_runtime_once(app);
  co_await sleep_for(runtime, CHECK_DELAY);
  for (;;) {
    co_await check_for_updates(app, UserInitiated::no);
    // The interval counts from the end of each check, because the sleep starts only once
    // check_for_updates has resumed this coroutine.
    co_await sleep_for(runtime, CHECK_INTERVAL);
  }
}

asio::awaitable<void> check_for_updates_now(framework::AppContext app) {
  co_await check_for_updates(app, UserInitiated::yes);
}

void spawn_check_for_updates_periodically(const framework::AppContext& app) {
  framework::spawn_detached(app, check_for_updates_periodically(framework::clone_app_context(app)));
}

void spawn_check_for_updates_now(const framework::AppContext& app) {
  framework::spawn_detached(app, check_for_updates_now(framework::clone_app_context(app)));
}

}  // namespace corvelle::updater
