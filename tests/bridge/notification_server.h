// Test support: a private D-Bus session bus (dbus-daemon) with a desktop
// notification server on it (org.freedesktop.Notifications, served by this
// process on a thread of its own), so that the gtk layer's libnotify toasts
// reach something real that records them. Its capabilities can be changed
// while it runs; with "body-markup" it also records the body as a server
// that reads markup shows it.
#pragma once

#include <gio/gio.h>
#include <pango/pango.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../platform/gtk_test_support.h"

namespace corvelle::bridge::testing {

// One record per Notify call, in the order the calls arrived.
struct ShownNotification {
  std::string app_name;
  std::string summary;
  std::string body;  // as sent
  bool suppress_sound = false;
  // The body's characters as this server shows them: the body itself, or,
  // while the server advertises "body-markup", the text of the body read as
  // markup ("(not markup) " and the body when it does not parse).
  std::string displayed;
};

// Call start() once, then shown() and set_capabilities() from any thread; the destructor stops the
// server thread and then the bus. Every shared field is guarded by mutex_, which the D-Bus
// callback also takes on the server thread.
class NotificationServer {
 public:
  // Starts the bus in `folder` and the server on it; sets
  // DBUS_SESSION_BUS_ADDRESS for this process. False when either fails.
  bool start(const std::filesystem::path& folder) {
    // The bus listens on a socket file inside folder. The file's appearance is taken as the bus
    // being ready, polled every 20 ms for up to 10 s.
    std::filesystem::path socket = folder / "session-bus";
    address_ = "unix:path=" + socket.string();
    std::filesystem::path config = folder / "session.conf";
    {
      // The policy lets any connection own any name and send anywhere, so the server can claim the
      // notifications name.
      std::ofstream out(config);
      out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig><type>session</type><listen>"
          << address_
          << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
             "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    }
    // Its warning about the file-descriptor limit is noise here.
    bus_pid_ = platform::gtk::testing::spawn(
        {"sh", "-c", "exec dbus-daemon --nofork --config-file='" + config.string() + "' 2>/dev/null"});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(socket)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    // Waits up to 10 s for serve() to leave starting. On a timeout, start() returns false while
    // the thread keeps running.
    changed_.wait_for(lock, std::chrono::seconds(10), [this] { return state_ != State::starting; });
    return state_ == State::serving;
  }

  // stopping_ covers a thread that has not reached g_main_loop_run yet: serve() reads it after
  // publishing its state and then skips running the loop.
  ~NotificationServer() {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        stopping_ = true;
      }
      if (loop_ != nullptr) g_main_loop_quit(loop_);
      thread_.join();
    }
    // The bus is stopped and then reaped, so no child process outlives the server.
    if (bus_pid_ > 0) {
      ::kill(bus_pid_, SIGTERM);
      ::waitpid(bus_pid_, nullptr, 0);
    }
  }

  // Returns a copy taken under the lock, so callers never read the vector while Notify appends to
  // it.
  std::vector<ShownNotification> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

  // The change applies only to later GetCapabilities calls and to how later Notify bodies are
  // recorded.
  void set_capabilities(std::vector<std::string> capabilities) {
    std::lock_guard lock(mutex_);
    capabilities_ = std::move(capabilities);
  }

 private:
  enum class State { starting, serving, failed };

  static constexpr const char* INTERFACE_XML =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
      "<arg type='u' direction='out'/></method>"
      "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
      "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
      "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
      "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
      "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
      "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
      "</interface></node>";

  // Runs on the server thread, inside the private main context that serve() pushes.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<NotificationServer*>(data);
    std::string name = method;
    if (name == "Notify") {
      const gchar* app_name = nullptr;
      const gchar* summary = nullptr;
      const gchar* body = nullptr;
      GVariant* hints = nullptr;
      // &s borrows strings from parameters without copying them. The replaces id, icon, actions
      // and timeout are skipped with nullptr, and @a{sv} hands back the hints as a new reference
      // that has to be unreffed.
      g_variant_get(parameters, "(&su&s&s&s^a&s@a{sv}i)", &app_name, nullptr, nullptr, &summary, &body, nullptr,
                    &hints, nullptr);
      // displayed starts as the body and changes only when the markup capability is advertised.
      ShownNotification shown{app_name, summary, body, false, body};
      if (self->has_capability("body-markup")) {
        char* text = nullptr;
        // Parsing with no accelerator character gives the plain text with the tags removed; on
        // failure, the prefixed raw body is recorded instead.
        if (pango_parse_markup(body, -1, 0, nullptr, &text, nullptr, nullptr)) {
          shown.displayed = text;
          g_free(text);
        } else {
          shown.displayed = std::string("(not markup) ") + body;
        }
      }
      gboolean suppress = FALSE;
      if (hints != nullptr) {
        // Without the suppress-sound hint, the record keeps false.
        if (g_variant_lookup(hints, "suppress-sound", "b", &suppress)) shown.suppress_sound = suppress;
        g_variant_unref(hints);
      }
      guint32 id = 0;
      {
        std::lock_guard lock(self->mutex_);
        self->shown_.push_back(shown);
        // The id is the record count after pushing, so the first notification gets 1 and no id is
        // ever 0.
        id = static_cast<guint32>(self->shown_.size());
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (name == "GetCapabilities") {
      // The ^as form needs a NULL-terminated array. The lock stays held until the reply is built,
      // so the c_str pointers stay valid.
      std::vector<const gchar*> caps;
      std::lock_guard lock(self->mutex_);
      for (const auto& capability : self->capabilities_) caps.push_back(capability.c_str());
      caps.push_back(nullptr);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps.data()));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "corvelle-test", "corvelle", "1", "1.2"));
    } else {
      // Every other method, such as CloseNotification, is answered with no value.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  // Takes the lock itself, so on_call calls it before taking its own lock, never while holding it.
  bool has_capability(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return std::find(capabilities_.begin(), capabilities_.end(), name) != capabilities_.end();
  }

  // A private main context is pushed as this thread's default, so the connection's callbacks and
  // the loop run here and not on the process's default context.
  void serve() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    // The message-bus flag makes the connection register with the bus, which it must do before it
    // can request a name.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    bool ok = connection != nullptr;
    GDBusNodeInfo* node = ok ? g_dbus_node_info_new_for_xml(INTERFACE_XML, nullptr) : nullptr;
    static const GDBusInterfaceVTable vtable = {&NotificationServer::on_call, nullptr, nullptr, {}};
    if (ok) {
      ok = g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", node->interfaces[0],
                                             &vtable, this, nullptr, nullptr) != 0;
    }
    if (ok) {
      // Success here means only that RequestName returned a reply; the reply's code is not
      // inspected.
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          5000, nullptr, nullptr);
      ok = reply != nullptr;
      if (reply) g_variant_unref(reply);
    }
    // The loop is created before the state is published, so a destructor woken by start() can quit
    // it.
    loop_ = g_main_loop_new(context, FALSE);
    {
      std::lock_guard lock(mutex_);
      state_ = ok ? State::serving : State::failed;
    }
    changed_.notify_all();
    bool stop;
    {
      std::lock_guard lock(mutex_);
      stop = stopping_;
    }
    // The loop runs only if setup succeeded and no stop was requested; cleanup then happens in the
    // reverse order of creation.
    if (ok && !stop) g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    if (node) g_dbus_node_info_unref(node);
    if (connection) g_object_unref(connection);
    if (error) g_error_free(error);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::string address_;
  // -1 means no bus was spawned, so the destructor skips kill and waitpid.
  pid_t bus_pid_ = -1;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::starting;
  bool stopping_ = false;
  std::vector<ShownNotification> shown_;
  // The defaults leave out body-markup, so displayed equals the body until set_capabilities adds
  // it.
  std::vector<std::string> capabilities_{"body", "sound"};
};

}  // namespace corvelle::bridge::testing
