// URL Pattern: compiling the permission table's kind of pattern, and matching
// it against a URL string and a parsed URL record.
#include <benchmark/benchmark.h>

#include <string>

#include "support/url.h"
#include "support/url_pattern.h"

namespace {

using namespace corvelle;

// Parses the same constructor string on each iteration, so only compiling the pattern is timed;
// DoNotOptimize keeps the result from being optimised away.
void BM_ParseUrlPattern(benchmark::State& state) {
  for (auto _ : state) {
    auto pattern = url_pattern::parse_url_pattern("https://*.app.example.test");
    benchmark::DoNotOptimize(pattern);
  }
}
BENCHMARK(BM_ParseUrlPattern);

void BM_TestUrlString(benchmark::State& state) {
  // The pattern is compiled once, outside the timed loop, so the loop measures matching alone.
  auto pattern = url_pattern::parse_url_pattern("https://*.app.example.test");
  // This uses the same URL as BM_TestUrlRecord, so the gap between the two shows the cost of
  // passing text instead of an already parsed record.
  const url_pattern::UrlPatternInput input(std::string("https://a.app.example.test/deep/path?q=1#f"));
  for (auto _ : state) {
    auto matched = pattern->test(input);
    benchmark::DoNotOptimize(matched);
  }
}
BENCHMARK(BM_TestUrlString);

void BM_TestUrlRecord(benchmark::State& state) {
  auto pattern = url_pattern::parse_url_pattern("https://*.app.example.test");
  // The record is parsed once before the loop, so each iteration only matches.
  auto url = url::parse("https://a.app.example.test/deep/path?q=1#f");
  for (auto _ : state) {
    auto matched = pattern->test(*url);
    benchmark::DoNotOptimize(matched);
  }
}
BENCHMARK(BM_TestUrlRecord);

void BM_ExecWithRegExpGroups(benchmark::State& state) {
  // Built with UrlPattern::create instead of parse_url_pattern and timed through exec, which
  // returns the groups as well as the match: ":id(\\d+)" accepts digits only and ":rest*" takes
  // the remaining segments, so here id is "74205" and rest is "a/b/c".
  auto pattern = url_pattern::UrlPattern::create(
      url_pattern::UrlPatternInput(std::string("https://shop.example/products/:id(\\d+)/:rest*")));
  const url_pattern::UrlPatternInput input(std::string("https://shop.example/products/74205/a/b/c"));
  for (auto _ : state) {
    auto result = pattern->exec(input);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_ExecWithRegExpGroups);

}  // namespace
// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
