// Reading a minisign public key, both as the base64 text of the file (what
// the settings hold) and as the file's own text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/minisign.h"

namespace {

void check_error(const corvelle::minisign::VerifyError& error) {
  using corvelle::minisign::VerifyErrorKind;
  if (error.text.empty()) std::abort();
  if (error.kind == VerifyErrorKind::signature &&
      error.text != corvelle::minisign::INVALID_ENCODING) {
    std::abort();  // a key file can only be malformed
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto from_base64 = corvelle::minisign::read_public_key(text);
  if (from_base64.has_error()) check_error(from_base64.error());
  auto from_text = corvelle::minisign::parse_public_key(text);
  if (from_text.has_error()) check_error(from_text.error());
  return 0;
}
