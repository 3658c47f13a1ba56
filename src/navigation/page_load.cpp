#include "navigation/page_load.h"

#include <limits>
#include <utility>

#include "framework/fatal.h"
#include "navigation/url_policy.h"
#include "support/trace.h"
#include "support/url.h"

namespace corvelle::navigation {

#ifdef _WIN32
// winpthreads' mutex initializer is no constant expression: there the guard
// is initialized before main like any other global.
LockedNavigationGuard navigation_guard;
KeptOutNavigation kept_out_navigation;
#else
constinit LockedNavigationGuard navigation_guard;
KeptOutNavigation kept_out_navigation;
#endif

void remember_kept_out_navigation(const ParsedUrl& url) {
  std::string text = url.serialize();
  std::lock_guard lock(kept_out_navigation.mutex);
  kept_out_navigation.url = std::move(text);
}

namespace {

std::string_view stage_name(framework::PageLoadStage stage) {
  return stage == framework::PageLoadStage::started ? "Started" : "Finished";
}

ParsedUrl blank_page() {
  auto parsed = url::parse("about:blank");
  if (parsed.has_error()) fatal_error("about:blank is a valid URL");
  return std::move(parsed).value();
}

// Whether a bounce at `now` continues the run whose last bounce was at
// `last`: not more than BOUNCE_WINDOW later (compared to the nanosecond). A
// clock that reads earlier than `last` counts as no time passed.
bool continues_run(platform::Instant last, platform::Instant now) {
  const std::optional<platform::Duration> elapsed = platform::elapsed_between(last, now);
  return !elapsed || *elapsed <= BOUNCE_WINDOW;
}

}  // namespace

BouncePlan NavigationGuard::record_bounce(const ParsedUrl& url, platform::Instant now) {
  BouncePlan plan;
  if (last_bounce_at && continues_run(*last_bounce_at, now)) {
    if (bounce_count < std::numeric_limits<std::uint32_t>::max()) ++bounce_count;
    last_bounce_at = now;
    if (last_external_url && last_external_url->serialize() == url.serialize()) {
      plan.launch = BouncePlan::Launch::already_opened;
    } else {
      last_external_url = url;
      plan.launch = BouncePlan::Launch::open_outside;
    }
  } else {
    bounce_count = 1;
    last_bounce_at = now;
    last_external_url = url;
    plan.launch = BouncePlan::Launch::open_outside;
  }

  plan.bounce_count = bounce_count;
  if (bounce_count == 1) {
    plan.target = last_in_app_url ? *last_in_app_url : init_origin();
  } else if (bounce_count == 2) {
    plan.target = init_origin();
  } else {
    plan.target = blank_page();
  }
  return plan;
}

void NavigationGuard::remember_in_app_page(const ParsedUrl& url) {
  last_in_app_url = url;
  bounce_count = 0;
  last_bounce_at.reset();
}

void handle_page_load(const framework::WebWindow& window, const framework::PageLoadInfo& info) {
  const ParsedUrl& url = info.url;
  trace("page load {}: {}", stage_name(info.stage), url.serialize());
  const UrlVerdict verdict = classify_url(url);
  if (info.stage == framework::PageLoadStage::finished) return;

  switch (verdict) {
    case UrlVerdict::refuse:
    case UrlVerdict::external: {
      // A page outside the application (or one that may not load at all)
      // started to load in the window.
      platform::Platform& platform = window.app().platform();
      const platform::Instant now = platform.clock().now();  // before the lock
      BouncePlan plan;
      {
        std::lock_guard lock(navigation_guard.mutex);
        plan = navigation_guard.guard.record_bounce(url, now);
      }
      // Kept out by the navigation hook already: handed out then, if at all.
      {
        std::lock_guard lock(kept_out_navigation.mutex);
        if (kept_out_navigation.url && *kept_out_navigation.url == url.serialize()) {
          plan.launch = BouncePlan::Launch::already_opened;
          kept_out_navigation.url.reset();
        }
      }
      // The locks are free again: the launch and the navigation (which may
      // raise further page-load events on this thread) run outside them.
      if (verdict == UrlVerdict::external && plan.launch == BouncePlan::Launch::open_outside) {
        open_externally(platform, url);
      }
      trace("leaving for {}", plan.target.serialize());
      (void)framework::navigate_window(window, plan.target);
      return;
    }

    case UrlVerdict::allow:
      break;
  }

  if (is_app_host(url) && !is_in_app_path(url.serialize_path())) {
    // A marketing page of the application's site: on to the start page, on
    // the application host itself.
    trace("marketing page inside the app, going to {}", START_PATH);
    auto start = url::parse(start_url_text());
    if (start.ok()) (void)framework::navigate_window(window, start.value());
    return;
  }

  if ((url.scheme == "http" || url.scheme == "https") && is_app_host(url)) {
    std::lock_guard lock(navigation_guard.mutex);
    navigation_guard.guard.remember_in_app_page(url);
  }
}

}  // namespace corvelle::navigation
