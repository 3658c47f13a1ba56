#include "support/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "support/base64.h"

namespace corvelle::minisign {
namespace {

constexpr std::string_view TRUSTED_COMMENT_PREFIX = "trusted comment: ";
constexpr std::size_t PUBLIC_KEY_BYTES = 2 + 8 + 32;
constexpr std::size_t SIGNATURE_BYTES = 2 + 8 + 64;
constexpr std::size_t GLOBAL_SIGNATURE_BYTES = 64;
constexpr std::size_t HASH_BYTES = 64;
// The BLAKE2b hash is computed incrementally, this many bytes at a time.
constexpr std::size_t HASH_SLICE_BYTES = 1 << 20;

static_assert(crypto_sign_PUBLICKEYBYTES == 32);
static_assert(crypto_sign_BYTES == 64);
static_assert(crypto_generichash_BYTES_MAX >= HASH_BYTES);

VerifyError signature_error(std::string_view text) {
  return VerifyError{VerifyErrorKind::signature, std::string(text)};
}

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool is_utf8(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint8_t second_low = 0x80;
    std::uint8_t second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) second_low = 0xA0;   // overlong
      if (lead == 0xED) second_high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) second_low = 0x90;   // overlong
      if (lead == 0xF4) second_high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (n - i < length) return false;
    if (bytes[i + 1] < second_low || bytes[i + 1] > second_high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

// The first `count` lines of a text: each ends at LF (or at the end of the
// text), without the LF and without a CR right before it. An empty text has
// no lines; a final LF does not start another line.
std::vector<std::string_view> first_lines(std::string_view text, std::size_t count) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (lines.size() < count && start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = next;
  }
  return lines;
}

// Decodes one base64 line of a minisign file that must hold exactly `size`
// bytes; anything else is an encoding fault of the file.
bool decode_exact(std::string_view line, std::size_t size, std::vector<std::uint8_t>& out) {
  auto decoded = base64::decode(line);
  if (decoded.has_error() || decoded.value().size() != size) return false;
  out = std::move(decoded).value();
  return true;
}

bool ensure_sodium() {
  // sodium_init is safe to call from several threads; the static makes it
  // run once.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

using Hash = std::array<std::uint8_t, HASH_BYTES>;

void hash_update(crypto_generichash_state& state, std::span<const std::uint8_t> data) {
  for (std::size_t offset = 0; offset < data.size(); offset += HASH_SLICE_BYTES) {
    const std::size_t length = std::min(HASH_SLICE_BYTES, data.size() - offset);
    crypto_generichash_update(&state, data.data() + offset, length);
  }
}

Hash hash_final(crypto_generichash_state& state) {
  Hash hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return hash;
}

Hash blake2b_512(std::span<const std::uint8_t> data) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, HASH_BYTES);
  hash_update(state, data);
  return hash_final(state);
}

bool ed25519_verify(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> key) {
  // An empty span may have no storage; the library still reads the pointer.
  static const std::uint8_t NOTHING = 0;
  const std::uint8_t* bytes = message.empty() ? &NOTHING : message.data();
  return crypto_sign_verify_detached(signature.data(), bytes, message.size(), key.data()) == 0;
}

}  // namespace

Result<std::string, VerifyError> decode_file_text(std::string_view file_base64) {
  auto decoded = base64::decode(file_base64);
  if (decoded.has_error()) {
    return make_error(VerifyError{VerifyErrorKind::base64, decoded.error().text()});
  }
  if (!is_utf8(decoded.value())) {
    return make_error(VerifyError{
        VerifyErrorKind::signature_text,
        "The base64 text " + std::string(file_base64) + " cannot be decoded to UTF-8 text"});
  }
  const auto& bytes = decoded.value();
  return std::string(bytes.begin(), bytes.end());
}

Result<PublicKey, VerifyError> parse_public_key(std::string_view file_text) {
  const auto lines = first_lines(file_text, 2);
  std::vector<std::uint8_t> bin;
  if (lines.size() < 2 || !decode_exact(lines[1], PUBLIC_KEY_BYTES, bin) || bin[0] != 'E' ||
      (bin[1] != 'd' && bin[1] != 'D')) {
    return make_error(signature_error(INVALID_ENCODING));
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), bin.data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), bin.data() + 2 + key.key_id.size(), key.key.size());
  return key;
}

Result<Signature, VerifyError> parse_signature(std::string_view file_text) {
  const auto lines = first_lines(file_text, 4);
  std::vector<std::uint8_t> bin;
  std::vector<std::uint8_t> global;
  if (lines.size() < 4 || !decode_exact(lines[1], SIGNATURE_BYTES, bin) ||
      !lines[2].starts_with(TRUSTED_COMMENT_PREFIX) ||
      !decode_exact(lines[3], GLOBAL_SIGNATURE_BYTES, global) || bin[0] != 'E') {
    return make_error(signature_error(INVALID_ENCODING));
  }
  Signature signature;
  if (bin[1] == 'd') {
    signature.algorithm = SignatureAlgorithm::legacy;
  } else if (bin[1] == 'D') {
    signature.algorithm = SignatureAlgorithm::hashed;
  } else {
    return make_error(signature_error(UNSUPPORTED_ALGORITHM));
  }
  std::memcpy(signature.key_id.data(), bin.data() + 2, signature.key_id.size());
  std::memcpy(signature.signature.data(), bin.data() + 2 + signature.key_id.size(),
              signature.signature.size());
  signature.trusted_comment = std::string(lines[2].substr(TRUSTED_COMMENT_PREFIX.size()));
  std::memcpy(signature.global_signature.data(), global.data(), global.size());
  return signature;
}

Result<PublicKey, VerifyError> read_public_key(std::string_view public_key_base64) {
  auto text = decode_file_text(public_key_base64);
  if (text.has_error()) return make_error(std::move(text).error());
  return parse_public_key(text.value());
}

Result<Signature, VerifyError> read_signature(std::string_view signature_base64) {
  auto text = decode_file_text(signature_base64);
  if (text.has_error()) return make_error(std::move(text).error());
  return parse_signature(text.value());
}

// The BLAKE2b-512 state over the bytes of an IncomingUpdate, fed by a thread
// of its own. The appending thread publishes how far the bytes go; the
// hashing thread hashes the published bytes in slices, reading them where they
// lie. The bytes it reads are never written again, and the storage is only
// moved (a growing reserve) while no slice is being hashed.
struct IncomingUpdate::RunningHash {
  // The hashing thread waits for this many new bytes (or the end) before it
  // wakes, so that it is not woken for every small piece.
  static constexpr std::size_t BATCH_BYTES = std::size_t{256} << 10;

  RunningHash() {
    crypto_generichash_init(&state, nullptr, 0, HASH_BYTES);
    thread = std::thread([this] { run(); });
  }

  ~RunningHash() {
    {
      std::lock_guard lock(mutex);
      abandoned = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
  }

  RunningHash(const RunningHash&) = delete;
  RunningHash& operator=(const RunningHash&) = delete;

  // Runs `move_storage` while no slice is being hashed; the storage is at
  // `data` afterwards.
  template <class F>
  void while_idle(F move_storage, const std::vector<std::uint8_t>& bytes) {
    std::unique_lock lock(mutex);
    done_slice.wait(lock, [this] { return !busy; });
    move_storage();
    data = bytes.data();
  }

  // The bytes now end where `bytes` ends.
  void publish(const std::vector<std::uint8_t>& bytes) {
    bool wake_up = false;
    {
      std::lock_guard lock(mutex);
      data = bytes.data();
      published = bytes.size();
      wake_up = waiting && published - hashed >= BATCH_BYTES;
    }
    if (wake_up) wake.notify_one();
  }

  // Waits until every published byte is hashed and returns the hash.
  Hash finish() {
    {
      std::lock_guard lock(mutex);
      ending = true;
    }
    wake.notify_one();
    thread.join();
    return hash_final(state);
  }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      waiting = true;
      wake.wait(lock, [this] { return abandoned || ending || published - hashed >= BATCH_BYTES; });
      waiting = false;
      if (abandoned || published == hashed) return;  // the latter only when ending
      const std::uint8_t* from = data + hashed;
      const std::size_t length = std::min(HASH_SLICE_BYTES, published - hashed);
      busy = true;
      lock.unlock();
      crypto_generichash_update(&state, from, length);
      lock.lock();
      hashed += length;
      busy = false;
      done_slice.notify_all();
    }
  }

  crypto_generichash_state state;  // the hashing thread's until finish()
  std::mutex mutex;
  std::condition_variable wake;        // for the hashing thread
  std::condition_variable done_slice;  // for a waiting while_idle
  const std::uint8_t* data = nullptr;
  std::size_t published = 0;
  std::size_t hashed = 0;
  bool waiting = false;
  bool busy = false;
  bool ending = false;
  bool abandoned = false;
  std::thread thread;  // last: started once everything else is set up
};

namespace {

// The checks of check_signature. `hash_of_data()` gives the BLAKE2b-512 hash
// of `data`; it is asked for only when the hashed form gets that far.
template <class HashOfData>
Result<void, VerifyError> check(std::span<const std::uint8_t> data, HashOfData hash_of_data,
                                std::string_view signature_base64,
                                std::string_view public_key_base64) {
  auto key = read_public_key(public_key_base64);
  if (key.has_error()) return make_error(std::move(key).error());
  auto signature = read_signature(signature_base64);
  if (signature.has_error()) return make_error(std::move(signature).error());

  if (signature->key_id != key->key_id) return make_error(signature_error(KEY_ID_MISMATCH));

  // Without a working library nothing can be verified; fail closed.
  if (!ensure_sodium()) return make_error(signature_error(VERIFICATION_FAILED));

  bool data_ok = false;
  if (signature->algorithm == SignatureAlgorithm::hashed) {
    const Hash hash = hash_of_data();
    data_ok = ed25519_verify(signature->signature, hash, key->key);
  } else {
    data_ok = ed25519_verify(signature->signature, data, key->key);
  }
  if (!data_ok) return make_error(signature_error(VERIFICATION_FAILED));

  std::vector<std::uint8_t> global_message(signature->signature.begin(),
                                           signature->signature.end());
  global_message.insert(global_message.end(), signature->trusted_comment.begin(),
                        signature->trusted_comment.end());
  if (!ed25519_verify(signature->global_signature, global_message, key->key)) {
    return make_error(signature_error(VERIFICATION_FAILED));
  }
  return Ok{};
}

}  // namespace

Result<void, VerifyError> check_signature(std::span<const std::uint8_t> data,
                                          std::string_view signature_base64,
                                          std::string_view public_key_base64) {
  return check(
      data, [data] { return blake2b_512(data); }, signature_base64, public_key_base64);
}

Result<VerifiedUpdate, VerifyError> verify_update_signature(std::vector<std::uint8_t> data,
                                                            std::string_view signature_base64,
                                                            std::string_view public_key_base64) {
  auto checked = check(
      data, [&data] { return blake2b_512(data); }, signature_base64, public_key_base64);
  if (checked.has_error()) return make_error(std::move(checked).error());
  return VerifiedUpdate(std::move(data));
}

Result<VerifiedUpdate, VerifyError> verify_update_signature(IncomingUpdate data,
                                                            std::string_view signature_base64,
                                                            std::string_view public_key_base64) {
  // The hash made on arrival is that of exactly these bytes.
  const auto hash_of_data = [&data] {
    return data.hash_ ? data.hash_->finish() : blake2b_512(data.bytes_);
  };
  auto checked = check(data.bytes_, hash_of_data, signature_base64, public_key_base64);
  if (checked.has_error()) return make_error(std::move(checked).error());
  return VerifiedUpdate(std::move(data.bytes_));
}

IncomingUpdate::IncomingUpdate(std::string_view signature_base64,
                               std::string_view public_key_base64) {
  // Hashing on arrival pays only where the verification would get as far as
  // the hash: a readable key and signature of the hashed form, by that key.
  // Without memory for this, the verification hashes the bytes at the end.
  try {
    auto key = read_public_key(public_key_base64);
    if (key.has_error()) return;
    auto signature = read_signature(signature_base64);
    if (signature.has_error() || signature->algorithm != SignatureAlgorithm::hashed ||
        signature->key_id != key->key_id || !ensure_sodium()) {
      return;
    }
    hash_ = std::make_unique<RunningHash>();
  } catch (const std::exception&) {
    // No memory or no thread for it.
    hash_.reset();
  }
}

IncomingUpdate::~IncomingUpdate() = default;

// A moved-from IncomingUpdate holds no bytes and no hash, which agree.
IncomingUpdate::IncomingUpdate(IncomingUpdate&& other) noexcept
    : bytes_(std::exchange(other.bytes_, {})), hash_(std::move(other.hash_)) {}

IncomingUpdate& IncomingUpdate::operator=(IncomingUpdate&& other) noexcept {
  hash_.reset();  // its thread may be reading the bytes about to go
  bytes_ = std::exchange(other.bytes_, {});
  hash_ = std::move(other.hash_);
  return *this;
}

void IncomingUpdate::reserve(std::size_t capacity) {
  if (capacity <= bytes_.capacity()) return;
  if (!hash_) {
    bytes_.reserve(capacity);
  } else {
    hash_->while_idle([&] { bytes_.reserve(capacity); }, bytes_);
  }
}

void IncomingUpdate::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (bytes.size() > bytes_.capacity() - bytes_.size()) {
    // Room first, as std::vector would make it: at least double.
    if (bytes.size() > bytes_.max_size() - bytes_.size()) throw std::bad_alloc();
    reserve(std::max(bytes_.size() + bytes.size(), 2 * bytes_.capacity()));
  }
  // Within the capacity now: nothing moves, and only bytes past those
  // published are written.
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  if (hash_) hash_->publish(bytes_);
}

}  // namespace corvelle::minisign
