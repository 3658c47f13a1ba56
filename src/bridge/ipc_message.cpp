/*
 * Handles page requests that arrive as web messages. The JSON text is parsed into an IpcMessage,
 * turned into a framework IpcRequest carrying the sender's URL, and dispatched. The reply comes
 * back as a script run in the posting document. Small replies are written inline in a runCallback
 * call. Large JSON or byte replies go into the app's reply store, and the script then invokes the
 * fetch command with the stored id as a header and passes its response to the same callback.
 * PostedRequest carries what the answer needs across the asynchronous dispatch.
 */
#include "bridge/ipc_message.h"

#include "bridge/command_check.h"
#include "bridge/page_scripts.h"
#include "support/json.h"
#include "support/url.h"

namespace corvelle::bridge {

namespace {

std::string dump(const nlohmann::json& value) {
  // Compact output (indent -1). The replace handler puts a replacement character in place of
  // invalid UTF-8 in strings instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Only the very first byte counts and no white space is skipped, so " {}" is not treated as a
// container.
bool begins_with_container(std::string_view text) {
  return !text.empty() && (text.front() == '{' || text.front() == '[');
}

// {1, 2, 255} becomes "[1,2,255]" and an empty vector becomes "[]".
std::string json_array_of(const std::vector<std::uint8_t>& bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(bytes[i]);
  }
  out += ']';
  return out;
}

// Fetches a stored reply and hands it to the request's own callback.
std::string fetch_script(std::uint32_t reply_id, std::uint32_t callback) {
  // The fetch command gets a null payload and the reply id as a decimal string header (id 7 gives
  // "7"). Its result goes to the request's own callback, and a rejection is only logged to the
  // console.
  return "window.__SHELL_INTERNALS__.invoke(" + json_quoted(FETCH_CHANNEL_DATA_COMMAND) +
         ", null, {headers: {" + json_quoted(CHANNEL_ID_HEADER) + ": " +
         json_quoted(std::to_string(reply_id)) +
         "}}).then((response) => window.__SHELL_INTERNALS__.runCallback(" +
         std::to_string(callback) + ", response)).catch(console.error)";
}

Result<IpcMessage, std::string> read_message(const json::Value& value) {
  // Fields are read in a fixed order and the first failure returns at once, so only one error
  // message is ever reported.
  auto object = json::Object::from(value);
  if (object.has_error()) return make_error(object.error().message);
  IpcMessage message;
  auto cmd = object.value().required<std::string>("cmd");
  if (cmd.has_error()) return make_error(cmd.error().message);
  message.cmd = std::move(cmd).value();
  auto callback = object.value().required<std::uint32_t>("callback");
  if (callback.has_error()) return make_error(callback.error().message);
  message.callback = callback.value();
  auto error = object.value().required<std::uint32_t>("error");
  if (error.has_error()) return make_error(error.error().message);
  message.error = error.value();
  // Any JSON value is accepted as the payload, null included, so a plain presence check is used
  // instead of a typed read.
  const json::Value* payload = object.value().find("payload");
  if (payload == nullptr) return make_error(json::missing_field("payload").message);
  message.payload = *payload;
  auto options = object.value().optional<json::Object>("options");
  if (options.has_error()) return make_error(options.error().message);
  // Without "options" the headers stay empty and custom_protocol_ipc_blocked keeps its default of
  // false.
  if (options.value()) {
    const json::Object& opts = *options.value();
    auto headers = opts.optional<json::Object>("headers");
    if (headers.has_error()) return make_error(headers.error().message);
    if (headers.value()) {
      // Each header value must be a JSON string; one non-string value fails the whole message.
      for (const auto& [name, header_value] : headers.value()->members()) {
        auto text = json::read<std::string>(header_value);
        if (text.has_error()) return make_error(text.error().message);
        message.headers.emplace_back(name, std::move(text).value());
      }
    }
    auto blocked = opts.optional<bool>("customProtocolIpcBlocked");
    if (blocked.has_error()) return make_error(blocked.error().message);
    // An absent flag counts as false.
    message.custom_protocol_ipc_blocked = blocked.value().value_or(false);
  }
  auto key = object.value().required<std::string>("__SHELL_INVOKE_KEY__");
  if (key.has_error()) return make_error(key.error().message);
  message.invoke_key = std::move(key).value();
  return message;
}

}  // namespace

Result<IpcMessage, std::string> parse_ipc_message(std::string_view text) {
  auto value = json::parse_strict(text);
  if (value.has_error()) return make_error(value.error().message);
  return read_message(value.value());
}

std::string run_callback_script(std::uint32_t id, const std::string& argument) {
  std::string written;
  const std::string* chosen = &argument;
  // A 20,000-byte object goes through JSON.parse, while a 9,000-byte object, or any argument not
  // starting with "{" or "[", is written as it stands.
  if (argument.size() > JSON_PARSE_THRESHOLD && begins_with_container(argument)) {
    // JSON.parse of a string literal is read faster than a large object
    // literal. Inside single quotes, backslashes and apostrophes are escaped;
    // line breaks (white space of a pretty-printed text) are written as
    // escapes so that the literal stays on one line.
    std::string expression = "JSON.parse('";
    expression.reserve(argument.size() + 16);
    for (char c : argument) {
      switch (c) {
        case '\\':
        case '\'':
          // The escaping lets the single-quoted literal give JSON.parse back the exact original
          // text. A JSON escape such as \n inside a string becomes \\n in the literal and reads
          // back as \n.
          expression += '\\';
          expression += c;
          break;
        case '\n':
          expression += "\\n";
          break;
        case '\r':
          expression += "\\r";
          break;
        default:
          expression += c;
      }
    }
    expression += "')";
    // When the expression is too large, `written` stays empty and `chosen` still points at the
    // original argument, so the plain literal is used.
    if (expression.size() < SCRIPT_EXPRESSION_LIMIT) {
      written = std::move(expression);
      chosen = &written;
    }
  }
  return "window.__SHELL_INTERNALS__.runCallback(" + std::to_string(id) + ", " + *chosen + ")";
}

std::string post_message_answer_script(ReplyStore& store, const PostedRequest& request,
                                       const framework::IpcReply& reply) {
  // The fetch command's own reply is never stored, so it always reaches the page inline.
  const bool store_allowed =
      request.cmd != FETCH_CHANNEL_DATA_COMMAND && !request.custom_protocol_ipc_blocked;
  // Failures go to the error callback and are always inline, whatever their size.
  if (const auto* failure = std::get_if<framework::IpcReply::Failure>(&reply.outcome)) {
    return run_callback_script(request.error, dump(failure->value));
  }
  if (const auto* json = std::get_if<framework::IpcReply::JsonText>(&reply.outcome)) {
    // JSON that is not an object or array, such as a string or number, is always inline. A
    // 5,000-byte object goes inline; a 9,000-byte object is stored.
    if (store_allowed && begins_with_container(json->text)) {
      if (json->text.size() < INLINE_JSON_LIMIT) {
        return run_callback_script(request.callback, json->text);
      }
      std::uint32_t id = store.store(framework::IpcReply::JsonText{json->text});
      return fetch_script(id, request.callback);
    }
    // Also reached when storing is not allowed, whatever the size.
    return run_callback_script(request.callback, json->text);
  }
  const auto& bytes = std::get<framework::IpcReply::Bytes>(reply.outcome);
  // When storing is not allowed, the bytes arrive as a plain array of numbers rather than an
  // ArrayBuffer.
  if (!store_allowed) return run_callback_script(request.callback, json_array_of(bytes.bytes));
  // 1,023 bytes are sent inline as an ArrayBuffer; 1,024 bytes go into the store.
  if (bytes.bytes.size() < INLINE_BYTES_LIMIT) {
    return run_callback_script(request.callback,
                               "new Uint8Array(" + json_array_of(bytes.bytes) + ").buffer");
  }
  std::uint32_t id = store.store(framework::IpcReply::Bytes{bytes.bytes});
  return fetch_script(id, request.callback);
}

void answer_ipc_post_message(const framework::WebWindow& window,
                             const framework::WebMessageReply& to_document,
                             const PostedRequest& request, const framework::IpcReply& reply) {
  // With no answer channel, the function returns before the script is built, so nothing is stored.
  if (!to_document) return;
  to_document(post_message_answer_script(reply_store(window.app()), request, reply));
}

void handle_ipc_post_message(const framework::WebWindow& window, const std::string& source_url,
                             const std::string& message_text,
                             const framework::WebMessageReply& to_document) {
  // 1. The message.
  auto message = parse_ipc_message(message_text);
  if (message.has_error()) {
    // A message that cannot be read has no usable callback ids, so its error can only go to the
    // page console; nothing is dispatched.
    if (to_document) to_document("console.error(" + json_quoted(message.error()) + ")");
    return;
  }
  // 2. The page that sent it; a source that is not a URL drops the message.
  auto source = url::parse(source_url);
  // Dropped without a console message.
  if (source.has_error()) return;
  // 3. The request.
  IpcMessage& posted = message.value();
  framework::IpcRequest request;
  request.cmd = posted.cmd;
  request.callback = posted.callback;
  request.error = posted.error;
  request.url = std::move(source).value();
  request.body = std::move(posted.payload);
  request.headers = std::move(posted.headers);
  request.invoke_key = std::move(posted.invoke_key);
  // Built after the moves, from fields that were copied or never moved (cmd was copied into the
  // request above).
  PostedRequest answer_to{posted.cmd, posted.callback, posted.error,
                          posted.custom_protocol_ipc_blocked};
  dispatch_ipc_request(window, std::move(request),
                       [window, to_document, answer_to](framework::IpcReply reply) {
                         answer_ipc_post_message(window, to_document, answer_to, reply);
                       });
}

}  // namespace corvelle::bridge
