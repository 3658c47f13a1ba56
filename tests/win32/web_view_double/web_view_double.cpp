// The web engine's test double (web_view_double.h): the loader's exports and
// the engine's objects, on the declarations of the layer itself.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#define WEB_VIEW_DOUBLE_BUILD
#include "web_view_double.h"

// Every place of an interface that the layer must not call answers with a
// violation.
HRESULT engine_double_unused(const char* name);
// Expands to a virtual method named unused_<name> that records a violation through
// engine_double_unused and returns its result (E_NOTIMPL). It is defined before the include below
// so that the macro is in scope while that header is read.
#define ENGINE_UNUSED_SLOT(name) \
  virtual HRESULT STDMETHODCALLTYPE unused_##name() { return ::engine_double_unused(#name); }
#include "platform/win32/web_view_com.h"

namespace {

namespace engine = corvelle::platform::win32::engine;

// ---- the record --------------------------------------------------------------

struct Record {
  // Each logged call in order, one string per call. Lines that start with "> " are events this
  // file raised, not calls the layer made. wvd_calls joins them with newlines.
  std::vector<std::string> calls;
  // Breaches of the engine's rules seen since the last wvd_reset. The reset starts this list with
  // one "leaked <kind>" entry per object still alive.
  std::vector<std::string> violations;
  // Maps the address of every live Object to its kind. The Object constructor inserts the entry
  // and its destructor erases it, so what is left shows the references that were never released.
  std::map<const void*, std::string> live;
  // Maps a step name to the HRESULT that planned() gives for it. Steps that are not in the map
  // succeed. The map is filled by wvd_fail and emptied by wvd_reset.
  std::map<std::string, HRESULT> failures;
  // The version that GetAvailableCoreWebView2BrowserVersionString reports. nullopt makes that call
  // fail with ERROR_FILE_NOT_FOUND. wvd_reset restores this same default.
  std::optional<std::string> version = std::string("143.0.3650.58");
  // Zero means that no environment has been requested yet, and then call() skips the thread check.
  DWORD thread = 0;
};

// A function-local static, built on first use, so every helper shares the one record however early
// it is first reached.
Record& record() {
  static Record r;
  return r;
}

// A null pointer becomes the text "(null)" so that the log still shows it. The first conversion
// measures the text including its terminator: L"ab" gives 3, so the string gets 2 characters. An
// empty input gives 1, and the second conversion is skipped.
std::string utf8(const wchar_t* text) {
  if (text == nullptr) return "(null)";
  int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
  if (length > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
  return out;
}

// Returns early for empty input because a zero-length conversion reports failure. The length is
// passed explicitly, so no terminator is counted and the result holds exactly the converted
// characters.
std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

// Gives COM out-parameter strings. They are allocated with CoTaskMemAlloc and the terminator is
// copied too, so the receiver frees them with CoTaskMemFree.
LPWSTR co_text(const std::string& text) {
  std::wstring w = wide(text);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  std::memcpy(copy, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
  return copy;
}

void violation(std::string text) { record().violations.push_back(std::move(text)); }

// Records a call; a call from another thread than the one that made the
// environment is a violation (the engine's objects belong to that thread).
void call(std::string line) {
  Record& r = record();
  // The thread is compared only once an environment has fixed it. The call is still logged after a
  // violation.
  if (r.thread != 0 && GetCurrentThreadId() != r.thread) violation("called on another thread: " + line);
  r.calls.push_back(std::move(line));
}

// The answer to a test-planned failure. For example, after wvd_fail("WebView.Navigate", E_FAIL),
// Navigate returns E_FAIL. A step that was never planned returns S_OK, and callers only check
// FAILED.
HRESULT planned(const std::string& step) {
  auto found = record().failures.find(step);
  return found == record().failures.end() ? S_OK : found->second;
}

std::string flag(BOOL value) { return value ? "1" : "0"; }

// Works like snprintf: it copies at most size-1 bytes, terminates whenever size > 0, and always
// returns the full length. With "abcde" and size 4 the buffer gets "abc" and the result is 5, so a
// caller can pass a null buffer first to learn the size.
std::size_t copy_out(const std::string& text, char* buffer, std::size_t size) {
  if (buffer != nullptr && size > 0) {
    std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return text.size();
}

// Each item gets a trailing newline, so an empty list gives "" and one item "x" gives "x\n".
std::string lines(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += item + "\n";
  return text;
}

// ---- asynchronous completions, on the calling thread's message queue --------

constexpr UINT RUN_MESSAGE = WM_APP + 77;
// Jobs waiting for the message loop. wvd_queued reports how many have not run yet.
std::vector<std::function<void()>>& queued() {
  static std::vector<std::function<void()>> jobs;
  return jobs;
}

// Runs every queued job when a RUN_MESSAGE arrives. Each later() posts its own message, so a
// message can find the queue already emptied by an earlier one and do nothing.
LRESULT CALLBACK queue_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == RUN_MESSAGE) {
    // The whole list is taken before any job runs. A job that calls later() then adds to a fresh
    // list, and that new job runs on its own posted message. The clear leaves the moved-from
    // vector in a known empty state.
    auto jobs = std::move(queued());
    queued().clear();
    for (auto& job : jobs) job();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Runs `job` later, from the message loop of this thread, as the engine
// answers its asynchronous calls.
void later(std::function<void()> job) {
  // A message-only window (HWND_MESSAGE), created once on the first call. Its messages go to the
  // thread that created it, so every job runs on that thread's message loop, never inside the call
  // that queued it.
  static HWND window = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = queue_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"WebViewDoubleQueue";
    RegisterClassExW(&window_class);
    return CreateWindowExW(0, L"WebViewDoubleQueue", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  }();
  // The job is queued before the message is posted, so the window procedure is sure to find it.
  queued().push_back(std::move(job));
  PostMessageW(window, RUN_MESSAGE, 0, 0);
}

// ---- objects ----------------------------------------------------------------

template <class Interface, const GUID& Iid>
class Object : public Interface {
 public:
  // The creator holds the first reference (count_ starts at 1), and the object is registered as
  // live until its destructor runs.
  explicit Object(const char* kind) : kind_(kind) { record().live[this] = kind; }
  // Virtual so that the delete this in Release runs the destructors of the derived classes, which
  // release what they hold.
  virtual ~Object() { record().live.erase(this); }
  // Answers only IUnknown and the one Iid of this object. A successful answer adds a reference, as
  // COM requires; any other IID nulls *out.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Iid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    if (count_ == 0) {
      violation(std::string("released once too often: ") + kind_);
      return 0;
    }
    ULONG left = --count_;
    // The last release deletes the object, and its destructor removes it from the live map.
    if (left == 0) delete this;
    return left;
  }

 protected:
  const char* kind_;

 private:
  ULONG count_ = 1;
};

// A request the page made, and what became of it.
struct RequestState {
  // in_handler lasts while handlers run. deferred follows GetDeferral. answered or unanswered is
  // set when the handler returns without a deferral, or when Deferral::Complete runs, depending on
  // whether a response was put. abandoned means a deferral was released without Complete.
  enum class Stage { in_handler, deferred, answered, abandoned, unanswered } stage = Stage::in_handler;
  std::string answer;
};
// Request states keyed by the id that wvd_web_resource returns. They are shared with the args and
// deferrals, so a state outlives both and can still be read afterwards. wvd_reset empties the
// table.
std::map<int, std::shared_ptr<RequestState>>& requests() {
  static std::map<int, std::shared_ptr<RequestState>> table;
  return table;
}

// Each setter logs its value as 1 or 0 and returns the planned result for "Settings.<name>". The
// setting is not stored.
class Settings final : public Object<engine::ICoreWebView2Settings, engine::IID_SETTINGS> {
 public:
  Settings() : Object("Settings") {}
#define SETTING(name)                                                   \
  HRESULT STDMETHODCALLTYPE name(BOOL value) override {                 \
    call("Settings." #name "(" + flag(value) + ")");                    \
    return planned("Settings." #name);                                  \
  }
  // Each line below defines one setter through the macro above.
  SETTING(put_IsScriptEnabled)
  SETTING(put_IsStatusBarEnabled)
  SETTING(put_AreDevToolsEnabled)
  SETTING(put_AreDefaultContextMenusEnabled)
  SETTING(put_IsZoomControlEnabled)
#undef SETTING
};

// Handlers cancel navigation through put_Cancel. raise_navigation reads cancel_ after all handlers
// have run, so the last value put wins.
class NavigationStartingArgs final
    : public Object<engine::ICoreWebView2NavigationStartingEventArgs, engine::IID_NAVIGATION_STARTING_ARGS> {
 public:
  explicit NavigationStartingArgs(std::string uri) : Object("NavigationStartingArgs"), uri_(std::move(uri)) {}
  // Each call returns a fresh CoTaskMem copy that the caller frees.
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_text(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    call("NavigationStartingArgs.put_Cancel(" + flag(cancel) + ")");
    cancel_ = cancel;
    return S_OK;
  }
  BOOL cancel_ = FALSE;

 private:
  std::string uri_;
};

// Carries no data; it exists only to be passed to ContentLoading handlers.
class ContentLoadingArgs final
    : public Object<engine::ICoreWebView2ContentLoadingEventArgs, engine::IID_CONTENT_LOADING_ARGS> {
 public:
  ContentLoadingArgs() : Object("ContentLoadingArgs") {}
};

class NavigationCompletedArgs final
    : public Object<engine::ICoreWebView2NavigationCompletedEventArgs, engine::IID_NAVIGATION_COMPLETED_ARGS> {
 public:
  // success_ is what get_IsSuccess reports, as given by wvd_navigate.
  explicit NavigationCompletedArgs(BOOL success) : Object("NavigationCompletedArgs"), success_(success) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
    *success = success_;
    return S_OK;
  }

 private:
  BOOL success_;
};

// handled_ is read by wvd_new_window after the handlers have run, and the last value put wins.
class NewWindowArgs final
    : public Object<engine::ICoreWebView2NewWindowRequestedEventArgs, engine::IID_NEW_WINDOW_REQUESTED_ARGS> {
 public:
  explicit NewWindowArgs(std::string uri) : Object("NewWindowArgs"), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_text(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    call("NewWindowArgs.put_Handled(" + flag(handled) + ")");
    handled_ = handled;
    return S_OK;
  }
  BOOL handled_ = FALSE;

 private:
  std::string uri_;
};

// A text_ of nullopt stands for a message that is not a string. For such a message
// TryGetWebMessageAsString returns E_INVALIDARG with a null out-pointer.
class WebMessageArgs final
    : public Object<engine::ICoreWebView2WebMessageReceivedEventArgs, engine::IID_WEB_MESSAGE_RECEIVED_ARGS> {
 public:
  WebMessageArgs(std::string source, std::optional<std::string> text)
      : Object("WebMessageArgs"), source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = co_text(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    if (!text_) {
      *text = nullptr;
      return E_INVALIDARG;
    }
    *text = co_text(*text_);
    return S_OK;
  }

 private:
  std::string source_;
  std::optional<std::string> text_;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Walks its own copy of the headers. at_ never goes past the end: with two headers, MoveNext gives
// at_ 1 with has_next true, then at_ 2 with false, and further calls stay at 2.
class HeaderIterator final
    : public Object<engine::ICoreWebView2HttpHeadersCollectionIterator, engine::IID_HTTP_HEADERS_ITERATOR> {
 public:
  explicit HeaderIterator(Headers headers) : Object("HeaderIterator"), headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
    if (at_ >= headers_.size()) {
      violation("GetCurrentHeader past the last header");
      return E_INVALIDARG;
    }
    *name = co_text(headers_[at_].first);
    *value = co_text(headers_[at_].second);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) override {
    *has = at_ < headers_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_next) override {
    if (at_ < headers_.size()) ++at_;
    *has_next = at_ < headers_.size();
    return S_OK;
  }

 private:
  Headers headers_;
  std::size_t at_ = 0;
};

// Each GetIterator call hands out a new iterator that starts at the first header. The caller owns
// that iterator's single reference.
class RequestHeaders final
    : public Object<engine::ICoreWebView2HttpRequestHeaders, engine::IID_HTTP_REQUEST_HEADERS> {
 public:
  explicit RequestHeaders(Headers headers) : Object("RequestHeaders"), headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetIterator(engine::ICoreWebView2HttpHeadersCollectionIterator** iterator) override {
    *iterator = new HeaderIterator(headers_);
    return S_OK;
  }

 private:
  Headers headers_;
};

class Request final : public Object<engine::ICoreWebView2WebResourceRequest, engine::IID_WEB_RESOURCE_REQUEST> {
 public:
  Request(std::string method, std::string uri, Headers headers, std::string body)
      : Object("Request"), method_(std::move(method)), uri_(std::move(uri)), headers_(std::move(headers)),
        body_(std::move(body)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_text(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    *method = co_text(method_);
    return S_OK;
  }
  // An empty body gives S_OK with a null stream.
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    *content = nullptr;
    if (body_.empty()) return S_OK;
    // The HGLOBAL is owned by the stream and freed with it. The caller owns the stream's
    // reference.
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, content))) return E_OUTOFMEMORY;
    ULONG written = 0;
    (*content)->Write(body_.data(), static_cast<ULONG>(body_.size()), &written);
    // Rewinds after the write. Without this, reads would start at the end of the stream and return
    // nothing.
    LARGE_INTEGER start{};
    (*content)->Seek(start, STREAM_SEEK_SET, nullptr);
    return S_OK;
  }
  // Every call builds a new headers object from a copy of the request's headers.
  HRESULT STDMETHODCALLTYPE get_Headers(engine::ICoreWebView2HttpRequestHeaders** headers) override {
    *headers = new RequestHeaders(headers_);
    return S_OK;
  }

 private:
  std::string method_;
  std::string uri_;
  Headers headers_;
  std::string body_;
};

// text_ is "<status> <reason>\n<headers>\n<body>", as built by
// Environment::CreateWebResourceResponse. WebResourceArgs::put_Response copies it into the
// request's answer.
class Response final : public Object<engine::ICoreWebView2WebResourceResponse, engine::IID_WEB_RESOURCE_RESPONSE> {
 public:
  explicit Response(std::string text) : Object("Response"), text_(std::move(text)) {}
  std::string text_;
};

// Shares the request's state. Releasing the last reference without Complete marks the request
// abandoned.
class Deferral final : public Object<engine::ICoreWebView2Deferral, engine::IID_DEFERRAL> {
 public:
  explicit Deferral(std::shared_ptr<RequestState> state) : Object("Deferral"), state_(std::move(state)) {}
  ~Deferral() override {
    if (!completed_) state_->stage = RequestState::Stage::abandoned;
  }
  HRESULT STDMETHODCALLTYPE Complete() override {
    call("Deferral.Complete()");
    if (completed_) {
      violation("a deferral completed twice");
      return E_UNEXPECTED;
    }
    completed_ = true;
    // A response from CreateWebResourceResponse always has at least a status and two newlines, so
    // an empty answer means no response was put.
    state_->stage = state_->answer.empty() ? RequestState::Stage::unanswered : RequestState::Stage::answered;
    return S_OK;
  }

 private:
  std::shared_ptr<RequestState> state_;
  bool completed_ = false;
};

// Takes over the one reference to the Request that wvd_web_resource created, and releases it in
// the destructor.
class WebResourceArgs final
    : public Object<engine::ICoreWebView2WebResourceRequestedEventArgs, engine::IID_WEB_RESOURCE_REQUESTED_ARGS> {
 public:
  WebResourceArgs(Request* request, std::shared_ptr<RequestState> state)
      : Object("WebResourceArgs"), request_(request), state_(std::move(state)) {}
  ~WebResourceArgs() override { request_->Release(); }
  // The caller gets its own reference to the one shared Request.
  HRESULT STDMETHODCALLTYPE get_Request(engine::ICoreWebView2WebResourceRequest** request) override {
    request_->AddRef();
    *request = request_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(engine::ICoreWebView2WebResourceResponse* response) override {
    call("WebResourceArgs.put_Response()");
    // A response is accepted while the handler runs or while a deferral is open. A late response
    // is logged as a violation but is still stored.
    bool open = state_->stage == RequestState::Stage::in_handler || state_->stage == RequestState::Stage::deferred;
    if (!open) violation("a response put after the request was over");
    if (response == nullptr) {
      violation("a null response");
      return E_POINTER;
    }
    // The cast takes the response to be a Response that this file's Environment made.
    state_->answer = static_cast<Response*>(response)->text_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(engine::ICoreWebView2Deferral** deferral) override {
    call("WebResourceArgs.GetDeferral()");
    // Taking a deferral after the handler has returned is a violation, but the request is still
    // marked deferred and a deferral is still handed out.
    if (state_->stage != RequestState::Stage::in_handler) violation("a deferral taken after the handler returned");
    state_->stage = RequestState::Stage::deferred;
    *deferral = new Deferral(state_);
    return S_OK;
  }

 private:
  Request* request_;
  std::shared_ptr<RequestState> state_;
};

// The handlers registered for one event.
template <class HandlerInterface>
class Event {
 public:
  explicit Event(const char* name) : name_(name) {}
  ~Event() { clear(); }
  // Tokens count up from 1 for each event and are never reused. A planned failure of
  // "WebView.add_<name>" happens before the reference is taken, so a failed add leaves nothing
  // registered.
  HRESULT add(HandlerInterface* handler, EventRegistrationToken* token) {
    call(std::string("WebView.add_") + name_ + "()");
    if (handler == nullptr || token == nullptr) {
      violation(std::string("add_") + name_ + " without a handler or a token");
      return E_POINTER;
    }
    HRESULT failure = planned(std::string("WebView.add_") + name_);
    if (FAILED(failure)) return failure;
    handler->AddRef();
    token->value = ++last_token_;
    handlers_.emplace_back(token->value, handler);
    return S_OK;
  }
  // A token that was never given, or was already removed, is a violation.
  HRESULT remove(EventRegistrationToken token) {
    call(std::string("WebView.remove_") + name_ + "()");
    for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
      if (it->first == token.value) {
        it->second->Release();
        handlers_.erase(it);
        return S_OK;
      }
    }
    violation(std::string("remove_") + name_ + " with a token it never gave");
    return E_INVALIDARG;
  }
  // Invokes a snapshot of the handlers, each with an extra reference. A handler that removes
  // itself or another, or a Close that drops them all, cannot free a handler that is running or
  // still due to run. Handlers added during raise are left out until the next raise. The results
  // of Invoke are ignored.
  template <class Sender, class Args>
  void raise(Sender* sender, Args* args) {
    auto copy = handlers_;
    for (auto& entry : copy) entry.second->AddRef();
    for (auto& entry : copy) {
      entry.second->Invoke(sender, args);
      entry.second->Release();
    }
  }
  void clear() {
    for (auto& entry : handlers_) entry.second->Release();
    handlers_.clear();
  }

 private:
  const char* name_;
  std::vector<std::pair<std::int64_t, HandlerInterface*>> handlers_;
  std::int64_t last_token_ = 0;
};

// Matches the whole text, case-sensitive: '?' matches one character and '*' matches any run. On a
// mismatch it backtracks to the last star. For "a*c" against "abbc", the star first takes "", then
// "b", then "bb", before the 'c' matches.
bool glob_matches(const std::string& pattern, const std::string& text) {
  std::size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p, ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

class WebView;
// The most recently constructed WebView, cleared when that WebView is destroyed. The wvd_ event
// functions act on it alone.
WebView* current_web_view = nullptr;

class WebView final : public Object<engine::ICoreWebView2, engine::IID_WEB_VIEW> {
 public:
  WebView() : Object("WebView") { current_web_view = this; }
  ~WebView() override {
    if (current_web_view == this) current_web_view = nullptr;
    // Releases the reference that the settings_ initializer created.
    settings_->Release();
  }

  // Set by Controller::Close. From then on check_open turns calls into violations.
  bool closed = false;
  // Script registrations whose completions have not been delivered yet. Navigate while any is
  // pending is a violation, so the layer must wait for each completion before navigating.
  int pending_scripts = 0;
  // Counts navigations that were not cancelled. scripts_run prefixes each script with it to show
  // which document the script ran in.
  int document = 0;
  // Changed only by raise_navigation for a navigation that was not cancelled. Navigate itself does
  // not change it.
  std::string source = "about:blank";
  std::vector<std::string> scripts_run;
  // Patterns stored by AddWebResourceRequestedFilter. wvd_web_resource passes a request to
  // handlers only if one of these matches its URI.
  std::vector<std::string> filters;

  // On a closed controller, logs a violation and returns the HRESULT of ERROR_INVALID_STATE.
  // Otherwise returns S_OK.
  HRESULT check_open(const char* what) {
    if (closed) {
      violation(std::string("a call after the controller was closed: ") + what);
      return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_Settings(engine::ICoreWebView2Settings** settings) override {
    call("WebView.get_Settings()");
    // A closed controller is checked before a planned failure, so ERROR_INVALID_STATE takes
    // precedence.
    if (FAILED(check_open("get_Settings"))) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    HRESULT failure = planned("WebView.get_Settings");
    if (FAILED(failure)) return failure;
    settings_->AddRef();
    *settings = settings_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    *uri = co_text(source);
    return S_OK;
  }
  // Only logs and checks the call; no events are raised here. Tests drive navigation events
  // through wvd_navigate. The pending-script violation is logged even when the view is closed.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    call("WebView.Navigate(" + utf8(uri) + ")");
    if (pending_scripts > 0) violation("navigated before every init script was in place");
    if (FAILED(check_open("Navigate"))) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    return planned("WebView.Navigate");
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(engine::ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return navigation_starting.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
    return navigation_starting.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(engine::ICoreWebView2ContentLoadingEventHandler* handler,
                                               EventRegistrationToken* token) override {
    return content_loading.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override {
    return content_loading.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(engine::ICoreWebView2NavigationCompletedEventHandler* handler,
                                                    EventRegistrationToken* token) override {
    return navigation_completed.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override {
    return navigation_completed.remove(token);
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, engine::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    call("WebView.AddScriptToExecuteOnDocumentCreated(" + utf8(script) + ")");
    if (FAILED(check_open("AddScriptToExecuteOnDocumentCreated"))) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    // A null handler is accepted without queuing a completion, and it does not count as pending.
    if (handler == nullptr) return S_OK;
    handler->AddRef();
    ++pending_scripts;
    int id = ++script_ids_;
    // The extra references keep both the handler and this view alive until the queued job has run.
    AddRef();
    later([this, handler, id] {
      --pending_scripts;
      // The planned result is read when the job runs, not at the call. A wvd_fail("ScriptAdded",
      // ...) made before the message loop runs still applies.
      HRESULT result = planned("ScriptAdded");
      // The first script of a view gets the id "script-1". The temporary wide string lives until
      // the end of this statement, so the pointer stays valid while Invoke runs.
      handler->Invoke(result, SUCCEEDED(result) ? wide("script-" + std::to_string(id)).c_str() : nullptr);
      handler->Release();
      Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          engine::ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    call("WebView.ExecuteScript(" + utf8(script) + ")");
    if (FAILED(check_open("ExecuteScript"))) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    // A script run while document is 2 is stored as "2: <script>".
    scripts_run.push_back(std::to_string(document) + ": " + utf8(script));
    if (handler != nullptr) {
      handler->AddRef();
      // Completes through the message loop with S_OK and the result text "null". No reference to
      // the view is kept for this.
      later([handler] {
        handler->Invoke(S_OK, L"null");
        handler->Release();
      });
    }
    return S_OK;
  }
  // Reload, GoBack and GoForward only log and check that the view is open.
  HRESULT STDMETHODCALLTYPE Reload() override {
    call("WebView.Reload()");
    return check_open("Reload");
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(engine::ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return web_message.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
    return web_message.remove(token);
  }
  HRESULT STDMETHODCALLTYPE GoBack() override {
    call("WebView.GoBack()");
    return check_open("GoBack");
  }
  HRESULT STDMETHODCALLTYPE GoForward() override {
    call("WebView.GoForward()");
    return check_open("GoForward");
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(engine::ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return new_window.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
    return new_window.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(engine::ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    return web_resource.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override {
    return web_resource.remove(token);
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, engine::WebResourceContext context) override {
    // The context is logged as its integer value.
    call("WebView.AddWebResourceRequestedFilter(" + utf8(uri) + ", " + std::to_string(static_cast<int>(context)) +
         ")");
    // A null URI is logged as a violation but the call goes on, and utf8 stores the pattern as
    // "(null)".
    if (uri == nullptr) violation("a request filter without a URL");
    if (FAILED(check_open("AddWebResourceRequestedFilter"))) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    HRESULT failure = planned("WebView.AddWebResourceRequestedFilter");
    if (FAILED(failure)) return failure;
    filters.push_back(utf8(uri));
    return S_OK;
  }

  // Registrations the layer left at the controller's close.
  void drop_handlers() {
    navigation_starting.clear();
    content_loading.clear();
    navigation_completed.clear();
    new_window.clear();
    web_message.clear();
    web_resource.clear();
  }

  // Public so that raise_navigation and the wvd_ functions can raise events directly.
  Event<engine::ICoreWebView2NavigationStartingEventHandler> navigation_starting{"NavigationStarting"};
  Event<engine::ICoreWebView2ContentLoadingEventHandler> content_loading{"ContentLoading"};
  Event<engine::ICoreWebView2NavigationCompletedEventHandler> navigation_completed{"NavigationCompleted"};
  Event<engine::ICoreWebView2NewWindowRequestedEventHandler> new_window{"NewWindowRequested"};
  Event<engine::ICoreWebView2WebMessageReceivedEventHandler> web_message{"WebMessageReceived"};
  Event<engine::ICoreWebView2WebResourceRequestedEventHandler> web_resource{"WebResourceRequested"};

 private:
  // One Settings object for the life of the view. get_Settings hands out extra references to it.
  Settings* settings_ = new Settings;
  int script_ids_ = 0;
};

// Creates its WebView on construction, which makes that view current_web_view. It releases the
// view only when the controller itself is destroyed.
class Controller final : public Object<engine::ICoreWebView2Controller, engine::IID_CONTROLLER> {
 public:
  explicit Controller(HWND parent) : Object("Controller"), parent_(parent) {}
  ~Controller() override { web_view_->Release(); }

  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    call("Controller.put_IsVisible(" + flag(visible) + ")");
    return web_view_->check_open("put_IsVisible");
  }
  // The bounds must equal the parent's client rectangle exactly. Other bounds are logged as a
  // violation, but the call still succeeds if the view is open.
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    call("Controller.put_Bounds(" + std::to_string(bounds.left) + "," + std::to_string(bounds.top) + "," +
         std::to_string(bounds.right) + "," + std::to_string(bounds.bottom) + ")");
    RECT area{};
    GetClientRect(parent_, &area);
    if (!EqualRect(&area, &bounds)) violation("bounds other than the parent window's client area");
    return web_view_->check_open("put_Bounds");
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(engine::MoveFocusReason reason) override {
    call("Controller.MoveFocus(" + std::to_string(static_cast<int>(reason)) + ")");
    return web_view_->check_open("MoveFocus");
  }
  // Marks the view closed and drops its handlers but keeps the view alive. A second Close is a
  // violation yet still returns S_OK.
  HRESULT STDMETHODCALLTYPE Close() override {
    call("Controller.Close()");
    if (web_view_->closed) violation("the controller closed twice");
    web_view_->closed = true;
    web_view_->drop_handlers();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(engine::ICoreWebView2** web_view) override {
    call("Controller.get_CoreWebView2()");
    if (FAILED(web_view_->check_open("get_CoreWebView2"))) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    web_view_->AddRef();
    *web_view = web_view_;
    return S_OK;
  }

 private:
  HWND parent_;
  WebView* web_view_ = new WebView;
};

class Environment final : public Object<engine::ICoreWebView2Environment, engine::IID_ENVIRONMENT> {
 public:
  Environment() : Object("Environment") {}

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, engine::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    // The parent counts as a child window only if it is a live window with the WS_CHILD style. Any
    // other parent is logged as a violation, but the request still goes on.
    bool child = parent != nullptr && IsWindow(parent) && (GetWindowLongPtrW(parent, GWL_STYLE) & WS_CHILD) != 0;
    call(std::string("Environment.CreateCoreWebView2Controller(") + (child ? "child window" : "not a child window") +
         ")");
    if (!child) violation("the controller's parent is not a child window");
    if (handler == nullptr) return E_POINTER;
    // A planned failure of this step is returned at once. A failure of "ControllerCompleted" is
    // instead reported later, through the handler.
    HRESULT failure = planned("Environment.CreateCoreWebView2Controller");
    if (FAILED(failure)) return failure;
    handler->AddRef();
    later([handler, parent] {
      HRESULT result = planned("ControllerCompleted");
      if (FAILED(result)) {
        handler->Invoke(result, nullptr);
      } else {
        auto* controller = new Controller(parent);
        // The controller's first reference is released right after Invoke. A handler that does not
        // AddRef it lets the controller and its WebView be destroyed here.
        handler->Invoke(S_OK, controller);
        controller->Release();
      }
      handler->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      engine::ICoreWebView2WebResourceResponse** response) override {
    // Reads the stream from its current position until Read fails or returns nothing.
    std::string body;
    if (content != nullptr) {
      char chunk[4096];
      ULONG read = 0;
      while (SUCCEEDED(content->Read(chunk, sizeof chunk, &read)) && read > 0) body.append(chunk, read);
    }
    // Status 200, reason "OK", headers "Content-Type: text/plain" and body "hi" give "200
    // OK\nContent-Type: text/plain\nhi". A null reason or null headers appear as "(null)".
    std::string text = std::to_string(status) + " " + utf8(reason) + "\n" + utf8(headers) + "\n" + body;
    call("Environment.CreateWebResourceResponse(" + std::to_string(status) + ")");
    *response = new Response(text);
    return S_OK;
  }
};

// Raises NavigationStarting, ContentLoading and NavigationCompleted in that order. cancelled is
// set to 1 if the starting handlers cancelled. A cancelled navigation stops before source and
// document change and before the other two events.
void raise_navigation(WebView* view, const std::string& uri, int success, int& cancelled) {
  auto* starting = new NavigationStartingArgs(uri);
  call("> NavigationStarting(" + uri + ")");
  view->navigation_starting.raise(view, starting);
  cancelled = starting->cancel_ ? 1 : 0;
  starting->Release();
  if (cancelled) return;
  view->source = uri;
  ++view->document;
  auto* loading = new ContentLoadingArgs;
  call("> ContentLoading(" + uri + ")");
  view->content_loading.raise(view, loading);
  loading->Release();
  auto* completed = new NavigationCompletedArgs(success ? TRUE : FALSE);
  call("> NavigationCompleted(" + uri + ", " + std::to_string(success) + ")");
  view->navigation_completed.raise(view, completed);
  completed->Release();
}

}  // namespace

// Shared by every unused interface slot, so any call to one shows up among the violations by name.
HRESULT engine_double_unused(const char* name) {
  violation(std::string("a call of a method the layer does not use: ") + name);
  return E_NOTIMPL;
}

// Each environment request fixes the thread that every later call is checked against. A planned
// failure of this step is returned at once; a failure of "EnvironmentCompleted" reaches the
// handler later.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, engine::ICoreWebView2EnvironmentOptions* options,
    engine::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  Record& r = record();
  r.thread = GetCurrentThreadId();
  std::string arguments = "(none)";
  std::string language = "(none)";
  std::string version = "(none)";
  if (options != nullptr) {
    // Turns each option getter into text, or "(failed)" if the getter fails. It frees the returned
    // string either way, and CoTaskMemFree accepts null.
    auto read = [](auto getter) {
      LPWSTR text = nullptr;
      std::string out = SUCCEEDED(getter(&text)) ? utf8(text) : "(failed)";
      CoTaskMemFree(text);
      return out;
    };
    arguments = read([&](LPWSTR* t) { return options->get_AdditionalBrowserArguments(t); });
    language = read([&](LPWSTR* t) { return options->get_Language(t); });
    version = read([&](LPWSTR* t) { return options->get_TargetCompatibleBrowserVersion(t); });
  }
  call("Loader.CreateCoreWebView2EnvironmentWithOptions(" + utf8(browser_folder) + ", " + utf8(user_data_folder) +
       ", " + arguments + ", " + language + ", " + version + ")");
  // Missing options are logged as a violation, but the request still goes on.
  if (options == nullptr) violation("no environment options");
  if (handler == nullptr) return E_POINTER;
  HRESULT failure = planned("CreateCoreWebView2EnvironmentWithOptions");
  if (FAILED(failure)) return failure;
  handler->AddRef();
  later([handler] {
    HRESULT result = planned("EnvironmentCompleted");
    if (FAILED(result)) {
      handler->Invoke(result, nullptr);
    } else {
      auto* environment = new Environment;
      handler->Invoke(S_OK, environment);
      // Drops the first reference after Invoke, so the handler must AddRef the environment to keep
      // it.
      environment->Release();
    }
    handler->Release();
  });
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(
    PCWSTR browser_folder, LPWSTR* version) {
  call("Loader.GetAvailableCoreWebView2BrowserVersionString(" + utf8(browser_folder) + ")");
  // With no version set, the caller gets a null string and the HRESULT of ERROR_FILE_NOT_FOUND.
  if (version == nullptr) return E_POINTER;
  if (!record().version) {
    *version = nullptr;
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  *version = co_text(*record().version);
  return S_OK;
}

// Starts a new test round. Objects still alive from the last round become "leaked" violations of
// this one. Queued jobs, live objects, current_web_view and the request id counter are left as
// they are.
WEB_VIEW_DOUBLE_API void wvd_reset() {
  Record& r = record();
  std::vector<std::string> leaked;
  for (const auto& [object, kind] : r.live) leaked.push_back("leaked " + kind);
  r.calls.clear();
  r.violations = leaked;
  r.failures.clear();
  r.version = std::string("143.0.3650.58");
  r.thread = 0;
  requests().clear();
}

// A null version makes the version query fail, as if no browser were installed.
WEB_VIEW_DOUBLE_API void wvd_set_version(const char* version) {
  record().version = version != nullptr ? std::optional<std::string>(version) : std::nullopt;
}

// The step names are those used by planned() in this file, such as "WebView.Navigate",
// "ScriptAdded" or "ControllerCompleted". Setting the same step again replaces the earlier result.
WEB_VIEW_DOUBLE_API void wvd_fail(const char* step, long result) { record().failures[step] = result; }

// Returns the full length of the log, as copy_out does, so a caller can size the buffer first.
WEB_VIEW_DOUBLE_API std::size_t wvd_calls(char* buffer, std::size_t size) {
  return copy_out(lines(record().calls), buffer, size);
}

WEB_VIEW_DOUBLE_API std::size_t wvd_violations(char* buffer, std::size_t size) {
  return copy_out(lines(record().violations), buffer, size);
}

// Jobs not yet run; they run only when this thread's message loop dispatches their messages.
WEB_VIEW_DOUBLE_API int wvd_queued() { return static_cast<int>(queued().size()); }

WEB_VIEW_DOUBLE_API int wvd_live_objects() { return static_cast<int>(record().live.size()); }

WEB_VIEW_DOUBLE_API std::size_t wvd_live_kinds(char* buffer, std::size_t size) {
  std::vector<std::string> kinds;
  for (const auto& [object, kind] : record().live) kinds.push_back(kind);
  return copy_out(lines(kinds), buffer, size);
}

// Returns -1 with no web view, 1 if a NavigationStarting handler cancelled, and 0 otherwise. The
// extra reference keeps the view alive while handlers run, even if they close the controller or
// release the view.
WEB_VIEW_DOUBLE_API int wvd_navigate(const char* uri, int success) {
  if (current_web_view == nullptr) {
    violation("wvd_navigate without a web view");
    return -1;
  }
  int cancelled = 0;
  current_web_view->AddRef();
  raise_navigation(current_web_view, uri, success, cancelled);
  current_web_view->Release();
  return cancelled;
}

// Returns -1 with no web view, without logging a violation. Otherwise returns 1 if the last
// handler to call put_Handled set it, and 0 if not.
WEB_VIEW_DOUBLE_API int wvd_new_window(const char* uri) {
  if (current_web_view == nullptr) return -1;
  WebView* view = current_web_view;
  view->AddRef();
  auto* args = new NewWindowArgs(uri);
  call(std::string("> NewWindowRequested(") + uri + ")");
  view->new_window.raise(view, args);
  int handled = args->handled_ ? 1 : 0;
  args->Release();
  view->Release();
  return handled;
}

WEB_VIEW_DOUBLE_API void wvd_web_message(const char* source, const char* text) {
  if (current_web_view == nullptr) return;
  WebView* view = current_web_view;
  view->AddRef();
  // A null text stands for a message that is not a string.
  auto* args = new WebMessageArgs(source, text != nullptr ? std::optional<std::string>(text) : std::nullopt);
  call(std::string("> WebMessageReceived(") + source + ")");
  view->web_message.raise(view, args);
  args->Release();
  view->Release();
}

// Returns -1 with no web view or when no filter matches the URI. Otherwise returns a new id for
// wvd_web_resource_answer. Ids count up from 1 and are not reset by wvd_reset.
WEB_VIEW_DOUBLE_API int wvd_web_resource(const char* method, const char* uri, const char* header_lines,
                                         const char* body, std::size_t body_size) {
  if (current_web_view == nullptr) return -1;
  WebView* view = current_web_view;
  bool taken = false;
  for (const auto& filter : view->filters) taken = taken || glob_matches(filter, uri);
  if (!taken) return -1;
  Headers headers;
  std::string text = header_lines != nullptr ? header_lines : "";
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    std::size_t colon = line.find(": ");
    if (colon != std::string::npos) headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    at = end + 1;
  }
  static int last_id = 0;
  int id = ++last_id;
  auto state = std::make_shared<RequestState>();
  requests()[id] = state;
  view->AddRef();
  // body_size bytes are taken from body, so a body may contain zero bytes. A null body gives an
  // empty one.
  auto* request = new Request(method, uri, headers, std::string(body != nullptr ? body : "", body_size));
  auto* args = new WebResourceArgs(request, state);
  call(std::string("> WebResourceRequested(") + method + " " + uri + ")");
  view->web_resource.raise(view, args);
  // A handler that took no deferral has finished with the request here. A deferred request is
  // settled later, by Complete or by release of the deferral.
  if (state->stage == RequestState::Stage::in_handler) {
    state->stage = state->answer.empty() ? RequestState::Stage::unanswered : RequestState::Stage::answered;
  }
  args->Release();
  view->Release();
  return id;
}

// Returns the stored response text when the request was answered. Otherwise it returns "unknown"
// for an id it never gave, "abandoned", "unanswered", or "pending" while a handler or deferral
// still has the request open.
WEB_VIEW_DOUBLE_API std::size_t wvd_web_resource_answer(int id, char* buffer, std::size_t size) {
  auto found = requests().find(id);
  if (found == requests().end()) return copy_out("unknown", buffer, size);
  switch (found->second->stage) {
    case RequestState::Stage::answered:
      return copy_out(found->second->answer, buffer, size);
    case RequestState::Stage::abandoned:
      return copy_out("abandoned", buffer, size);
    case RequestState::Stage::unanswered:
      return copy_out("unanswered", buffer, size);
    default:
      return copy_out("pending", buffer, size);
  }
}

// Lists the scripts run in the current view, each prefixed with its document number, or "" when
// there is no web view.
WEB_VIEW_DOUBLE_API std::size_t wvd_scripts_run(char* buffer, std::size_t size) {
  if (current_web_view == nullptr) return copy_out("", buffer, size);
  return copy_out(lines(current_web_view->scripts_run), buffer, size);
}
