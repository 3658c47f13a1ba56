/*
 * Assembles the shell application and runs it. The builder gets the framework defaults, the page
 * bridge, the services and the optional hooks; then the built-in configuration is built on a
 * separate named thread and joined before build_app combines builder, configuration and platform.
 * The configuration thread shares a ContextSlot with its caller, and every body failure, thrown or
 * returned, comes back as a ContextThreadError.
 */
#include "main/startup.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

#include "bridge/page_bridge.h"
#include "config/build_settings.h"
#include "framework/fatal.h"
#include "main/process_entry.h"

namespace corvelle::startup {

// Pairs each service with the name at the same index of SERVICE_ORDER, so that index order becomes
// the order in which services are registered and later asked.
void register_services(framework::AppBuilder& builder, const ShellServices& services) {
  const std::array<const std::shared_ptr<framework::Service>*, SERVICE_ORDER.size()> in_order = {
      &services.single_instance, &services.window_state, &services.autostart, &services.deep_link,
      &services.notification,    &services.dialog,       &services.updater,
  };
  for (std::size_t i = 0; i < SERVICE_ORDER.size(); ++i) {
    builder.register_plugin(std::string(SERVICE_ORDER[i]), *in_order[i]);
  }
}

// An empty hook is left out, so this adds no empty callable to the builder.
void install_hooks(framework::AppBuilder& builder, ShellHooks hooks) {
  if (hooks.setup) builder.set_setup_hook(std::move(hooks.setup));
  if (hooks.window_event) builder.add_window_event_hook(std::move(hooks.window_event));
  if (hooks.menu_command) builder.add_menu_command_hook(std::move(hooks.menu_command));
}

Result<BuiltInContext, std::string> context_thread_body(AssetSource assets) {
  return build_context(assets);
}

// A code of 11 with the message busy gives: Os { code: 11, message: "busy" }.
std::string os_error_debug_text(const platform::OsError& error) {
  return "Os { code: " + std::to_string(error.code) + ", message: \"" + error.message + "\" }";
}

std::string context_thread_failure_text(const ContextThreadError& error) {
  if (error.kind == ContextThreadError::Kind::spawn) {
    return "unable to create thread with 8MiB stack: " + error.message;
  }
  return "the generated context failed during its creation: " + error.message;
}

namespace {

// Shared between the two threads; whichever ends last frees it.
struct ContextSlot {
  ContextBody body;
  AssetSource assets;
  // Empty until run_body stores an answer; if it is still empty after the join, it becomes the
  // body error "no result".
  std::optional<Result<BuiltInContext, std::string>> result;
};

// Names the thread before making the guard, which copies the name for overflow reports; any
// exception from the body is kept as an error, so none leaves the thread.
void run_body(ContextSlot& slot) {
  set_current_thread_name(std::string(CONTEXT_THREAD_NAME));
  const ThreadStackGuard guard;
  try {
    slot.result.emplace(slot.body(slot.assets));
  } catch (const std::exception& failure) {
    slot.result.emplace(make_error(std::string(failure.what())));
  } catch (...) {
    slot.result.emplace(make_error(std::string("unknown failure")));
  }
}

}  // namespace

Result<BuiltInContext, ContextThreadError> run_context_thread(platform::Platform& platform,
                                                              AssetSource assets,
                                                              const ContextBody& body) {
  auto slot = std::make_shared<ContextSlot>();
  slot->body = body;
  slot->assets = assets;
  // The lambda holds its own copy of the slot pointer, so the slot outlives whichever of the two
  // threads ends last.
  auto thread = platform.spawn_thread(std::string(CONTEXT_THREAD_NAME), CONTEXT_THREAD_STACK_SIZE,
                                      [slot] { run_body(*slot); });
  if (thread.has_error()) {
    return make_error(
        ContextThreadError{ContextThreadError::Kind::spawn, os_error_debug_text(thread.error())});
  }
  // Blocks until the body has stored its result, with no time-out; the join also makes the
  // thread's writes to the slot visible here.
  thread.value()->join();
  if (!slot->result) {
    return make_error(ContextThreadError{ContextThreadError::Kind::body, "no result"});
  }
  if (slot->result->has_error()) {
    return make_error(ContextThreadError{ContextThreadError::Kind::body, slot->result->error()});
  }
  return std::move(*slot->result).value();
}

void run_loop_callback(const framework::AppContext&, const framework::RunEvent&) {}

void run_shell(ShellServices services, ShellHooks hooks,
               std::shared_ptr<platform::Platform> platform, const ContextBody& context_body) {
  // The builder with the framework's defaults, then the page bridge: its
  // invoke key and script templates are made here, before any web view.
  framework::AppBuilder builder = framework::AppBuilder::with_defaults();
  bridge::install_page_bridge(builder);
  register_services(builder, services);
  install_hooks(builder, std::move(hooks));

  // The configuration, built on its own thread; every launch builds it, a
  // second instance too, before the single-instance service hands over.
  auto context = run_context_thread(*platform, AssetSource{}, context_body);
  if (context.has_error()) {
    const std::string text = context_thread_failure_text(context.error());
    // Only a failed spawn goes through fatal_error; a body failure prints its text and exits with
    // FATAL_EXIT_CODE.
    if (context.error().kind == ContextThreadError::Kind::spawn) fatal_error(text);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::fflush(stdout);
    std::exit(FATAL_EXIT_CODE);  // runs the one-time exit clean-up
  }

  auto app =
      framework::build_app(std::move(builder), std::move(context).value(), std::move(platform));
  if (app.has_error()) fatal_error(framework::build_failure_message(PRODUCT_NAME, app.error()));

  // The event loop runs on this thread for good.
  app.value().run(run_loop_callback);
}

}  // namespace corvelle::startup
