// Side by side: the project's WHATWG URL parser against ada
// (ada::parse<ada::url>, from ../shared/peers/ada, compiled into this program
// only) on the same inputs in one process: typical application URLs and every
// input of the web-platform-tests URL data, each with its base where it has
// one. Prints the median time per URL of each and the ratio ours / ada.
//
//   bench_url_parse_vs_ada [ROUNDS]         (default 31 rounds, alternating)
//   bench_url_parse_vs_ada --only ours|ada [PASSES [app|wpt]]
//       parses each set (or the one named) PASSES times (default 200) with one
//       parser only and prints nothing else: for instruction counts under
//       callgrind.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ada.h"
#include "support/url.h"
#include "url_inputs.h"

namespace {

using corvelle::bench::UrlInput;

// Keeps the compiler from dropping a parse whose result is not used.
template <class T>
void keep(const T& value) {
  asm volatile("" : : "r"(&value) : "memory");
}

struct Prepared {
  std::vector<UrlInput> inputs;
  std::vector<std::optional<corvelle::url::UrlRecord>> our_bases;
  std::vector<std::optional<ada::url>> ada_bases;
};

Prepared prepare(std::vector<UrlInput> inputs) {
  Prepared p;
  p.inputs = std::move(inputs);
  for (const UrlInput& input : p.inputs) {
    if (input.base.empty()) {
      p.our_bases.emplace_back();
      p.ada_bases.emplace_back();
      continue;
    }
    auto ours = corvelle::url::parse(input.base);
    p.our_bases.emplace_back(ours.ok() ? std::optional(std::move(ours).value()) : std::nullopt);
    auto theirs = ada::parse<ada::url>(input.base);
    p.ada_bases.emplace_back(theirs ? std::optional(std::move(*theirs)) : std::nullopt);
  }
  return p;
}

// One pass over the set; the number of inputs that parse.
std::size_t pass_ours(const Prepared& p) {
  std::size_t parsed = 0;
  for (std::size_t i = 0; i < p.inputs.size(); ++i) {
    if (!p.inputs[i].base.empty() && !p.our_bases[i]) continue;  // the base itself fails
    auto url = corvelle::url::parse(p.inputs[i].text, p.our_bases[i] ? &*p.our_bases[i] : nullptr);
    keep(url);
    parsed += url.ok() ? 1 : 0;
  }
  return parsed;
}

std::size_t pass_ada(const Prepared& p) {
  std::size_t parsed = 0;
  for (std::size_t i = 0; i < p.inputs.size(); ++i) {
    if (!p.inputs[i].base.empty() && !p.ada_bases[i]) continue;
    auto url = ada::parse<ada::url>(p.inputs[i].text, p.ada_bases[i] ? &*p.ada_bases[i] : nullptr);
    keep(url);
    parsed += url ? 1 : 0;
  }
  return parsed;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <class Pass>
double seconds_for(Pass pass, const Prepared& p, int passes) {
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < passes; ++k) pass(p);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Ratio of the medians of `rounds` timings of each, alternating which goes
// first; each timing lasts some milliseconds.
double compare(const char* name, const Prepared& p, int rounds) {
  int passes = 1;
  while (seconds_for(pass_ours, p, passes) < 0.005 && passes < (1 << 20)) passes *= 2;
  std::vector<double> ours;
  std::vector<double> theirs;
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      ours.push_back(seconds_for(pass_ours, p, passes));
      theirs.push_back(seconds_for(pass_ada, p, passes));
    } else {
      theirs.push_back(seconds_for(pass_ada, p, passes));
      ours.push_back(seconds_for(pass_ours, p, passes));
    }
  }
  const double per_url = 1e9 / static_cast<double>(passes) / static_cast<double>(p.inputs.size());
  const double ours_ns = median(ours) * per_url;
  const double ada_ns = median(theirs) * per_url;
  std::printf("%s: %zu inputs (ours parse %zu, ada %zu), median of %d rounds\n", name,
              p.inputs.size(), pass_ours(p), pass_ada(p), rounds);
  std::printf("  ours %9.1f ns/URL\n  ada  %9.1f ns/URL\n  ratio (ours / ada) %.2fx\n", ours_ns,
              ada_ns, ours_ns / ada_ns);
  return ours_ns / ada_ns;
}

}  // namespace

int main(int argc, char** argv) {
  const Prepared application = prepare(corvelle::bench::application_url_inputs());
  const Prepared wpt = prepare(corvelle::bench::wpt_url_inputs(CORVELLE_WPT_DIR));
  if (wpt.inputs.empty()) {
    std::fprintf(stderr, "url_parse_vs_ada: no WPT data in %s\n", CORVELLE_WPT_DIR);
    return 1;
  }
  if (argc >= 3 && std::string_view(argv[1]) == "--only") {
    const std::string_view which = argv[2];
    const int passes = argc >= 4 ? std::atoi(argv[3]) : 200;
    const std::string_view set = argc >= 5 ? argv[4] : "";
    if (which != "ours" && which != "ada") return 2;
    std::size_t parsed = 0;
    for (int k = 0; k < passes; ++k) {
      for (const Prepared* p : {&application, &wpt}) {
        if (!set.empty() && set != (p == &application ? "app" : "wpt")) continue;
        parsed += which == "ours" ? pass_ours(*p) : pass_ada(*p);
      }
    }
    return parsed > 0 ? 0 : 1;
  }
  const int rounds = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 31;
  compare("url_parse_vs_ada, application URLs", application, rounds);
  compare("url_parse_vs_ada, WPT inputs", wpt, rounds);
  return 0;
}
