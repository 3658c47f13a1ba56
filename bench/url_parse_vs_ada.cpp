// Side by side: the project's WHATWG URL parser against ada
// (ada::parse<ada::url>, from ../shared/peers/ada, compiled into this program
// only) on the same inputs in one process: typical application URLs, every
// input of the web-platform-tests URL data, each with its base where it has
// one, and the inputs by kind of host and path (url_inputs.h), each kind on
// its own and all kinds together. Prints the median time per URL of each and
// the ratio ours / ada.
//
//   bench_url_parse_vs_ada [ROUNDS]         (default 31 rounds, alternating)
//   bench_url_parse_vs_ada --only ours|ada [PASSES [SET]]
//       parses each set (or the one named: app, wpt, kinds, or a kind's key)
//       PASSES times (default 200) with one parser only and prints nothing
//       else: for instruction counts under callgrind.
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

struct Timing {
  double ours_ns = 0;  // median per URL
  double ada_ns = 0;
  double ratio() const { return ours_ns / ada_ns; }
};

// The medians of `rounds` timings of each, alternating which goes first;
// each timing lasts some milliseconds.
Timing compare(const Prepared& p, int rounds) {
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
  return {median(ours) * per_url, median(theirs) * per_url};
}

void print_set(const char* name, const Prepared& p, int rounds) {
  const Timing t = compare(p, rounds);
  std::printf("%s: %zu inputs (ours parse %zu, ada %zu), median of %d rounds\n", name, p.inputs.size(),
              pass_ours(p), pass_ada(p), rounds);
  std::printf("  ours %9.1f ns/URL\n  ada  %9.1f ns/URL\n  ratio (ours / ada) %.2fx\n", t.ours_ns, t.ada_ns,
              t.ratio());
}

// The inputs of the set on which the two parsers disagree (one fails, or the
// hrefs differ): a kind is only a fair comparison where they agree.
std::size_t disagreements(const Prepared& p) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < p.inputs.size(); ++i) {
    auto ours = corvelle::url::parse(p.inputs[i].text, p.our_bases[i] ? &*p.our_bases[i] : nullptr);
    auto theirs = ada::parse<ada::url>(p.inputs[i].text, p.ada_bases[i] ? &*p.ada_bases[i] : nullptr);
    if (ours.ok() != static_cast<bool>(theirs) || (ours.ok() && ours->href() != theirs->get_href())) ++count;
  }
  return count;
}

void print_row(const std::string& name, const Prepared& p, const Timing& t) {
  std::printf("  %-36s %3zu %3zu %3zu %9.1f %9.1f %7.2fx\n", name.c_str(), p.inputs.size(), pass_ours(p),
              pass_ada(p), t.ours_ns, t.ada_ns, t.ratio());
  if (const std::size_t differ = disagreements(p); differ > 0) {
    std::printf("    (the parsers disagree on %zu of these inputs)\n", differ);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Prepared application = prepare(corvelle::bench::application_url_inputs());
  const Prepared wpt = prepare(corvelle::bench::wpt_url_inputs(CORVELLE_WPT_DIR));
  if (wpt.inputs.empty()) {
    std::fprintf(stderr, "url_parse_vs_ada: no WPT data in %s\n", CORVELLE_WPT_DIR);
    return 1;
  }
  const std::vector<corvelle::bench::UrlKind> kind_inputs = corvelle::bench::url_inputs_by_kind();
  std::vector<Prepared> kinds;
  std::vector<UrlInput> every_kind;
  for (const auto& kind : kind_inputs) {
    kinds.push_back(prepare(kind.inputs));
    every_kind.insert(every_kind.end(), kind.inputs.begin(), kind.inputs.end());
  }
  const Prepared all_kinds = prepare(std::move(every_kind));

  if (argc >= 3 && std::string_view(argv[1]) == "--only") {
    const std::string_view which = argv[2];
    const int passes = argc >= 4 ? std::atoi(argv[3]) : 200;
    const std::string_view set = argc >= 5 ? argv[4] : "";
    if (which != "ours" && which != "ada") return 2;
    std::vector<const Prepared*> chosen;
    if (set.empty() || set == "app") chosen.push_back(&application);
    if (set.empty() || set == "wpt") chosen.push_back(&wpt);
    if (set.empty() || set == "kinds") chosen.push_back(&all_kinds);
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      if (set == kind_inputs[k].key) chosen.push_back(&kinds[k]);
    }
    if (chosen.empty()) return 2;
    // Once through each set first, outside the pass functions, so that what
    // either parser sets up on first use is not counted.
    for (const Prepared* p : chosen) (void)disagreements(*p);
    std::size_t parsed = 0;
    for (int k = 0; k < passes; ++k) {
      for (const Prepared* p : chosen) parsed += which == "ours" ? pass_ours(*p) : pass_ada(*p);
    }
    return parsed > 0 ? 0 : 1;
  }
  const int rounds = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 31;
  print_set("url_parse_vs_ada, application URLs", application, rounds);
  print_set("url_parse_vs_ada, WPT inputs", wpt, rounds);
  std::printf("url_parse_vs_ada, by kind, median of %d rounds\n", rounds);
  std::printf("  %-36s %3s %3s %3s %9s %9s %8s\n", "kind", "n", "our", "ada", "ours ns", "ada ns", "ratio");
  for (std::size_t k = 0; k < kinds.size(); ++k) print_row(kind_inputs[k].name, kinds[k], compare(kinds[k], rounds));
  print_row("all kinds", all_kinds, compare(all_kinds, rounds));
  return 0;
}
