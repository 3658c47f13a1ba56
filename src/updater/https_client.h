// The update path's HTTPS client, on libcurl.
//
// Every request gets a new client and a new easy handle: nothing (connections,
// sessions, cookies) is kept between requests. Certificate and host-name
// verification are on; the trust store is the system's (libcurl's bundle file
// and folder with OpenSSL, the certificate store with Schannel on Windows).
// On every system the environment variable SSL_CERT_FILE names a file of
// authorities that takes the place of the bundle file (or of the certificate
// store), and SSL_CERT_DIR a folder that takes the place of the bundle folder,
// which is how OpenSSL's own default trust store can be moved; Schannel takes
// no folder, so there SSL_CERT_DIR has no effect. Without a configured proxy the proxy environment variables apply as
// libcurl reads them (http_proxy, HTTPS_PROXY / https_proxy, ALL_PROXY /
// all_proxy, NO_PROXY / no_proxy); when none names a proxy for the request,
// the system's proxy of the Internet Settings key does, if it is given
// (updater/system_proxy.h). Redirects are followed, at most 10, and a
// request made over https is only ever redirected to https. No compression is
// asked for.
//
// A response whose Content-Length field is no number (see
// parse_content_length) has no length the client can trust: it is asked for
// once more with the field ignored, and its body is read to the end of the
// connection. A client may bound the body (body_limit): a response that
// announces a longer one, or whose body grows past it, fails while its body is
// read, and the bytes past the bound are not taken in. Nothing is thrown: a
// failed allocation ends the program (src/main/program/allocation.cpp).
//
// A request runs on a thread of its own (curl's blocking transfer); the
// asking coroutine is suspended meanwhile, so the runtime's worker thread is
// free. The response is handed over once its final headers have arrived; its
// body is then read chunk by chunk in the coroutine. Dropping a response
// before its end ends the transfer.
#pragma once

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "support/url.h"
#include "updater/system_proxy.h"

namespace corvelle::updater {

// "a component name, "/", and a version".
inline constexpr std::string_view UPDATE_CLIENT_AGENT = "corvelle-updater/1.0";

struct HttpHeader {
  std::string name;
  std::string value;
  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

// Header fields in order; names compare without regard to ASCII case.
class HeaderMap {
 public:
  HeaderMap() = default;
  HeaderMap(std::initializer_list<HttpHeader> headers) : entries_(headers) {}

  void append(std::string name, std::string value);
  // Continues the last field's value (a folded header line).
  void extend_last_value(std::string_view more);
  [[nodiscard]] bool contains(std::string_view name) const;
  // The first field of that name.
  [[nodiscard]] std::optional<std::string_view> get(std::string_view name) const;
  [[nodiscard]] const std::vector<HttpHeader>& entries() const { return entries_; }
  [[nodiscard]] bool empty() const { return entries_.empty(); }

  friend bool operator==(const HeaderMap&, const HeaderMap&) = default;

 private:
  std::vector<HttpHeader> entries_;
};

// ASCII case-insensitive comparison of header names.
[[nodiscard]] bool header_name_equals(std::string_view a, std::string_view b);

// The registered reason phrase of a status code (RFC 9110), or none.
[[nodiscard]] std::optional<std::string_view> canonical_reason(unsigned status);

// The total a response announces in its Content-Length field: the first such
// field, made of visible ASCII characters and, after one optional leading "+",
// only decimal digits, with a value that fits in 64 bits; otherwise none.
[[nodiscard]] std::optional<std::uint64_t> announced_content_length(const HeaderMap& headers);
[[nodiscard]] std::optional<std::uint64_t> parse_content_length(std::string_view value);

enum class ProxyUse {
  system,  // the configured proxy URL, else the proxy environment variables,
           // else the Internet Settings proxy
  none,    // no proxy at all
};

enum class CertificateCheck { verify, accept_invalid };
enum class HostNameCheck { verify, accept_invalid };

struct HttpsClientOptions {
  // From connecting until the body has been read; none: no limit.
  std::optional<std::chrono::nanoseconds> time_limit;
  // A proxy for every scheme ("http", "https", "socks4", "socks4a", "socks5"
  // or "socks5h" URL).
  std::optional<url::UrlRecord> proxy;
  ProxyUse proxy_use = ProxyUse::system;
  // The system's proxy as read from the registry; none: no system proxy.
  std::optional<InternetSettingsProxy> internet_settings;
  CertificateCheck certificates = CertificateCheck::verify;
  HostNameCheck host_names = HostNameCheck::verify;
  // The most bytes a response body may have; none: no bound.
  std::optional<std::uint64_t> body_limit;
};

// What went wrong, in the client's words.
struct HttpError {
  std::string message;
};

class HttpTransfer;  // one request's transfer thread and its hand-over state

class HttpResponse {
 public:
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;
  // Ends the transfer if the body has not been read to its end.
  ~HttpResponse();

  [[nodiscard]] unsigned status() const { return status_; }
  [[nodiscard]] const HeaderMap& headers() const { return headers_; }
  [[nodiscard]] const std::string& url_text() const { return url_text_; }

  // The next piece of the body as it arrived, or none at its end. A transfer
  // error (the time limit and the body bound included) is the error.
  [[nodiscard]] asio::awaitable<Result<std::optional<std::vector<std::uint8_t>>, HttpError>>
  next_chunk();
  // The rest of the body.
  [[nodiscard]] asio::awaitable<Result<std::vector<std::uint8_t>, HttpError>> read_all();

 private:
  friend class HttpsClient;
  HttpResponse(std::unique_ptr<HttpTransfer> transfer, unsigned status, HeaderMap headers,
               std::string url_text);

  std::unique_ptr<HttpTransfer> transfer_;
  unsigned status_ = 0;
  HeaderMap headers_;
  std::string url_text_;
};

class HttpsClient {
 public:
  // A client with User-Agent UPDATE_CLIENT_AGENT; an unusable proxy URL is
  // an error.
  [[nodiscard]] static Result<HttpsClient, HttpError> build(HttpsClientOptions options);

  // Sends GET with `headers` and waits for the final response's headers. A
  // request that fails before them (no connection, TLS, the time limit, too
  // many redirects) is an error.
  [[nodiscard]] asio::awaitable<Result<HttpResponse, HttpError>> get(const url::UrlRecord& url,
                                                                     HeaderMap headers) const;

  [[nodiscard]] const HttpsClientOptions& options() const { return options_; }

 private:
  explicit HttpsClient(HttpsClientOptions options) : options_(std::move(options)) {}
  HttpsClientOptions options_;
};

}  // namespace corvelle::updater
