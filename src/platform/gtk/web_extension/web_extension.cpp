// The gtk layer's web-process extension, loaded into every web process of
// the layer's web views.
//
// 1. Top-level navigations. WebKit asks the UI process's navigation policy
//    for child frames too, without saying which frame navigates, so this
//    extension looks at every request just before it is sent. A request that
//    is taken for the top-level document's (top_level_rules.h: the engine's
//    "Sec-Fetch-Dest: document" mark where it gives one, else the URL the
//    main frame is loading, or a redirect of it) is asked about
//    (synchronously, over the layer's private socket), and when the answer
//    is no the request is pointed at a URL that fails at once without any
//    network traffic. That keeps a refused request from being sent; what
//    keeps a refused document out of the window whatever the engine takes it
//    from (a cache ignores the rewritten URL) is the UI process's check of
//    the main frame's document response (gtk_web_view.cpp). The same holds
//    for every redirect of a top-level document. Requests to a host that
//    only the shell serves (its local protocol's host, and the
//    "<protocol>.localhost" form of its custom protocols, which this layer
//    serves under schemes of their own) are pointed at the failing URL
//    without asking, from every frame, so no local process can pass its
//    pages off as the shell's.
// 2. Web messages. Each document's page world gets chrome.webview.postMessage
//    (the web-message channel the shell's page scripts use) and, unless the
//    page defines it, ipc.postMessage; a message goes to the UI process with
//    the URL and the id of the document that sent it, read in a script world
//    of the extension's own (a page cannot claim another URL or document),
//    and the answer runs in that document. See "web messages" below.
#include <webkit2/webkit-web-extension.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/web_extension/gate_protocol.h"
#include "platform/gtk/web_extension/top_level_rules.h"

namespace gate = corvelle::platform::gtk::gate;

namespace {

// How long a top-level navigation waits for the UI process's answer before
// it is cancelled (the UI process is stuck or gone).
constexpr int ANSWER_TIME_LIMIT_MS = 30000;

WebKitWebExtension* the_extension = nullptr;
std::string gate_path;
std::string gate_token;
int gate_fd = -1;

void drop_gate() {
  if (gate_fd >= 0) ::close(gate_fd);
  gate_fd = -1;
}

bool send_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool connect_gate() {
  if (gate_fd >= 0) return true;
  if (gate_path.empty()) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (gate_path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, gate_path.c_str(), gate_path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      !send_all(fd, gate::hello_message(gate_token))) {
    ::close(fd);
    return false;
  }
  gate_fd = fd;
  return true;
}

// Asks the UI process; anything but a timely "proceed" cancels.
bool ask_proceed(guint64 page_id, bool redirect, const char* url) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!connect_gate()) return false;
    if (!send_all(gate_fd, gate::navigation_message(page_id, redirect, url))) {
      drop_gate();  // a connection from before the UI process restarted its socket
      continue;
    }
    pollfd p{gate_fd, POLLIN, 0};
    int rc;
    do {
      rc = ::poll(&p, 1, ANSWER_TIME_LIMIT_MS);
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0) {
      drop_gate();
      return false;
    }
    char answer = 0;
    ssize_t n;
    do {
      n = ::recv(gate_fd, &answer, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n != 1) {
      drop_gate();
      return false;
    }
    return answer == gate::PROCEED;
  }
  return false;
}

std::vector<std::string> refused_hosts;

// The host of a URL of the form "scheme://[userinfo@]host[:port]/..." as the
// engine serialises it (lower case), or empty.
std::string_view url_host(std::string_view url) {
  std::size_t start = url.find("://");
  if (start == std::string_view::npos) return {};
  std::string_view rest = url.substr(start + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.find(':'));
}

bool is_refused_host(std::string_view url) {
  std::string_view host = url_host(url);
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  for (const std::string& refused : refused_hosts) {
    if (host.size() == refused.size() && g_ascii_strncasecmp(host.data(), refused.data(), host.size()) == 0) {
      return true;
    }
  }
  return false;
}

using gate::without_fragment;

// Per page: the URL of the last request that was taken for the top-level
// document's, so that every redirect in a chain is known as its own (the
// page's URI moves to the new URL only after a redirect's request is sent).
std::map<guint64, std::string> top_level_requests;
// Per page: the URL (without fragment) of the last top-level request that
// was refused. The page's URI keeps naming it after the refused load has
// failed, until the main frame loads something else.
std::map<guint64, std::string> refused_requests;

std::optional<std::string_view> known(const std::map<guint64, std::string>& map, guint64 page_id) {
  auto found = map.find(page_id);
  if (found == map.end()) return std::nullopt;
  return std::string_view(found->second);
}

// What the web process knows of the request (see top_level_rules.h).
bool may_be_top_level_document(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected_response,
                               const char* uri) {
  gate::RequestFacts facts;
  facts.url = uri;
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  if (const char* destination = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr) {
    facts.destination = destination;
  }
  if (const char* loading = webkit_web_page_get_uri(page)) facts.page_uri = loading;
  if (redirected_response != nullptr) {
    const char* redirected = webkit_uri_response_get_uri(redirected_response);
    if (redirected == nullptr) return false;
    facts.redirected_from = redirected;
  }
  const guint64 page_id = webkit_web_page_get_id(page);
  facts.last_top_level = known(top_level_requests, page_id);
  facts.refused = known(refused_requests, page_id);
  facts.has_http_headers = webkit_uri_request_get_http_method(request) != nullptr && headers != nullptr;
  return gate::is_top_level_document_request(facts);
}

void point_at_failing_url(WebKitURIRequest* request) {
  webkit_uri_request_set_uri(request, std::string(gate::CANCELLED_URL).c_str());
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected_response,
                         gpointer) {
  const char* uri = webkit_uri_request_get_uri(request);
  if (uri == nullptr) return FALSE;
  if (is_refused_host(uri)) {
    point_at_failing_url(request);
    return FALSE;
  }
  if (!may_be_top_level_document(page, request, redirected_response, uri)) return FALSE;
  guint64 page_id = webkit_web_page_get_id(page);
  top_level_requests[page_id] = uri;
  if (ask_proceed(page_id, redirected_response != nullptr, uri)) {
    refused_requests.erase(page_id);
  } else {
    refused_requests[page_id] = std::string(without_fragment(uri));
    point_at_failing_url(request);
  }
  return FALSE;
}

// The main frame has moved on from a refused URL.
void on_page_uri_changed(WebKitWebPage* page, GParamSpec*, gpointer) {
  auto refused = refused_requests.find(webkit_web_page_get_id(page));
  const char* loading = webkit_web_page_get_uri(page);
  if (refused != refused_requests.end() && (loading == nullptr || refused->second != without_fragment(loading))) {
    refused_requests.erase(refused);
  }
}

void forget_page(gpointer data, GObject*) {
  auto* page_id = static_cast<guint64*>(data);
  top_level_requests.erase(*page_id);
  refused_requests.erase(*page_id);
  delete page_id;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
  g_signal_connect(page, "notify::uri", G_CALLBACK(on_page_uri_changed), nullptr);
  g_object_weak_ref(G_OBJECT(page), forget_page, new guint64(webkit_web_page_get_id(page)));
}

// ---- web messages -----------------------------------------------------------
//
// Each document of each frame gets an id of its own (64 random bits, so that
// ids of another web process never match) when its global object is made.
// The id is kept in the extension's script world of that document, where no
// page script reaches; a posting function belongs to the document it was
// made for, and a call after its frame has moved on to another document is
// dropped (a page that kept the function of a frame it then navigated cannot
// post as the new document). Each message carries its document's id, and the
// UI process sends the answer back to that id: it runs in that document, and
// in no other (a document that has gone gets nothing).

// A script world of the extension's own: the page's scripts cannot reach
// into it, so what it reads of the document is what the engine has.
WebKitScriptWorld* source_world = nullptr;

constexpr const char* DOCUMENT_ID_NAME = "__corvelleDocument";

struct DocumentEntry {
  GWeakRef frame;
  guint64 page_id = 0;
};

// The live documents of this process by id. An entry goes when its frame
// gets its next document or is destroyed.
GHashTable* documents = nullptr;

void free_document_entry(gpointer data) {
  auto* entry = static_cast<DocumentEntry*>(data);
  g_weak_ref_clear(&entry->frame);
  delete entry;
}

// What a frame holds of its current document: its id, removed from the table
// when the frame forgets it.
struct FrameDocument {
  guint64 id = 0;
};

void free_frame_document(gpointer data) {
  auto* document = static_cast<FrameDocument*>(data);
  if (documents != nullptr) g_hash_table_remove(documents, &document->id);
  delete document;
}

guint64 new_document_id() {
  for (;;) {
    guint64 id = (static_cast<guint64>(g_random_int()) << 32) | g_random_int();
    if (id != 0 && !g_hash_table_contains(documents, &id)) return id;
  }
}

std::string id_text(guint64 id) { return std::to_string(id); }

// The id and URL of the frame's current document, read in the extension's
// world; id 0 when the document has none (yet). (webkit_frame_get_uri
// reports a navigation that has only started, even one that was cancelled.)
struct CurrentDocument {
  guint64 id = 0;
  std::string url;
};

CurrentDocument current_document(WebKitFrame* frame) {
  CurrentDocument current;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, source_world);
  if (context == nullptr) return current;
  JSCValue* id = jsc_context_evaluate(context, (std::string("globalThis.") + DOCUMENT_ID_NAME).c_str(), -1);
  if (id != nullptr && jsc_value_is_string(id)) {
    char* text = jsc_value_to_string(id);
    current.id = text ? g_ascii_strtoull(text, nullptr, 10) : 0;
    g_free(text);
  }
  if (id) g_object_unref(id);
  JSCValue* url = jsc_context_evaluate(context, "document.URL", -1);
  if (url != nullptr && jsc_value_is_string(url)) {
    char* text = jsc_value_to_string(url);
    current.url = text ? text : "";
    g_free(text);
  }
  if (url) g_object_unref(url);
  g_object_unref(context);
  return current;
}

// Marks the frame's current document with a new id (or answers the id it
// has, should its global object be announced again).
guint64 mark_document(WebKitFrame* frame, guint64 page_id) {
  const guint64 existing = current_document(frame).id;
  auto* held = static_cast<FrameDocument*>(g_object_get_data(G_OBJECT(frame), "corvelle-document"));
  if (existing != 0 && held != nullptr && held->id == existing) return existing;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, source_world);
  if (context == nullptr) return 0;
  guint64 id = new_document_id();
  std::string script = std::string("Object.defineProperty(globalThis, '") + DOCUMENT_ID_NAME + "', {value: '" +
                       id_text(id) + "', writable: true, configurable: true});";
  JSCValue* result = jsc_context_evaluate(context, script.c_str(), -1);
  if (result) g_object_unref(result);
  g_object_unref(context);
  auto* entry = new DocumentEntry;
  g_weak_ref_init(&entry->frame, frame);
  entry->page_id = page_id;
  auto* key = g_new(guint64, 1);
  *key = id;
  g_hash_table_insert(documents, key, entry);
  auto* document = new FrameDocument{id};
  g_object_set_data_full(G_OBJECT(frame), "corvelle-document", document, free_frame_document);
  return id;
}

struct PostTarget {
  GWeakRef frame;
  guint64 page_id = 0;
  guint64 document = 0;
};

void free_post_target(gpointer data) {
  auto* target = static_cast<PostTarget*>(data);
  g_weak_ref_clear(&target->frame);
  delete target;
}

void post_message(const char* message, gpointer data) {
  auto* target = static_cast<PostTarget*>(data);
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&target->frame));
  if (frame == nullptr) return;
  CurrentDocument current = current_document(frame);
  g_object_unref(frame);
  // A function of a document that its frame has left: dropped.
  if (current.id == 0 || current.id != target->document) return;
  WebKitWebPage* page = webkit_web_extension_get_page(the_extension, target->page_id);
  if (page == nullptr) return;
  WebKitUserMessage* user_message =
      webkit_user_message_new(std::string(gate::WEB_MESSAGE_NAME).c_str(),
                              g_variant_new("(sst)", current.url.c_str(), message ? message : "", target->document));
  webkit_web_page_send_message_to_view(page, user_message, nullptr, nullptr, nullptr);
}

// An answer of the UI process: a script for one document.
gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  if (name == nullptr || std::string_view(name) != gate::WEB_MESSAGE_ANSWER_NAME) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ts)"))) return TRUE;
  guint64 id = 0;
  const char* script = nullptr;
  g_variant_get(parameters, "(t&s)", &id, &script);
  auto* entry = static_cast<DocumentEntry*>(g_hash_table_lookup(documents, &id));
  if (entry == nullptr || entry->page_id != webkit_web_page_get_id(page)) return TRUE;
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&entry->frame));
  if (frame == nullptr) return TRUE;
  if (current_document(frame).id == id) {
    if (JSCContext* context = webkit_frame_get_js_context(frame)) {
      JSCValue* result = jsc_context_evaluate(context, script, -1);
      if (result) g_object_unref(result);
      g_object_unref(context);
    }
  }
  g_object_unref(frame);
  return TRUE;
}

// Installs the channel in a fresh global object, before any page script. The
// built-in String is taken now: a page's replacement never sees a message.
constexpr const char* INSTALL_CHANNEL = R"js((function (post) {
  var text = String;
  var send = function postMessage(message) { post(text(message)); };
  var webview = Object.freeze({ postMessage: send });
  var chrome = window.chrome;
  if (chrome === undefined || chrome === null) {
    chrome = {};
    Object.defineProperty(window, "chrome", { value: chrome, writable: true, configurable: true });
  }
  if (!("webview" in chrome)) {
    Object.defineProperty(chrome, "webview", { value: webview, writable: true, configurable: true });
  }
  if (!("ipc" in window)) {
    Object.defineProperty(window, "ipc", { value: Object.freeze({ postMessage: send }), writable: true, configurable: true });
  }
}))js";

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (context == nullptr) return;
  if (documents == nullptr) {
    documents = g_hash_table_new_full(g_int64_hash, g_int64_equal, g_free, free_document_entry);
  }
  // The page's answers come as user messages to the page: listened to once.
  if (g_object_get_data(G_OBJECT(page), "corvelle-answers") == nullptr) {
    g_object_set_data(G_OBJECT(page), "corvelle-answers", GINT_TO_POINTER(1));
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
  }
  guint64 page_id = webkit_web_page_get_id(page);
  guint64 document = mark_document(frame, page_id);
  if (document == 0) {
    g_object_unref(context);
    return;
  }
  auto* target = new PostTarget;
  g_weak_ref_init(&target->frame, frame);
  target->page_id = page_id;
  target->document = document;
  JSCValue* function = jsc_value_new_function(context, "post", G_CALLBACK(post_message), target,
                                              free_post_target, G_TYPE_NONE, 1, G_TYPE_STRING);
  JSCValue* installer = jsc_context_evaluate(context, INSTALL_CHANNEL, -1);
  if (installer != nullptr && jsc_value_is_function(installer)) {
    JSCValue* result = jsc_value_function_call(installer, JSC_TYPE_VALUE, function, G_TYPE_NONE);
    if (result) g_object_unref(result);
  }
  if (installer) g_object_unref(installer);
  g_object_unref(function);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* user_data) {
  the_extension = extension;
  if (user_data != nullptr &&
      g_variant_is_of_type(const_cast<GVariant*>(user_data), G_VARIANT_TYPE("(ssas)"))) {
    const char* path = nullptr;
    const char* token = nullptr;
    GVariantIter* hosts = nullptr;
    g_variant_get(const_cast<GVariant*>(user_data), "(&s&sas)", &path, &token, &hosts);
    gate_path = path;
    gate_token = token;
    const char* host = nullptr;
    while (g_variant_iter_next(hosts, "&s", &host)) refused_hosts.emplace_back(host);
    g_variant_iter_free(hosts);
  }
  source_world = webkit_script_world_new_with_name("corvelle-document-url");
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
