// Verification of minisign signatures (https://jedisct1.github.io/minisign/).
//
// Keys and signatures arrive as the standard base64 text of a whole minisign
// file, the way the update settings and the update manifest carry them.
//
// Public-key file (text):
//   line 1  untrusted comment
//   line 2  base64 of 42 bytes: "E", "d" or "D", key id (8), Ed25519 key (32)
// Signature file (text):
//   line 1  untrusted comment
//   line 2  base64 of 74 bytes: "E", then "d" (the signature covers the data
//           itself) or "D" (it covers the data's BLAKE2b-512 hash), key id (8),
//           Ed25519 signature (64)
//   line 3  "trusted comment: " and the trusted comment
//   line 4  base64 of the 64-byte global signature over the signature bytes
//           followed by the trusted comment
// Lines end with LF; a CR right before the LF belongs to the line break.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.h"

namespace corvelle::minisign {

// The kinds of update error that verification produces; the updater maps
// them one to one onto its own.
enum class VerifyErrorKind {
  base64,          // the key or signature text is not base64 (base64::DecodeError texts)
  signature_text,  // the decoded key or signature file is not UTF-8 text
  signature,       // one of the four texts below
};

struct VerifyError {
  VerifyErrorKind kind;
  std::string text;  // the display text

  friend bool operator==(const VerifyError&, const VerifyError&) = default;
};

inline constexpr std::string_view INVALID_ENCODING = "Invalid encoding in minisign data";
inline constexpr std::string_view UNSUPPORTED_ALGORITHM =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view KEY_ID_MISMATCH =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view VERIFICATION_FAILED = "The signature verification failed";

// What the Ed25519 signature of a signature file covers.
enum class SignatureAlgorithm {
  legacy,  // "Ed": the data itself
  hashed,  // "ED": the BLAKE2b-512 hash of the data
};

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::hashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// Decodes the base64 text of a whole minisign file and checks that the result
// is UTF-8 text.
[[nodiscard]] Result<std::string, VerifyError> decode_file_text(std::string_view file_base64);

// Read the text of a public-key file, or of a signature file.
[[nodiscard]] Result<PublicKey, VerifyError> parse_public_key(std::string_view file_text);
[[nodiscard]] Result<Signature, VerifyError> parse_signature(std::string_view file_text);

// decode_file_text followed by the parser.
[[nodiscard]] Result<PublicKey, VerifyError> read_public_key(std::string_view public_key_base64);
[[nodiscard]] Result<Signature, VerifyError> read_signature(std::string_view signature_base64);

class VerifiedUpdate;
class IncomingUpdate;

// Checks `data` against a minisign signature by the given public key, both as
// the base64 text of the whole file, with the checks of
// verify_update_signature in the same order and with the same errors, but
// without taking the bytes (a mapped file, say). It makes no VerifiedUpdate:
// an answer from here never reaches the install step.
[[nodiscard]] Result<void, VerifyError> check_signature(std::span<const std::uint8_t> data,
                                                        std::string_view signature_base64,
                                                        std::string_view public_key_base64);

// Verifies `data` against a minisign signature by the given public key, both
// as the base64 text of the whole file. In this order: the key is read, then
// the signature; the key ids must match (a signature by another key fails
// before the data is looked at); then the Ed25519 signature of the data (or
// of its BLAKE2b-512 hash) and the global signature over the signature and
// the trusted comment are checked.
//
// On success the bytes come back as a VerifiedUpdate; on failure they are
// dropped.
[[nodiscard]] Result<VerifiedUpdate, VerifyError> verify_update_signature(
    std::vector<std::uint8_t> data, std::string_view signature_base64,
    std::string_view public_key_base64);

// The same verification, with the same checks in the same order and the same
// errors, of bytes collected as they arrived. Where their BLAKE2b-512 hash
// was computed on the way in, only the two Ed25519 checks are left to do.
[[nodiscard]] Result<VerifiedUpdate, VerifyError> verify_update_signature(
    IncomingUpdate data, std::string_view signature_base64, std::string_view public_key_base64);

// The bytes of an update as they arrive, in order. When the signature that is
// to check them is of the hashed form and names the given key, the bytes are
// hashed (BLAKE2b-512) as they are appended, on a thread of their own that
// follows them, so that the thread receiving them only copies them in and the
// verification after the last byte costs next to nothing. The signature and
// key are read here only to decide that; whatever is wrong with them is
// reported, in its turn, by verify_update_signature. Only append adds bytes,
// and everything it adds is hashed, so the hash is always that of the bytes
// held.
//
// An IncomingUpdate vouches for nothing: it has to pass
// verify_update_signature to become a VerifiedUpdate.
class IncomingUpdate {
 public:
  IncomingUpdate(std::string_view signature_base64, std::string_view public_key_base64);
  ~IncomingUpdate();
  IncomingUpdate(IncomingUpdate&&) noexcept;
  IncomingUpdate& operator=(IncomingUpdate&&) noexcept;
  IncomingUpdate(const IncomingUpdate&) = delete;
  IncomingUpdate& operator=(const IncomingUpdate&) = delete;

  // Appends `bytes`. Where an allocation fails (in a program whose allocation
  // functions throw), the bytes held and their hash are as they were.
  void append(std::span<const std::uint8_t> bytes);
  // As std::vector::reserve.
  void reserve(std::size_t capacity);
  [[nodiscard]] std::size_t capacity() const { return bytes_.capacity(); }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return bytes_; }
  // Whether the bytes are hashed as they arrive.
  [[nodiscard]] bool hashes_on_arrival() const { return hash_ != nullptr; }

 private:
  struct RunningHash;
  friend Result<VerifiedUpdate, VerifyError> verify_update_signature(IncomingUpdate,
                                                                     std::string_view,
                                                                     std::string_view);

  std::vector<std::uint8_t> bytes_;
  // None: hashed by the verification, if at all. Declared after the bytes, so
  // that its thread has stopped reading them before they go.
  std::unique_ptr<RunningHash> hash_;
};

// Bytes whose signature has been verified. Only verify_update_signature (of
// either kind of input) makes one, so code that takes a VerifiedUpdate cannot
// be handed unchecked bytes.
class VerifiedUpdate {
 public:
  VerifiedUpdate(VerifiedUpdate&&) = default;
  VerifiedUpdate& operator=(VerifiedUpdate&&) = default;
  VerifiedUpdate(const VerifiedUpdate&) = delete;
  VerifiedUpdate& operator=(const VerifiedUpdate&) = delete;

  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return bytes_; }
  [[nodiscard]] std::vector<std::uint8_t> take_bytes() && { return std::move(bytes_); }

 private:
  explicit VerifiedUpdate(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  friend Result<VerifiedUpdate, VerifyError> verify_update_signature(std::vector<std::uint8_t>,
                                                                     std::string_view,
                                                                     std::string_view);
  friend Result<VerifiedUpdate, VerifyError> verify_update_signature(IncomingUpdate,
                                                                     std::string_view,
                                                                     std::string_view);

  std::vector<std::uint8_t> bytes_;
};

}  // namespace corvelle::minisign
