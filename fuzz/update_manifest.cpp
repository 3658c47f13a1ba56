// The update manifest reader on arbitrary response bodies: reading never
// crashes, every refusal has a text, and an accepted manifest keeps the rules
// it was read by (a version, and without "platforms" a URL and a signature),
// after which the platform choice and its error texts work on it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvelle::updater;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = parse_manifest_document(text);
  if (document.has_error()) {
    if (document.error().empty()) std::abort();
    return 0;
  }
  auto manifest = read_update_manifest(document.value().value, document.value().duplicates);
  if (manifest.has_error()) {
    if (manifest.error().empty()) std::abort();
    return 0;
  }
  const UpdateManifest& m = manifest.value();
  if (!m.platforms && (!m.url || !m.signature)) std::abort();
  (void)m.version.to_string();
  for (auto installer :
       {std::optional<InstallerKind>(InstallerKind::nsis), std::optional<InstallerKind>()}) {
    auto entry = select_platform_entry(m, std::nullopt, UPDATER_ARCH, installer);
    if (entry.has_error()) {
      if (!m.platforms || updater_error_text(entry.error()).empty()) std::abort();
    } else {
      (void)entry.value().first.serialize();
    }
  }
  if (m.platforms && !m.platforms->empty()) {
    const std::string& key = m.platforms->begin()->first;
    auto entry = select_platform_entry(m, key, UPDATER_ARCH, InstallerKind::nsis);
    if (entry.has_error()) std::abort();
  }
  return 0;
}
