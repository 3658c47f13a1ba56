// Reading a minisign signature, as the base64 text of the file (what the
// update manifest carries) and as the file's own text. A signature that reads
// is then run through the whole verification against a key with its key id,
// which must refuse it: no fuzzed signature is a valid one, also not for the
// bytes collected as a download collects them.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/base64.h"
#include "support/minisign.h"

namespace {

using corvelle::minisign::VerifyErrorKind;

void check_error(const corvelle::minisign::VerifyError& error) {
  if (error.text.empty()) std::abort();
  if (error.kind == VerifyErrorKind::signature &&
      error.text != corvelle::minisign::INVALID_ENCODING &&
      error.text != corvelle::minisign::UNSUPPORTED_ALGORITHM) {
    std::abort();
  }
}

// A fixed, valid Ed25519 public key (from a fixed seed) under the given id.
std::string key_file_base64(const corvelle::minisign::KeyId& key_id) {
  static const std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key = [] {
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
    std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
    seed.fill(7);
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    return pk;
  }();
  std::vector<std::uint8_t> line = {'E', 'd'};
  line.insert(line.end(), key_id.begin(), key_id.end());
  line.insert(line.end(), public_key.begin(), public_key.end());
  return corvelle::base64::encode("untrusted comment: fuzz\n" + corvelle::base64::encode(line) +
                                  "\n");
}

void try_verify(std::string_view signature_text, const corvelle::minisign::Signature& signature) {
  const std::string signature_base64 = corvelle::base64::encode(signature_text);
  const std::string key_base64 = key_file_base64(signature.key_id);
  std::vector<std::uint8_t> data = {'x'};
  auto verified =
      corvelle::minisign::verify_update_signature(std::move(data), signature_base64, key_base64);
  if (verified.ok()) std::abort();
  if (verified.error().text != corvelle::minisign::VERIFICATION_FAILED) std::abort();
  // The bytes collected on arrival (hashed then for the hashed form) get the
  // same answer.
  corvelle::minisign::IncomingUpdate incoming(signature_base64, key_base64);
  incoming.append(std::vector<std::uint8_t>{'x'});
  auto streamed = corvelle::minisign::verify_update_signature(std::move(incoming), signature_base64,
                                                              key_base64);
  if (streamed.ok() || !(streamed.error() == verified.error())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto from_base64 = corvelle::minisign::read_signature(text);
  if (from_base64.has_error()) check_error(from_base64.error());

  auto from_text = corvelle::minisign::parse_signature(text);
  if (from_text.has_error()) {
    check_error(from_text.error());
  } else {
    // Only text files get this far through the base64 path.
    bool is_text = corvelle::minisign::decode_file_text(corvelle::base64::encode(text)).ok();
    if (is_text) try_verify(text, from_text.value());
  }
  return 0;
}
