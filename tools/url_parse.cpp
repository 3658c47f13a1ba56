// url-parse: the URL parser on JSON lines, for differential testing.
//
// Each line of standard input is a JSON object {"input": "...", "base": "..."
// or null}. For each line one JSON line is written to standard output: the
// URL's getters under the web-platform-tests field names (href, origin,
// protocol, username, password, host, hostname, port, pathname, search,
// hash), or {"failure": true} when the input (or the base) does not parse.
// A line that is not such an object gets {"error": "..."} and the tool goes on.

#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/url.h"

namespace {

using nlohmann::json;

json describe(const corvelle::url::UrlRecord& url) {
  return json{{"href", url.href()},         {"origin", url.origin()},     {"protocol", url.protocol()},
              {"username", url.username},   {"password", url.password},   {"host", url.host_text()},
              {"hostname", url.hostname()}, {"port", url.port_text()},    {"pathname", url.pathname()},
              {"search", url.search()},     {"hash", url.hash()}};
}

json handle_line(const std::string& line) {
  const json request = json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (request.is_discarded()) return json{{"error", "the line is not valid JSON"}};
  if (!request.is_object() || !request.contains("input") || !request["input"].is_string()) {
    return json{{"error", "expected an object with a string \"input\""}};
  }
  if (request.contains("base") && !request["base"].is_null() && !request["base"].is_string()) {
    return json{{"error", "\"base\" must be a string or null"}};
  }
  std::optional<corvelle::url::UrlRecord> base;
  if (request.contains("base") && request["base"].is_string()) {
    auto parsed_base = corvelle::url::parse(request["base"].get<std::string>());
    if (parsed_base.has_error()) return json{{"failure", true}};
    base = std::move(parsed_base).value();
  }
  auto url = corvelle::url::parse(request["input"].get<std::string>(), base ? &*base : nullptr);
  if (url.has_error()) return json{{"failure", true}};
  return describe(url.value());
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    json answer;
    try {
      answer = handle_line(line);
    } catch (const std::exception& error) {
      answer = json{{"error", error.what()}};
    }
    std::cout << answer.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
  }
  std::cout.flush();
  return 0;
}
