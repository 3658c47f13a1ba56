/*
 * Test fixtures for the updater: small file helpers, a ZIP builder with helpers that rewrite or
 * read an entry's CRC and size fields, and, on non-Windows builds only, helper processes run
 * beside the test. Those processes are an HTTPS update server, a tunnelling proxy and a minisign
 * signer, each working in its own temporary folder. Server and proxy are spawned through
 * start_with_port, which reads the port the child prints, and are killed and reaped by their
 * destructors. Both log requests as JSON lines that requests() parses back. test_certificates()
 * must run before any TLS client is built, because it sets the certificate and proxy environment
 * once per process.
 */
#include "fixtures.h"

#include <zip.h>

#ifndef _WIN32
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/base64.h"

#ifndef _WIN32
// Passed to posix_spawnp so children inherit the current environment, including the SSL_CERT_FILE
// and proxy changes made by test_certificates().
extern char** environ;
#endif

namespace corvelle::updater::testing {
namespace {

#ifndef _WIN32
const fs::path& fixture_script() {
  static const fs::path path = fs::path(CORVELLE_SOURCE_DIR) / "tests/fixtures/update_server.py";
  return path;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Parses each non-empty line as its own JSON value; a missing file yields an empty vector because
// the first getline fails.
std::vector<nlohmann::json> read_json_lines(const fs::path& path) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
  }
  return lines;
}

// Starts `args` with stdout into a pipe, reads the "PORT <n>" line.
std::pair<pid_t, std::uint16_t> start_with_port(const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdin is /dev/null and its stdout is the pipe's write end; the read end is closed
  // in the child so only the parent holds it.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copy of the write end, or the read loop below would block forever
  // instead of seeing end-of-file if the child exits without printing.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    throw std::runtime_error("could not start " + args[0]);
  }
  std::string line;
  char c = 0;
  while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(pipe_fds[0]);
  // Prefix check: for example "PORT 43817" passes and substr(5) gives 43817, while an empty line
  // from a child that died fails and the child is killed and reaped before throwing.
  if (line.rfind("PORT ", 0) != 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    throw std::runtime_error("fixture did not report its port: " + line);
  }
  return {pid, static_cast<std::uint16_t>(std::stoi(line.substr(5)))};
}

void stop(pid_t pid) {
  // Skips pids of zero or below, which kill would otherwise treat as a process group or every
  // permitted process.
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}
#endif

}  // namespace

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The local update server, its certificate authority, the proxy and the
// signer run Python and minisign beside the test: part of the Linux build
// only (the Windows build runs the tests that need none of them).
#ifndef _WIN32

namespace {

// The authority is made once and shared by the test processes of one build
// tree (CTest runs every test in a process of its own): it lives in the build
// folder, is made under a lock, and is made again when it is a day old (its
// certificates are valid for two).
fs::path shared_certificate_folder() {
  const fs::path folder = fs::path(CORVELLE_BINARY_DIR) / "updater-test-ca";
  fs::create_directories(folder.parent_path());
  const fs::path lock_path = folder.string() + ".lock";
  // The lock is held across the freshness check and the rebuild, so a second test process waits
  // and then finds the finished folder.
  const int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || flock(lock, LOCK_EX) != 0)
    throw std::runtime_error("cannot lock " + lock_path.string());
  std::error_code error;
  const auto made = fs::last_write_time(folder / "complete", error);
  const bool fresh = !error && fs::file_time_type::clock::now() - made < std::chrono::hours(24);
  // The "complete" marker is written only after make-ca succeeds, so a half-built folder has no
  // marker, counts as stale and is wiped and rebuilt.
  if (!fresh) {
    fs::remove_all(folder);
    std::string output;
    if (run_program({"python3", fixture_script().string(), "make-ca", folder.string()}, &output) !=
        0) {
      close(lock);
      throw std::runtime_error("make-ca failed: " + output);
    }
    write_text(folder / "complete", "");
  }
  close(lock);
  return folder;
}

}  // namespace

const TestCertificates& test_certificates() {
  // Built once per process on first call; later calls return the same paths without touching the
  // environment again.
  static const TestCertificates certificates = [] {
    TestCertificates c;
    c.folder = shared_certificate_folder();
    c.ca_pem = c.folder / "ca.pem";
    c.server_pem = c.folder / "server.pem";
    c.server_key = c.folder / "server.key";
    c.wrong_host_pem = c.folder / "wrong-host.pem";
    c.wrong_host_key = c.folder / "wrong-host.key";
    c.untrusted_pem = c.folder / "untrusted.pem";
    c.untrusted_key = c.folder / "untrusted.key";
    // Points TLS clients that honour SSL_CERT_FILE at the test authority alone, and clears the
    // certificate folder and proxy variables so nothing in the caller's environment reroutes or
    // widens trust for test traffic.
    setenv("SSL_CERT_FILE", c.ca_pem.c_str(), 1);
    unsetenv("SSL_CERT_DIR");
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      unsetenv(name);
    }
    return c;
  }();
  return certificates;
}

UpdateServer::UpdateServer(ServerCertificate certificate) {
  const TestCertificates& c = test_certificates();
  fs::path pem = c.server_pem, key = c.server_key;
  if (certificate == ServerCertificate::wrong_host) {
    pem = c.wrong_host_pem;
    key = c.wrong_host_key;
  } else if (certificate == ServerCertificate::untrusted) {
    pem = c.untrusted_pem;
    key = c.untrusted_key;
  }
  // Starts with an empty route table so the server finds a routes file as soon as it launches.
  write_text(folder_.path() / "routes.json", "{}");
  auto [pid, port] =
      start_with_port({"python3", fixture_script().string(), "serve", "--cert", pem.string(),
                       "--key", key.string(), "--routes", (folder_.path() / "routes.json").string(),
                       "--log", (folder_.path() / "log.jsonl").string()});
  pid_ = pid;
  port_ = port;
}

UpdateServer::~UpdateServer() { stop(pid_); }

std::string UpdateServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void UpdateServer::set_routes(const nlohmann::json& routes) {
  const fs::path temp = folder_.path() / "routes.json.new";
  // Writing to a side file and renaming it over routes.json replaces the file in one step, so the
  // running server never reads half a table.
  write_text(temp, routes.dump());
  fs::rename(temp, folder_.path() / "routes.json");
}

// Stores the body bytes under `name` in the server folder and returns `extra` with "body_file" set
// to that path; existing keys in `extra` are kept.
nlohmann::json UpdateServer::file_route(std::span<const std::uint8_t> bytes, std::string name,
                                        nlohmann::json extra) {
  const fs::path path = folder_.path() / name;
  write_bytes(path, bytes);
  extra["body_file"] = path.string();
  return extra;
}

std::vector<nlohmann::json> UpdateServer::requests() const {
  return read_json_lines(folder_.path() / "log.jsonl");
}

// Truncates the log so later requests() calls see only traffic made after this point.
void UpdateServer::clear_requests() { write_text(folder_.path() / "log.jsonl", ""); }

TunnelProxy::TunnelProxy() {
  auto [pid, port] = start_with_port({"python3", fixture_script().string(), "proxy", "--log",
                                      (folder_.path() / "log.jsonl").string()});
  pid_ = pid;
  port_ = port;
}

TunnelProxy::~TunnelProxy() { stop(pid_); }

std::vector<nlohmann::json> TunnelProxy::requests() const {
  return read_json_lines(folder_.path() / "log.jsonl");
}

// The kernel assigns an unused loopback port to the bound socket; after close nothing listens
// there, so tests can use it as a port that refuses connections.
std::uint16_t refused_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

TestSigner::TestSigner() {
  const fs::path pub = folder_.path() / "key.pub";
  const fs::path sec = folder_.path() / "key.sec";
  std::string output;
  // Generates a fresh key pair with no password (-W) in this signer's own folder.
  if (run_program({"minisign", "-G", "-W", "-p", pub.string(), "-s", sec.string()}, &output) != 0) {
    throw std::runtime_error("minisign -G failed: " + output);
  }
  // The whole public key file, comment line included, is base64-encoded as text.
  public_key_base64_ = base64::encode(bytes_of(read_text(pub)));
}

std::string TestSigner::sign(std::span<const std::uint8_t> bytes, Form form) const {
  // A per-process counter gives each call its own input file (data1, data2, …), so successive
  // signatures do not overwrite each other's files.
  static int counter = 0;
  const fs::path data = folder_.path() / ("data" + std::to_string(++counter));
  write_bytes(data, bytes);
  std::vector<std::string> args = {
      "minisign", "-S",          "-s", (folder_.path() / "key.sec").string(),
      "-m",       data.string(), "-x", data.string() + ".minisig"};
  // Inserting at position 2 places "-l" right after "-S", giving "minisign -S -l -s …".
  if (form == Form::legacy) args.insert(args.begin() + 2, "-l");
  std::string output;
  if (run_program(args, &output) != 0) throw std::runtime_error("minisign -S failed: " + output);
  return base64::encode(read_bytes(data.string() + ".minisig"));
}

#endif  // !_WIN32

std::vector<std::uint8_t> make_zip(
    const std::vector<std::pair<std::string, std::string>>& entries) {
  TempFolder folder;
  const fs::path path = folder.path() / "archive.zip";
  int error = 0;
  zip_t* archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open failed");
  for (const auto& [name, contents] : entries) {
    // A name ending in '/' becomes a directory entry and its contents are ignored.
    if (!name.empty() && name.back() == '/') {
      zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    // libzip frees the copy when it is done with it.
    void* copy = std::malloc(contents.size() + 1);
    // The extra byte in the allocation keeps the malloc size non-zero when contents is empty; only
    // contents.size() bytes are handed to libzip.
    std::memcpy(copy, contents.data(), contents.size());
    zip_source_t* source = zip_source_buffer(archive, copy, contents.size(), 1);
    if (source == nullptr ||
        zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
      // On failure the archive is discarded rather than written before throwing.
      zip_discard(archive);
      throw std::runtime_error("zip_file_add failed for " + name);
    }
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
  // The archive is built on disk because libzip writes it at zip_close, then read back whole.
  return read_bytes(path);
}

namespace {

// Little-endian read with a bounds check; bytes 01 02 03 04 give 0x04030201.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  if (at + 4 > bytes.size()) throw std::runtime_error("ZIP record out of range");
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}
std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
  if (at + 2 > bytes.size()) throw std::runtime_error("ZIP record out of range");
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
void write_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  // Uses at(), so a write past the end throws std::out_of_range instead of corrupting memory.
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

// The offsets of entry `index`'s central-directory record and local header.
std::pair<std::size_t, std::size_t> entry_records(std::span<const std::uint8_t> zip,
                                                  std::size_t index) {
  // The end-of-central-directory record (no archive comment here).
  if (zip.size() < 22) throw std::runtime_error("no ZIP archive");
  const std::size_t end = zip.size() - 22;
  if (read_u32(zip, end) != 0x06054b50) throw std::runtime_error("no end of central directory");
  // Offset 16 of the end record holds where the central directory starts.
  std::size_t central = read_u32(zip, end + 16);
  for (std::size_t i = 0;; ++i) {
    if (read_u32(zip, central) != 0x02014b50) throw std::runtime_error("no such ZIP entry");
    // Offset 42 of a central record holds that entry's local header offset.
    if (i == index) return {central, read_u32(zip, central + 42)};
    // Each central record is 46 fixed bytes plus name, extra and comment lengths; a 5-byte name
    // with neither extra nor comment puts the next record 51 bytes on. An index past the last
    // entry reaches a non-central signature and throws.
    central += 46 + read_u16(zip, central + 28) + read_u16(zip, central + 30) +
               read_u16(zip, central + 32);
  }
}

}  // namespace

// Takes the archive by value and returns the edited copy; fields left empty in `record` keep their
// original values.
std::vector<std::uint8_t> with_entry_record(std::vector<std::uint8_t> zip, std::size_t index,
                                            const ZipEntryRecord& record) {
  const auto [central, local] = entry_records(zip, index);
  if (read_u32(zip, local) != 0x04034b50) throw std::runtime_error("no local header");
  const auto set = [&](std::optional<std::uint32_t> value, std::size_t central_at,
                       std::size_t local_at) {
    if (!value) return;
    // Each given value is written to both the central record and the local header, so the two
    // agree.
    write_u32(zip, central + central_at, *value);
    write_u32(zip, local + local_at, *value);
  };
  set(record.crc, 16, 14);
  set(record.compressed_size, 20, 18);
  set(record.uncompressed_size, 24, 22);
  return zip;
}

// Reads the CRC from the central-directory record only, not from the local header.
std::uint32_t recorded_crc(std::span<const std::uint8_t> zip, std::size_t index) {
  return read_u32(zip, entry_records(zip, index).first + 16);
}

}  // namespace corvelle::updater::testing
