// Reading a web message of the page bridge (IpcMessage) from arbitrary bytes,
// and answering it. The reader must never crash, throw or hang; an error has
// a text; an accepted message answers with a well-formed script whatever the
// reply (its payload as JSON text or as bytes, or as a failure), inline or
// through the reply store.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/ipc_message.h"
#include "bridge/reply_store.h"
#include "support/utf8.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = corvelle::bridge::parse_ipc_message(text);
  if (message.has_error()) {
    check(!message.error().empty());
    check(corvelle::utf8::is_valid(message.error()));
    return 0;
  }
  const auto& m = message.value();
  check(corvelle::utf8::is_valid(m.cmd));
  check(corvelle::utf8::is_valid(m.invoke_key));

  corvelle::bridge::ReplyStore store;
  corvelle::bridge::PostedRequest posted{m.cmd, m.callback, m.error, m.custom_protocol_ipc_blocked};
  std::string json_text = m.payload.dump();
  std::vector<std::uint8_t> bytes(json_text.begin(), json_text.end());
  const corvelle::framework::IpcReply replies[] = {
      corvelle::framework::IpcReply::json_text(json_text),
      corvelle::framework::IpcReply::bytes(bytes),
      corvelle::framework::IpcReply::failure(m.payload),
  };
  for (const auto& reply : replies) {
    std::string script = corvelle::bridge::post_message_answer_script(store, posted, reply);
    check(starts_with(script, "window.__SHELL_INTERNALS__.runCallback(") ||
          starts_with(script, "window.__SHELL_INTERNALS__.invoke(\"plugin:__SHELL_CHANNEL__|fetch\""));
    check(script.back() == ')');
  }
  return 0;
}
