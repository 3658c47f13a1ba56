#include "platform/gtk/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/callback_guard.h"
#include "platform/gtk/file_util.h"
#include "platform/gtk/instance_connections.h"
#include "platform/gtk/local_peer.h"

namespace corvelle::platform::gtk {

namespace {

constexpr std::uint8_t MAGIC[4] = {'C', 'V', 'C', 'D'};
constexpr std::size_t HEADER_SIZE = 4 + 8 + 4;

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint64_t get_u64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
std::uint32_t get_u32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// A folder that is ours alone: a real directory (not a link), owned by us,
// with no access for others.
bool is_private_folder(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 0077) == 0;
}

OsResult<std::filesystem::path> ensure_private_folder(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return make_error(os_error_from_errno(errno));
  if (!is_private_folder(dir)) return make_error(os_error(OS_ERROR_ACCESS_DENIED));
  return dir;
}

std::filesystem::path socket_path(const std::filesystem::path& folder, std::string_view class_name,
                                  std::string_view title) {
  return folder / (encode_object_name(class_name) + "@" + encode_object_name(title) + ".sock");
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

int connect_to(const std::filesystem::path& path) {
  sockaddr_un address;
  if (!fill_address(path, address)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  while (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The addresses that find_message_window handed out in this process.
std::mutex found_mutex;
std::map<std::uint64_t, std::filesystem::path> found_paths;
std::uint64_t next_found_id = 1;

class FlockMutex final : public NamedMutex {
 public:
  explicit FlockMutex(int fd) : fd_(fd) {}
  ~FlockMutex() override {
    if (fd_ >= 0) ::close(fd_);  // releases the lock when we held it
  }

 private:
  int fd_;
};

// One accepted connection of a message window.
struct Connection {
  class SocketMessageWindow* owner = nullptr;
  int fd = -1;
  guint source = 0;
  std::vector<std::uint8_t> buffer;
};

// Reads per readable event at most this many chunks, so that a sender that
// never stops cannot hold the event loop.
constexpr int READS_PER_EVENT = 16;
constexpr std::size_t READ_CHUNK = 4096;
// How often quiet connections are looked for while there are any.
constexpr guint SWEEP_INTERVAL_MS = 250;

std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }

// Appends to a message buffer. Once the header tells the frame's size, the
// buffer never grows past it, so what the connection bounds count (the
// buffers' capacity) is what is held.
void append_to(std::vector<std::uint8_t>& buffer, const std::uint8_t* data, std::size_t size) {
  const std::size_t needed = buffer.size() + size;
  if (needed > buffer.capacity()) {
    std::size_t capacity = std::max(needed, buffer.capacity() * 2);
    if (buffer.size() >= HEADER_SIZE) {
      capacity = std::min(capacity, std::max(needed, HEADER_SIZE + std::size_t{get_u32(buffer.data() + 12)}));
    }
    buffer.reserve(capacity);
  }
  buffer.insert(buffer.end(), data, data + size);
}

class SocketMessageWindow final : public MessageWindow {
 public:
  SocketMessageWindow(std::filesystem::path path, int listen_fd, struct stat bound, CopyDataHandler handler)
      : path_(std::move(path)), listen_fd_(listen_fd), bound_(bound), handler_(std::move(handler)) {
    start_listening();
  }

  ~SocketMessageWindow() override {
    for (guint source : {listen_source_, pause_source_, sweep_source_}) {
      if (source != 0) g_source_remove(source);
    }
    for (auto& [fd, connection] : connections_) {
      if (connection->source != 0) g_source_remove(connection->source);
      ::close(fd);
    }
    ::close(listen_fd_);
    // Only our own socket file: a shell that started after this one let go
    // of the instance mutex may have put its own there already.
    struct stat now {};
    if (::lstat(path_.c_str(), &now) == 0 && now.st_dev == bound_.st_dev && now.st_ino == bound_.st_ino) {
      ::unlink(path_.c_str());
    }
  }

 private:
  void start_listening() { listen_source_ = g_unix_fd_add(listen_fd_, G_IO_IN, &SocketMessageWindow::on_accept, this); }

  static gboolean on_accept(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<SocketMessageWindow*>(data);
    self->accept_waiting();
    return self->listen_source_ != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  static gboolean on_resume(gpointer data) {
    auto* self = static_cast<SocketMessageWindow*>(data);
    self->pause_source_ = 0;
    self->start_listening();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_sweep(gpointer data) {
    auto* self = static_cast<SocketMessageWindow*>(data);
    self->close_idle();
    if (!self->connections_.empty()) return G_SOURCE_CONTINUE;
    self->sweep_source_ = 0;
    return G_SOURCE_REMOVE;
  }

  static gboolean on_readable(gint fd, GIOCondition, gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    return connection->owner->read_from(fd) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  // Takes the connections waiting, at most one round of the connection bound
  // per event so that a flood of them cannot hold the event loop.
  void accept_waiting() {
    for (std::size_t taken = 0; taken < MAX_INSTANCE_CONNECTIONS;) {
      const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client < 0) {
        switch (accept_failure(errno, !connections_.empty())) {
          case AcceptFailure::retry:
            continue;
          case AcceptFailure::wait_for_more:
            return;
          case AcceptFailure::close_quietest:
            if (auto quiet = budget_.quietest()) close_connection(*quiet);
            ++taken;
            continue;
          case AcceptFailure::pause_listening:
            // The socket stays readable: leave it alone for a while instead
            // of coming back to it at once.
            listen_source_ = 0;
            pause_source_ = g_timeout_add(static_cast<guint>(ACCEPT_PAUSE.count()), &SocketMessageWindow::on_resume, this);
            return;
        }
      }
      ++taken;
      if (!peer_is_this_user(client)) {
        ::close(client);
        continue;
      }
      for (int quiet : budget_.add(client, now())) close_connection(quiet);
      auto connection = std::make_unique<Connection>();
      connection->owner = this;
      connection->fd = client;
      connection->source = g_unix_fd_add(client, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                         &SocketMessageWindow::on_readable, connection.get());
      connections_[client] = std::move(connection);
      if (sweep_source_ == 0) sweep_source_ = g_timeout_add(SWEEP_INTERVAL_MS, &SocketMessageWindow::on_sweep, this);
      // A second launch writes its message right after connecting: taken now,
      // it is clear of the bounds before the next connection comes.
      (void)read_from(client);
    }
  }

  // Reads what has arrived on `fd` and handles a complete message. False
  // when the connection is closed (its source removed).
  bool read_from(int fd) {
    auto it = connections_.find(fd);
    if (it == connections_.end()) return false;
    Connection& connection = *it->second;
    std::uint8_t chunk[READ_CHUNK];
    for (int reads = 0; reads < READS_PER_EVENT; ++reads) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) {
        // End of stream or an error: the sender went away.
        close_connection(fd);
        return false;
      }
      append_to(connection.buffer, chunk, static_cast<std::size_t>(n));
      auto request = decode_copy_data_request(connection.buffer);
      if (request.has_error()) {
        close_connection(fd);
        return false;
      }
      if (request.value().has_value()) {
        answer(fd, std::move(*request.value()));
        return false;
      }
      bool closed = false;
      for (int dropped : budget_.hold(fd, connection.buffer.capacity(), now())) {
        closed = closed || dropped == fd;
        close_connection(dropped);
      }
      if (closed) return false;
    }
    return true;
  }

  // One message per connection: runs the handler, sends its answer (the
  // sender waits for it) and closes the connection.
  void answer(int fd, CopyDataRequest message) {
    auto it = connections_.find(fd);
    g_source_remove(it->second->source);
    connections_.erase(it);
    budget_.remove(fd);
    std::intptr_t result = 0;
    if (handler_) {
      result = guard_callback_or<std::intptr_t>("gtk copy-data handler", 0,
                                                [&] { return handler_(message.data_id, message.bytes); });
    }
    std::vector<std::uint8_t> bytes;
    put_u64(bytes, static_cast<std::uint64_t>(static_cast<std::int64_t>(result)));
    // Eight bytes into a socket that has sent us a message and read nothing:
    // they fit its buffer, or the peer has gone.
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
  }

  // Closes the connections that have been quiet too long; what arrived
  // meanwhile (the event loop may have been busy) is read first.
  void close_idle() {
    for (int quiet : budget_.idle(now())) (void)read_from(quiet);
    for (int quiet : budget_.idle(now())) close_connection(quiet);
  }

  void close_connection(int fd) {
    auto it = connections_.find(fd);
    if (it == connections_.end()) return;
    if (it->second->source != 0) g_source_remove(it->second->source);
    connections_.erase(it);
    budget_.remove(fd);
    ::close(fd);
  }

  std::filesystem::path path_;
  int listen_fd_;
  struct stat bound_;  // the socket file this window made
  guint listen_source_ = 0;
  guint pause_source_ = 0;
  guint sweep_source_ = 0;
  CopyDataHandler handler_;
  std::map<int, std::unique_ptr<Connection>> connections_;
  InstanceConnectionBudget budget_;
};

}  // namespace

std::string encode_object_name(std::string_view name) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                c == '_' || c == '-';
    if (keep && !(out.empty() && c == '.')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0x0f]);
    }
  }
  return out;
}

OsResult<std::filesystem::path> instance_objects_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    std::filesystem::path base(runtime);
    if (is_private_folder(base)) {
      auto folder = ensure_private_folder(base / "corvelle");
      if (folder.ok()) return folder;
    }
  }
  // No private runtime folder: a folder in the user's own cache folder, a
  // place no other user can take first (a fixed name in the shared
  // temporary folder can be, and a refused folder would leave every launch
  // without the objects that find the running shell).
  const std::filesystem::path cache(g_get_user_cache_dir());
  if (cache.is_relative()) return make_error(os_error(OS_ERROR_PATH_NOT_FOUND));
  auto made = create_private_directories(cache);
  if (made.has_error()) return make_error(made.error());
  return ensure_private_folder(cache / "corvelle-instance");
}

std::vector<std::uint8_t> encode_copy_data_request(std::uint64_t data_id, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out(MAGIC, MAGIC + 4);
  put_u64(out, data_id);
  put_u32(out, static_cast<std::uint32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

Result<std::optional<CopyDataRequest>, std::string> decode_copy_data_request(std::span<const std::uint8_t> buffer) {
  if (buffer.empty()) return std::optional<CopyDataRequest>{};
  std::size_t magic_seen = std::min<std::size_t>(buffer.size(), 4);
  if (std::memcmp(buffer.data(), MAGIC, magic_seen) != 0) return make_error(std::string("not a copy-data request"));
  if (buffer.size() < HEADER_SIZE) return std::optional<CopyDataRequest>{};
  std::uint32_t length = get_u32(buffer.data() + 12);
  if (length > MAX_COPY_DATA_BYTES) return make_error(std::string("copy-data payload too long"));
  if (buffer.size() < HEADER_SIZE + length) return std::optional<CopyDataRequest>{};
  CopyDataRequest request;
  request.data_id = get_u64(buffer.data() + 4);
  request.bytes.assign(buffer.begin() + HEADER_SIZE, buffer.begin() + HEADER_SIZE + length);
  request.frame_size = HEADER_SIZE + length;
  return std::optional<CopyDataRequest>{std::move(request)};
}

OsResult<NamedMutexResult> create_named_mutex(const std::filesystem::path& folder, std::string_view name) {
  std::filesystem::path path = folder / (encode_object_name(name) + ".lock");
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return make_error(os_error_from_errno(errno));
  NamedMutexResult result;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      result.creation = MutexCreation::already_existed;
      break;
    }
    int err = errno;
    ::close(fd);
    return make_error(os_error_from_errno(err));
  }
  result.mutex = std::make_unique<FlockMutex>(fd);
  return result;
}

OsResult<std::unique_ptr<MessageWindow>> create_message_window(const std::filesystem::path& folder,
                                                               std::string_view class_name,
                                                               std::string_view title,
                                                               CopyDataHandler handler) {
  std::filesystem::path path = socket_path(folder, class_name, title);
  sockaddr_un address;
  if (!fill_address(path, address)) return make_error(os_error(OS_ERROR_INVALID_PARAMETER));
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return make_error(os_error_from_errno(errno));
  // Only the holder of the instance mutex creates the window, so a socket
  // file that is already there is left over from a shell that crashed.
  ::unlink(path.c_str());
  mode_t old_mask = ::umask(0177);
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::umask(old_mask);
  struct stat bound {};
  if (rc != 0 || ::listen(fd, 16) != 0 || ::lstat(path.c_str(), &bound) != 0) {
    int err = errno;
    ::close(fd);
    return make_error(os_error_from_errno(err));
  }
  std::unique_ptr<MessageWindow> window =
      std::make_unique<SocketMessageWindow>(path, fd, bound, std::move(handler));
  return window;
}

std::optional<MessageWindowAddress> find_message_window(const std::filesystem::path& folder,
                                                        std::string_view class_name, std::string_view title) {
  std::filesystem::path path = socket_path(folder, class_name, title);
  int fd = connect_to(path);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  std::lock_guard lock(found_mutex);
  for (const auto& [id, known] : found_paths) {
    if (known == path) return MessageWindowAddress{id};
  }
  std::uint64_t id = next_found_id++;
  found_paths.emplace(id, path);
  return MessageWindowAddress{id};
}

OsResult<std::intptr_t> send_copy_data(const MessageWindowAddress& to, std::uint64_t data_id,
                                       std::span<const std::uint8_t> bytes) {
  std::filesystem::path path;
  {
    std::lock_guard lock(found_mutex);
    auto it = found_paths.find(to.native);
    if (it == found_paths.end()) return make_error(os_error(OS_ERROR_INVALID_WINDOW_HANDLE));
    path = it->second;
  }
  if (bytes.size() > MAX_COPY_DATA_BYTES) return make_error(os_error(OS_ERROR_INVALID_PARAMETER));
  int fd = connect_to(path);
  if (fd < 0) return make_error(os_error(OS_ERROR_INVALID_WINDOW_HANDLE));
  std::vector<std::uint8_t> frame = encode_copy_data_request(data_id, bytes);
  if (!write_all(fd, frame.data(), frame.size())) {
    ::close(fd);
    return make_error(os_error(OS_ERROR_INVALID_WINDOW_HANDLE));
  }
  std::uint8_t answer[8];
  std::size_t got = 0;
  while (got < sizeof answer) {
    ssize_t n = ::recv(fd, answer + got, sizeof answer - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return make_error(os_error(OS_ERROR_INVALID_WINDOW_HANDLE));
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return static_cast<std::intptr_t>(static_cast<std::int64_t>(get_u64(answer)));
}

}  // namespace corvelle::platform::gtk
