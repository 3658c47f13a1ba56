/*
 * Serves the "ipc" custom protocol. handle_ipc_protocol_request answers preflight and other
 * non-POST methods itself, then finds the web view by label and reads the request into a framework
 * IpcRequest with read_ipc_protocol_request. It dispatches that request with a callback that turns
 * the reply into an HTTP response. Every response, error or success, passes through
 * add_ipc_cors_headers on its way to the responder. Reading a request is a fixed run of header
 * checks followed by body decoding, and the command name comes from the URL path.
 */
#include "bridge/ipc_protocol.h"

#include "bridge/command_check.h"
#include "bridge/http_text.h"
#include "framework/window.h"
#include "support/json.h"
#include "support/percent_encoding.h"
#include "support/url.h"
#include "support/utf8.h"

namespace corvelle::bridge {

namespace {

constexpr std::string_view OCTET_STREAM = "application/octet-stream";
constexpr std::string_view APPLICATION_JSON = "application/json";

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Used for the 405 and 500 answers.
platform::ProtocolResponse text_response(std::uint16_t status, std::string_view text) {
  platform::ProtocolResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "text/plain");
  response.body = bytes_of(text);
  return response;
}

// A required header that must be visible ASCII.
Result<std::string, std::string> required_text_header(const platform::HttpHeaders& headers,
                                                      std::string_view name,
                                                      std::string_view missing_text,
                                                      std::string_view not_text) {
  // Missing and non-visible values give different messages; the first header of that name is the
  // one checked.
  const std::string* value = find_header(headers, name);
  if (value == nullptr) return make_error(std::string(missing_text));
  if (!is_visible_ascii(*value)) return make_error(std::string(not_text));
  return *value;
}

Result<std::uint32_t, std::string> required_id_header(const platform::HttpHeaders& headers,
                                                      std::string_view name,
                                                      std::string_view missing_text,
                                                      std::string_view not_text,
                                                      std::string_view not_number_text) {
  auto text = required_text_header(headers, name, missing_text, not_text);
  if (text.has_error()) return make_error(std::move(text).error());
  // "0042" gives 42. "", "-1" and "4294967296" give not_number_text.
  auto number = parse_decimal_u32(text.value());
  if (!number) return make_error(std::string(not_number_text));
  return *number;
}

}  // namespace

std::string command_from_protocol_url(std::string_view url_text) {
  std::string path;
  auto parsed = url::parse(url_text);
  if (parsed.ok()) {
    // The serialized path is still percent-encoded; it is decoded below.
    path = parsed.value().serialize_path();
  } else {
    // Not a URL: the text after the authority, up to a query or fragment.
    std::size_t authority = url_text.find("://");
    std::size_t start =
        authority == std::string_view::npos ? 0 : url_text.find('/', authority + 3);
    if (start == std::string_view::npos) start = url_text.size();
    std::size_t end = url_text.find_first_of("?#", start);
    // When there is no "?" or "#", the npos length takes the substring to the end of the text.
    path = std::string(url_text.substr(start, end == std::string_view::npos ? end : end - start));
  }
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  // "/a%20b" becomes "a b". Bytes that are not valid UTF-8 after decoding become U+FFFD.
  return utf8::to_valid(percent::percent_decode(path));
}

Result<framework::IpcRequest, std::string> read_ipc_protocol_request(
    platform::ProtocolRequest request) {
  framework::IpcRequest ipc;

  // 1. The content type; a missing or unreadable header counts as bytes.
  std::string media = std::string(OCTET_STREAM);
  // A Content-Type with bytes that are not visible ASCII is treated like a missing one, as bytes.
  // A readable but malformed one is an error.
  if (const std::string* content_type = find_header(request.headers, "Content-Type");
      content_type != nullptr && is_visible_ascii(*content_type)) {
    auto parsed = parse_media_type(*content_type);
    if (!parsed) return make_error(std::string("unknown content type"));
    // Parameters are ignored, so "application/json; charset=utf-8" is handled as JSON.
    media = parsed->essence;
  }

  // 2. The invoke key.
  auto key = required_text_header(request.headers, "Shell-Invoke-Key",
                                  "missing Shell-Invoke-Key header",
                                  "Shell invoke key header value must be a string");
  if (key.has_error()) return make_error(std::move(key).error());

  // 3. The page's origin.
  auto origin = required_text_header(request.headers, "Origin", "missing Origin header",
                                     "Origin header value must be a string");
  if (origin.has_error()) return make_error(std::move(origin).error());
  // The Origin must parse as a URL, and it becomes the request's URL.
  auto origin_url = url::parse(origin.value());
  if (origin_url.has_error()) return make_error(std::string("Origin header is not a valid URL"));

  // 4, 5. The two callback ids.
  auto callback = required_id_header(request.headers, "Shell-Callback",
                                     "missing Shell-Callback header",
                                     "Shell callback header value must be a string",
                                     "Shell callback header value must be a numeric string");
  if (callback.has_error()) return make_error(std::move(callback).error());
  auto error = required_id_header(request.headers, "Shell-Error", "missing Shell-Error header",
                                  "Shell error header value must be a string",
                                  "Shell error header value must be a numeric string");
  if (error.has_error()) return make_error(std::move(error).error());

  // 6. The body by its media type.
  if (media == OCTET_STREAM) {
    ipc.body = std::move(request.body);
  } else if (media == APPLICATION_JSON) {
    // An empty JSON body becomes an empty object instead of a parse error.
    if (request.body.empty()) {
      ipc.body = nlohmann::json::object();
    } else {
      std::string_view text(reinterpret_cast<const char*>(request.body.data()),
                            request.body.size());
      auto value = json::parse_strict(text);
      if (value.has_error()) return make_error(value.error().message);
      ipc.body = std::move(value).value();
    }
  } else {
    // For example "text/plain" gives "content type text/plain is not implemented".
    return make_error("content type " + media + " is not implemented");
  }

  // 7. The command.
  ipc.cmd = command_from_protocol_url(request.url);
  ipc.callback = callback.value();
  ipc.error = error.value();
  ipc.url = std::move(origin_url).value();
  // All headers move into the request, the key and callback headers included.
  ipc.headers = std::move(request.headers);
  ipc.invoke_key = std::move(key).value();
  return ipc;
}

platform::ProtocolResponse add_ipc_cors_headers(platform::ProtocolResponse response) {
  response.headers.emplace_back("Access-Control-Allow-Origin", "*");
  response.headers.emplace_back("Access-Control-Expose-Headers", "Shell-Response");
  return response;
}

platform::ProtocolResponse answer_ipc_protocol_request(const framework::IpcReply& reply) {
  platform::ProtocolResponse response;
  // Always 200; success or failure is shown only by Shell-Response, which the CORS headers expose
  // to page scripts.
  response.status = 200;
  if (const auto* json = std::get_if<framework::IpcReply::JsonText>(&reply.outcome)) {
    response.headers.emplace_back("Content-Type", std::string(APPLICATION_JSON));
    response.headers.emplace_back("Shell-Response", "ok");
    response.body = bytes_of(json->text);
  } else if (const auto* bytes = std::get_if<framework::IpcReply::Bytes>(&reply.outcome)) {
    response.headers.emplace_back("Content-Type", std::string(OCTET_STREAM));
    response.headers.emplace_back("Shell-Response", "ok");
    response.body = bytes->bytes;
  } else {
    const auto& failure = std::get<framework::IpcReply::Failure>(reply.outcome);
    response.headers.emplace_back("Content-Type", std::string(APPLICATION_JSON));
    response.headers.emplace_back("Shell-Response", "error");
    // The failure value is sent as compact JSON, with invalid UTF-8 replaced.
    response.body =
        bytes_of(failure.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  return response;
}

void handle_ipc_protocol_request(const framework::AppContext& app, const std::string& label,
                                 platform::ProtocolRequest request,
                                 platform::ProtocolResponder responder) {
  // Every early answer goes through this wrapper, so each one gets the CORS headers. It holds
  // `responder` by reference and is only used before the responder is moved into the dispatch
  // callback.
  auto send = [&responder](platform::ProtocolResponse response) {
    responder(add_ipc_cors_headers(std::move(response)));
  };
  // The preflight allows any request header, so the Shell-* headers pass the browser's check.
  if (request.method == "OPTIONS") {
    platform::ProtocolResponse preflight;
    preflight.status = 200;
    preflight.headers.emplace_back("Access-Control-Allow-Headers", "*");
    send(std::move(preflight));
    return;
  }
  // The method comparison is exact and case-sensitive.
  if (request.method != "POST") {
    send(text_response(405, "only POST and OPTIONS are allowed"));
    return;
  }
  auto window = framework::find_web_window(app, label);
  if (!window) {
    // An unknown label is answered 500 before the request is read.
    send(text_response(500, "failed to acquire webview reference"));
    return;
  }
  auto ipc = read_ipc_protocol_request(std::move(request));
  if (ipc.has_error()) {
    send(text_response(500, ipc.error()));
    return;
  }
  dispatch_ipc_request(*window, std::move(ipc).value(),
                       [responder = std::move(responder)](framework::IpcReply reply) {
                         responder(add_ipc_cors_headers(answer_ipc_protocol_request(reply)));
                       });
}

}  // namespace corvelle::bridge
