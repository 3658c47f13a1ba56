// What a second launch and the deep-link event hand to the running shell, on
// arbitrary bytes. The first byte picks the reader:
//   0  the copy-data bytes of a hand-over: always read; every piece is valid
//      UTF-8 without "|" or NUL; encoding what was read (as the command line
//      it stands for) and reading it again gives the same;
//   1  the payload of "deep-link://new-url": a payload that reads prints back
//      (compact) to one that reads to the same URLs;
//   2  a command-line argument taken as a deep link.
// For every URL met, a deep link's target, when there is one, is an https URL
// of exactly the application host, without user information or port.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/build_settings.h"
#include "services/deep_link.h"
#include "services/single_instance.h"
#include "shell/deep_links.h"
#include "support/url.h"
#include "support/utf8.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_target(const corvelle::framework::ParsedUrl& link) {
  auto target = corvelle::shell::deep_link_target(link);
  if (!target) return;
  auto url = corvelle::url::parse(*target);
  check(url.ok());
  check(url.value().scheme == "https");
  check(url.value().host == std::string(corvelle::APP_HOST));
  check(url.value().username.empty() && url.value().password.empty() && !url.value().port);
}

std::vector<std::string> texts(const std::vector<corvelle::framework::ParsedUrl>& urls) {
  std::vector<std::string> out;
  for (const auto& url : urls) out.push_back(url.serialize());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0] % 3;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());

  if (mode == 0) {
    using corvelle::services::SECOND_INSTANCE_DATA_ID;
    auto info = corvelle::services::decode_second_instance_message(SECOND_INSTANCE_DATA_ID, rest);
    check(info.has_value());
    check(corvelle::utf8::is_valid(info->cwd) && info->cwd.find('|') == std::string::npos);
    check(info->cwd.find('\0') == std::string::npos);
    for (const std::string& arg : info->args) {
      check(corvelle::utf8::is_valid(arg) && arg.find('|') == std::string::npos);
      check(arg.find('\0') == std::string::npos);
    }
    // Without any "|" there are no arguments, which no launch sends (argument
    // 0 is always there); every other reading survives a round trip, the
    // arguments that arrived as ill-formed UTF-8 still known as such.
    if (!info->args.empty()) {
      auto message = corvelle::services::encode_second_instance_message(info->cwd, info->command_line());
      auto again =
          corvelle::services::decode_second_instance_message(message.data_id, message.bytes);
      check(again.has_value() && *again == *info);
    }
    check(!corvelle::services::decode_second_instance_message(SECOND_INSTANCE_DATA_ID + 1, rest));
  } else if (mode == 1) {
    auto urls = corvelle::services::read_deep_link_payload(text);
    if (!urls) return 0;
    const std::string printed = corvelle::services::deep_link_event_payload(*urls);
    auto again = corvelle::services::read_deep_link_payload(printed);
    check(again.has_value() && texts(*again) == texts(*urls));
    for (const auto& url : *urls) check_target(url);
  } else {
    auto link = corvelle::url::parse(text);
    if (link.ok()) check_target(link.value());
  }
  return 0;
}
