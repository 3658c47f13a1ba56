/*
 * Expands "{}" patterns and delivers finished lines to one process-wide sink. format_with walks
 * the pattern once and calls each type-erased appender in order. set_trace_sink and
 * emit_trace_line share the sink slot under one mutex, and the emitter calls the sink only after
 * unlocking.
 */
#include "support/trace.h"

#include <memory>
#include <mutex>

namespace corvelle {

namespace trace_detail {

std::string format_with(std::string_view pattern, const Appender* arguments, std::size_t count) {
  std::string out;
  out.reserve(pattern.size() + 16 * count);
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    // Escapes are tested before "{}", so "{{}}" gives "{}", and a lone brace is copied as it is.
    if (c == '{' && i + 1 < pattern.size() && pattern[i + 1] == '{') {
      out += '{';
      ++i;
    } else if (c == '}' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
      out += '}';
      ++i;
    } else if (c == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
      // next keeps counting past count, so every surplus placeholder stays as "{}".
      if (next < count) {
        arguments[next](out);
      } else {
        out += "{}";
      }
      ++next;
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace trace_detail

std::string quoted_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (char c : texts[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ']';
  return out;
}

namespace {

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Held as a shared pointer so that a line can be delivered outside the lock
// while another thread replaces the sink.
std::shared_ptr<TraceSink>& sink_slot() {
  static std::shared_ptr<TraceSink> sink;
  return sink;
}

}  // namespace

void set_trace_sink(TraceSink sink) {
  std::lock_guard lock(sink_mutex());
  // An empty function clears the slot, and emit_trace_line then drops every line.
  sink_slot() = sink ? std::make_shared<TraceSink>(std::move(sink)) : nullptr;
}

void emit_trace_line(std::string line) {
  std::shared_ptr<TraceSink> sink;
  {
    std::lock_guard lock(sink_mutex());
    sink = sink_slot();
  }
  // The sink is called after unlocking, so a sink that traces or replaces the sink does not lock
  // the non-recursive mutex twice. The local copy keeps a replaced sink alive until the call
  // returns.
  if (sink) (*sink)(line);
}

}  // namespace corvelle
