/*
 * Runs HTTP GET requests through libcurl and hands their responses to coroutines. HttpsClient::get
 * builds a curl easy handle from the client's options and gives it to an HttpTransfer, which runs
 * curl's blocking perform on a thread of its own. The header and body callbacks publish status,
 * final headers and queued body chunks under one mutex, and each change bumps a version counter
 * and resumes the one parked coroutine through its executor. get returns an HttpResponse, which
 * owns the transfer, as soon as the final headers are known. next_chunk then drains the queue, and
 * the transfer thread blocks once 8 MiB are queued.
 */
#include "updater/https_client.h"

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#include <algorithm>
#include <array>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "support/ascii.h"
#include "updater/update_libraries.h"

namespace corvelle::updater {
namespace {

// Passed as CURLOPT_MAXREDIRS, so curl follows ten redirects at most and fails the transfer on the
// eleventh.
constexpr long MAX_REDIRECTS = 10;
// The body bytes the transfer thread queues before it waits for the reader.
constexpr std::size_t QUEUE_LIMIT = std::size_t{8} << 20;

// Spaces and tabs go from the front; spaces, tabs, CR and LF go from the back, because curl hands
// header lines with their line ending: "  gzip\r\n" gives "gzip".
std::string_view trim_whitespace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// curl_global_init runs once per process; any request that arrives while it is running waits in
// call_once until it has finished.
void init_curl_once(const CurlCalls& curl) {
  static std::once_flag once;
  std::call_once(once, [&curl] { curl.global_init(CURL_GLOBAL_DEFAULT); });
}

// build rejects any other proxy scheme before a request is made.
bool is_proxy_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a" ||
         scheme == "socks5" || scheme == "socks5h";
}

// A non-empty environment variable.
const char* environment_value(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset.
  return (value != nullptr && *value != '\0') ? value : nullptr;
}

// Whether a proxy environment variable names a proxy for `scheme`, as
// libcurl reads them (lower case only for http, against header injection by
// CGI's HTTP_PROXY).
bool environment_names_proxy(std::string_view scheme) {
  // When this returns true, get leaves the proxy choice to curl's own reading of the environment
  // and does not consult the internet settings.
  if (scheme == "http" && environment_value("http_proxy")) return true;
  if (scheme == "https" && (environment_value("https_proxy") || environment_value("HTTPS_PROXY"))) {
    return true;
  }
  return environment_value("all_proxy") || environment_value("ALL_PROXY");
}

}  // namespace

// ---------------------------------------------------------------------------
// Headers, status texts, Content-Length

bool header_name_equals(std::string_view a, std::string_view b) {
  // Field names compare case-insensitively in ASCII, so "content-length" finds "Content-Length".
  return ascii::equal_ignoring_case(a, b);
}

void HeaderMap::append(std::string name, std::string value) {
  // Duplicates are kept in arrival order; get returns the first one.
  entries_.push_back(HttpHeader{std::move(name), std::move(value)});
}

void HeaderMap::extend_last_value(std::string_view more) {
  // Joins a folded line to the last field with one space; with no field yet the line is dropped.
  if (entries_.empty()) return;
  entries_.back().value += ' ';
  entries_.back().value += more;
}

bool HeaderMap::contains(std::string_view name) const { return get(name).has_value(); }

std::optional<std::string_view> HeaderMap::get(std::string_view name) const {
  // A linear scan: with two Content-Length fields only the first counts.
  for (const HttpHeader& header : entries_) {
    if (header_name_equals(header.name, name)) return std::string_view(header.value);
  }
  return std::nullopt;
}

std::optional<std::string_view> canonical_reason(unsigned status) {
  struct Reason {
    unsigned code;
    std::string_view text;
  };
  // The status codes of RFC 9110 and the other registered ones in use.
  static constexpr std::array<Reason, 61> REASONS = {{
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  }};
  // An unregistered code, such as 299, gives nullopt.
  for (const Reason& reason : REASONS) {
    if (reason.code == status) return reason.text;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  for (char c : value) {
    // Any space, control or non-ASCII byte rejects the whole value, so " 12" gives nullopt.
    if (c < 0x21 || c > 0x7E) return std::nullopt;  // visible ASCII only
  }
  // One leading '+' is accepted; "+" alone is left empty and gives nullopt.
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t total = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Overflow check before the multiply: "18446744073709551615" is accepted (161 is not above
    // 160... the bound for digit 5 is 161, equal), while "18446744073709551616" is rejected
    // because 1844674407370955161 exceeds (UINT64_MAX - 6) / 10 = 1844674407370955160.
    if (total > (UINT64_MAX - digit) / 10) return std::nullopt;
    total = total * 10 + digit;
  }
  return total;
}

std::optional<std::uint64_t> announced_content_length(const HeaderMap& headers) {
  // A missing field and one that does not parse both give nullopt.
  auto value = headers.get("Content-Length");
  if (!value) return std::nullopt;
  return parse_content_length(*value);
}

// ---------------------------------------------------------------------------
// The transfer: curl's blocking perform on a thread of its own, and the state
// it hands to the asking coroutine.

namespace {

// A Content-Length field that curl would read as the number at its start
// ("12a4" as 12) but that announces no length: the body's end is then the
// connection's. With a Transfer-Encoding the field does not frame the body.
bool length_is_unreadable(const HeaderMap& headers) {
  const auto length = headers.get("Content-Length");
  // "12a4" with no Transfer-Encoding gives true, and the transfer is then restarted with curl
  // ignoring the length.
  return length && !parse_content_length(*length) && !headers.contains("Transfer-Encoding");
}

}  // namespace

// Owns the easy handle and the request header list, and frees both once its thread has been
// joined. curl keeps `this` as the user pointer of all three callbacks, so the object must stay at
// one address; it lives in a unique_ptr and cannot be copied. Every field below mutex_ is shared
// between the curl thread and the asking coroutine.
class HttpTransfer {
 public:
  HttpTransfer(const CurlCalls& curl, CURL* easy, curl_slist* request_headers,
               std::optional<std::uint64_t> body_limit, std::optional<std::chrono::milliseconds> time_limit)
      : curl_(curl),
        easy_(easy),
        request_headers_(request_headers),
        body_limit_(body_limit),
        time_limit_(time_limit) {}

  ~HttpTransfer() {
    {
      std::lock_guard lock(mutex_);
      // With cancelled_ set, the header and body callbacks return 0 and the progress callback
      // returns 1, so a running perform ends soon.
      cancelled_ = true;
      // The waiter is dropped so that nothing resumes a coroutine that may already be gone.
      waiter_ = nullptr;
    }
    // Wakes a body callback blocked on a full queue, so that it sees cancelled_.
    space_.notify_all();
    // The join has to come before the cleanup, because the thread is still using easy_ until
    // perform returns.
    if (thread_.joinable()) thread_.join();
    curl_.easy_cleanup(easy_);
    curl_.slist_free_all(request_headers_);
  }

  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // Called once, after get has set the request options; it installs the callbacks with `this` as
  // their data, then starts the thread.
  void start() {
    curl_.easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_.data());
    curl_.easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &HttpTransfer::on_header);
    curl_.easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_.easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &HttpTransfer::on_body);
    curl_.easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    // Progress callbacks are off by default; turning them on lets on_progress cancel a transfer
    // that is stalled with no bytes arriving.
    curl_.easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    curl_.easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &HttpTransfer::on_progress);
    curl_.easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
    thread_ = std::thread([this] { run(); });
  }

  // What the asking side sees, under the lock.
  struct View {
    bool headers_final = false;
    unsigned status = 0;
    HeaderMap headers;
    bool finished = false;
    bool failed = false;
    std::string error_text;
    // Compared by wait_for_change to find out whether anything happened after this snapshot.
    std::uint64_t version = 0;
  };

  // A copy taken under the lock. Headers are copied only once they are final, and failed can be
  // true only after the thread has finished.
  View view() {
    std::lock_guard lock(mutex_);
    View v;
    v.headers_final = headers_final_;
    v.status = status_;
    if (headers_final_) v.headers = final_headers_;
    v.finished = finished_;
    v.failed = finished_ && result_ != CURLE_OK;
    v.error_text = error_text_;
    v.version = version_;
    return v;
  }

  // The next queued chunk, if any.
  std::optional<std::vector<std::uint8_t>> take_chunk() {
    std::unique_lock lock(mutex_);
    if (chunks_.empty()) return std::nullopt;
    std::vector<std::uint8_t> chunk = std::move(chunks_.front());
    chunks_.pop_front();
    // Freeing queue space and notifying space_ lets a body callback blocked at the 8 MiB limit go
    // on.
    queued_bytes_ -= chunk.size();
    lock.unlock();
    space_.notify_all();
    return chunk;
  }

  // Suspends the calling coroutine until the state has changed since
  // `seen_version`.
  asio::awaitable<void> wait_for_change(std::uint64_t seen_version) {
    // The coroutine resumes on its own executor, not on the curl thread.
    auto executor = co_await asio::this_coro::executor;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this, seen_version, executor](auto handler) {
          // The handler is move-only, so it is kept in a shared_ptr that the copyable
          // std::function can hold.
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          // The work guard keeps the executor's run loop from returning while the only pending
          // work is this wait on another thread.
          auto work = asio::make_work_guard(executor);
          std::function<void()> resume = [shared, executor, work]() mutable {
            asio::post(executor, [shared]() { (*shared)(); });
            work.reset();
          };
          std::unique_lock lock(mutex_);
          // The version is checked and the waiter stored under the same lock the callbacks use. A
          // change that falls between the caller's view() and this point shows up as a version
          // mismatch and resumes at once, so no wake-up is lost.
          if (version_ != seen_version || finished_) {
            lock.unlock();
            resume();
            return;
          }
          // There is a single waiter slot; a later wait replaces the one stored here.
          waiter_ = std::move(resume);
        },
        asio::use_awaitable);
  }

 private:
  // Bumps the version and hands back the waiting coroutine's resumption, to
  // be called after the lock is released.
  std::function<void()> changed_locked() {
    ++version_;
    // Moves the waiter out, empty when no coroutine is parked, so that each one is resumed at most
    // once.
    std::function<void()> waiter = std::move(waiter_);
    waiter_ = nullptr;
    return waiter;
  }

  void publish_final_headers_locked() {
    long code = 0;
    // curl's last response code, which is the final response's when called at its header end.
    curl_.easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    headers_final_ = true;
    status_ = static_cast<unsigned>(code);
    final_headers_ = block_headers_;
  }

  // Body of the transfer thread: one perform, or two when the first is stopped by an unreadable
  // length. It ends by publishing finished_ and the result.
  void run() {
    const auto started = std::chrono::steady_clock::now();
    CURLcode result = curl_.easy_perform(easy_);
    // The header callback returned 0 to request this. The first perform's error result is then
    // thrown away.
    if (restart_ignoring_length_) {
      // The final response's length was no number: ask again and read its
      // body to the connection's end. Nothing of it was handed on yet.
      curl_.easy_setopt(easy_, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
      if (time_limit_) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        // Only the remaining time is granted, at least 1 ms, because 0 would tell curl there is no
        // limit. With a 20000 ms limit and 20005 ms spent, the retry gets 1 ms and fails at once
        // with a timeout.
        curl_.easy_setopt(easy_, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(std::max<long long>((*time_limit_ - spent).count(), 1)));
      }
      {
        std::lock_guard lock(mutex_);
        restart_ignoring_length_ = false;
        // ignoring_length_ stops the retry from asking for a restart again.
        ignoring_length_ = true;
        received_bytes_ = 0;
      }
      // Clears the first perform's message so a failure of the retry reports only its own text.
      error_buffer_[0] = '\0';
      result = curl_.easy_perform(easy_);
    }
    std::function<void()> waiter;
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
      result_ = result;
      if (!abort_reason_.empty()) {
        // A callback's reason wins over curl's generic message. If curl still reported success,
        // the result is forced to an error so that view().failed is true.
        result_ = result == CURLE_OK ? CURLE_WRITE_ERROR : result;
        error_text_ = abort_reason_;
      } else if (result != CURLE_OK) {
        error_text_ = error_buffer_[0] != '\0' ? std::string(error_buffer_.data())
                                               : std::string(curl_.easy_strerror(result));
      } else if (!headers_final_) {
        // After a success with no header end seen, the status and headers are published anyway, so
        // get does not report a failure.
        publish_final_headers_locked();
      }
      waiter = changed_locked();
    }
    if (waiter) waiter();
  }

  // Ends the transfer with `reason` as its error; for the callbacks, under the
  // lock.
  std::size_t abort_locked(std::string reason) {
    // Only the first reason is kept. The 0 returned is what curl takes as a failed write from a
    // header or body callback.
    if (abort_reason_.empty()) abort_reason_ = std::move(reason);
    return 0;
  }

  // curl's callbacks must not throw, and nothing in them does: a failed
  // allocation ends the program (src/main/program/allocation.cpp).
  static std::size_t on_header(char* buffer, std::size_t size, std::size_t count, void* user) {
    return static_cast<HttpTransfer*>(user)->take_header_line(
        std::string_view(buffer, size * count));
  }

  // curl calls this once per header line of every response it receives, including 1xx interim
  // answers and redirects it follows. Each block is collected separately and only the final one is
  // published.
  std::size_t take_header_line(std::string_view line) {
    const std::size_t length = line.size();
    std::function<void()> waiter;
    std::size_t taken = length;
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) return 0;
      if (line.starts_with("HTTP/")) {
        // A new response (after a redirect or an interim response).
        block_headers_ = HeaderMap();
        block_has_location_ = false;
      } else if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_.easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
        // 100 Continue is skipped, 301 with Location is skipped as followed, and 200, or 301
        // without Location, is final.
        const bool interim = code >= 100 && code < 200;
        // curl follows a 3xx answer that names a Location (or fails with too
        // many redirects); anything else is the final response.
        const bool followed = code >= 300 && code < 400 && block_has_location_;
        // headers_final_ keeps a later block from replacing the published headers.
        if (!interim && !followed && !headers_final_) {
          if (!ignoring_length_ && length_is_unreadable(block_headers_)) {
            restart_ignoring_length_ = true;
            // The 0 return stops perform; run then sees the flag and asks again.
            return 0;
          }
          publish_final_headers_locked();
          waiter = changed_locked();
          // A body announced longer than the bound is not read at all.
          const auto announced = announced_content_length(final_headers_);
          // With a 100 MB bound and an announced 200 MB, the transfer stops before any body byte
          // is read.
          if (body_limit_ && announced && *announced > *body_limit_) {
            taken = abort_locked("the response announces a body of " + std::to_string(*announced) +
                                 " bytes, more than " + std::to_string(*body_limit_));
          }
        }
      } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        // An obsolete folded continuation of the previous field.
        block_headers_.extend_last_value(trim_whitespace(line));
      } else {
        const std::size_t colon = line.find(':');
        // A line with no colon is ignored.
        if (colon != std::string_view::npos) {
          std::string name(trim_whitespace(line.substr(0, colon)));
          std::string value(trim_whitespace(line.substr(colon + 1)));
          if (header_name_equals(name, "Location")) block_has_location_ = true;
          block_headers_.append(std::move(name), std::move(value));
        }
      }
    }
    if (waiter) waiter();
    return taken;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    return static_cast<HttpTransfer*>(user)->take_body_bytes(data, size * count);
  }

  // Runs on the curl thread for each piece of the body. It copies the bytes into the queue, or
  // blocks while 8 MiB are waiting for the reader.
  std::size_t take_body_bytes(const char* data, std::size_t length) {
    std::function<void()> waiter;
    {
      std::unique_lock lock(mutex_);
      // Publishes the headers if the body comes first, so that a reader never sees body bytes
      // without a status.
      if (!headers_final_) publish_final_headers_locked();
      // The limit is checked before appending, so the queue can go past 8 MiB by one chunk: 7.99
      // MiB queued plus a 16 KiB chunk is accepted.
      space_.wait(lock, [this] { return cancelled_ || queued_bytes_ < QUEUE_LIMIT; });
      if (cancelled_) return 0;
      received_bytes_ += length;
      // received_bytes_ counts every body byte and never drops. The chunk that crosses the bound
      // is not queued.
      if (body_limit_ && received_bytes_ > *body_limit_) {
        return abort_locked("the response body is longer than " + std::to_string(*body_limit_) +
                            " bytes");
      }
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
      chunks_.emplace_back(bytes, bytes + length);
      queued_bytes_ += length;
      waiter = changed_locked();
    }
    if (waiter) waiter();
    return length;
  }

  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<HttpTransfer*>(user);
    std::lock_guard lock(self->mutex_);
    // A nonzero return makes curl end the transfer, which is how the destructor stops a transfer
    // with no bytes arriving.
    return self->cancelled_ ? 1 : 0;
  }

  const CurlCalls& curl_;
  CURL* easy_;
  curl_slist* request_headers_;
  const std::optional<std::uint64_t> body_limit_;
  const std::optional<std::chrono::milliseconds> time_limit_;
  // curl writes its detailed error message here; run falls back to easy_strerror when the buffer
  // is empty.
  std::array<char, CURL_ERROR_SIZE> error_buffer_{};
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable space_;
  // Bumped on each change a coroutine may wait for: final headers, a queued chunk, or the end of
  // the transfer.
  std::uint64_t version_ = 0;
  std::function<void()> waiter_;
  bool cancelled_ = false;

  HeaderMap block_headers_;
  bool block_has_location_ = false;
  bool headers_final_ = false;
  unsigned status_ = 0;
  HeaderMap final_headers_;

  std::deque<std::vector<std::uint8_t>> chunks_;
  // queued_bytes_ falls as chunks are taken and drives the 8 MiB limit; received_bytes_ only grows
  // and is checked against body_limit_.
  std::size_t queued_bytes_ = 0;
  std::uint64_t received_bytes_ = 0;

  // Set by a callback that ends the transfer; the transfer's error then.
  std::string abort_reason_;
  // Set by the header callback when the final length does not parse; cleared by run before the
  // retry.
  bool restart_ignoring_length_ = false;
  bool ignoring_length_ = false;

  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
  std::string error_text_;
};

// ---------------------------------------------------------------------------
// Response

HttpResponse::HttpResponse(std::unique_ptr<HttpTransfer> transfer, unsigned status,
                           HeaderMap headers, std::string url_text)
    : transfer_(std::move(transfer)),
      status_(status),
      headers_(std::move(headers)),
      url_text_(std::move(url_text)) {}

// Defined here, where HttpTransfer is a complete type, as unique_ptr's deleter needs.
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

// Returns the next chunk, or an empty optional at the end. A failure is reported only after every
// queued chunk has been handed out.
asio::awaitable<Result<std::optional<std::vector<std::uint8_t>>, HttpError>>
HttpResponse::next_chunk() {
  using Chunk = std::optional<std::vector<std::uint8_t>>;
  for (;;) {
    if (auto chunk = transfer_->take_chunk()) co_return Chunk(std::move(*chunk));
    const HttpTransfer::View view = transfer_->view();
    // Before the transfer ends, the loop waits for a change and then checks again.
    if (view.finished) {
      // Chunks queued just before the end were taken above or are still there.
      if (auto chunk = transfer_->take_chunk()) co_return Chunk(std::move(*chunk));
      if (view.failed) {
        co_return make_error(
            HttpError{"reading the response body of " + url_text_ + " failed: " + view.error_text});
      }
      co_return Chunk();
    }
    co_await transfer_->wait_for_change(view.version);
  }
}

// Joins every chunk into one vector. Only the transfer's body_limit bounds its size; the first
// error stops it.
asio::awaitable<Result<std::vector<std::uint8_t>, HttpError>> HttpResponse::read_all() {
  std::vector<std::uint8_t> body;
  for (;;) {
    auto chunk = co_await next_chunk();
    if (chunk.has_error()) co_return make_error(std::move(chunk).error());
    if (!chunk.value()) co_return body;
    body.insert(body.end(), chunk.value()->begin(), chunk.value()->end());
  }
}

// ---------------------------------------------------------------------------
// Client

Result<HttpsClient, HttpError> HttpsClient::build(HttpsClientOptions options) {
  // Only the proxy scheme is checked here; every other option is used as given when get runs.
  if (options.proxy && !is_proxy_scheme(options.proxy->scheme)) {
    return make_error(HttpError{"invalid proxy URL " + options.proxy->serialize() +
                                ": the scheme must be http, https, socks4, socks4a, socks5 or "
                                "socks5h"});
  }
  return HttpsClient(std::move(options));
}

asio::awaitable<Result<HttpResponse, HttpError>> HttpsClient::get(const url::UrlRecord& url,
                                                                  HeaderMap headers) const {
  // Serialized without the fragment; the text also goes into every error message.
  const std::string url_text = url.serialize(/*exclude_fragment=*/true);
  const auto failed = [&url_text](std::string detail) {
    return make_error(HttpError{"request to " + url_text + " failed: " + std::move(detail)});
  };
  // The first request loads libcurl (update_libraries.h).
  const UpdateLibraries* libraries = update_libraries();
  // Both failures give the same message.
  if (libraries == nullptr) co_return failed("the HTTP client could not be created");
  const CurlCalls& curl = libraries->curl;
  init_curl_once(curl);
  CURL* easy = curl.easy_init();
  if (easy == nullptr) co_return failed("the HTTP client could not be created");

  curl_slist* request_headers = nullptr;
  for (const HttpHeader& header : headers.entries()) {
    // "Name;" is how curl sends a field with an empty value.
    const std::string line =
        header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    curl_slist* grown = curl.slist_append(request_headers, line.c_str());
    // On failure the list and handle are freed here, because the transfer takes ownership of them
    // only further on.
    if (grown == nullptr) {
      curl.slist_free_all(request_headers);
      curl.easy_cleanup(easy);
      co_return failed("out of memory");
    }
    request_headers = grown;
  }
  std::optional<std::chrono::milliseconds> time_limit;
  if (options_.time_limit) {
    // Rounded up to whole milliseconds with a floor of 1 ms, since 0 would mean no limit to curl:
    // 1500 µs gives 2 ms and 20 s gives 20000 ms.
    time_limit = std::max(std::chrono::ceil<std::chrono::milliseconds>(*options_.time_limit),
                          std::chrono::milliseconds(1));
  }
  // From here on the transfer frees the handle and list, even on an early return before start.
  auto transfer =
      std::make_unique<HttpTransfer>(curl, easy, request_headers, options_.body_limit, time_limit);

  curl.easy_setopt(easy, CURLOPT_URL, url_text.c_str());
  curl.easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  // Stops curl from using signals for its timeouts, which is needed since perform runs on a thread
  // other than the main one.
  curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(easy, CURLOPT_USERAGENT, std::string(UPDATE_CLIENT_AGENT).c_str());
  curl.easy_setopt(easy, CURLOPT_HTTPHEADER, request_headers);
  // Limits the first request to http and https, whatever scheme the URL has.
  curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl.easy_setopt(easy, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  // A request made over https stays on https through its redirects.
  curl.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
                   url.scheme == "https" ? "https" : "http,https");
  // Keeps a proxy's CONNECT reply out of the header callback, where it would count as one more
  // response block.
  curl.easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  curl.easy_setopt(easy, CURLOPT_SSL_VERIFYPEER,
                   options_.certificates == CertificateCheck::verify ? 1L : 0L);
  // 2 makes curl check the certificate's host name and 0 turns that check off.
  curl.easy_setopt(easy, CURLOPT_SSL_VERIFYHOST,
                   options_.host_names == HostNameCheck::verify ? 2L : 0L);
  // OpenSSL's own variables for moving its default trust store.
  if (const char* file = environment_value("SSL_CERT_FILE")) {
    curl.easy_setopt(easy, CURLOPT_CAINFO, file);
  }
  if (const char* folder = environment_value("SSL_CERT_DIR")) {
    curl.easy_setopt(easy, CURLOPT_CAPATH, folder);
  }

  if (time_limit)
    curl.easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit->count()));
  if (options_.proxy_use == ProxyUse::none) {
    // An empty proxy text turns proxies off, the environment's included.
    curl.easy_setopt(easy, CURLOPT_PROXY, "");
  } else if (options_.proxy) {
    const std::string proxy = options_.proxy->serialize();
    curl.easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());  // curl copies option texts
    // An empty no-proxy list stops a NO_PROXY variable from bypassing the chosen proxy.
    curl.easy_setopt(easy, CURLOPT_NOPROXY, "");
  } else if (options_.internet_settings && !environment_names_proxy(url.scheme)) {
    // The system's proxy, or none when its bypass list names the host.
    const auto proxy = internet_settings_proxy_for(*options_.internet_settings, url);
    curl.easy_setopt(easy, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    curl.easy_setopt(easy, CURLOPT_NOPROXY, "");
  }

  // Waits only for the final headers. The body stays with the transfer and is read through the
  // returned response.
  transfer->start();
  for (;;) {
    const HttpTransfer::View view = transfer->view();
    if (view.headers_final) {
      co_return HttpResponse(std::move(transfer), view.status, view.headers, url_text);
    }
    // The transfer ended before any final headers were published, so its error text explains why.
    if (view.finished) co_return failed(view.error_text);
    co_await transfer->wait_for_change(view.version);
  }
}

}  // namespace corvelle::updater
