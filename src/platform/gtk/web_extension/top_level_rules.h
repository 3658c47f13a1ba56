// The rules of the gtk layer's navigation gate, as plain code: which request
// the web-process extension takes for the top-level document's (and so asks
// the UI process about before it is sent), and what the UI process does with
// the response of the main frame's document before it is shown. The engine
// callbacks on both ends gather these facts and apply the answers.
//
// Header-only, like gate_protocol.h: the extension is a module of its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace corvelle::platform::gtk::gate {

inline std::string_view without_fragment(std::string_view url) { return url.substr(0, url.find('#')); }

inline bool same_document_url(std::string_view a, std::string_view b) {
  return without_fragment(a) == without_fragment(b);
}

// What the web process knows of a request as it is about to be sent.
struct RequestFacts {
  std::string_view url{};
  // The engine's "Sec-Fetch-Dest" mark; it marks only requests of
  // potentially trustworthy URLs (https, localhost names).
  std::optional<std::string_view> destination{};
  // The page's URI: the URL of the main frame's load as it starts, kept after
  // that load has failed.
  std::optional<std::string_view> page_uri{};
  // For a redirect: the URL that was redirected.
  std::optional<std::string_view> redirected_from{};
  // The URL of the last request taken for the top-level document's.
  std::optional<std::string_view> last_top_level{};
  // A top-level request that was refused while the page's URI still names it.
  std::optional<std::string_view> refused{};
  // Whether the request has an HTTP method and headers (a custom scheme's
  // has none).
  bool has_http_headers = true;
};

// Whether the request is taken for the top-level document's. A marked
// request is what its mark says. An unmarked one is the top-level
// document's when its URL is the one the main frame is loading, or, for a
// redirect, when the URL redirected was. While the page's URI still names a
// refused URL, a request of that URL is not the main frame's refused load
// (that one has ended): it is a frame's or a subresource's request, or a new
// navigation to the same URL, which the web process cannot tell apart; it
// is let go, and the UI process's check of the main frame's response judges
// a new navigation (only a custom scheme's request, which no frame of a web
// page makes, is still asked about first).
inline bool is_top_level_document_request(const RequestFacts& facts) {
  if (facts.destination) return *facts.destination == "document";
  if (facts.redirected_from) {
    if (facts.page_uri && same_document_url(*facts.page_uri, *facts.redirected_from)) return true;
    return facts.last_top_level && same_document_url(*facts.last_top_level, *facts.redirected_from);
  }
  if (!facts.page_uri || !same_document_url(*facts.page_uri, facts.url)) return false;
  if (facts.refused && same_document_url(*facts.refused, facts.url)) return !facts.has_http_headers;
  return true;
}

// What the UI process does with the main frame's document response.
enum class ResponseAnswer {
  use,     // show it: the gate let its request through
  ignore,  // stop the load: the gate refused it (the page stays)
  ask,     // the gate never saw it: ask the navigation handler now
};

// The UI process's record of the top-level requests its gate let through,
// checked against the main frame's document responses. The engine asks
// about every such response before the document is shown, whichever source
// it comes from (network, memory or disk cache, a service worker), so a load
// the gate refused, or never saw, cannot become the window's document.
class TopLevelApprovals {
 public:
  // Approvals kept at most (loads that never got a response leave theirs).
  static constexpr std::size_t LIMIT = 16;

  void approve(std::string_view url) {
    approved_.emplace_back(without_fragment(url));
    if (approved_.size() > LIMIT) approved_.pop_front();
  }

  // The main frame's document response: the URL its request was sent for
  // (`cancelled_url` when the gate refused it) and the response's URL. An
  // approval that is used is spent.
  ResponseAnswer decide(std::string_view request_url, std::string_view response_url, std::string_view cancelled_url) {
    if (request_url.starts_with(cancelled_url) || response_url.starts_with(cancelled_url)) {
      return ResponseAnswer::ignore;
    }
    auto request = find(request_url);
    auto response = find(response_url);
    if (request == approved_.end() || response == approved_.end()) return ResponseAnswer::ask;
    approved_.erase(response);
    return ResponseAnswer::use;
  }

  std::size_t size() const { return approved_.size(); }

 private:
  std::deque<std::string>::iterator find(std::string_view url) {
    return std::find(approved_.begin(), approved_.end(), without_fragment(url));
  }

  std::deque<std::string> approved_;
};

}  // namespace corvelle::platform::gtk::gate
