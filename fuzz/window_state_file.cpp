// The window-state file reader on arbitrary bytes: it must never crash, throw
// or hang; what it accepts is strict JSON whose records read back equal after
// writing; and the written text is exactly the two-space pretty-printed form
// of the records with their keys in the file's order (checked against
// nlohmann's own printer).
#include "services/window_state_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "support/json.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The same records through nlohmann's printer, keys in insertion order.
std::string printed_by_nlohmann(const corvelle::services::WindowStateMap& states) {
  nlohmann::ordered_json top = nlohmann::ordered_json::object();
  for (const auto& [label, r] : states) {
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["width"] = r.width;
    record["height"] = r.height;
    record["x"] = r.x;
    record["y"] = r.y;
    record["prev_x"] = r.prev_x;
    record["prev_y"] = r.prev_y;
    record["maximized"] = r.maximized;
    record["visible"] = r.visible;
    record["decorated"] = r.decorated;
    record["fullscreen"] = r.fullscreen;
    top[label] = std::move(record);
  }
  return top.dump(2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto states = corvelle::services::parse_window_state_file(text);
  if (states.has_error()) {
    check(!states.error().message.empty());
    return 0;
  }
  // Only strict JSON is accepted.
  check(corvelle::json::parse_strict(text).ok());
  const std::string written = corvelle::services::serialize_window_state_file(states.value());
  check(written.empty() || written.back() == '}');
  check(written == printed_by_nlohmann(states.value()));
  auto again = corvelle::services::parse_window_state_file(written);
  check(again.ok());
  check(again.value() == states.value());
  return 0;
}
