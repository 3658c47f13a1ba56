// The main window's page-load hook with its bounce guard.
//
// At load start a page outside the application is handed to the system's
// default handler and the window is sent back: bounces at most BOUNCE_WINDOW
// apart form one run; the first bounce of a run returns to the last in-app
// page (or ORIGIN), the second to ORIGIN, every later one to "about:blank",
// and the same outside URL is not handed out twice in a row within a run.
// A page of the application host outside APP_PATH_PREFIXES (a marketing page)
// is replaced by the start page; an in-app page is remembered and ends any run.
// A document of a refused URL (the navigation hook refused it, so it should
// never have started; the gtk layer's failing URL is one) is never left in
// the window either: it is sent back like an outside page, and nothing is
// handed out for it.
//
// The setup hook attaches it as the window's PageLoadHook:
//   builder.set_page_load_hook(navigation::handle_page_load);
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/window.h"
#include "platform/clock.h"

namespace corvelle::navigation {

using framework::ParsedUrl;

// Bounces not more than this far apart continue one run.
inline constexpr platform::Duration BOUNCE_WINDOW = std::chrono::seconds(10);

// What a bounce does, as decided under the guard's lock.
struct BouncePlan {
  // Whether the bounced URL is handed to the default handler.
  enum class Launch { open_outside, already_opened } launch = Launch::open_outside;
  // Where the window is sent (a fresh copy).
  ParsedUrl target;
  std::uint32_t bounce_count = 0;
};

// The bounce guard's record. Idle: bounce_count 0 and no last_bounce_at. In a
// run: bounce_count 1 or more.
struct NavigationGuard {
  std::optional<ParsedUrl> last_in_app_url;
  std::optional<ParsedUrl> last_external_url;  // never cleared once set
  std::optional<platform::Instant> last_bounce_at;
  std::uint32_t bounce_count = 0;

  // An outside page started to load at `now`: updates the record and says
  // what to do.
  [[nodiscard]] BouncePlan record_bounce(const ParsedUrl& url, platform::Instant now);
  // An in-app page of the application host: remembered whole; ends any run.
  void remember_in_app_page(const ParsedUrl& url);
};

// The last URL the navigation hook kept out of the window (refused, or
// handed to the default handler). Should that document start to load in the
// window all the same, the page-load hook sends the window back without
// handing the URL out a second time.
struct KeptOutNavigation {
  std::mutex mutex;
  std::optional<std::string> url;
};
extern KeptOutNavigation kept_out_navigation;

// Called by the navigation hook for each URL it keeps out.
void remember_kept_out_navigation(const ParsedUrl& url);

// The process-wide guard of handle_page_load, behind its mutex.
struct LockedNavigationGuard {
  std::mutex mutex;
  NavigationGuard guard;
};
extern LockedNavigationGuard navigation_guard;

// The page-load hook (event-loop thread). Acts only at load start; every
// failure inside is swallowed.
void handle_page_load(const framework::WebWindow& window, const framework::PageLoadInfo& info);

}  // namespace corvelle::navigation
