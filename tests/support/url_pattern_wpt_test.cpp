// URL Pattern against the web-platform-tests data, urlpatterntestdata.json,
// checked the way WPT's urlpatterntests.js checks it: constructor errors,
// each component's pattern string, test() and exec() (inputs and groups).

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/url.h"
#include "support/url_pattern.h"
#include "wpt_data.h"

namespace corvelle::url_pattern {
namespace {

using corvelle::testing::ExactBuffer;
using nlohmann::json;

constexpr const char* COMPONENTS[] = {"protocol", "username", "password", "hostname",
                                      "port",     "pathname", "search",   "hash"};

// Entries of the data that are not run, by index, with the reason. Each one
// must still fail: an entry listed here that passes is reported, so the list
// stays true. It is empty: every entry passes.
struct Skip {
  std::size_t index;
  const char* reason;
};
const std::vector<Skip> SKIPPED = {};

const char* skip_reason(std::size_t index) {
  for (const Skip& skip : SKIPPED)
    if (skip.index == index) return skip.reason;
  return nullptr;
}

std::optional<std::string> member(const json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return std::nullopt;
  return object[key].get<std::string>();
}

UrlPatternInit init_from(const json& object) {
  UrlPatternInit init;
  init.protocol = member(object, "protocol");
  init.username = member(object, "username");
  init.password = member(object, "password");
  init.hostname = member(object, "hostname");
  init.port = member(object, "port");
  init.pathname = member(object, "pathname");
  init.search = member(object, "search");
  init.hash = member(object, "hash");
  init.base_url = member(object, "baseURL");
  return init;
}

UrlPatternInput input_from(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return init_from(value);
}

const std::string* component_of(const UrlPattern& pattern, std::string_view name) {
  if (name == "protocol") return &pattern.protocol();
  if (name == "username") return &pattern.username();
  if (name == "password") return &pattern.password();
  if (name == "hostname") return &pattern.hostname();
  if (name == "port") return &pattern.port();
  if (name == "pathname") return &pattern.pathname();
  if (name == "search") return &pattern.search();
  return &pattern.hash();
}

const UrlPatternComponentResult& component_of(const UrlPatternResult& result, std::string_view name) {
  if (name == "protocol") return result.protocol;
  if (name == "username") return result.username;
  if (name == "password") return result.password;
  if (name == "hostname") return result.hostname;
  if (name == "port") return result.port;
  if (name == "pathname") return result.pathname;
  if (name == "search") return result.search;
  return result.hash;
}

std::string component_of_url(const url::UrlRecord& url, std::string_view name) {
  if (name == "protocol") return url.scheme;
  if (name == "username") return url.username;
  if (name == "password") return url.password;
  if (name == "hostname") return url.host.value_or("");
  if (name == "port") return url.port_text();
  if (name == "pathname") return url.serialize_path();
  if (name == "search") return url.query.value_or("");
  return url.fragment.value_or("");
}

bool listed(const json& entry, const char* key, std::string_view component) {
  if (!entry.contains(key) || !entry[key].is_array()) return false;
  for (const json& item : entry[key])
    if (item.is_string() && item.get<std::string>() == component) return true;
  return false;
}

// The pattern string the harness expects when the data gives none.
std::string default_pattern_string(const json& entry, std::string_view component) {
  const json& pattern = entry["pattern"];
  std::optional<url::UrlRecord> base_url;
  if (!pattern.empty() && pattern[0].is_object() && pattern[0].contains("baseURL")) {
    auto parsed = url::parse(pattern[0]["baseURL"].get<std::string>());
    if (parsed.ok()) base_url = std::move(parsed).value();
  } else if (pattern.size() > 1 && pattern[1].is_string()) {
    auto parsed = url::parse(pattern[1].get<std::string>());
    if (parsed.ok()) base_url = std::move(parsed).value();
  }
  static const std::map<std::string_view, std::vector<std::string_view>> EARLIER = {
      {"protocol", {}},
      {"hostname", {"protocol"}},
      {"port", {"protocol", "hostname"}},
      {"username", {}},
      {"password", {}},
      {"pathname", {"protocol", "hostname", "port"}},
      {"search", {"protocol", "hostname", "port", "pathname"}},
      {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
  };
  if (listed(entry, "exactly_empty_components", component)) return "";
  if (!pattern.empty() && pattern[0].is_object()) {
    const std::string key(component);
    if (pattern[0].contains(key) && pattern[0][key].is_string() && !pattern[0][key].get<std::string>().empty())
      return pattern[0][key].get<std::string>();
    for (std::string_view earlier : EARLIER.at(component))
      if (pattern[0].contains(std::string(earlier))) return "*";
  }
  if (base_url && component != "username" && component != "password") return component_of_url(*base_url, component);
  return "*";
}

// Runs one entry; returns the failures (empty when it passes).
std::vector<std::string> run_entry(const json& entry) {
  std::vector<std::string> failures;
  const json& pattern_args = entry["pattern"];
  // The constructor: (input, baseURL, options) or (input, options).
  UrlPatternInput input = UrlPatternInit{};
  std::optional<std::string> base_url;
  UrlPatternOptions options;
  std::size_t next = 0;
  if (!pattern_args.empty()) input = input_from(pattern_args[next++]);
  if (next < pattern_args.size() && pattern_args[next].is_string()) base_url = pattern_args[next++];
  if (next < pattern_args.size() && pattern_args[next].is_object()) {
    const json& given = pattern_args[next++];
    if (given.contains("ignoreCase") && given["ignoreCase"].is_boolean() && given["ignoreCase"].get<bool>())
      options.ignore_case = IgnoreCase::yes;
  }
  // Base URLs reach the code as string views: each sits in a block of its
  // exact size, so that AddressSanitizer sees any read past its end.
  std::optional<ExactBuffer> base_buffer;
  if (base_url) base_buffer.emplace(*base_url);
  auto created = base_buffer ? UrlPattern::create(input, base_buffer->view(), options)
                             : UrlPattern::create(input, options);
  if (entry.contains("expected_obj") && entry["expected_obj"] == "error") {
    if (created.ok()) failures.push_back("constructor succeeded, expected a TypeError");
    return failures;
  }
  if (created.has_error()) {
    failures.push_back("constructor failed: " + created.error().message);
    return failures;
  }
  const UrlPattern& pattern = *created;
  // Each component's pattern string.
  for (const char* component : COMPONENTS) {
    std::string expected;
    if (entry.contains("expected_obj") && entry["expected_obj"].contains(component))
      expected = entry["expected_obj"][component].get<std::string>();
    else
      expected = default_pattern_string(entry, component);
    if (*component_of(pattern, component) != expected)
      failures.push_back(std::string(component) + " pattern is \"" + *component_of(pattern, component) +
                         "\", expected \"" + expected + "\"");
  }
  if (!entry.contains("inputs")) return failures;
  // The match arguments: (input, baseURL).
  const json& input_args = entry["inputs"];
  UrlPatternInput match_input = UrlPatternInit{};
  std::optional<std::string_view> match_base;
  if (!input_args.empty()) match_input = input_from(input_args[0]);
  std::optional<ExactBuffer> match_base_buffer;
  if (input_args.size() > 1 && input_args[1].is_string()) match_base_buffer.emplace(input_args[1].get<std::string>());
  if (match_base_buffer) match_base = match_base_buffer->view();
  const json& expected_match = entry["expected_match"];
  auto tested = pattern.test(match_input, match_base);
  auto executed = pattern.exec(match_input, match_base);
  if (expected_match.is_string() && expected_match == "error") {
    if (tested.ok()) failures.push_back("test() succeeded, expected a TypeError");
    if (executed.ok()) failures.push_back("exec() succeeded, expected a TypeError");
    return failures;
  }
  if (tested.has_error() || executed.has_error()) {
    failures.push_back("test()/exec() failed: " +
                       (tested.has_error() ? tested.error().message : executed.error().message));
    return failures;
  }
  const bool expect_match = expected_match.is_object();
  if (*tested != expect_match) failures.push_back(std::string("test() is ") + (*tested ? "true" : "false"));
  if (!expect_match) {
    if (executed->has_value()) failures.push_back("exec() matched, expected null");
    return failures;
  }
  if (!executed->has_value()) {
    failures.push_back("exec() is null");
    return failures;
  }
  const UrlPatternResult& result = **executed;
  // result.inputs
  const json& expected_inputs = expected_match.contains("inputs") ? expected_match["inputs"] : input_args;
  if (result.inputs.size() != expected_inputs.size()) {
    failures.push_back("exec() inputs has " + std::to_string(result.inputs.size()) + " entries");
  } else {
    for (std::size_t i = 0; i < result.inputs.size(); ++i) {
      if (const auto* text = std::get_if<std::string>(&result.inputs[i])) {
        if (!expected_inputs[i].is_string() || *text != expected_inputs[i].get<std::string>())
          failures.push_back("exec() inputs[" + std::to_string(i) + "] is \"" + *text + "\"");
      } else if (!expected_inputs[i].is_object() ||
                 std::get<UrlPatternInit>(result.inputs[i]) != init_from(expected_inputs[i])) {
        failures.push_back("exec() inputs[" + std::to_string(i) + "] differs");
      }
    }
  }
  // Each component's input and groups.
  for (const char* component : COMPONENTS) {
    json expected_component;
    if (expected_match.contains(component)) {
      expected_component = expected_match[component];
    } else {
      expected_component = {{"input", ""}, {"groups", json::object()}};
      if (!listed(entry, "exactly_empty_components", component)) expected_component["groups"]["0"] = "";
    }
    const UrlPatternComponentResult& actual = component_of(result, component);
    const std::string expected_input = expected_component["input"].get<std::string>();
    if (actual.input != expected_input)
      failures.push_back(std::string(component) + " input is \"" + actual.input + "\", expected \"" +
                         expected_input + "\"");
    const json& expected_groups = expected_component["groups"];
    if (actual.groups.size() != expected_groups.size())
      failures.push_back(std::string(component) + " has " + std::to_string(actual.groups.size()) +
                         " groups, expected " + std::to_string(expected_groups.size()));
    for (const auto& [name, value] : actual.groups) {
      if (!expected_groups.contains(name)) {
        failures.push_back(std::string(component) + " has an unexpected group \"" + name + "\"");
        continue;
      }
      const json& expected_value = expected_groups[name];
      // null in the data is undefined.
      const std::optional<std::string> wanted =
          expected_value.is_null() ? std::nullopt : std::optional<std::string>(expected_value.get<std::string>());
      if (value != wanted)
        failures.push_back(std::string(component) + " group \"" + name + "\" is " +
                           (value ? "\"" + *value + "\"" : "undefined") + ", expected " +
                           (wanted ? "\"" + *wanted + "\"" : "undefined"));
    }
  }
  return failures;
}

TEST(UrlPatternWpt, UrlPatternTestData) {
  const std::string text = corvelle::testing::read_wpt_file("urlpatterntestdata.json");
  ASSERT_FALSE(text.empty()) << "cannot read urlpatterntestdata.json in " << CORVELLE_WPT_DIR;
  // Four strings of the data hold lone surrogates, which a USVString
  // conversion turns into U+FFFD.
  const json data = json::parse(corvelle::testing::replace_lone_surrogate_escapes(text));
  ASSERT_TRUE(data.is_array());
  int passed = 0;
  int skipped = 0;
  for (std::size_t index = 0; index < data.size(); ++index) {
    const json& entry = data[index];
    const std::vector<std::string> failures = run_entry(entry);
    const std::string label = "entry " + std::to_string(index) + " pattern " + entry["pattern"].dump() +
                              (entry.contains("inputs") ? " inputs " + entry["inputs"].dump() : "");
    if (const char* reason = skip_reason(index)) {
      ++skipped;
      std::cout << "skipped " << label << ": " << reason << "\n";
      EXPECT_FALSE(failures.empty()) << label << " is in the skip table but passes";
      continue;
    }
    if (failures.empty()) {
      ++passed;
      continue;
    }
    std::string message;
    for (const std::string& failure : failures) message += "\n  " + failure;
    ADD_FAILURE() << label << message;
  }
  std::cout << "urlpatterntestdata.json cases: " << passed << " of " << data.size() << " pass, " << skipped
            << " skipped\n";
}

}  // namespace
}  // namespace corvelle::url_pattern
