// The URL parsing benchmarks' inputs: every input of the web-platform-tests
// URL data (urltestdata.json, with its base where it has one) and a set of
// typical application URLs.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvelle::bench {

struct UrlInput {
  std::string text;
  std::string base;  // empty: none
};

inline std::vector<UrlInput> wpt_url_inputs(const std::string& wpt_dir) {
  std::ifstream in(wpt_dir + "/urltestdata.json");
  std::stringstream text;
  text << in.rdbuf();
  std::vector<UrlInput> inputs;
  const nlohmann::json data = nlohmann::json::parse(text.str(), nullptr, false);
  if (!data.is_array()) return inputs;
  for (const auto& test : data) {
    if (!test.is_object()) continue;
    inputs.push_back({test["input"].get<std::string>(),
                      test["base"].is_string() ? test["base"].get<std::string>() : ""});
  }
  return inputs;
}

inline std::vector<UrlInput> application_url_inputs() {
  return {
      {"https://app.example.com/", ""},
      {"https://app.example.com/dashboard/projects/42/settings?tab=members&sort=name#invite", ""},
      {"https://app.example.com/search?q=quarterly%20report&page=3", ""},
      {"https://cdn.example-static.net/assets/app.3f9a1c.js", ""},
      {"https://login.example.com/oauth/authorize?client_id=abc123&redirect_uri=https%3A%2F%2Fapp.example.com%2Fcb"
       "&response_type=code&scope=openid%20profile&state=xyz",
       ""},
      {"https://app.example.com:8443/api/v2/items/7f0c/attachments?limit=50", ""},
      {"http://localhost:3000/dev/", ""},
      {"https://docs.example.org/guide/getting-started.html#installation", ""},
      {"data:text/html;charset=utf-8,%3C!DOCTYPE%20html%3E%3Chtml%3E%3Cbody%3EOffline%3C%2Fbody%3E%3C%2Fhtml%3E",
       ""},
      {"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==",
       ""},
      {"mailto:support@example.com?subject=Feedback&body=Hello%20there", ""},
      {"corvelle://open/projects/42?view=board", ""},
      {"corvelle://invite/ABCD-1234", ""},
      {"corvelle:settings", ""},
      {"/dashboard/projects/43", "https://app.example.com/dashboard/projects/42"},
      {"../members?sort=role", "https://app.example.com/dashboard/projects/42/settings"},
      {"?page=4", "https://app.example.com/search?q=report&page=3"},
      {"#section-2", "https://docs.example.org/guide/getting-started.html"},
      {"https://b\xC3\xBC" "cher.example/katalog", ""},
      {"https://[2001:db8::1]:8080/status", ""},
  };
}

}  // namespace corvelle::bench
