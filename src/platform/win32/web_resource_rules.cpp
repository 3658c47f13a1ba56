/*
 * Pure string rules for the web view's custom protocols, with no shared state.
 * web_resource_filters builds two glob patterns per origin. route_web_resource matches a URL's
 * scheme and host against the same protocol names, so both must get the same list, or a filtered
 * request is refused. The remaining functions build a refusal and the status text and header lines
 * of an answer.
 */
#include "platform/win32/web_resource_rules.h"

#include <algorithm>

namespace corvelle::platform::win32 {

namespace {

// Lowers ASCII letters only, whatever the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

// The origin's end: the path, the port, a query or the URL's end.
bool origin_ends_at(std::string_view url, std::size_t at) {
  // Example: for host "ipc.localhost", the rest "ipc.localhost:8080/x" ends at ':' and matches,
  // while "ipc.localhostx/" does not end there.
  return at == url.size() || url[at] == '/' || url[at] == ':' || url[at] == '?' || url[at] == '#';
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

std::vector<std::string> web_resource_filters(const std::vector<std::string>& names) {
  std::vector<std::string> filters;
  auto add_origin = [&](const std::string& host) {
    filters.push_back("http://" + host + "/*");
    filters.push_back("http://" + host + ":*");
  };
  for (const std::string& name : names) add_origin(name + ".localhost");
  add_origin(std::string(LOCAL_PROTOCOL_HOST));
  return filters;
}

WebResourceRoute route_web_resource(std::string_view url, const std::vector<std::string>& names) {
  constexpr std::string_view SCHEME = "http://";
  // Any other scheme, such as https, is refused.
  if (!starts_with_ignoring_case(url, SCHEME)) return {};
  std::string_view rest = url.substr(SCHEME.size());
  for (const std::string& name : names) {
    std::string host = name + ".localhost";
    if (starts_with_ignoring_case(rest, host) && origin_ends_at(rest, host.size())) {
      return WebResourceRoute{WebResourceRoute::Kind::protocol, name};
    }
  }
  return {};
}

ProtocolResponse refused_web_resource_response() {
  ProtocolResponse response;
  response.status = 403;
  response.headers = {{"Content-Type", "text/plain"}};
  return response;
}

std::string response_header_lines(const HttpHeaders& headers) {
  std::string text;
  for (const auto& [name, value] : headers) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char)) continue;
    // An explicit length of 3 is needed because a plain literal would end at the NUL.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) continue;
    text += name;
    text += ": ";
    text += value;
    text += '\n';
  }
  return text;
}

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    default: return "";
  }
}

}  // namespace corvelle::platform::win32
