// Downloading an offered update's installer and verifying its signature.
#pragma once

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "support/minisign.h"
#include "support/result.h"
#include "updater/update_error.h"
#include "updater/updater.h"

namespace corvelle::updater {

// Called once per received chunk, before it is appended: the chunk's length
// and the total the response announced (none when it announced none).
using DownloadProgress =
    std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> total)>;
// Called once when the whole body has been received, before the verification.
using DownloadEnded = std::function<void()>;

// GET of the download URL (Accept "application/octet-stream" unless the
// headers have an Accept field; no time limit), the body kept in memory (and,
// for a signature of the hashed form, hashed while it arrives), then
// verify_update_signature with the update's signature and public key. Only
// verified bytes come back. A status outside 200 to 299 is the network error
// "Download request failed with status: {code} {reason}". A body (or an
// announced length) past the update's size_limit is an HTTP client error.
[[nodiscard]] asio::awaitable<Result<minisign::VerifiedUpdate, UpdateError>> download_update(
    const AvailableUpdate& update, DownloadProgress on_chunk, DownloadEnded on_end);

// "Download request failed with status: 404 Not Found" ("<unknown status
// code>" for a code without a registered phrase).
[[nodiscard]] std::string download_status_message(unsigned status);

}  // namespace corvelle::updater
