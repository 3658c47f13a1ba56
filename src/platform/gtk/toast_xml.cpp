/*
 * Turns toast XML into a ToastContent. A small recursive-descent Parser builds an XmlElement tree,
 * and parse_toast_xml then reads the tree: the text children of the first toast/visual/binding,
 * the toast's duration attribute and its audio element. The parser keeps only the first error in
 * failed_ and error_, and every step checks failed_ after each call, so one failure unwinds the
 * whole parse. Processing instructions are skipped only around the root, document type
 * declarations are refused, and nesting is bounded by MAX_DEPTH. freedesktop_sound_name maps an
 * audio src to a sound-theme name.
 */
#include "platform/gtk/toast_xml.h"

#include <cstdint>
#include <memory>

namespace corvelle::platform::gtk {

namespace {

// One parsed element; the parser rejects repeated attribute names, so each name appears at most
// once in attributes.
struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<std::unique_ptr<XmlElement>> children;
  // Text from either side of a child element is joined with nothing between: "<a>x<b/>y</a>" gives
  // "xy". CDATA content is added as it stands.
  std::string text;  // the concatenated character data directly inside

  const std::string* attribute(std::string_view n) const {
    for (const auto& [k, v] : attributes) {
      if (k == n) return &v;
    }
    return nullptr;
  }
  // Returns the first child with that name; any later children of the same name are never seen.
  const XmlElement* child(std::string_view n) const {
    for (const auto& c : children) {
      if (c->name == n) return c.get();
    }
    return nullptr;
  }
};

// Callers pass only nonzero code points up to 0x10FFFF that are not surrogates. For example, 0xE9
// gives 0xC0|3 = C3, then 0x80|0x29 = A9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

class Parser {
 public:
  explicit Parser(std::string_view in) : in_(in) {}

  // Steps in order: leading misc, then the root, then trailing misc, then a check that no input is
  // left. An empty input fails with "no root element".
  Result<std::unique_ptr<XmlElement>, std::string> document() {
    skip_misc();
    if (failed_) return make_error(error_);
    if (!starts_with("<")) return make_error(std::string("no root element"));
    auto root = element(0);
    if (failed_) return make_error(error_);
    skip_misc();
    if (failed_) return make_error(error_);
    if (pos_ != in_.size()) return make_error(std::string("text after the root element"));
    return root;
  }

 private:
  // The root is depth 0, so up to 65 nested levels parse and the 66th fails.
  static constexpr int MAX_DEPTH = 64;

  bool starts_with(std::string_view s) const { return in_.substr(pos_, s.size()) == s; }
  // Later failures keep the first message, which is the one closest to the cause.
  void fail(std::string message) {
    if (!failed_) {
      failed_ = true;
      error_ = std::move(message);
    }
  }
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  // Bytes of 0x80 and above count as name bytes, so UTF-8 names pass without being decoded. Any of
  // these characters may start a name.
  static bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
  }
  void skip_space() {
    while (pos_ < in_.size() && is_space(in_[pos_])) ++pos_;
  }

  // White space, comments and processing instructions (the XML declaration)
  // around the root element.
  void skip_misc() {
    // Loops so that any mix of comments, processing instructions and white space is skipped in any
    // order.
    for (;;) {
      skip_space();
      if (starts_with("<?")) {
        auto end = in_.find("?>", pos_ + 2);
        if (end == std::string_view::npos) return fail("unterminated processing instruction");
        pos_ = end + 2;
      } else if (starts_with("<!--")) {
        auto end = in_.find("-->", pos_ + 4);
        if (end == std::string_view::npos) return fail("unterminated comment");
        pos_ = end + 3;
      } else if (starts_with("<!")) {
        return fail("document type declarations are not supported");
      } else {
        return;
      }
    }
  }

  std::string name() {
    std::size_t start = pos_;
    while (pos_ < in_.size() && is_name_char(in_[pos_])) ++pos_;
    // On failure the returned string is empty, so callers check failed_, not the value.
    if (start == pos_) fail("expected a name");
    return std::string(in_.substr(start, pos_ - start));
  }

  // Character data up to `stop`, with references decoded.
  std::string chars(char stop, bool in_attribute) {
    // Stops at `stop`, at '<' or at the end of input without consuming it. Callers tell a missing
    // terminator by pos_ reaching in_.size().
    std::string out;
    while (pos_ < in_.size() && in_[pos_] != stop) {
      char c = in_[pos_];
      if (c == '<') {
        if (in_attribute) fail("'<' in an attribute value");
        return out;
      }
      if (c == '&') {
        reference(out);
        if (failed_) return out;
        continue;
      }
      out.push_back(c);
      ++pos_;
    }
    return out;
  }

  // pos_ is at '&'. With the limit of 12, the ';' must come within 11 characters, so "&#x10FFFF;"
  // fits. "&#233;" decodes to cp 233 and is appended as C3 A9.
  void reference(std::string& out) {
    auto end = in_.find(';', pos_);
    if (end == std::string_view::npos || end - pos_ > 12) return fail("malformed character reference");
    std::string_view ref = in_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
    if (ref == "lt") return out.push_back('<');
    if (ref == "gt") return out.push_back('>');
    if (ref == "amp") return out.push_back('&');
    if (ref == "quot") return out.push_back('"');
    if (ref == "apos") return out.push_back('\'');
    if (ref.size() >= 2 && ref[0] == '#') {
      std::uint32_t cp = 0;
      bool hex = ref[1] == 'x';
      std::string_view digits = ref.substr(hex ? 2 : 1);
      if (digits.empty()) return fail("malformed character reference");
      for (char d : digits) {
        int v;
        if (d >= '0' && d <= '9') v = d - '0';
        else if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
        else if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
        else return fail("malformed character reference");
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
        // Checking after each digit keeps cp from wrapping around in 32 bits, whatever the number
        // of digits.
        if (cp > 0x10FFFF) return fail("character reference out of range");
      }
      // U+0000 and the surrogate range cannot stand alone in UTF-8 text, so they are rejected.
      if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return fail("character reference out of range");
      return append_utf8(out, cp);
    }
    fail("unknown entity");
  }

  // Entered with pos_ on '<'. Returns nullptr whenever failed_ is set.
  std::unique_ptr<XmlElement> element(int depth) {
    if (depth > MAX_DEPTH) {
      fail("elements nested too deeply");
      return nullptr;
    }
    auto e = std::make_unique<XmlElement>();
    ++pos_;  // '<'
    e->name = name();
    if (failed_) return nullptr;
    for (;;) {
      // Remembered to require white space between attributes: `<a x="1"y="2">` fails here.
      std::size_t before = pos_;
      skip_space();
      if (pos_ >= in_.size()) {
        fail("unterminated start tag");
        return nullptr;
      }
      if (starts_with("/>")) {
        pos_ += 2;
        return e;
      }
      if (in_[pos_] == '>') {
        ++pos_;
        break;
      }
      if (before == pos_) {
        fail("expected white space before an attribute");
        return nullptr;
      }
      std::string attribute = name();
      if (failed_) return nullptr;
      skip_space();
      if (pos_ >= in_.size() || in_[pos_] != '=') {
        fail("expected '=' after an attribute name");
        return nullptr;
      }
      ++pos_;
      skip_space();
      if (pos_ >= in_.size() || (in_[pos_] != '"' && in_[pos_] != '\'')) {
        fail("expected a quoted attribute value");
        return nullptr;
      }
      char quote = in_[pos_++];
      std::string value = chars(quote, true);
      if (failed_) return nullptr;
      if (pos_ >= in_.size()) {
        fail("unterminated attribute value");
        return nullptr;
      }
      // Skips the closing quote; chars stopped on it because pos_ is still inside the input.
      ++pos_;
      if (e->attribute(attribute) != nullptr) {
        fail("attribute given twice: " + attribute);
        return nullptr;
      }
      e->attributes.emplace_back(std::move(attribute), std::move(value));
    }
    // Content.
    for (;;) {
      if (pos_ >= in_.size()) {
        fail("unterminated element " + e->name);
        return nullptr;
      }
      // White space is allowed before '>' in an end tag, as in "</text >". The name must match
      // exactly.
      if (starts_with("</")) {
        pos_ += 2;
        std::string closing = name();
        if (failed_) return nullptr;
        skip_space();
        if (closing != e->name || pos_ >= in_.size() || in_[pos_] != '>') {
          fail("mismatched end tag " + closing);
          return nullptr;
        }
        ++pos_;
        return e;
      }
      if (starts_with("<!--")) {
        auto end = in_.find("-->", pos_ + 4);
        if (end == std::string_view::npos) {
          fail("unterminated comment");
          return nullptr;
        }
        pos_ = end + 3;
        continue;
      }
      if (starts_with("<![CDATA[")) {
        auto end = in_.find("]]>", pos_ + 9);
        if (end == std::string_view::npos) {
          fail("unterminated CDATA section");
          return nullptr;
        }
        // CDATA is copied as written; references inside it are not decoded.
        e->text.append(in_.substr(pos_ + 9, end - pos_ - 9));
        pos_ = end + 3;
        continue;
      }
      // Comments and CDATA were handled above, so any other "<?" or "<!" inside content is an
      // error.
      if (starts_with("<?") || starts_with("<!")) {
        fail("unexpected markup");
        return nullptr;
      }
      if (in_[pos_] == '<') {
        auto c = element(depth + 1);
        if (failed_) return nullptr;
        e->children.push_back(std::move(c));
        continue;
      }
      e->text += chars('<', false);
      if (failed_) return nullptr;
    }
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  bool failed_ = false;
  std::string error_;
};

}  // namespace

// The first text element is the title. It is empty when the binding has none.
std::string ToastContent::title() const { return texts.empty() ? std::string() : texts.front(); }

// Joins the texts after the first with newlines and skips empty ones: {"T","","a","b"} gives
// "a\nb".
std::string ToastContent::body() const {
  std::string out;
  for (std::size_t i = 1; i < texts.size(); ++i) {
    if (texts[i].empty()) continue;
    if (!out.empty()) out.push_back('\n');
    out += texts[i];
  }
  return out;
}

// Elements of the binding other than text are ignored, and so are any further visual or binding
// elements.
Result<ToastContent, std::string> parse_toast_xml(std::string_view xml) {
  auto root = Parser(xml).document();
  if (root.has_error()) return make_error(root.error());
  const XmlElement& toast = *root.value();
  if (toast.name != "toast") return make_error(std::string("the root element is not <toast>"));
  const XmlElement* visual = toast.child("visual");
  const XmlElement* binding = visual ? visual->child("binding") : nullptr;
  if (binding == nullptr) return make_error(std::string("the toast has no <visual><binding>"));

  ToastContent content;
  for (const auto& child : binding->children) {
    if (child->name == "text") content.texts.push_back(child->text);
  }
  // Only "long" changes the duration; any other value keeps what ToastContent starts with.
  if (const std::string* duration = toast.attribute("duration"); duration && *duration == "long") {
    content.duration = ToastDuration::long_duration;
  }
  if (const XmlElement* audio = toast.child("audio")) {
    const std::string* silent = audio->attribute("silent");
    const std::string* src = audio->attribute("src");
    // silent="true" wins over src. An audio element with neither, or with silent set to something
    // else and no src, keeps the default sound.
    if (silent != nullptr && *silent == "true") {
      content.sound = ToastSound::silent;
    } else if (src != nullptr) {
      content.sound = ToastSound::named;
      content.sound_src = *src;
    }
  }
  return content;
}

// Only src values starting with the prefix are mapped. Looping names match by their start, so
// "Looping.Alarm2" gives alarm-clock-elapsed. Other names must match exactly, and anything unknown
// returns nullopt.
std::optional<std::string> freedesktop_sound_name(std::string_view src) {
  constexpr std::string_view prefix = "ms-winsoundevent:Notification.";
  if (src.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view name = src.substr(prefix.size());
  constexpr std::string_view looping = "Looping.";
  if (name.substr(0, looping.size()) == looping) {
    name = name.substr(looping.size());
    if (name.substr(0, 5) == "Alarm") return std::string("alarm-clock-elapsed");
    if (name.substr(0, 4) == "Call") return std::string("phone-incoming-call");
    return std::nullopt;
  }
  if (name == "Default") return std::string("message-new-instant");
  if (name == "IM" || name == "SMS") return std::string("message-new-instant");
  if (name == "Mail") return std::string("message-new-email");
  if (name == "Reminder") return std::string("alarm-clock-elapsed");
  return std::nullopt;
}

}  // namespace corvelle::platform::gtk
