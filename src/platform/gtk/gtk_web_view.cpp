// The web view: WebKitGTK 4.1 filling a GtkWindow's client area.
//
// Events, in the order the shell expects them:
// - navigation starting, for the top-level document only: asked by the
//   web-process extension (web_extension/) before any request of the
//   top-level document is sent, whatever its scheme or cause, redirects
//   included, over the private socket of NavigationGate below (a request the
//   extension cannot tell from the top-level document's is asked about too);
//   a cancel makes the extension point the request at gate::CANCELLED_URL,
//   whose load fails at once, and the page stays. What makes a refusal hold
//   is the response policy: WebKit asks it about the main frame's document
//   response before that document is shown, whatever it was taken from
//   (network, memory or disk cache, a service worker's answer; a cache
//   ignores the rewritten URL), and says whether it is the main frame's.
//   The response is used only when the gate let its request through; one
//   the gate never saw (a new navigation to a URL just refused, which the
//   extension cannot tell from a frame's request of it) is asked about then. A navigation the shell
//   itself starts (navigate()) to a URL that sends no HTTP request (about:,
//   data:, ...) is asked here before it is loaded; a page's top-level
//   navigation to such a URL that WebKit cannot show (mailto:, tel:, an
//   unknown scheme) is asked when WebKit gives it up, so that an outside
//   handler still gets it. Child frames are never asked.
// - hosts only the shell serves (LOCAL_PROTOCOL_HOST, and the
//   "<protocol>.localhost" form of each custom protocol, which this layer
//   serves as "<protocol>://localhost/" instead): the extension refuses
//   every request to them, so nothing else can serve a page there.
// - new-window requests ("create", which both target=_blank links and
//   window.open reach): the handler alone; the web view never opens a window.
// - content loading (load-changed COMMITTED) and navigation completed
//   (FINISHED, after a failed load too, with success false).
// Failed loads never show WebKit's error page: the page stays as it was.
#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <random>

#include "platform/callback_guard.h"
#include "platform/gtk/file_util.h"
#include "platform/gtk/gtk_internal.h"
#include "platform/gtk/local_peer.h"
#include "platform/gtk/web_extension/gate_protocol.h"
#include "platform/gtk/web_extension/top_level_rules.h"
#include "support/ascii.h"

namespace corvelle::platform::gtk {

namespace {

constexpr const char* EXTENSION_FILE = "libcorvelle-web-extension.so";

// The framework puts "web view error: " in front of the text.
OsError web_view_error(std::string what) { return OsError{0, std::move(what)}; }

using gate::without_fragment;

bool is_http_url(std::string_view url) {
  auto scheme_end = url.find(':');
  if (scheme_end == std::string_view::npos) return false;
  const std::string scheme = ascii::lowered(url.substr(0, scheme_end));
  return scheme == "http" || scheme == "https";
}

class GtkNativeWebView;

// The UI-process end of the navigation gate: one listening socket per
// process, in the per-user private folder, that only connections presenting
// the process's random token may use.
class NavigationGate {
 public:
  static NavigationGate& instance() {
    static NavigationGate gate;
    return gate;
  }

  OsResult<void> start(const std::filesystem::path& folder) {
    if (listen_fd_ >= 0) return Ok{};
    std::random_device random;
    static constexpr char HEX[] = "0123456789abcdef";
    token_.clear();
    for (int i = 0; i < 32; ++i) token_.push_back(HEX[random() % 16]);
    path_ = folder / ("gate-" + std::to_string(::getpid()) + "-" + token_.substr(0, 8) + ".sock");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.native().size() >= sizeof(address.sun_path)) return make_error(web_view_error("gate path too long"));
    std::memcpy(address.sun_path, path_.c_str(), path_.native().size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return make_error(os_error_from_errno(errno));
    ::unlink(path_.c_str());
    mode_t old_mask = ::umask(0177);
    int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(old_mask);
    if (rc != 0 || ::listen(fd, 16) != 0) {
      int err = errno;
      ::close(fd);
      return make_error(os_error_from_errno(err));
    }
    listen_fd_ = fd;
    g_unix_fd_add(listen_fd_, G_IO_IN, &NavigationGate::on_accept, this);
    return Ok{};
  }

  const std::filesystem::path& path() const { return path_; }
  const std::string& token() const { return token_; }

  void add_view(std::uint64_t page_id, GtkNativeWebView* view) { views_[page_id] = view; }
  void remove_view(std::uint64_t page_id) { views_.erase(page_id); }

 private:
  struct Connection {
    NavigationGate* gate = nullptr;
    int fd = -1;
    bool authenticated = false;
    std::string buffer;
  };

  NavigationGate() = default;
  ~NavigationGate() {
    if (listen_fd_ >= 0) ::unlink(path_.c_str());
  }

  static gboolean on_accept(gint fd, GIOCondition, gpointer data) {
    auto* gate = static_cast<NavigationGate*>(data);
    for (;;) {
      int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client < 0) break;
      if (!peer_is_this_user(client)) {
        ::close(client);
        continue;
      }
      auto* connection = new Connection{gate, client, false, {}};
      g_unix_fd_add_full(G_PRIORITY_HIGH, client, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                         &NavigationGate::on_readable, connection, [](gpointer c) {
                           auto* conn = static_cast<Connection*>(c);
                           ::close(conn->fd);
                           delete conn;
                         });
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_readable(gint fd, GIOCondition, gpointer data);

  int listen_fd_ = -1;
  std::filesystem::path path_;
  std::string token_;
  std::map<std::uint64_t, GtkNativeWebView*> views_;

  friend class GtkNativeWebView;
};

template <class T>
struct GObjectDeleter {
  void operator()(T* object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

// A custom-protocol request waiting for its answer. The responder may run on
// any thread; the answer is handed to the event loop, which lets the request
// go as soon as it has answered it. A request dropped unanswered elsewhere is
// let go on the event loop.
struct PendingProtocolRequest {
  explicit PendingProtocolRequest(WebKitURISchemeRequest* r) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  ~PendingProtocolRequest() {
    WebKitURISchemeRequest* r = request;
    if (r != nullptr) invoke_on_main_thread([r] { g_object_unref(r); });
  }
  // On the event loop's thread.
  void release() {
    g_object_unref(request);
    request = nullptr;
  }
  WebKitURISchemeRequest* request;
};

void answer_protocol_request(WebKitURISchemeRequest* request, ProtocolResponse response) {
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* answer =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(answer, response.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      std::string media = value.substr(0, value.find(';'));
      while (!media.empty() && media.back() == ' ') media.pop_back();
      webkit_uri_scheme_response_set_content_type(answer, media.c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
}

struct ProtocolRegistration {
  ProtocolHandler handler;
};

void on_protocol_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* registration = static_cast<ProtocolRegistration*>(data);
  ProtocolRequest incoming;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  incoming.method = method ? method : "GET";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  incoming.url = uri ? uri : "";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) incoming.headers.emplace_back(name, value);
  }
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    std::uint8_t chunk[16384];
    for (;;) {
      gssize n = g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr);
      if (n <= 0) break;
      incoming.body.insert(incoming.body.end(), chunk, chunk + n);
    }
    g_object_unref(body);
  }
  auto pending = std::make_shared<PendingProtocolRequest>(request);
  ProtocolResponder responder = [pending](ProtocolResponse response) mutable {
    if (!pending) return;
    auto held = std::move(pending);
    invoke_on_main_thread([held, response = std::move(response)]() mutable {
      answer_protocol_request(held->request, std::move(response));
      held->release();
    });
  };
  if (!registration->handler) return;
  guard_callback("gtk custom protocol handler",
                 [&] { registration->handler(std::move(incoming), std::move(responder)); });
}

class GtkNativeWebView final : public NativeWebView {
 public:
  GtkNativeWebView(GtkWidget* window, const WebViewOptions& options, WebViewHandlers handlers,
                   const std::filesystem::path& extension_folder)
      : window_(window), handlers_(std::move(handlers)) {
    // options.browser_arguments are switches of the Windows engine; WebKitGTK
    // has no switch list, so they are not passed on. What the shell's list
    // asks for that matters here (media autoplay) is the autoplay policy
    // below, from options.autoplay_without_gesture.
    //
    // Profile: data (cookies, storage) in the given folder, cache in the
    // user's cache folder under the same name; cookies kept on disk.
    WebKitWebsiteDataManager* manager = nullptr;
    if (options.incognito) {
      manager = webkit_website_data_manager_new_ephemeral();
    } else if (options.user_data_folder) {
      std::filesystem::path data(*options.user_data_folder);
      std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / data.filename();
      manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                cache.c_str(), nullptr);
      webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                   (data / "cookies.sqlite").c_str(),
                                                   WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    } else {
      manager = webkit_website_data_manager_new(nullptr);
    }
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);

    extension_folder_ = extension_folder.string();
    g_signal_connect(context_, "initialize-web-extensions", G_CALLBACK(on_initialize_extensions), this);
    if (!options.language.empty()) {
      const char* languages[] = {options.language.c_str(), nullptr};
      webkit_web_context_set_preferred_languages(context_, languages);
    }

    refused_hosts_.emplace_back(LOCAL_PROTOCOL_HOST);
    for (const auto& [name, handler] : options.custom_protocols) refused_hosts_.push_back(name + ".localhost");
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    for (const auto& [name, handler] : options.custom_protocols) {
      auto* registration = new ProtocolRegistration{handler};
      webkit_web_context_register_uri_scheme(context_, name.c_str(), on_protocol_request, registration,
                                             [](gpointer r) { delete static_cast<ProtocolRegistration*>(r); });
      webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Every init script runs in every frame at document start; a
    // main-frame-only request is not honoured, as on the Windows web view.
    for (const auto& script : options.init_scripts) {
      WebKitUserScript* user_script = webkit_user_script_new(
          script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
          nullptr, nullptr);
      webkit_user_content_manager_add_script(content, user_script);
      webkit_user_script_unref(user_script);
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, options.devtools);
    webkit_settings_set_enable_javascript(settings, !options.javascript_disabled);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, !options.autoplay_without_gesture);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, options.swipe_navigation);
    if (options.user_agent) webkit_settings_set_user_agent(settings, options.user_agent->c_str());

    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies(
        "autoplay", options.autoplay_without_gesture ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_DENY, nullptr);

    view_ = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                    "settings", settings, "website-policies", policies, nullptr));
    g_object_ref_sink(view_);
    g_object_unref(content);
    g_object_unref(settings);
    g_object_unref(policies);
    zoom_locked_ = !options.zoom_hotkeys_enabled;
    external_drop_ = options.external_drop;

    WebKitWebView* web_view = WEBKIT_WEB_VIEW(view_);
    page_id_ = webkit_web_view_get_page_id(web_view);
    NavigationGate::instance().add_view(page_id_, this);
    connect(g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this));
    connect(g_signal_connect(view_, "create", G_CALLBACK(on_create), this));
    connect(g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this));
    connect(g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this));
    connect(g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), this));
    connect(g_signal_connect(view_, "notify::zoom-level", G_CALLBACK(on_zoom_changed), this));
    connect(g_signal_connect(view_, "event", G_CALLBACK(on_event), this));
    connect(g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this));
    connect(g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this));

    gtk_container_add(GTK_CONTAINER(window_), view_);
    gtk_widget_show(view_);
    if (!options.default_context_menus) {
      connect(g_signal_connect(view_, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                                    WebKitHitTestResult*, gpointer) -> gboolean {
                                 return TRUE;
                               }),
                               this));
    }
  }

  ~GtkNativeWebView() override {
    NavigationGate::instance().remove_view(page_id_);
    alive_.reset();
    for (gulong id : signal_ids_) g_signal_handler_disconnect(view_, id);
    if (GtkWidget* parent = gtk_widget_get_parent(view_)) gtk_container_remove(GTK_CONTAINER(parent), view_);
    g_object_unref(view_);
    g_object_unref(context_);
  }

  // The start of the first load (after the object is complete).
  void start(const std::string& url) { (void)navigate_impl(url); }

  // Called by the gate for a top-level document request. The request of a
  // navigation the shell has just asked about itself is not asked again.
  bool top_level_request(const std::string& url) {
    bool approved = !shell_approved_url_.empty() && without_fragment(url) == without_fragment(shell_approved_url_);
    shell_approved_url_.clear();
    if (!approved) {
      asked_url_ = url;
      approved = ask_navigation(url);
    }
    if (approved) approvals_.approve(url);
    return approved;
  }

 protected:
  OsResult<void> navigate_impl(const std::string& url) override {
    if (is_http_url(url)) {
      // The web-process extension asks the navigation handler before the
      // request goes out.
      webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), url.c_str());
      return Ok{};
    }
    // No HTTP request will be made: ask here, after the caller has returned
    // (the engine's navigation events never run inside the caller's call).
    std::weak_ptr<int> alive = alive_;
    invoke_later([this, alive, url] {
      if (alive.expired()) return;
      if (!ask_navigation(url)) return;
      asked_url_ = url;
      shell_approved_url_ = url;
      approvals_.approve(url);
      webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), url.c_str());
    });
    return Ok{};
  }
  OsResult<void> reload_impl() override {
    webkit_web_view_reload(WEBKIT_WEB_VIEW(view_));
    return Ok{};
  }
  OsResult<void> evaluate_script_impl(const std::string& script) override {
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_), script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return Ok{};
  }
  OsResult<std::string> current_url_impl() const override {
    const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view_));
    return std::string(uri ? uri : "");
  }
  OsResult<void> go_back_impl() override {
    webkit_web_view_go_back(WEBKIT_WEB_VIEW(view_));
    return Ok{};
  }
  OsResult<void> go_forward_impl() override {
    webkit_web_view_go_forward(WEBKIT_WEB_VIEW(view_));
    return Ok{};
  }

 private:
  void connect(gulong id) { signal_ids_.push_back(id); }

  static void invoke_later(std::function<void()> job) {
    auto* boxed = new std::function<void()>(std::move(job));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  bool ask_navigation(const std::string& url) {
    if (!handlers_.navigation_starting) return true;
    return guard_callback_or("gtk navigation-starting handler", false,
                             [&] { return handlers_.navigation_starting(url) == NavigationDecision::proceed; });
  }

  std::string current_url() const { return current_url_impl().value(); }

  static void on_initialize_extensions(WebKitWebContext* context, gpointer data) {
    auto* self = static_cast<GtkNativeWebView*>(data);
    webkit_web_context_set_web_extensions_directory(context, self->extension_folder_.c_str());
    NavigationGate& gate = NavigationGate::instance();
    GVariantBuilder hosts;
    g_variant_builder_init(&hosts, G_VARIANT_TYPE("as"));
    for (const auto& host : self->refused_hosts_) g_variant_builder_add(&hosts, "s", host.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new("(ssas)", gate.path().c_str(), gate.token().c_str(), &hosts));
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    // Navigation actions fire for child frames too and do not say which
    // frame they are for; the top-level decision is made when the document
    // request is sent (see the gate). New-window actions go on to "create".
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    // The main frame's document response, whatever its source (network,
    // memory or disk cache, a service worker): shown only when the gate let
    // its request through; one the gate never saw is asked about now.
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
    auto* self = static_cast<GtkNativeWebView*>(data);
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response_decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    const char* request_uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    const char* response_uri = response ? webkit_uri_response_get_uri(response) : nullptr;
    const std::string request_url = request_uri ? request_uri : "";
    const std::string response_url = response_uri ? response_uri : request_url;
    bool use = false;
    switch (self->approvals_.decide(request_url, response_url, gate::CANCELLED_URL)) {
      case gate::ResponseAnswer::use:
        use = true;
        break;
      case gate::ResponseAnswer::ignore:
        break;
      case gate::ResponseAnswer::ask:
        self->asked_url_ = response_url;
        use = self->ask_navigation(response_url);
        break;
    }
    if (use) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView* web_view, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<GtkNativeWebView*>(data);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (self->handlers_.new_window_requested) {
      EngineReference opener(g_object_ref(web_view), [](void* p) { g_object_unref(p); });
      EngineReference environment(g_object_ref(self->context_), [](void* p) { g_object_unref(p); });
      guard_callback("gtk new-window handler", [&] {
        (void)self->handlers_.new_window_requested(uri ? uri : "", std::move(opener), std::move(environment));
      });
    }
    // The layer opens no window of its own.
    return nullptr;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkNativeWebView*>(data);
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        self->load_failed_ = false;
        break;
      case WEBKIT_LOAD_COMMITTED:
        if (self->handlers_.content_loading) {
          guard_callback("gtk content-loading handler", [&] { self->handlers_.content_loading(self->current_url()); });
        }
        break;
      case WEBKIT_LOAD_FINISHED: {
        bool success = !self->load_failed_;
        self->load_failed_ = false;
        self->asked_url_.clear();
        if (self->handlers_.navigation_completed) {
          guard_callback("gtk navigation-completed handler",
                         [&] { self->handlers_.navigation_completed(self->current_url(), success); });
        }
        break;
      }
      default:
        break;
    }
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*, gpointer data) {
    auto* self = static_cast<GtkNativeWebView*>(data);
    self->load_failed_ = true;
    std::string uri = failing_uri ? failing_uri : "";
    bool cancelled = uri.rfind(std::string(gate::CANCELLED_URL), 0) == 0;
    // A top-level navigation that sent no HTTP request and that WebKit gave
    // up (mailto:, tel:, an unknown scheme) has not been asked yet: ask now,
    // so that an outside handler still gets the URL.
    if (!cancelled && !uri.empty() && !is_http_url(uri) && uri != self->asked_url_) {
      (void)self->ask_navigation(uri);
    }
    // Never WebKit's error page: the page stays as it was.
    return TRUE;
  }

  // A web message from the web-process extension: (source URL, text, id of
  // the sending document). Its answers go back to that document only.
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* self = static_cast<GtkNativeWebView*>(data);
    const char* name = webkit_user_message_get_name(message);
    if (name == nullptr || std::string_view(name) != gate::WEB_MESSAGE_NAME) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sst)"))) return TRUE;
    const char* source = nullptr;
    const char* text = nullptr;
    guint64 document = 0;
    g_variant_get(parameters, "(&s&st)", &source, &text, &document);
    std::weak_ptr<int> alive = self->alive_;
    WebMessageReply reply = [self, alive, document](const std::string& script) {
      if (alive.expired()) return;
      WebKitUserMessage* answer = webkit_user_message_new(std::string(gate::WEB_MESSAGE_ANSWER_NAME).c_str(),
                                                          g_variant_new("(ts)", document, script.c_str()));
      webkit_web_view_send_message_to_page(WEBKIT_WEB_VIEW(self->view_), answer, nullptr, nullptr, nullptr);
    };
    if (self->handlers_.web_message) {
      guard_callback("gtk web-message handler", [&] { self->handlers_.web_message(source, text, std::move(reply)); });
    }
    return TRUE;
  }

  static void on_zoom_changed(GObject* object, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkNativeWebView*>(data);
    if (self->zoom_locked_ && webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(object)) != 1.0) {
      webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(object), 1.0);
    }
  }

  static gboolean on_event(GtkWidget*, GdkEvent* event, gpointer data) {
    auto* self = static_cast<GtkNativeWebView*>(data);
    // Touchpad pinch gestures zoom the page in WebKit; with zoom off they
    // never reach it.
    return self->zoom_locked_ && event->type == GDK_TOUCHPAD_PINCH;
  }

  // Drags from outside the web view (files, text from another program) are
  // refused when the engine's own drop handling is off, so that a dropped
  // file never navigates the page.
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* self = static_cast<GtkNativeWebView*>(data);
    if (self->external_drop_ || gtk_drag_get_source_widget(context) != nullptr) return FALSE;
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    return TRUE;
  }

  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* self = static_cast<GtkNativeWebView*>(data);
    if (self->external_drop_ || gtk_drag_get_source_widget(context) != nullptr) return FALSE;
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
  }

  GtkWidget* window_ = nullptr;
  GtkWidget* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebViewHandlers handlers_;
  std::string extension_folder_;
  std::uint64_t page_id_ = 0;
  std::vector<gulong> signal_ids_;
  bool load_failed_ = false;
  bool zoom_locked_ = true;
  bool external_drop_ = false;
  // The last URL asked about for this view's top-level document (so that a
  // failed load of it is not asked again), and a navigation of the shell's
  // own that is approved, until the gate's next request.
  std::string asked_url_;
  std::string shell_approved_url_;
  // The top-level requests the gate let through, for the check of the main
  // frame's document response.
  gate::TopLevelApprovals approvals_;
  std::vector<std::string> refused_hosts_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

gboolean NavigationGate::on_readable(gint fd, GIOCondition condition, gpointer data) {
  auto* connection = static_cast<Connection*>(data);
  NavigationGate* gate = connection->gate;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      connection->buffer.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return G_SOURCE_REMOVE;  // closed: the destroy notify closes the socket
  }
  (void)condition;
  for (;;) {
    bool malformed = false;
    auto message = gate::take_message(connection->buffer, malformed);
    if (malformed) return G_SOURCE_REMOVE;
    if (!message) return G_SOURCE_CONTINUE;
    if (!connection->authenticated) {
      if (message->kind != gate::HELLO || message->token != gate->token_) return G_SOURCE_REMOVE;
      connection->authenticated = true;
      continue;
    }
    if (message->kind != gate::NAVIGATION) return G_SOURCE_REMOVE;
    bool proceed = false;
    auto view = gate->views_.find(message->page_id);
    if (view != gate->views_.end()) proceed = view->second->top_level_request(message->url);
    char answer = proceed ? gate::PROCEED : gate::CANCEL;
    ssize_t sent;
    do {
      sent = ::send(fd, &answer, 1, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != 1) return G_SOURCE_REMOVE;
  }
}

}  // namespace

OsResult<std::unique_ptr<NativeWebView>> create_gtk_web_view(NativeWindow& window, const WebViewOptions& options,
                                                             WebViewHandlers handlers,
                                                             const std::filesystem::path& extension_folder,
                                                             const std::filesystem::path& gate_folder) {
  if (!gtk_is_available()) return make_error(web_view_error("no display"));
  GtkWidget* widget = gtk_window_widget(window);
  if (widget == nullptr) return make_error(web_view_error("not a window of the gtk layer"));
  if (gtk_bin_get_child(GTK_BIN(widget)) != nullptr) return make_error(web_view_error("the window has a web view"));
  // Without its extension the web view could not keep child frames apart
  // from the top-level document: refuse to run without it.
  if (!std::filesystem::exists(extension_folder / EXTENSION_FILE)) {
    return make_error(web_view_error("the web-process extension is missing from " + extension_folder.string()));
  }
  auto gate = NavigationGate::instance().start(gate_folder);
  if (gate.has_error()) return make_error(gate.error());
  auto view = std::make_unique<GtkNativeWebView>(widget, options, std::move(handlers), extension_folder);
  view->start(options.start_url);
  std::unique_ptr<NativeWebView> result = std::move(view);
  return result;
}

std::string webkit_runtime_version() {
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

}  // namespace corvelle::platform::gtk
