/*
 * Builds the offline HTML page at compile time by joining fixed text pieces around the product
 * name and the origin, offers it as a percent-encoded data URL, and runs the probe that decides
 * whether to show it. probe_host resolves the host and tries direct connections one address after
 * another. run_reachability_probe runs it on the detached thread the navigation hook starts,
 * clears the shared probe_in_flight flag that hook set, and on failure sends the main window to
 * the offline data URL. Exceptions in either half end the work quietly.
 */
#include "navigation/reachability_probe.h"

#include <algorithm>
#include <array>

#include "config/build_settings.h"
#include "config/built_in_context.h"
#include "framework/window.h"
#include "navigation/navigation_hooks.h"
#include "navigation/url_policy.h"
#include "support/percent_encoding.h"
#include "support/trace.h"
#include "support/url.h"

namespace corvelle::navigation {

namespace {

// Compile-time concatenation of texts with static storage.
template <const std::string_view&... Parts>
struct JoinedText {
  // A fold over the parts' lengths, for example 3 and 4 give 7; the array holds exactly these
  // bytes with no terminating NUL, so the view below needs its explicit size.
  static constexpr std::size_t size = (Parts.size() + ...);
  // Runs at compile time: each part is copied at offset `at`, and `at` then advances by that
  // part's size, so the parts appear in template-argument order.
  static constexpr std::array<char, size> bytes = [] {
    std::array<char, size> out{};
    std::size_t at = 0;
    ((std::copy(Parts.begin(), Parts.end(), out.begin() + static_cast<std::ptrdiff_t>(at)),
      at += Parts.size()),
     ...);
    return out;
  }();
  // Views static constexpr storage, so OFFLINE_PAGE stays valid for the whole program.
  static constexpr std::string_view view{bytes.data(), size};
};

// The offline page, in pieces around the product name and the origin. Line
// ends are CR LF; the text is UTF-8 ("\xE2\x80\xA6" is U+2026).
constexpr std::string_view PAGE_HEAD =
    "<!doctype html>\r\n"
    "<meta charset=\"utf-8\">\r\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\r\n"
    "<title>";
// Closes the title after the product name and opens the paragraph that starts with the product
// name again.
constexpr std::string_view PAGE_STYLE_AND_BOX =
    " is offline</title>\r\n"
    "<style>\r\n"
    "  body { margin: 0; height: 100vh; display: grid; place-items: center; background: #faf8f5;"
    " font: 15px/1.5 -apple-system, 'Segoe UI', system-ui, sans-serif; color: #1c1917; }\r\n"
    "  .box { text-align: center; max-width: 22rem; padding: 0 1.5rem; }\r\n"
    "  h1 { font-size: 1.25rem; margin: 0 0 0.5rem; }\r\n"
    "  p { margin: 0 0 1.25rem; color: #57534e; }\r\n"
    "  button { font: inherit; padding: 0.55rem 1.1rem; border: 1px solid #1c1917;"
    " background: #1c1917; color: #fff; border-radius: 0.375rem; cursor: pointer; }\r\n"
    "  button[disabled] { opacity: 0.6; cursor: default; }\r\n"
    "</style>\r\n"
    "<div class=\"box\">\r\n"
    "  <h1>No connection</h1>\r\n"
    "  <p>";
constexpr std::string_view PAGE_TEXT_AND_SCRIPT =
    " needs the internet to load your workspace. Check your connection and try again.</p>\r\n"
    "  <button id=\"retry\" type=\"button\">Try again</button>\r\n"
    "</div>\r\n"
    "<script>\r\n"
    "  // No network calls here: this page exists because there is no network.\r\n"
    "  // Reloading the origin re-runs the shell's own reachability probe.\r\n"
    "  document.getElementById(\"retry\").addEventListener(\"click\", function () {\r\n"
    "    var button = this;\r\n"
    "    button.disabled = true;\r\n"
    "    button.textContent = \"Trying\xE2\x80\xA6\";\r\n"
    "    setTimeout(function () {\r\n"
    "      button.disabled = false;\r\n"
    "      button.textContent = \"Try again\";\r\n"
    "    }, 8000);\r\n"
    "    location.replace(\"";
// Ends the location.replace argument with "/" after the origin, so "Try again" loads the origin's
// root.
constexpr std::string_view PAGE_TAIL =
    "/\");\r\n"
    "  });\r\n"
    "</script>\r\n";

// Reference template arguments need named objects with static storage, hence these two views of
// the macros.
constexpr std::string_view PRODUCT = PRODUCT_NAME;
constexpr std::string_view ORIGIN_TEXT = ORIGIN;

using OfflinePage = JoinedText<PAGE_HEAD, PRODUCT, PAGE_STYLE_AND_BOX, PRODUCT,
                               PAGE_TEXT_AND_SCRIPT, ORIGIN_TEXT, PAGE_TAIL>;

}  // namespace

const std::string_view OFFLINE_PAGE = OfflinePage::view;

std::string offline_url_text() {
  // CR LF, quotes and the UTF-8 bytes all become %XX, so the whole page fits in one data URL.
  return format_text("data:text/html;charset=utf-8,{}",
                     percent::percent_encode_all_but_alphanumerics(OFFLINE_PAGE));
}

Reachability probe_host(platform::Platform& platform, std::string_view host, std::uint16_t port) {
  auto resolved = platform.resolve_host_port(host, port);
  if (resolved.has_error()) return Reachability::unreachable;
  const std::vector<platform::SocketAddress>& addresses = resolved.value();
  // Five resolved addresses give three attempts, at most about 15 s; an empty list gives none and
  // falls through to unreachable.
  const std::size_t attempts = std::min(addresses.size(), PROBE_MAX_ADDRESSES);
  for (std::size_t i = 0; i < attempts; ++i) {
    // One direct TCP connection, no proxy, no data; the platform closes the
    // socket whatever the outcome.
    const platform::ConnectResult result =
        platform.connect_with_time_limit(addresses[i], PROBE_CONNECT_TIME_LIMIT);
    // Any other outcome, such as a time-out or a refusal, moves on to the next address.
    if (result.outcome == platform::ConnectOutcome::connected) return Reachability::reachable;
  }
  return Reachability::unreachable;
}

void run_reachability_probe(framework::AppContext app) {
  // Starts as unreachable so that an exception from probe_host leaves it that way.
  Reachability reachability = Reachability::unreachable;
  try {
    reachability = probe_host(app.platform(), APP_HOST, PROBE_PORT);
  } catch (...) {
    // Whatever stopped the attempts only makes the host count as unreachable.
  }
  // First of all: a navigation from now on may start the next probe.
  probe_in_flight.exchange(false, std::memory_order_seq_cst);
  trace("probe {}:{} -> {}", APP_HOST, PROBE_PORT,
        reachability == Reachability::reachable ? "reachable" : "UNREACHABLE");
  // A reachable host leaves the window untouched.
  if (reachability == Reachability::reachable) return;

  try {
    auto main_window = framework::find_web_window(app, MAIN_WINDOW_LABEL);
    // With no main window there is nothing to send to the offline page.
    if (!main_window) return;
    auto offline = url::parse(offline_url_text());
    // If the data URL does not parse, the window stays where it is.
    if (offline.ok()) (void)framework::navigate_window(*main_window, offline.value());
  } catch (...) {
    // The offline page is not shown; nothing is reported.
  }
}

}  // namespace corvelle::navigation
