// A URL's path as a list of segments, kept as its serialisation (UrlPath in
// url.h): https://url.spec.whatwg.org/#concept-url-path

#include <algorithm>
#include <cassert>
#include <string>
#include <string_view>

#include "support/url.h"

namespace corvelle::url {

// Walks the iterator from begin() index times, so the cost grows with index.
std::string_view UrlPath::operator[](std::size_t index) const {
  assert(index < count_);
  const_iterator it = begin();
  for (std::size_t k = 0; k < index; ++k) ++it;
  return *it;
}

std::string_view UrlPath::back() const {
  assert(count_ > 0);
  // The last '/' starts the last segment: "/a/bc" has it at 2 and yields "bc"; "/a/" yields an
  // empty segment.
  return std::string_view(text_).substr(text_.rfind('/') + 1);
}

void UrlPath::push_back(std::string_view segment) {
  // Each segment is stored after its own '/', so a '/' inside it would split it and break count_.
  assert(segment.find('/') == std::string_view::npos);
  text_.push_back('/');
  text_.append(segment);
  ++count_;
}

void UrlPath::append_serialized(std::string_view serialized, std::size_t count) {
  // count must equal the number of '/' characters, since each serialised segment starts with one.
  assert(static_cast<std::size_t>(std::count(serialized.begin(), serialized.end(), '/')) == count);
  assert(serialized.empty() == (count == 0) && (serialized.empty() || serialized[0] == '/'));
  text_.append(serialized);
  count_ += count;
}

void UrlPath::pop_back() {
  assert(count_ > 0);
  // Truncating at the last '/' drops that separator and its segment: "/a/bc" becomes "/a".
  text_.resize(text_.rfind('/'));
  --count_;
}

std::string_view UrlPath::const_iterator::operator*() const {
  const std::string_view text(*text_);
  // at_ is the index of the segment's leading '/'; the segment runs to the next '/' or to the end.
  const std::size_t next = text.find('/', at_ + 1);
  return text.substr(at_ + 1, (next == std::string_view::npos ? text.size() : next) - at_ - 1);
}

UrlPath::const_iterator& UrlPath::const_iterator::operator++() {
  const std::size_t next = text_->find('/', at_ + 1);
  // After the last segment, at_ becomes the text size.
  at_ = next == std::string::npos ? text_->size() : next;
  return *this;
}

}  // namespace corvelle::url
