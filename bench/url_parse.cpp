// URL parsing speed: the web-platform-tests inputs and typical application
// URLs, reported as URLs per second.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "support/url.h"
#include "url_inputs.h"

namespace {

using Input = corvelle::bench::UrlInput;

std::vector<Input> wpt_inputs() { return corvelle::bench::wpt_url_inputs(CORVELLE_WPT_DIR); }
std::vector<Input> application_inputs() { return corvelle::bench::application_url_inputs(); }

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
