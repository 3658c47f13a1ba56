// The reachability probe and the offline page.
//
// When the web view heads for the application host, the navigation hook
// starts run_reachability_probe on a detached thread: a plain TCP connection
// to APP_HOST on port 443 (at most the first 3 resolved addresses, 5 s each,
// no proxy, no data sent). When none connects, the main window is sent to the
// offline page, a data URL whose "Try again" button replaces the location with
// the origin, which starts the next probe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/app_context.h"
#include "platform/platform.h"

namespace corvelle::navigation {

inline constexpr std::uint16_t PROBE_PORT = 443;
inline constexpr std::size_t PROBE_MAX_ADDRESSES = 3;
inline constexpr platform::Duration PROBE_CONNECT_TIME_LIMIT = std::chrono::seconds(5);

enum class Reachability { reachable, unreachable };

// Resolves (host, port) and tries at most the first PROBE_MAX_ADDRESSES
// addresses in the resolver's order, each with one direct connection attempt
// of at most PROBE_CONNECT_TIME_LIMIT; the first that connects ends the
// attempts. Resolution failure and no addresses count as unreachable.
[[nodiscard]] Reachability probe_host(platform::Platform& platform, std::string_view host,
                                      std::uint16_t port);

// The body of the probe thread, started by the navigation hook with
// probe_in_flight already set. Probes (APP_HOST, PROBE_PORT), clears
// probe_in_flight before anything else, and when unreachable sends the main
// window to the offline page. Owns (and releases) `app`.
void run_reachability_probe(framework::AppContext app);

// The offline page: a small HTML document in UTF-8 with CR LF line ends and
// ORIGIN inside it. The only page the shell itself shows in its web view.
extern const std::string_view OFFLINE_PAGE;

// "data:text/html;charset=utf-8," followed by the offline page with every
// byte that is not an ASCII letter or digit written as "%XX".
[[nodiscard]] std::string offline_url_text();

inline constexpr std::string_view OFFLINE_URL_PREFIX = "data:text/html;charset=utf-8,";

}  // namespace corvelle::navigation
