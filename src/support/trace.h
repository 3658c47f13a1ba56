// Trace lines and the small "{}" formatter that every diagnostic line, error
// text and fatal report of the shell is built with (g++ 12's library has no
// std::format).
//
//   trace("navigation request: {}", url_text);
//
// trace() formats the line and hands it to the trace sink. No sink is set in
// the shipped program, so every line is dropped; set_trace_sink() is the one
// place to attach a debug sink (tests attach one to read the lines).
//
// Formatting: each "{}" takes the next argument; "{{" and "}}" stand for
// literal braces. An argument is written as:
//   - text (std::string, std::string_view, const char*): as it is;
//   - bool: "true" / "false";
//   - char: the character; integers: decimal; floating point: shortest form
//     that reads back the same (std::to_chars);
//   - anything with an ADL `to_trace_text(const T&) -> std::string`;
//   - otherwise anything that can be written to a std::ostream.
// Placeholders without an argument stay as "{}"; extra arguments are ignored.
#pragma once

#include <charconv>
#include <concepts>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace corvelle {

namespace trace_detail {

template <class T>
concept HasTraceText = requires(const T& value) {
  { to_trace_text(value) } -> std::convertible_to<std::string>;
};

template <class T>
concept Streamable = requires(std::ostream& out, const T& value) {
  out << value;
};

template <class T>
void append_argument(std::string& out, const T& value) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<D, char>) {
    out += value;
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    out += std::string_view(value);
  } else if constexpr (std::is_integral_v<D> || std::is_floating_point_v<D>) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec == std::errc()) out.append(buffer, end);
  } else if constexpr (std::is_enum_v<D>) {
    append_argument(out, static_cast<std::underlying_type_t<D>>(value));
  } else if constexpr (HasTraceText<D>) {
    out += to_trace_text(value);
  } else {
    static_assert(Streamable<D>, "no way to write this trace argument");
    std::ostringstream stream;
    stream << value;
    out += stream.str();
  }
}

using Appender = std::function<void(std::string&)>;

std::string format_with(std::string_view pattern, const Appender* arguments, std::size_t count);

}  // namespace trace_detail

// Fills the "{}" placeholders of `pattern` with `arguments`, in order.
template <class... Args>
std::string format_text(std::string_view pattern, const Args&... arguments) {
  if constexpr (sizeof...(Args) == 0) {
    return trace_detail::format_with(pattern, nullptr, 0);
  } else {
    const trace_detail::Appender appenders[] = {trace_detail::Appender(
        [&arguments](std::string& out) { trace_detail::append_argument(out, arguments); })...};
    return trace_detail::format_with(pattern, appenders, sizeof...(Args));
  }
}

// A list of texts as the diagnostic lines show it: each text between double
// quotes (with '"' and '\' escaped by a backslash), separated by ", ", in
// brackets: ["a", "b"].
std::string quoted_list(const std::vector<std::string>& texts);

using TraceSink = std::function<void(std::string_view line)>;

// Attaches (or, with an empty function, removes) the trace sink. Any thread.
void set_trace_sink(TraceSink sink);

// Hands one formatted line to the sink, if one is attached.
void emit_trace_line(std::string line);

// Formats a trace line and hands it to the sink; with no sink it is dropped.
template <class... Args>
void trace(std::string_view pattern, const Args&... arguments) {
  emit_trace_line(format_text(pattern, arguments...));
}

}  // namespace corvelle
