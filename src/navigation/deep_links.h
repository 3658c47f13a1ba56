// Deep links: URLs of the shell's own scheme DEEP_LINK_SCHEME ("corvelle")
// that name a page of the hosted application.
//
// A link's host and path become the path of a page on the application host;
// its query and fragment go along; user name, password and port are dropped:
//
//   corvelle://cases/42?tab=notes#n1   ->  https://APP_HOST/cases/42?tab=notes#n1
//   corvelle:///cases/42, corvelle:cases/42  ->  https://APP_HOST/cases/42
//   corvelle://settings                ->  https://APP_HOST/settings
//   corvelle://                        ->  https://APP_HOST/  (the site root)
//
// The parts are taken as the URL parser serialised them (percent-encoding
// kept; the host of this non-special scheme keeps its letter case). Every
// leading "/" of host-and-path is removed. The target must parse, be on the
// application host (is_app_host) and, parsed again, have the scheme "https"
// and exactly the host APP_HOST; otherwise the link is not taken.
//
// Everything here is a pure function; the shell's handlers that load the
// target live with the shell actions (menu/deep_link_handler.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "navigation/url_policy.h"

namespace corvelle::navigation {

// The target text of one deep link, or none when the link is not taken
// (another scheme, or a target that fails the checks).
[[nodiscard]] std::optional<std::string> deep_link_target(const ParsedUrl& link);

// Reads the payload of "deep-link://new-url": one strict JSON array (JSON
// white space around it and its elements, nothing after it) whose elements
// are strings that each parse as a URL. Any failure gives none: the whole
// event is dropped.
[[nodiscard]] std::optional<std::vector<ParsedUrl>> read_deep_link_payload(
    std::string_view payload);

}  // namespace corvelle::navigation
