#include "navigation/navigation_hooks.h"

#include <system_error>
#include <thread>

#include "config/built_in_context.h"
#include "framework/fatal.h"
#include "navigation/page_load.h"
#include "navigation/reachability_probe.h"
#include "navigation/url_policy.h"
#include "support/trace.h"

namespace corvelle::navigation {

std::atomic<bool> probe_in_flight{false};

namespace {

// Starts the probe on a detached thread of its own. The flag is already set.
void start_probe_thread(framework::AppContext probe_context) {
  try {
    std::thread(run_reachability_probe, std::move(probe_context)).detach();
  } catch (const std::system_error& error) {
    fatal_error(format_text("failed to spawn thread: {}", error.what()));
  }
}

}  // namespace

bool handle_navigation_request(const framework::AppContext& app,
                               const framework::NavigationRequest& request) {
  const ParsedUrl& url = request.url;
  trace("navigation request: {}", url.serialize());
  switch (classify_url(url)) {
    case UrlVerdict::refuse:
      remember_kept_out_navigation(url);
      return false;
    case UrlVerdict::external:
      remember_kept_out_navigation(url);
      open_externally(app.platform(), url);
      return false;
    case UrlVerdict::allow:
      break;
  }
  if (!is_app_host(url)) return true;

  framework::AppContext probe_context = framework::clone_app_context(app);
  if (probe_in_flight.exchange(true, std::memory_order_seq_cst)) {
    // A probe runs already; the clone is released here.
    return true;
  }
  start_probe_thread(std::move(probe_context));
  // The navigation goes ahead at once; the probe acts afterwards.
  return true;
}

framework::NewWindowDecision handle_new_window_request(const framework::AppContext& app,
                                                       framework::NewWindowRequest request) {
  trace("new window request: {}", request.url.serialize());
  const UrlVerdict verdict = classify_url(request.url);
  if (verdict == UrlVerdict::external) {
    open_externally(app.platform(), request.url);
  } else if (verdict == UrlVerdict::allow &&
             (request.url.scheme == "http" || request.url.scheme == "https")) {
    if (auto main_window = framework::find_web_window(app, MAIN_WINDOW_LABEL)) {
      (void)framework::navigate_window(*main_window, request.url);
    }
  }
  // The opener web view and its environment are released here, once; the
  // request itself (and its URL) goes with the frame.
  request.details.opener_web_view.reset();
  request.details.opener_environment.reset();
  return framework::NewWindowDecision::deny;
}

}  // namespace corvelle::navigation
