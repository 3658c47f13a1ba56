// What counts as inside the hosted application, and how a URL that the web
// view meets is judged: loaded, handed to the system's default handler, or
// neither.
//
// Everything here is a constant or a function of its arguments: no state, no
// locks, callable from any thread. URLs are WHATWG URL records, judged as the
// parser stores them (scheme and domain hosts in ASCII lower case, the path
// without query and fragment).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "config/build_settings.h"
#include "config/built_in_context.h"
#include "framework/ipc.h"
#include "platform/platform.h"

namespace corvelle::navigation {

using framework::ParsedUrl;

// The domain name of the hosted application (a build setting, lower-case
// ASCII), compared byte for byte with parsed hosts.
using corvelle::APP_HOST;

namespace detail {
inline constexpr std::string_view HTTPS_PREFIX = "https://";

template <std::size_t N>
struct FixedText {
  std::array<char, N> bytes{};
  constexpr std::string_view view() const { return std::string_view(bytes.data(), N); }
};

constexpr FixedText<HTTPS_PREFIX.size() + APP_HOST.size()> make_origin_text() {
  FixedText<HTTPS_PREFIX.size() + APP_HOST.size()> text;
  std::size_t at = 0;
  for (char c : HTTPS_PREFIX) text.bytes[at++] = c;
  for (char c : APP_HOST) text.bytes[at++] = c;
  return text;
}

inline constexpr auto ORIGIN_TEXT = make_origin_text();
}  // namespace detail

// "https://" followed by APP_HOST, as text. Parsed it serialises with the
// path "/" (the site root, which is not an in-app page).
inline constexpr std::string_view ORIGIN = detail::ORIGIN_TEXT.view();

// The in-app start page "/desktop" (defined with the shell-wide names); the
// main window starts at ORIGIN + START_PATH.
using corvelle::START_PATH;

// The path prefixes of the hosted application's in-app pages, in the order in
// which they are tried. The page-load hook and the shell's page script use
// this one table.
inline constexpr std::array<std::string_view, 29> APP_PATH_PREFIXES = {
    "/desktop",       "/auth",         "/onboarding",    "/choose-plan",   "/subscription-inactive",
    "/ai-tools",      "/approvals",    "/assistant",     "/automations",   "/billing",
    "/calendar",      "/canvas",       "/cases",         "/clients",       "/court-intelligence",
    "/dashboard",     "/file-manager", "/knowledge",     "/notifications", "/settings",
    "/subscriptions", "/tasks",        "/contact",       "/help",          "/docs",
    "/privacy",       "/terms",        "/refund-policy", "/_api",
};

static_assert(APP_PATH_PREFIXES.front() == START_PATH);

// How the web view treats a URL.
enum class UrlVerdict {
  allow,     // may load in the web view
  external,  // stays out of the web view; goes to the system's default handler
  refuse,    // neither loaded nor opened
};

// Whether the URL's host is APP_HOST or a subdomain of it (the host ends in
// "." + APP_HOST). Scheme, port and user information are not looked at; a URL
// without a host gives false. A host with a trailing dot is not the
// application host.
[[nodiscard]] bool is_app_host(const ParsedUrl& url);

// Whether a serialised path (without query and fragment) is an in-app path:
// equal to one of APP_PATH_PREFIXES, or beginning with one followed by "/".
// Bytes are compared, case-sensitively.
[[nodiscard]] bool is_in_app_path(std::string_view path);

// http/https: allow on the application host, else external;
// about, data, javascript: allow; mailto, tel, sms: external;
// blob: allow when the origin it names (blob:https://host/...) is an http or
// https origin of the application host, else external (which hands nothing
// out: no outside program can open it); every other scheme: refuse.
[[nodiscard]] UrlVerdict classify_url(const ParsedUrl& url);

// Hands the URL's serialised text to the system's default handler when its
// scheme is http, https, mailto, tel or sms (the host is not examined);
// otherwise does nothing. The launch is detached; a failure is dropped.
void open_externally(platform::Platform& platform, const ParsedUrl& url);

// A fresh parse of ORIGIN, owned by the caller (nothing is cached). A broken
// APP_HOST setting is fatal: "ORIGIN is a valid URL".
[[nodiscard]] ParsedUrl init_origin();

// The text of the start page: ORIGIN followed by START_PATH.
[[nodiscard]] std::string start_url_text();

// The name of a verdict ("allow", "external", "refuse"), for trace lines and
// test output.
std::string_view verdict_name(UrlVerdict verdict);

}  // namespace corvelle::navigation
