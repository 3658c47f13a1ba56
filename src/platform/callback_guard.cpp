#include "platform/callback_guard.h"

#include "support/trace.h"

namespace corvelle::platform {

void trace_callback_exception(std::string_view where, const char* what) noexcept {
  try {
    trace("native callback {}: {}", where, what != nullptr ? what : "an exception of an unknown type");
  } catch (...) {
    // Out of memory while formatting, or a sink that throws: nothing is left
    // to report with.
  }
}

}  // namespace corvelle::platform
