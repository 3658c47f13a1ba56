// URL parsing speed: the web-platform-tests inputs and typical application
// URLs, reported as URLs per second.

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/url.h"

namespace {

struct Input {
  std::string text;
  std::string base;  // empty: none
};

std::vector<Input> wpt_inputs() {
  std::ifstream in(std::string(CORVELLE_WPT_DIR) + "/urltestdata.json");
  std::stringstream text;
  text << in.rdbuf();
  std::vector<Input> inputs;
  const nlohmann::json data = nlohmann::json::parse(text.str(), nullptr, false);
  if (!data.is_array()) return inputs;
  for (const auto& test : data) {
    if (!test.is_object()) continue;
    inputs.push_back({test["input"].get<std::string>(), test["base"].is_string() ? test["base"].get<std::string>() : ""});
  }
  return inputs;
}

std::vector<Input> application_inputs() {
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

void run(benchmark::State& state, const std::vector<Input>& inputs) {
  std::vector<std::optional<corvelle::url::UrlRecord>> bases;
  for (const Input& input : inputs) {
    if (input.base.empty()) {
      bases.emplace_back();
      continue;
    }
    auto base = corvelle::url::parse(input.base);
    bases.emplace_back(base.ok() ? std::optional(std::move(base).value()) : std::nullopt);
  }
  std::size_t bytes = 0;
  for (const Input& input : inputs) bytes += input.text.size();
  for (auto _ : state) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      auto url = corvelle::url::parse(inputs[i].text, bases[i] ? &*bases[i] : nullptr);
      benchmark::DoNotOptimize(url);
    }
  }
  state.counters["URLs/s"] =
      benchmark::Counter(static_cast<double>(inputs.size()), benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

void BM_ParseWptInputs(benchmark::State& state) {
  static const std::vector<Input> inputs = wpt_inputs();
  run(state, inputs);
}
BENCHMARK(BM_ParseWptInputs);

void BM_ParseApplicationUrls(benchmark::State& state) {
  static const std::vector<Input> inputs = application_inputs();
  run(state, inputs);
}
BENCHMARK(BM_ParseApplicationUrls);

void BM_ParseAndSerialize(benchmark::State& state) {
  static const std::vector<Input> inputs = application_inputs();
  for (auto _ : state) {
    for (const Input& input : inputs) {
      if (!input.base.empty()) continue;
      auto url = corvelle::url::parse(input.text);
      if (url.ok()) benchmark::DoNotOptimize(url->href());
    }
  }
}
BENCHMARK(BM_ParseAndSerialize);

}  // namespace

BENCHMARK_MAIN();
