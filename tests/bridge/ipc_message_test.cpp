// Web messages: reading an IpcMessage strictly, the answer scripts with their
// thresholds (inline, JSON.parse, the reply store), and the reply store's
// fetch, through the fake web view.
#include <gtest/gtest.h>

#include "bridge/ipc_message.h"
#include "bridge/page_scripts.h"
#include "bridge/reply_store.h"
#include "bridge_app.h"

namespace corvelle::bridge {
namespace {

using testing::app_page;
using testing::text_of;

// A granted test command whose answer has the size the request asks for:
// {"kind": "object"|"array"|"bytes"|"text"|"fail", "size": N}.
class SizedAnswers final : public framework::Service {
 public:
  // Returns not_provided for every command except sized. For sized, the body must be JSON holding
  // kind and size, because std::get and at() throw otherwise.
  framework::CommandOutcome handle_command(const framework::WebWindow&, framework::IpcRequest& request,
                                           framework::IpcResponder& responder) override {
    if (request.cmd != "sized") return framework::CommandOutcome::not_provided;
    const auto& body = std::get<nlohmann::json>(request.body);
    std::string kind = body.at("kind");
    std::size_t size = body.at("size");
    // The responder is taken over by a local and called once, before handled is returned.
    framework::IpcResponder respond = std::move(responder);
    respond(make(kind, size));
    return framework::CommandOutcome::handled;
  }

  // Builds a reply whose text is exactly size bytes long, so size must be at least the fixed part
  // of each form: 8 for object, 7 for array, 2 for text. For example, object with 8192 gives
  // {"p":" and "} around 8184 x's.
  static framework::IpcReply make(const std::string& kind, std::size_t size) {
    if (kind == "object") {  // {"p":"xxx"}: 8 bytes around the padding
      return framework::IpcReply::json_text("{\"p\":\"" + std::string(size - 8, 'x') + "\"}");
    }
    // The single string ends in an apostrophe, an escaped backslash and its closing quote; with
    // the brackets that makes 7 fixed bytes, so 10241 gives 10234 x's.
    if (kind == "array") {  // ["x'\\"]: quotes, apostrophes and backslashes inside
      std::string inner = "\"" + std::string(size - 7, 'x') + "'\\\\\"";
      return framework::IpcReply::json_text("[" + inner + "]");
    }
    if (kind == "bytes") return framework::IpcReply::bytes(std::vector<std::uint8_t>(size, 7));
    if (kind == "text") return framework::IpcReply::json_text("\"" + std::string(size - 2, 'y') + "\"");
    // Any other kind fails with {"code":size}, so fail with 3 comes back as {"code":3}.
    return framework::IpcReply::failure({{"code", size}});
  }
};

class IpcMessageTest : public testing::BridgeAppTest {
 protected:
  void add_services(framework::AppBuilder& builder) override {
    builder.register_plugin("probe", std::make_shared<SizedAnswers>());
  }
  // Grants plugin:probe|sized by copying whatever entry notify has, so sized is allowed exactly
  // where notify is; at() throws if notify has no entry.
  void adjust_context(BuiltInContext& context) override {
    auto& allowed = context.permission_table.allowed_commands;
    allowed["plugin:probe|sized"] = allowed.at("plugin:notification|notify");
  }

  // Builds the message the page script posts, always with callback 101, error 202 and the
  // process's key. The options object appears only when blocked has a value or headers are given;
  // blocked false still writes the flag, because the check is on having a value, not on its truth.
  static std::string message(const std::string& cmd, const nlohmann::json& payload,
                             std::optional<bool> blocked, nlohmann::json headers = nullptr) {
    nlohmann::json m = {{"cmd", cmd}, {"callback", 101}, {"error", 202}, {"payload", payload},
                        {"__SHELL_INVOKE_KEY__", process_invoke_key().text()}};
    if (blocked || !headers.is_null()) {
      m["options"] = nlohmann::json::object();
      if (blocked) m["options"]["customProtocolIpcBlocked"] = *blocked;
      if (!headers.is_null()) m["options"]["headers"] = headers;
    }
    return m.dump();
  }

  // Expects exactly one script back. If none came, it returns empty text, so the caller's own
  // checks fail instead of reading a missing element.
  std::string sized(const std::string& kind, std::size_t size, std::optional<bool> blocked) {
    auto scripts = post_message(message("plugin:probe|sized", {{"kind", kind}, {"size", size}}, blocked));
    EXPECT_EQ(scripts.size(), 1U);
    return scripts.empty() ? "" : scripts.front();
  }
};

// Every inline answer starts with this prefix, followed by the callback id (101 on success, 202 on
// failure) and the value.
const std::string RUN = "window.__SHELL_INTERNALS__.runCallback(";

TEST_F(IpcMessageTest, GrantedCommandsAnswerThroughRunCallback) {
  auto scripts = post_message(message("plugin:notification|is_permission_granted", {}, std::nullopt));
  ASSERT_EQ(scripts.size(), 1U);
  EXPECT_EQ(scripts[0], RUN + "101, true)");
  scripts = post_message(message("plugin:notification|request_permission", nullptr, true));
  ASSERT_EQ(scripts.size(), 1U);
  EXPECT_EQ(scripts[0], RUN + "101, \"granted\")");
  // Refusals run the error callback with the text as JSON.
  scripts = post_message(message("plugin:dialog|confirm", {{"message", "?"}}, true));
  ASSERT_EQ(scripts.size(), 1U);
  EXPECT_EQ(scripts[0], RUN + "202, \"Command plugin:dialog|confirm not allowed by ACL\")");
  // A frame of another origin is refused.
  scripts = post_message(message("plugin:notification|notify", {{"options", {{"title", "t"}}}}, true),
                         "https://frames.example/embed");
  ASSERT_EQ(scripts.size(), 1U);
  EXPECT_EQ(scripts[0], RUN + "202, \"Command plugin:notification|notify not allowed by ACL\")");
}

// Answers go to the document that posted the message (post_message checks
// that nothing runs anywhere else): a same-origin child frame gets its own,
// inline or through the reply store; a foreign frame gets its refusal and
// its parse errors in its own document, never in the top-level one.
TEST_F(IpcMessageTest, AnswersRunInThePostingDocument) {
  auto scripts = post_message(message("plugin:notification|is_permission_granted", {}, true),
                              app_page("/cases/frame"), std::nullopt, "same-origin frame");
  ASSERT_EQ(scripts.size(), 1U);
  EXPECT_EQ(scripts[0], RUN + "101, true)");
  // 9000 bytes with blocked false is past the 8192-byte reply-store threshold, so the frame gets a
  // fetch script instead of the data.
  scripts = post_message(message("plugin:probe|sized", {{"kind", "object"}, {"size", 9000}}, false),
                         app_page("/cases/frame"), std::nullopt, "same-origin frame");
  ASSERT_EQ(scripts.size(), 1U);
  EXPECT_NE(scripts[0].find("plugin:__SHELL_CHANNEL__|fetch"), std::string::npos);
  scripts = post_message(message("plugin:notification|notify", {{"options", {{"title", "t"}}}}, true),
                         "https://frames.example/embed", std::nullopt, "third-party frame");
  ASSERT_EQ(scripts.size(), 1U);
  EXPECT_EQ(scripts[0], RUN + "202, \"Command plugin:notification|notify not allowed by ACL\")");
  // Even an unparseable message is answered in the frame that sent it, as a console.error script.
  scripts = post_message("not json", "https://frames.example/embed", std::nullopt, "third-party frame");
  ASSERT_EQ(scripts.size(), 1U);
  EXPECT_EQ(scripts[0].rfind("console.error(", 0), 0U);
}

// Each case leaves out, repeats or mistypes one member of an otherwise full message. The parser's
// error must contain the expected text, and the same text posted through the web view must give
// exactly one console.error carrying that error as a JSON string.
TEST_F(IpcMessageTest, UnreadableMessagesAndSources) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string key = process_invoke_key().text();
  const Case cases[] = {
      {"not json", "syntax error"},
      {"[1]", "invalid type: array, expected an object"},
      {"{\"callback\":1,\"error\":2,\"payload\":{},\"__SHELL_INVOKE_KEY__\":\"" + key + "\"}", "missing field `cmd`"},
      {"{\"cmd\":\"x\",\"error\":2,\"payload\":{},\"__SHELL_INVOKE_KEY__\":\"" + key + "\"}", "missing field `callback`"},
      {"{\"cmd\":\"x\",\"callback\":1,\"payload\":{},\"__SHELL_INVOKE_KEY__\":\"" + key + "\"}", "missing field `error`"},
      {"{\"cmd\":\"x\",\"callback\":1,\"error\":2,\"__SHELL_INVOKE_KEY__\":\"" + key + "\"}", "missing field `payload`"},
      {"{\"cmd\":\"x\",\"callback\":1,\"error\":2,\"payload\":{}}", "missing field `__SHELL_INVOKE_KEY__`"},
      {"{\"cmd\":\"x\",\"cmd\":\"y\",\"callback\":1,\"error\":2,\"payload\":{},\"__SHELL_INVOKE_KEY__\":\"" + key + "\"}", "duplicate field `cmd`"},
      {"{\"cmd\":5,\"callback\":1,\"error\":2,\"payload\":{},\"__SHELL_INVOKE_KEY__\":\"" + key + "\"}", "invalid type: integer `5`, expected a string"},
      {"{\"cmd\":\"x\",\"callback\":-1,\"error\":2,\"payload\":{},\"__SHELL_INVOKE_KEY__\":\"" + key + "\"}", "expected an unsigned 32-bit integer"},
      {"{\"cmd\":\"x\",\"callback\":1.5,\"error\":2,\"payload\":{},\"__SHELL_INVOKE_KEY__\":\"" + key + "\"}", "expected an unsigned 32-bit integer"},
      {"{\"cmd\":\"x\",\"callback\":1,\"error\":4294967296,\"payload\":{},\"__SHELL_INVOKE_KEY__\":\"" + key + "\"}", "expected an unsigned 32-bit integer"},
      {"{\"cmd\":\"x\",\"callback\":1,\"error\":2,\"payload\":{},\"options\":[],\"__SHELL_INVOKE_KEY__\":\"" + key + "\"}", "invalid type: array, expected an object"},
      {"{\"cmd\":\"x\",\"callback\":1,\"error\":2,\"payload\":{},\"options\":{\"headers\":{\"a\":1}},\"__SHELL_INVOKE_KEY__\":\"" + key + "\"}", "invalid type: integer `1`, expected a string"},
      {"{\"cmd\":\"x\",\"callback\":1,\"error\":2,\"payload\":{},\"options\":{\"customProtocolIpcBlocked\":\"yes\"},\"__SHELL_INVOKE_KEY__\":\"" + key + "\"}", "expected a boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_ipc_message(c.text);
    ASSERT_TRUE(parsed.has_error());
    EXPECT_NE(parsed.error().find(c.error), std::string::npos) << parsed.error();
    auto scripts = post_message(c.text);
    ASSERT_EQ(scripts.size(), 1U);
    EXPECT_EQ(scripts[0], "console.error(" + json_quoted(parsed.error()) + ")");
  }
  // A source that is not a URL drops the message: no answer, nothing else.
  EXPECT_TRUE(post_message(message("plugin:notification|is_permission_granted", {}, true), "not a url").empty());
  EXPECT_TRUE(post_message(message("plugin:notification|is_permission_granted", {}, true), "").empty());
}

// Unknown top-level members and unknown options are ignored, the key is read as given without
// comparison, header names keep their case, and the largest u32 callback and a zero error both
// read back unchanged.
TEST_F(IpcMessageTest, MessageFieldsAreRead) {
  auto parsed = parse_ipc_message(
      "{\"cmd\":\"c\",\"callback\":4294967295,\"error\":0,\"payload\":[1,{\"a\":null}],"
      "\"options\":{\"headers\":{\"Shell-Channel-Id\":\"7\"},\"customProtocolIpcBlocked\":true,"
      "\"other\":1},\"__SHELL_INVOKE_KEY__\":\"k\",\"unknown\":true}");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed.value().cmd, "c");
  EXPECT_EQ(parsed.value().callback, 4294967295U);
  EXPECT_EQ(parsed.value().error, 0U);
  EXPECT_EQ(parsed.value().payload, nlohmann::json::parse("[1,{\"a\":null}]"));
  EXPECT_EQ(parsed.value().headers, (platform::HttpHeaders{{"Shell-Channel-Id", "7"}}));
  EXPECT_TRUE(parsed.value().custom_protocol_ipc_blocked);
  EXPECT_EQ(parsed.value().invoke_key, "k");
  // Without options, the blocked flag defaults to false and there are no headers.
  auto without_options =
      parse_ipc_message("{\"cmd\":\"c\",\"callback\":1,\"error\":2,\"payload\":null,\"__SHELL_INVOKE_KEY__\":\"k\"}");
  ASSERT_TRUE(without_options.ok());
  EXPECT_FALSE(without_options.value().custom_protocol_ipc_blocked);
  EXPECT_TRUE(without_options.value().headers.empty());
}

// With blocked true, the reply is never stored. Up to 10240 bytes it is written inline; from 10241
// on it is wrapped in JSON.parse with a single-quoted literal.
TEST_F(IpcMessageTest, JsonParseFromMoreThan10240Bytes) {
  // With the blocked flag (the page script's fallback) answers are inline.
  std::string at_limit = sized("array", 10240, true);
  EXPECT_EQ(at_limit.rfind(RUN + "101, [\"", 0), 0U) << at_limit.substr(0, 60);
  // At the limit, the script is RUN, then "101, " (5 characters), the 10240-byte reply and the
  // closing parenthesis.
  EXPECT_EQ(at_limit.size(), RUN.size() + 5 + 10240 + 1);
  std::string over = sized("array", 10241, true);
  ASSERT_EQ(over.rfind(RUN + "101, JSON.parse('[\"", 0), 0U) << over.substr(0, 60);
  // Apostrophes and backslashes are escaped inside the literal.
  EXPECT_NE(over.find("x\\'\\\\\\\\\"]')"), std::string::npos) << over.substr(over.size() - 20);
  // Text and objects alike; a JSON string is never parsed.
  EXPECT_NE(sized("object", 10241, true).find("JSON.parse('{"), std::string::npos);
  EXPECT_EQ(sized("text", 20000, true).find("JSON.parse"), std::string::npos);
  // Failures too go through the rule, and through the error callback.
  EXPECT_EQ(sized("fail", 3, true), RUN + "202, {\"code\":3})");
}

// With blocked false, 8191 bytes stay inline and 8192 go to the store. The script then invokes the
// fetch command with the store id in Shell-Channel-Id and passes the response to runCallback(101,
// …), with errors going to console.error.
TEST_F(IpcMessageTest, ReplyStoreFrom8192Bytes) {
  std::string inline_answer = sized("object", 8191, false);
  EXPECT_EQ(inline_answer.rfind(RUN + "101, {\"p\":\"", 0), 0U);
  std::string stored = sized("object", 8192, false);
  EXPECT_EQ(stored.find("\"p\""), std::string::npos);
  const std::string prefix =
      "window.__SHELL_INTERNALS__.invoke(\"plugin:__SHELL_CHANNEL__|fetch\", null, {headers: "
      "{\"Shell-Channel-Id\": \"";
  ASSERT_EQ(stored.rfind(prefix, 0), 0U) << stored;
  // The id runs from the end of the prefix up to the next double quote.
  std::size_t id_end = stored.find('"', prefix.size());
  std::string id = stored.substr(prefix.size(), id_end - prefix.size());
  EXPECT_EQ(stored.substr(id_end),
            "\"}}).then((response) => window.__SHELL_INTERNALS__.runCallback(101, response))"
            ".catch(console.error)");

  // The page then fetches it, over the custom protocol; once.
  auto fetch = post("plugin:__SHELL_CHANNEL__|fetch", "null");
  fetch.headers.emplace_back("Shell-Channel-Id", id);
  auto first = send(fetch);
  ASSERT_TRUE(first);
  EXPECT_EQ(testing::header(*first, "Shell-Response"), "ok");
  EXPECT_EQ(first->body.size(), 8192U);
  // The fetched body is byte for byte the JSON text the command produced, not a re-serialisation
  // of it.
  EXPECT_EQ(text_of(first->body), std::get<framework::IpcReply::JsonText>(SizedAnswers::make("object", 8192).outcome).text);
  // A fetch removes the entry, so asking again for the same id is an error.
  auto second = send(fetch);
  ASSERT_TRUE(second);
  EXPECT_EQ(testing::header(*second, "Shell-Response"), "error");
  EXPECT_EQ(text_of(second->body), "\"data not found\"");

  // Or as a web message: the fetch itself is never stored, however large.
  std::string again = sized("object", 8192, false);
  std::string again_id = again.substr(prefix.size(), again.find('"', prefix.size()) - prefix.size());
  // Each stored reply gets a new id, so this id differs from the one already fetched.
  EXPECT_NE(again_id, id);
  // The fetched 8192-byte reply comes back inline; the fetch command's own answer is never put
  // back into the store.
  auto fetched = post_message(message("plugin:__SHELL_CHANNEL__|fetch", nullptr, false,
                                      {{"Shell-Channel-Id", again_id}}));
  ASSERT_EQ(fetched.size(), 1U);
  EXPECT_EQ(fetched[0].rfind(RUN + "101, {\"p\":\"", 0), 0U);
  auto refetched = post_message(message("plugin:__SHELL_CHANNEL__|fetch", nullptr, false,
                                        {{"Shell-Channel-Id", again_id}}));
  ASSERT_EQ(refetched.size(), 1U);
  EXPECT_EQ(refetched[0], RUN + "202, \"data not found\")");
}

// Raw bytes are stored from 1024 bytes on, far below the 8192 of JSON text. Below that they are
// written as the buffer of a Uint8Array literal, for example three 7s give new
// Uint8Array([7,7,7]).buffer.
TEST_F(IpcMessageTest, RawBytesInlineUpTo1023) {
  std::string small = sized("bytes", 3, false);
  EXPECT_EQ(small, RUN + "101, new Uint8Array([7,7,7]).buffer)");
  EXPECT_NE(sized("bytes", 1023, false).find("new Uint8Array(["), std::string::npos);
  std::string stored = sized("bytes", 1024, false);
  EXPECT_EQ(stored.rfind("window.__SHELL_INTERNALS__.invoke(\"plugin:__SHELL_CHANNEL__|fetch\"", 0), 0U);
  // Not stored with the blocked flag: a JSON array of the bytes.
  std::string blocked = sized("bytes", 2, true);
  EXPECT_EQ(blocked, RUN + "101, [7,7])");
  // A stored byte reply is fetched as bytes.
  std::size_t start = stored.find("Id\": \"") + 6;
  std::string id = stored.substr(start, stored.find('"', start) - start);
  auto fetch = post("plugin:__SHELL_CHANNEL__|fetch", "null");
  fetch.headers.emplace_back("Shell-Channel-Id", id);
  auto answer = send(fetch);
  ASSERT_TRUE(answer);
  EXPECT_EQ(testing::header(*answer, "Content-Type"), "application/octet-stream");
  EXPECT_EQ(answer->body, std::vector<std::uint8_t>(1024, 7));
}

// Ids are consecutive. Every header value that is not a plain decimal u32, including a non-ASCII
// one, is reported as a missing header. The header name is matched in any case. A fetch removes
// the entry, so the second fetch finds nothing and the size drops from 2 to 1.
TEST(ReplyStore, IdsAndFetches) {
  ReplyStore store;
  std::uint32_t a = store.store(framework::IpcReply::JsonText{"[1]"});
  std::uint32_t b = store.store(framework::IpcReply::Bytes{{1}});
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(store.size(), 2U);
  framework::IpcRequest request;
  for (const char* bad : {"", "x", "-1", "4294967296", "1 ", "\xC3\xA9"}) {
    request.headers = {{"Shell-Channel-Id", bad}};
    auto reply = fetch_channel_data(store, request);
    ASSERT_TRUE(reply.is_failure()) << bad;
    EXPECT_EQ(std::get<framework::IpcReply::Failure>(reply.outcome).value, "missing channel id header");
  }
  request.headers = {{"shell-channel-id", std::to_string(a)}};
  auto first = fetch_channel_data(store, request);
  EXPECT_EQ(std::get<framework::IpcReply::JsonText>(first.outcome).text, "[1]");
  auto second = fetch_channel_data(store, request);
  EXPECT_EQ(std::get<framework::IpcReply::Failure>(second.outcome).value, "data not found");
  EXPECT_EQ(store.size(), 1U);
}

// 10240 z's plus the braces, the key and the line breaks exceed the 10240-byte limit, so the
// JSON.parse form is used. Each newline must then appear as the escape \n inside the literal.
TEST(RunCallbackScript, TheExpressionLimit) {
  EXPECT_EQ(run_callback_script(5, "null"), RUN + "5, null)");
  std::string pretty = "{\n\"a\": \"" + std::string(10240, 'z') + "\"\n}";
  std::string script = run_callback_script(1, pretty);
  // Line breaks of a pretty-printed text cannot stand inside the literal.
  EXPECT_EQ(script.find('\n'), std::string::npos);
  EXPECT_EQ(script.rfind(RUN + "1, JSON.parse('{\\n\"a\"", 0), 0U);
}

}  // namespace
}  // namespace corvelle::bridge
