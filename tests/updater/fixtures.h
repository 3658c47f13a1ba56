// Test fixtures of the updater tests: a local HTTPS update server (the Python
// fixture tests/fixtures/update_server.py) under a certificate authority made
// at test time, throw-away minisign keys made with the real minisign tool,
// ZIP archives made with libzip, and a way to run a coroutine to its end.
#pragma once

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#include <sys/types.h>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "test_support/minisign_tool.h"
#include "test_support/process.h"

namespace corvelle::updater::testing {

namespace fs = std::filesystem;

// The shared test helpers (tests/test_support): a temporary folder, running
// a program, the minisign tool.
using test_support::minisign_available;
using test_support::run_program;
using test_support::TempFolder;

std::vector<std::uint8_t> read_bytes(const fs::path& path);
void write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes);
void write_text(const fs::path& path, std::string_view text);
std::vector<std::uint8_t> bytes_of(std::string_view text);

// The test certificate authority and its certificates, made at test time
// into the build folder and shared by the test processes of the build (see
// fixtures.cpp). Reading it also points
// this process's trust store at the authority (SSL_CERT_FILE) and clears the
// proxy environment variables, so that nothing on the machine changes what
// the tests reach.
struct TestCertificates {
  fs::path folder;
  fs::path ca_pem;
  fs::path server_pem, server_key;
  fs::path wrong_host_pem, wrong_host_key;
  fs::path untrusted_pem, untrusted_key;
};
const TestCertificates& test_certificates();

enum class ServerCertificate { trusted, wrong_host, untrusted };

// One running update server process on 127.0.0.1; stopped (by its process
// id) when the object goes.
class UpdateServer {
 public:
  explicit UpdateServer(ServerCertificate certificate = ServerCertificate::trusted);
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:<port><path>"
  std::string url(std::string_view path) const;
  // Replaces the routes (see the fixture's description).
  void set_routes(const nlohmann::json& routes);
  // A route that serves `bytes` (written to a file in the server's folder).
  nlohmann::json file_route(std::span<const std::uint8_t> bytes, std::string name,
                            nlohmann::json extra = nlohmann::json::object());
  // The requests received so far, in order.
  std::vector<nlohmann::json> requests() const;
  // Empties the request log.
  void clear_requests();
  const fs::path& folder() const { return folder_.path(); }

 private:
  TempFolder folder_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// A CONNECT-only proxy process on 127.0.0.1.
class TunnelProxy {
 public:
  TunnelProxy();
  ~TunnelProxy();
  TunnelProxy(const TunnelProxy&) = delete;
  TunnelProxy& operator=(const TunnelProxy&) = delete;
  std::uint16_t port() const { return port_; }
  std::vector<nlohmann::json> requests() const;

 private:
  TempFolder folder_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// A TCP port on 127.0.0.1 that nothing listens on (bound and closed again).
std::uint16_t refused_port();

// A throw-away minisign key pair made by the minisign tool (no password).
class TestSigner {
 public:
  TestSigner();
  // Base64 of the whole public-key file, as the "pubkey" setting holds it.
  const std::string& public_key_base64() const { return public_key_base64_; }
  // Base64 of the whole signature file made by `minisign -S` over `bytes`
  // (legacy: the "Ed" form over the data itself; else the prehashed "ED").
  enum class Form { hashed, legacy };
  std::string sign(std::span<const std::uint8_t> bytes, Form form = Form::hashed) const;

 private:
  TempFolder folder_;
  std::string public_key_base64_;
};

// A ZIP archive made with libzip: (name, contents) in order; a name ending
// in "/" is a directory.
std::vector<std::uint8_t> make_zip(const std::vector<std::pair<std::string, std::string>>& entries);

// What an archive records of one entry, in its local header and in the
// central directory alike; a field left empty keeps its value.
struct ZipEntryRecord {
  std::optional<std::uint32_t> crc = std::nullopt;
  std::optional<std::uint32_t> compressed_size = std::nullopt;
  std::optional<std::uint32_t> uncompressed_size = std::nullopt;
};
// `zip` with the records of its entry `index` (archive order) changed, as a
// broken archive writer would leave them.
std::vector<std::uint8_t> with_entry_record(std::vector<std::uint8_t> zip, std::size_t index,
                                            const ZipEntryRecord& record);
// The recorded CRC-32 of entry `index`.
std::uint32_t recorded_crc(std::span<const std::uint8_t> zip, std::size_t index);

// Runs `task` on an io_context of its own with two threads and returns its
// result.
template <class T>
T run_task(asio::awaitable<T> task) {
  asio::io_context io;
  std::optional<T> result;
  std::exception_ptr failure;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(task)); },
      [&](std::exception_ptr error) { failure = error; });
  std::thread helper([&io] { io.run(); });
  io.run();
  helper.join();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

}  // namespace corvelle::updater::testing
