// The gtk layer's navigation gate without the engine: which request the
// web-process extension takes for the top-level document's, what the UI
// process does with the main frame's document response, and the gate
// protocol's message reader with malformed, truncated, oversized and split
// input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gtk/web_extension/gate_protocol.h"
#include "platform/gtk/web_extension/top_level_rules.h"

namespace corvelle::platform::gtk::gate {
namespace {

// APP and OUTSIDE differ in host, so a case can name the document the page shows and a different
// one. NEVER is a URL that no case approves.
const std::string APP = "http://corvelle.test/cases/42";
const std::string OUTSIDE = "http://elsewhere.test/x";
const std::string NEVER = "http://elsewhere.test/never";

// The text each case streams on failure, the facts handed to the rule, and whether they must be
// taken for the top-level document's request.
struct RequestCase {
  const char* what;
  RequestFacts facts;
  bool top_level;
};

// A request's destination, when it has one, settles the answer by itself. Without one, the answer
// comes from comparing its URL, ignoring fragments, with the page's URI, a URL refused earlier,
// the URL it was redirected from and the last top-level request.
TEST(GtkNavigationGate, RequestsTakenForTheTopLevelDocuments) {
  // The facts hold views: every text lives here.
  const std::string https_outside = "https://elsewhere.test/x";
  // These strings outlive the cases array because RequestFacts holds views into them, so a
  // temporary built inside the initializer would leave them dangling.
  const std::string outside_a = OUTSIDE + "#a", outside_b = OUTSIDE + "#b", outside_part = OUTSIDE + "#part";
  const RequestCase cases[] = {
      {"a marked document request", {.url = https_outside, .destination = "document"}, true},
      {"a marked document request whatever the page's URI",
       {.url = https_outside, .destination = "document", .page_uri = APP}, true},
      {"a marked frame request, even of the URL the main frame loads",
       {.url = https_outside, .destination = "iframe", .page_uri = https_outside}, false},
      {"a marked script request", {.url = https_outside, .destination = "script", .page_uri = https_outside}, false},
      {"an unmarked request of the URL the main frame loads", {.url = OUTSIDE, .page_uri = OUTSIDE}, true},
      {"... compared without the fragment", {.url = outside_a, .page_uri = outside_b}, true},
      {"an unmarked request of another URL (a frame, a subresource)", {.url = OUTSIDE, .page_uri = APP}, false},
      {"an unmarked request before anything loaded", {.url = OUTSIDE}, false},
      {"a request of a refused URL that the page's URI still names: a frame's or a subresource's",
       {.url = OUTSIDE, .page_uri = OUTSIDE, .refused = OUTSIDE}, false},
      {"... with a fragment", {.url = outside_part, .page_uri = OUTSIDE, .refused = OUTSIDE}, false},
      {"... but a custom scheme's request without HTTP headers is asked",
       {.url = "ipc://localhost/x", .page_uri = "ipc://localhost/x", .refused = "ipc://localhost/x",
        .has_http_headers = false},
       true},
      {"a refused URL of another load does not matter", {.url = OUTSIDE, .page_uri = OUTSIDE, .refused = APP}, true},
      {"a redirect of the URL the main frame loads",
       {.url = OUTSIDE, .page_uri = APP, .redirected_from = APP}, true},
      {"a redirect of the last top-level request (later in a chain)",
       {.url = OUTSIDE, .page_uri = APP, .redirected_from = "http://corvelle.test/__redirect?2",
        .last_top_level = "http://corvelle.test/__redirect?2"},
       true},
      {"a redirect of a frame's request", {.url = OUTSIDE, .page_uri = APP, .redirected_from = "http://x.test/"}, false},
      {"a marked redirect is what its mark says",
       {.url = https_outside, .destination = "iframe", .page_uri = APP, .redirected_from = APP}, false},
  };
  // The case description is streamed so that a failure names the rule that broke.
  for (const RequestCase& c : cases) {
    EXPECT_EQ(is_top_level_document_request(c.facts), c.top_level) << c.what;
  }
}

// decide compares the request and response URLs with the approvals and with the cancelled-request
// URL. A refused load shows up as the cancelled URL, so it is ignored even when its URL was
// approved.
TEST(GtkNavigationGate, MainFrameResponsesAreShownOnlyWhenTheGateLetTheirRequestThrough) {
  // One fresh scenario: the URLs approved first, then the request and response URLs of the main
  // frame's document, and the expected answer.
  struct Step {
    const char* what;
    std::vector<std::string> approve;  // approved before the response
    std::string request;
    std::string response;
    ResponseAnswer answer;
  };
  // CANCELLED_URL is copied into a std::string here only so that it can fill the request field of
  // Step.
  const std::string cancelled(CANCELLED_URL);
  const Step steps[] = {
      {"an approved request", {APP}, APP, APP, ResponseAnswer::use},
      {"a refused request, its document taken from a cache", {}, cancelled, OUTSIDE, ResponseAnswer::ignore},
      {"a refused request even when its URL was approved before", {OUTSIDE}, cancelled, OUTSIDE,
       ResponseAnswer::ignore},
      {"a request the gate never saw", {}, NEVER, NEVER, ResponseAnswer::ask},
      {"an approved request answered with another URL (a service worker's answer)", {APP}, APP, OUTSIDE,
       ResponseAnswer::ask},
      {"fragments do not matter", {APP + "#top"}, APP + "#a", APP, ResponseAnswer::use},
      {"the last step of an approved redirect chain", {"http://corvelle.test/__redirect", APP}, APP, APP,
       ResponseAnswer::use},
  };
  for (const Step& step : steps) {
    // Each step starts from empty approvals, so no approval leaks from one step into the next.
    TopLevelApprovals approvals;
    for (const auto& url : step.approve) approvals.approve(url);
    EXPECT_EQ(approvals.decide(step.request, step.response, CANCELLED_URL), step.answer) << step.what;
  }
  // An approval is spent once used: the same document again is asked about.
  TopLevelApprovals approvals;
  // An approval is used up on its first match. The second identical decide finds nothing and has
  // to ask.
  approvals.approve(APP);
  EXPECT_EQ(approvals.decide(APP, APP, CANCELLED_URL), ResponseAnswer::use);
  EXPECT_EQ(approvals.decide(APP, APP, CANCELLED_URL), ResponseAnswer::ask);
}

// Approvals from loads that never got a response must not pile up without limit.
TEST(GtkNavigationGate, ApprovalsOfLoadsThatNeverGotAResponseAreBounded) {
  TopLevelApprovals approvals;
  approvals.approve(APP);
  // APP plus LIMIT more approvals makes LIMIT + 1, which is one past the bound, so one entry must
  // go.
  for (std::size_t i = 0; i < TopLevelApprovals::LIMIT; ++i) approvals.approve(OUTSIDE + std::to_string(i));
  EXPECT_EQ(approvals.size(), TopLevelApprovals::LIMIT);
  // APP was approved first, so it is the entry that was pushed out, while the newer ones remain.
  EXPECT_EQ(approvals.decide(APP, APP, CANCELLED_URL), ResponseAnswer::ask);  // the oldest went
  // OUTSIDE + "0", the oldest of the fillers, is still there, which shows that only one entry was
  // dropped.
  EXPECT_EQ(approvals.decide(OUTSIDE + "0", OUTSIDE + "0", CANCELLED_URL), ResponseAnswer::use);
}

// ---- take_message -----------------------------------------------------------

std::string le32(std::uint32_t v) {
  // le32 returns the bytes that put_u32 writes for v, used to build raw length prefixes for the
  // malformed-input cases.
  std::string out;
  put_u32(out, v);
  return out;
}

TEST(GtkGateProtocol, MessagesAreReadBackAsWritten) {
  // Three messages are concatenated in one buffer to check that each take_message removes exactly
  // one message from the front. The page id has eight distinct bytes, so any byte-order slip
  // changes its value.
  std::string buffer = hello_message("token") + navigation_message(0x0102030405060708ULL, true, OUTSIDE) +
                       navigation_message(7, false, "");
  // malformed starts true to show that a successful read clears it rather than leaving it
  // untouched.
  bool malformed = true;
  auto hello = take_message(buffer, malformed);
  ASSERT_TRUE(hello);
  EXPECT_FALSE(malformed);
  EXPECT_EQ(hello->kind, HELLO);
  EXPECT_EQ(hello->token, "token");
  auto first = take_message(buffer, malformed);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, NAVIGATION);
  EXPECT_EQ(first->page_id, 0x0102030405060708ULL);
  EXPECT_TRUE(first->redirect);
  EXPECT_EQ(first->url, OUTSIDE);
  auto second = take_message(buffer, malformed);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->page_id, 7u);
  EXPECT_FALSE(second->redirect);
  EXPECT_EQ(second->url, "");
  EXPECT_TRUE(buffer.empty());
  // An empty buffer gives no message and is not malformed.
  EXPECT_FALSE(take_message(buffer, malformed));
  EXPECT_FALSE(malformed);
}

// The message is cut at every offset from 0 to its full size, which covers a cut inside the length
// prefix, the kind, the page id and the URL.
TEST(GtkGateProtocol, AMessageSplitAtEveryByteIsReadOnceWhole) {
  const std::string whole = navigation_message(42, false, OUTSIDE);
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    std::string buffer = whole.substr(0, cut);
    bool malformed = false;
    if (cut < whole.size()) {
      EXPECT_FALSE(take_message(buffer, malformed)) << cut;
      EXPECT_FALSE(malformed) << cut;
      // A partial message must be left in the buffer unchanged so that the next read can append
      // the rest and parse from the start.
      EXPECT_EQ(buffer.size(), cut) << "an incomplete message is left in place";
      buffer.append(whole.substr(cut));
    }
    auto message = take_message(buffer, malformed);
    ASSERT_TRUE(message) << cut;
    EXPECT_EQ(message->url, OUTSIDE);
    EXPECT_TRUE(buffer.empty());
  }
}

// Malformed means bytes that can never become a valid message. A message that is only incomplete
// is not malformed, because more bytes may still arrive.
TEST(GtkGateProtocol, BytesThatCanNeverFormAMessageAreMalformed) {
  struct Case {
    const char* what;
    std::string bytes;
    bool malformed;
  };
  const std::string url_bytes = "http://x/";
  // A navigation body is one kind byte, an 8-byte page id and one flags byte, so 10 bytes with an
  // empty URL. A length of 9 is too short for those fields and malformed. A length of 10 with
  // "Nabc" is just unfinished. A length at MAX_MESSAGE with one body byte is waiting for more, not
  // wrong.
  const Case cases[] = {
      {"a zero length", le32(0) + "N", true},
      {"a length over the limit", le32(MAX_MESSAGE + 1), true},
      {"the largest length", le32(0xffffffffu), true},
      {"a length at the limit, not yet complete", le32(MAX_MESSAGE) + "N", false},
      {"an unknown kind", le32(3) + "Zab", true},
      {"a navigation too short for its page id and flags", le32(9) + "N" + std::string(8, '\0'), true},
      {"a navigation with only its kind", le32(1) + "N", true},
      {"a truncated length", std::string("\x05\x00", 2), false},
      {"a truncated body", le32(10) + "Nabc", false},
      {"a navigation with a page id and flags and no URL", le32(10) + "N" + std::string(9, '\0'), false},
  };
  for (const Case& c : cases) {
    std::string buffer = c.bytes;
    // malformed starts as the opposite of the expected value, so the check only passes if
    // take_message writes the flag in both directions.
    bool malformed = !c.malformed;
    auto message = take_message(buffer, malformed);
    EXPECT_EQ(malformed, c.malformed) << c.what;
    if (c.malformed) {
      EXPECT_FALSE(message) << c.what;
      // A malformed buffer is not consumed, so the caller still sees the offending bytes.
      EXPECT_EQ(buffer, c.bytes) << c.what << ": nothing is taken";
    }
  }
  // The last case is a whole message: a navigation with an empty URL.
  std::string buffer = le32(10) + "N" + std::string(9, '\0') + le32(1) + "H";
  // The buffer holds the complete navigation from the last case, followed by a hello whose length
  // of 1 covers only its kind, which gives an empty token.
  bool malformed = false;
  auto navigation = take_message(buffer, malformed);
  ASSERT_TRUE(navigation);
  EXPECT_EQ(navigation->url, "");
  auto hello = take_message(buffer, malformed);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->kind, HELLO);
  EXPECT_EQ(hello->token, "");
}

// The URL has MAX_MESSAGE - 10 bytes, plus 10 for the kind, page id and flags, so the body length
// is exactly MAX_MESSAGE. That is the largest body that must be accepted.
TEST(GtkGateProtocol, AMessageAtTheLengthLimitIsRead) {
  std::string url(MAX_MESSAGE - 10, 'a');
  std::string buffer = navigation_message(1, false, url);
  bool malformed = false;
  auto message = take_message(buffer, malformed);
  ASSERT_TRUE(message);
  EXPECT_FALSE(malformed);
  EXPECT_EQ(message->url.size(), url.size());
}

}  // namespace
}  // namespace corvelle::platform::gtk::gate
