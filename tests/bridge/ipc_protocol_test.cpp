// The custom protocol "ipc" as the web view delivers its requests: methods,
// the request checks in their order with their texts, the answer forms and
// the CORS headers of every answer.
#include <gtest/gtest.h>

#include "bridge/ipc_protocol.h"
#include "bridge_app.h"

namespace corvelle::bridge {
namespace {

using testing::app_page;
using testing::bytes_of;
using testing::header;
using testing::text_of;

class IpcProtocolTest : public testing::BridgeAppTest {};

// Every answer must carry both headers, including errors and the preflight. Exposing
// Shell-Response is what lets a page's cross-origin fetch read the ok or error marker.
void expect_cors(const platform::ProtocolResponse& response) {
  EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(header(response, "Access-Control-Expose-Headers"), "Shell-Response");
}

// Request-level failures are plain text with their own status and no Shell-Response header, unlike
// command answers, which carry ok or error.
void expect_text_answer(const std::optional<platform::ProtocolResponse>& response,
                        std::uint16_t status, std::string_view text) {
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, status);
  EXPECT_EQ(header(*response, "Content-Type"), "text/plain");
  EXPECT_EQ(text_of(response->body), text);
  EXPECT_EQ(header(*response, "Shell-Response"), std::nullopt);
  expect_cors(*response);
}

// An OPTIONS request needs no other headers: it gets 200, an empty body and Allow-Headers *.
// Method names are compared exactly, so lower-case post is refused with 405 like the others.
TEST_F(IpcProtocolTest, OptionsIsThePreflightAnswerAndOtherMethodsAre405) {
  platform::ProtocolRequest preflight;
  preflight.method = "OPTIONS";
  preflight.url = "ipc://localhost/plugin%3Anotification%7Cnotify";
  auto answer = send(preflight);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(header(*answer, "Access-Control-Allow-Headers"), "*");
  EXPECT_TRUE(answer->body.empty());
  expect_cors(*answer);

  for (const char* method : {"GET", "PUT", "DELETE", "HEAD", "post"}) {
    SCOPED_TRACE(method);
    auto request = post("plugin:notification|is_permission_granted");
    request.method = method;
    expect_text_answer(send(request), 405, "only POST and OPTIONS are allowed");
  }
}

// A granted command's JSON result is the whole body. request_permission ignores the body it is
// sent.
TEST_F(IpcProtocolTest, AGrantedCommandIsAnsweredOk) {
  auto answer = send(post("plugin:notification|is_permission_granted"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(header(*answer, "Shell-Response"), "ok");
  EXPECT_EQ(header(*answer, "Content-Type"), "application/json");
  EXPECT_EQ(text_of(answer->body), "true");
  expect_cors(*answer);

  auto permission = send(post("plugin:notification|request_permission", "{\"ignored\":[1]}"));
  ASSERT_TRUE(permission);
  EXPECT_EQ(text_of(permission->body), "\"granted\"");
}

// A refusal is not an HTTP error: it comes back with status 200, Shell-Response error, and the
// message as a JSON string.
TEST_F(IpcProtocolTest, ARefusalIsStatus200WithShellResponseError) {
  auto answer = send(post("plugin:dialog|confirm", "{\"message\":\"sure?\"}"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(header(*answer, "Shell-Response"), "error");
  EXPECT_EQ(header(*answer, "Content-Type"), "application/json");
  EXPECT_EQ(text_of(answer->body), "\"Command plugin:dialog|confirm not allowed by ACL\"");
  expect_cors(*answer);
}

// Each header check in its order: the request has every header right but
// the one changed, so each answer shows that check's text.
TEST_F(IpcProtocolTest, HeaderChecksInOrderWithTheirTexts) {
  struct Case {
    const char* name;
    const char* header;
    std::optional<std::string> value;  // none: the header is left out
    const char* answer;
  };
  const Case cases[] = {
      {"unknown media type", "Content-Type", "not a media type", "unknown content type"},
      {"empty media type", "Content-Type", "", "unknown content type"},
      {"media type without subtype", "Content-Type", "application/", "unknown content type"},
      {"bad parameter", "Content-Type", "application/json; charset", "unknown content type"},
      {"missing key", "Shell-Invoke-Key", std::nullopt, "missing Shell-Invoke-Key header"},
      {"non-ASCII key", "Shell-Invoke-Key", "k\xC3\xA9y", "Shell invoke key header value must be a string"},
      {"control byte in key", "Shell-Invoke-Key", std::string("k\x01y"), "Shell invoke key header value must be a string"},
      {"missing origin", "Origin", std::nullopt, "missing Origin header"},
      {"non-ASCII origin", "Origin", "https://\xC3\xA9.example", "Origin header value must be a string"},
      {"opaque origin", "Origin", "null", "Origin header is not a valid URL"},
      {"relative origin", "Origin", "/desktop", "Origin header is not a valid URL"},
      {"missing callback", "Shell-Callback", std::nullopt, "missing Shell-Callback header"},
      {"non-ASCII callback", "Shell-Callback", "1\xC2\xA0", "Shell callback header value must be a string"},
      {"negative callback", "Shell-Callback", "-1", "Shell callback header value must be a numeric string"},
      {"callback beyond 32 bits", "Shell-Callback", "4294967296", "Shell callback header value must be a numeric string"},
      {"signed callback", "Shell-Callback", "+5", "Shell callback header value must be a numeric string"},
      {"empty callback", "Shell-Callback", "", "Shell callback header value must be a numeric string"},
      {"missing error", "Shell-Error", std::nullopt, "missing Shell-Error header"},
      {"non-ASCII error", "Shell-Error", "\xFF", "Shell error header value must be a string"},
      {"text error", "Shell-Error", "twelve", "Shell error header value must be a numeric string"},
      {"text/plain", "Content-Type", "text/plain", "content type text/plain is not implemented"},
      {"wildcard", "Content-Type", "*/*", "content type */* is not implemented"},
  };
  // post() builds a request with every header right. Each case removes the named header and, when
  // a value is given, adds the altered one back, so only that check can fail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = post("plugin:notification|is_permission_granted");
    std::erase_if(request.headers, [&](const auto& h) { return h.first == c.header; });
    if (c.value) request.headers.emplace_back(c.header, *c.value);
    expect_text_answer(send(request), 500, c.answer);
  }
}

TEST_F(IpcProtocolTest, TheFirstFailingCheckIsReported) {
  // Neither key nor origin: the key is checked first.
  auto request = post("x");
  std::erase_if(request.headers, [](const auto& h) {
    return h.first == "Shell-Invoke-Key" || h.first == "Origin";
  });
  expect_text_answer(send(request), 500, "missing Shell-Invoke-Key header");
  // A broken JSON body is read after the headers.
  auto broken = post("x", "{\"a\":");
  // The expected text shows that the last header post() adds is Origin; the broken body goes
  // unreported because the missing header fails first.
  broken.headers.pop_back();
  expect_text_answer(send(broken), 500, "missing Origin header");
}

TEST_F(IpcProtocolTest, BodiesByContentType) {
  // An empty JSON body is the empty object; the command then sees "options"
  // missing.
  auto empty = send(post("plugin:notification|notify", ""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(header(*empty, "Shell-Response"), "error");
  EXPECT_EQ(json_body(*empty),
            "invalid args `options` for command `notify`: command notify missing required key "
            "options");

  // A broken JSON body is answered 500 with the reader's message.
  auto broken = send(post("plugin:notification|notify", "{\"options\": "));
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 500);
  EXPECT_NE(text_of(broken->body).find("syntax error"), std::string::npos) << text_of(broken->body);
  // A member given twice is refused when the body is read.
  auto twice = send(post("plugin:notification|notify", "{\"options\":{\"title\":\"a\",\"title\":\"b\"}}"));
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->status, 500);
  EXPECT_EQ(text_of(twice->body), "duplicate field `title`");

  // JSON with parameters and upper case is JSON.
  auto with_charset = post("plugin:notification|is_permission_granted");
  // The first header post() sets is Content-Type, so its value is replaced in place.
  with_charset.headers[0].second = "Application/JSON; charset=\"utf-8\"";
  auto answer = send(with_charset);
  ASSERT_TRUE(answer);
  EXPECT_EQ(header(*answer, "Shell-Response"), "ok");

  // No content type, or one that is not visible ASCII: raw bytes, which the
  // notify command cannot read as its argument object.
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("application/json\xC3\xA9")}) {
    auto bytes = post("plugin:notification|notify", "{\"options\":{}}");
    // Erasing the first header removes Content-Type. With no type, or a non-ASCII one, the JSON
    // text is passed on as bytes, and the command's refusal still comes back with status 200.
    bytes.headers.erase(bytes.headers.begin());
    if (value) bytes.headers.emplace_back("Content-Type", *value);
    auto raw = send(bytes);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->status, 200);
    EXPECT_EQ(json_body(*raw),
              "invalid args `options` for command `notify`: command notify missing required key "
              "options");
  }
}

// Every header name is lower-cased before sending; the answer true shows each one was still found.
TEST_F(IpcProtocolTest, HeaderNamesAreFoundInAnyCase) {
  auto request = post("plugin:notification|is_permission_granted");
  for (auto& [name, value] : request.headers) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  auto answer = send(request);
  ASSERT_TRUE(answer);
  EXPECT_EQ(text_of(answer->body), "true");
}

// The label matches no web view, so the handler answers through the callback with a 500 plain-text
// error. The shared vector records every call, and exactly one is expected.
TEST_F(IpcProtocolTest, AGoneWebViewIsAnswered500) {
  platform::ProtocolRequest request = post("plugin:notification|is_permission_granted");
  auto responses = std::make_shared<std::vector<platform::ProtocolResponse>>();
  handle_ipc_protocol_request(context(), "no-such-window", request,
                              [responses](platform::ProtocolResponse r) { responses->push_back(r); });
  ASSERT_EQ(responses->size(), 1U);
  expect_text_answer(responses->front(), 500, "failed to acquire webview reference");
}

// The command is the percent-decoded path after the host, without the leading slash, query or
// fragment. An encoded %2F becomes a literal slash and does not split anything.
TEST(IpcProtocolReading, CommandFromTheRequestPath) {
  EXPECT_EQ(command_from_protocol_url("ipc://localhost/plugin%3Anotification%7Cnotify"),
            "plugin:notification|notify");
  EXPECT_EQ(command_from_protocol_url("http://ipc.localhost/plugin%3Anotification%7Cnotify?x=1#y"),
            "plugin:notification|notify");
  EXPECT_EQ(command_from_protocol_url("ipc://localhost/a%2Fb/c"), "a/b/c");
  // Bytes that are not UTF-8 become U+FFFD.
  EXPECT_EQ(command_from_protocol_url("ipc://localhost/x%FFy%C3"), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
  EXPECT_EQ(command_from_protocol_url("ipc://localhost/"), "");
  EXPECT_EQ(command_from_protocol_url("ipc://localhost/%E2%9C%93"), "\xE2\x9C\x93");
}

// With application/octet-stream, the body stays as raw bytes. The Origin is read as a URL, whose
// serialisation adds the trailing slash. All headers are kept as given, unknown ones included.
TEST(IpcProtocolReading, TheRequestFields) {
  platform::ProtocolRequest request;
  request.method = "POST";
  request.url = "ipc://localhost/plugin%3Anotification%7Cnotify";
  request.headers = {{"Content-Type", "application/octet-stream"}, {"Shell-Callback", "0"},
                     {"Shell-Error", "4294967295"}, {"Shell-Invoke-Key", "key"},
                     {"Origin", "https://app.example"}, {"X-Other", "kept"}};
  request.body = {0, 1, 255};
  auto read = read_ipc_protocol_request(request);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value().cmd, "plugin:notification|notify");
  EXPECT_EQ(read.value().callback, 0U);
  EXPECT_EQ(read.value().error, 4294967295U);
  EXPECT_EQ(read.value().invoke_key, "key");
  EXPECT_EQ(read.value().url.serialize(), "https://app.example/");
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(read.value().body),
            (std::vector<std::uint8_t>{0, 1, 255}));
  EXPECT_EQ(read.value().headers, request.headers);
}

// Successful JSON and bytes answers differ only in Content-Type. A failure is still status 200 and
// JSON, marked with Shell-Response error. add_ipc_cors_headers returns the response with exactly
// two more headers.
TEST(IpcProtocolAnswers, TheThreeForms) {
  auto ok_json = answer_ipc_protocol_request(framework::IpcReply::json_text("{\"a\":1}"));
  EXPECT_EQ(ok_json.status, 200);
  EXPECT_EQ(header(ok_json, "Content-Type"), "application/json");
  EXPECT_EQ(header(ok_json, "Shell-Response"), "ok");
  EXPECT_EQ(text_of(ok_json.body), "{\"a\":1}");

  auto ok_bytes = answer_ipc_protocol_request(framework::IpcReply::bytes({1, 2}));
  EXPECT_EQ(ok_bytes.status, 200);
  EXPECT_EQ(header(ok_bytes, "Content-Type"), "application/octet-stream");
  EXPECT_EQ(header(ok_bytes, "Shell-Response"), "ok");
  EXPECT_EQ(ok_bytes.body, (std::vector<std::uint8_t>{1, 2}));

  auto failure = answer_ipc_protocol_request(framework::IpcReply::failure({{"code", 7}}));
  EXPECT_EQ(failure.status, 200);
  EXPECT_EQ(header(failure, "Content-Type"), "application/json");
  EXPECT_EQ(header(failure, "Shell-Response"), "error");
  EXPECT_EQ(text_of(failure.body), "{\"code\":7}");

  auto with_cors = add_ipc_cors_headers(failure);
  EXPECT_EQ(with_cors.headers.size(), failure.headers.size() + 2);
  expect_cors(with_cors);
}

}  // namespace
}  // namespace corvelle::bridge
