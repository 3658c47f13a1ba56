// The gtk layer's gate protocol reader (take_message) on arbitrary bytes,
// fed whole and in two pieces: it never reads past the buffer, removes
// exactly the bytes of each message it answers and nothing otherwise, and
// reads the same messages however the bytes arrive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gtk/web_extension/gate_protocol.h"

namespace gate = corvelle::platform::gtk::gate;

namespace {

struct Reading {
  std::vector<std::string> messages;  // each message, written out again
  bool malformed = false;
};

// Reads every whole message from `buffer`.
void drain(std::string& buffer, Reading& reading) {
  while (!reading.malformed) {
    const std::size_t before = buffer.size();
    bool malformed = false;
    auto message = gate::take_message(buffer, malformed);
    if (malformed || !message) {
      if (buffer.size() != before) std::abort();
      reading.malformed = malformed;
      return;
    }
    if (buffer.size() >= before) std::abort();
    if (message->kind == gate::HELLO) {
      reading.messages.push_back(gate::hello_message(message->token));
    } else if (message->kind == gate::NAVIGATION) {
      reading.messages.push_back(gate::navigation_message(message->page_id, message->redirect, message->url));
    } else {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Reading whole;
  std::string buffer = bytes;
  drain(buffer, whole);

  Reading split;
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  std::string pieces = bytes.substr(0, cut);
  drain(pieces, split);
  pieces.append(bytes.substr(cut));
  drain(pieces, split);

  if (whole.messages != split.messages || whole.malformed != split.malformed || buffer != pieces) std::abort();
  return 0;
}
