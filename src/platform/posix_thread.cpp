// The default thread start of the platform interface, for the layers that run
// on a POSIX system (gtk, fake). win32_thread.cpp is the Windows one.
#ifndef _WIN32
#include <pthread.h>

#include <cerrno>
#include <memory>

#include "platform/platform.h"

namespace corvelle::platform {

namespace {

// Starts a platform thread with a chosen stack size. spawn_thread_impl packs the name and body
// into a heap ThreadStart and passes it to pthread_create; thread_entry takes ownership, names the
// thread and runs the body. The returned PosixThread joins at most once and detaches itself on
// destruction if never joined.
struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* thread_entry(void* argument) {
  // Frees the ThreadStart when the body returns.
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
  // Linux limits thread names to 15 bytes.
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->body();
  return nullptr;
}

class PosixThread final : public PlatformThread {
 public:
  explicit PosixThread(pthread_t thread) : thread_(thread) {}
  ~PosixThread() override {
    // Every thread ends up either joined or detached, never both.
    if (!joined_) pthread_detach(thread_);
  }

 protected:
  void join_impl() override {
    // A second pthread_join on the same thread is not allowed, so repeat calls return at once.
    if (joined_) return;
    joined_ = true;
    pthread_join(thread_, nullptr);
  }

 private:
  pthread_t thread_;
  bool joined_ = false;
};

// EAGAIN and ENOMEM become not-enough-memory; any other code, such as EINVAL for a too-small
// stack, becomes invalid-parameter.
OsError thread_error(int error) {
  return os_error(error == EAGAIN || error == ENOMEM ? OS_ERROR_NOT_ENOUGH_MEMORY
                                                     : OS_ERROR_INVALID_PARAMETER);
}

}  // namespace

OsResult<std::unique_ptr<PlatformThread>> Platform::spawn_thread_impl(const std::string& name,
                                                                      std::size_t stack_size,
                                                                      std::function<void()> body) {
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0)
    return make_error(thread_error(error));
  if (int error = pthread_attr_setstacksize(&attributes, stack_size); error != 0) {
    pthread_attr_destroy(&attributes);
    return make_error(thread_error(error));
  }
  auto start = std::make_unique<ThreadStart>(ThreadStart{name, std::move(body)});
  pthread_t thread;
  int error = pthread_create(&thread, &attributes, thread_entry, start.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) return make_error(thread_error(error));
  // Released only after success: on failure `start` still frees it, since no thread will.
  start.release();  // owned by the thread now
  return std::unique_ptr<PlatformThread>(std::make_unique<PosixThread>(thread));
}

}  // namespace corvelle::platform

#endif  // !_WIN32
