#include "updater/download.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <algorithm>

namespace corvelle::updater {
namespace {

// The most that the announced length alone reserves: a small installer fits at
// once, a larger one grows as its bytes arrive, so that a length the server
// merely claims takes no memory.
constexpr std::uint64_t RESERVE_LIMIT = std::uint64_t{8} << 20;
// The first capacity of a buffer that grows without an announced length.
constexpr std::size_t FIRST_CAPACITY = std::size_t{64} << 10;

// Asks for huge pages on the reserved buffer, where the kernel gives them on
// request: touching a large buffer page by page is costly. Only a hint.
void advise_huge_pages([[maybe_unused]] void* start, [[maybe_unused]] std::size_t size) {
#ifdef __linux__
  constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t first = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const std::uintptr_t last = (begin + size) & ~(HUGE_PAGE - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

// The buffer's storage, for the hint above: its bytes are not changed.
void advise_huge_pages(const minisign::IncomingUpdate& buffer) {
  advise_huge_pages(const_cast<std::uint8_t*>(buffer.bytes().data()), buffer.capacity());
}

void reserve_for(minisign::IncomingUpdate& buffer, std::optional<std::uint64_t> total) {
  if (!total || *total == 0) return;
  buffer.reserve(static_cast<std::size_t>(std::min(*total, RESERVE_LIMIT)));
  advise_huge_pages(buffer);
}

// Appends `bytes`, doubling the capacity as often as it takes to hold them.
void append_growing(minisign::IncomingUpdate& buffer, const std::vector<std::uint8_t>& bytes) {
  const std::size_t needed = buffer.bytes().size() + bytes.size();
  if (needed > buffer.capacity()) {
    std::size_t capacity = std::max(buffer.capacity(), FIRST_CAPACITY);
    while (capacity < needed) capacity *= 2;
    buffer.reserve(capacity);
    advise_huge_pages(buffer);
  }
  buffer.append(bytes);
}

}  // namespace

std::string download_status_message(unsigned status) {
  const auto reason = canonical_reason(status);
  return "Download request failed with status: " + std::to_string(status) + " " +
         std::string(reason ? *reason : "<unknown status code>");
}

asio::awaitable<Result<minisign::VerifiedUpdate, UpdateError>> download_update(
    const AvailableUpdate& update, DownloadProgress on_chunk, DownloadEnded on_end) {
  const auto client_error = [](std::string message) {
    return make_error(update_error(UpdateErrorKind::http_client, std::move(message)));
  };
  // 1. Headers.
  HeaderMap headers = update.headers;
  if (!headers.contains("Accept")) headers.append("Accept", "application/octet-stream");
  // 2. A new client without a time limit.
  auto client = HttpsClient::build(download_client_options(update));
  if (client.has_error()) co_return client_error(std::move(client).error().message);
  // 3. Send.
  auto response = co_await client.value().get(update.download_url, std::move(headers));
  if (response.has_error()) co_return client_error(std::move(response).error().message);
  // 4. Status.
  const unsigned status = response.value().status();
  if (status < 200 || status > 299) {
    co_return make_error(update_error(UpdateErrorKind::network, download_status_message(status)));
  }
  // 5. The announced total.
  const std::optional<std::uint64_t> total = announced_content_length(response.value().headers());
  // 6. The body, chunk by chunk, in a buffer that grows with it. The client
  // ends a body past the update's size limit, which keeps the buffer within
  // what a machine has (a failed allocation ends the program, as every one
  // does: src/main/program/allocation.cpp). For a signature of the hashed form
  // the buffer hashes the bytes as they come, while the next ones are still
  // on their way.
  minisign::IncomingUpdate buffer(update.signature, update.public_key);
  reserve_for(buffer, total);
  for (;;) {
    auto chunk = co_await response.value().next_chunk();
    if (chunk.has_error()) co_return client_error(std::move(chunk).error().message);
    if (!chunk.value()) break;
    const std::vector<std::uint8_t>& bytes = *chunk.value();
    if (on_chunk) on_chunk(bytes.size(), total);
    append_growing(buffer, bytes);
  }
  // 7. The end.
  if (on_end) on_end();
  // 8. Verification: only verified bytes leave this function.
  auto verified =
      minisign::verify_update_signature(std::move(buffer), update.signature, update.public_key);
  if (verified.has_error()) co_return make_error(from_verify_error(verified.error()));
  co_return std::move(verified).value();
}

}  // namespace corvelle::updater
