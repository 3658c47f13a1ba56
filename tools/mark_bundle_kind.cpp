// Marks a program file with its packaging kind: overwrites the one bundle
// kind marker in the file with the marker of KIND.
//
//   mark-bundle-kind FILE KIND    KIND: deb, rpm, appimage, msi, nsis or none
//   mark-bundle-kind --print      prints this program's own kind ("unknown"
//                                 when unmarked)
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "updater/bundle_kind.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: mark-bundle-kind FILE deb|rpm|appimage|msi|nsis|none\n"
                       "       mark-bundle-kind --print\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvelle::updater;
  if (argc == 2 && std::string_view(argv[1]) == "--print") {
    std::printf("%s\n", std::string(bundle_kind_name(bundle_kind())).c_str());
    return 0;
  }
  if (argc != 3) return usage();
  const std::string_view kind_text = argv[2];
  std::optional<BundleKind> kind;
  if (kind_text != "none") {
    kind = bundle_kind_from_name(kind_text);
    if (!kind) return usage();
  }
  std::vector<char> bytes;
  {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "mark-bundle-kind: cannot read %s\n", argv[1]);
      return 1;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto at = find_bundle_kind_marker(bytes);
  if (at.has_error()) {
    std::fprintf(stderr, "mark-bundle-kind: %s: %s\n", argv[1], at.error().c_str());
    return 1;
  }
  const std::string marker = bundle_kind_marker_text(kind);
  std::fstream file(argv[1], std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(at.value()));
  file.write(marker.data(), static_cast<std::streamsize>(marker.size()));
  if (!file) {
    std::fprintf(stderr, "mark-bundle-kind: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
