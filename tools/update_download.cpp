// Downloads an installer and verifies its minisign signature exactly as the
// updater's download step does (the whole body in memory, hashed while it
// arrives when the signature is of the hashed form, then the verification),
// for measuring it beside other tools.
//
//   update-download URL SIGNATURE_BASE64 PUBLIC_KEY_BASE64
//
// Prints "ok <bytes> bytes, peak memory <KiB> KiB" or the error, and exits 0
// or 1. The trust store is the client's own (SSL_CERT_FILE moves it).
#include <sys/resource.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <cstdio>
#include <string>

#include "updater/download.h"

int main(int argc, char** argv) {
  using namespace corvelle::updater;
  if (argc != 4) {
    std::fprintf(stderr, "usage: update-download URL SIGNATURE_BASE64 PUBLIC_KEY_BASE64\n");
    return 2;
  }
  auto url = corvelle::url::parse(argv[1]);
  if (url.has_error()) {
    std::fprintf(stderr, "update-download: not a URL: %s\n", argv[1]);
    return 2;
  }
  AvailableUpdate update;
  update.download_url = url.value();
  update.signature = argv[2];
  update.public_key = argv[3];

  asio::io_context io;
  std::string outcome;
  bool ok = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto verified = co_await download_update(update, nullptr, nullptr);
        if (verified.has_error()) {
          outcome = updater_error_text(verified.error());
        } else {
          ok = true;
          outcome = std::to_string(verified.value().bytes().size()) + " bytes";
        }
      },
      asio::detached);
  io.run();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  if (!ok) {
    std::fprintf(stderr, "update-download: %s\n", outcome.c_str());
    return 1;
  }
  std::printf("ok %s, peak memory %ld KiB\n", outcome.c_str(), usage.ru_maxrss);
  return 0;
}
