// The web view of the win32 layer: the engine's web view on its COM interface
// (declarations: web_view_com.h), created through its loader DLL.
//
// Creation, in order: the browser environment of the user data folder (one
// per folder and process, shared by the web views of that folder), made by
// the loader's CreateCoreWebView2EnvironmentWithOptions with the browser
// arguments, the language and the target compatible version; the controller
// in a child window that fills the window's client area; its bounds; the
// settings; the event handlers; the custom protocols' request filters; the
// init scripts; then the start URL. Each asynchronous step is waited for in
// a nested message loop, so the window system goes on meanwhile, and the
// scripts are all in place before the first navigation.
//
// The engine calls every handler on the thread that made the web view, the
// event-loop thread. Answers of custom-protocol requests may come from any
// thread: they are carried to the event loop and put in the request there.
// Web messages arrive from the top-level document only (the engine's base
// interface reports no other), and their answers run in that document, or
// nowhere once it has been replaced.
#include "platform/win32/win32_internal.h"

#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <map>

#include "platform/win32/com_ref.h"
#include "platform/win32/web_resource_rules.h"
#include "platform/win32/web_view_com.h"

namespace corvelle::platform::win32 {

namespace {

constexpr wchar_t HOST_WINDOW_CLASS[] = L"CorvelleWebViewHost";

// "{what}: {the system's text for the result} (HRESULT 0x........)".
OsError engine_error(std::string_view what, HRESULT result) {
  // Example of the result without system text: "what: HRESULT 0x80004005"; with text, that text
  // comes first and the code follows in parentheses.
  std::string text(what);
  wchar_t* buffer = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and write its address into
  // buffer, hence the cast of &buffer and the LocalFree below.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&buffer), 0,
                                nullptr);
  std::string message;
  if (length > 0 && buffer != nullptr) message = narrow(std::wstring_view(buffer, length));
  if (buffer != nullptr) LocalFree(buffer);
  // System texts end in a line break; trimming it keeps the code in parentheses on the same line.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  char code[32];
  // %08lX pads to eight hex digits, and the cast matches the unsigned long the format expects.
  std::snprintf(code, sizeof code, "HRESULT 0x%08lX", static_cast<unsigned long>(result));
  text += ": ";
  if (!message.empty()) {
    text += message;
    text += " (";
    text += code;
    text += ")";
  } else {
    text += code;
  }
  return layer_error(std::move(text));
}

// ---- the layer's COM objects -------------------------------------------------

// The reference count and IUnknown of an object the layer hands the engine,
// answering for IUnknown and `Iid`.
template <class Interface, const GUID& Iid>
class ComObject : public Interface {
 public:
  virtual ~ComObject() = default;
  // Answers only IUnknown and Iid, both with the same pointer, taking a reference for the caller.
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
  // The count is atomic, so AddRef and Release from different threads lose no updates.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    // The object deletes itself at zero; the virtual destructor runs the derived class's members'
    // destructors.
    if (left == 0) delete this;
    return left;
  }

 private:
  // Starts at 1 for the creator's reference.
  std::atomic<ULONG> references_{1};
};

// A handler: the engine's one-method callback interface around a function.
// An exception stops at the engine's boundary.
template <class Interface, const GUID& Iid, class A, class B>
class Handler final : public ComObject<Interface, Iid> {
 public:
  using Function = std::function<void(A, B)>;
  // The new object's first reference goes to the returned ComRef.
  static ComRef<Interface> make(Function function) { return ComRef<Interface>::adopt(new Handler(std::move(function))); }
  // Always returns S_OK, even when the function threw. An empty function makes Invoke a no-op,
  // which run_script relies on.
  HRESULT STDMETHODCALLTYPE Invoke(A a, B b) override {
    try {
      if (function_) function_(a, b);
    } catch (...) {
    }
    return S_OK;
  }

 private:
  // Private, so make is the only way to create a handler; it is always on the heap, as the delete
  // in Release requires.
  explicit Handler(Function function) : function_(std::move(function)) {}
  Function function_;
};

using EnvironmentCompleted =
    Handler<engine::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            engine::IID_ENVIRONMENT_COMPLETED_HANDLER, HRESULT, engine::ICoreWebView2Environment*>;
using ControllerCompleted =
    Handler<engine::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            engine::IID_CONTROLLER_COMPLETED_HANDLER, HRESULT, engine::ICoreWebView2Controller*>;
using ScriptAdded = Handler<engine::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                            engine::IID_ADD_SCRIPT_COMPLETED_HANDLER, HRESULT, LPCWSTR>;
using ScriptRun = Handler<engine::ICoreWebView2ExecuteScriptCompletedHandler,
                          engine::IID_EXECUTE_SCRIPT_COMPLETED_HANDLER, HRESULT, LPCWSTR>;
using NavigationStartingHandler =
    Handler<engine::ICoreWebView2NavigationStartingEventHandler, engine::IID_NAVIGATION_STARTING_HANDLER,
            engine::ICoreWebView2*, engine::ICoreWebView2NavigationStartingEventArgs*>;
using ContentLoadingHandler =
    Handler<engine::ICoreWebView2ContentLoadingEventHandler, engine::IID_CONTENT_LOADING_HANDLER,
            engine::ICoreWebView2*, engine::ICoreWebView2ContentLoadingEventArgs*>;
using NavigationCompletedHandler =
    Handler<engine::ICoreWebView2NavigationCompletedEventHandler, engine::IID_NAVIGATION_COMPLETED_HANDLER,
            engine::ICoreWebView2*, engine::ICoreWebView2NavigationCompletedEventArgs*>;
using NewWindowHandler =
    Handler<engine::ICoreWebView2NewWindowRequestedEventHandler, engine::IID_NEW_WINDOW_REQUESTED_HANDLER,
            engine::ICoreWebView2*, engine::ICoreWebView2NewWindowRequestedEventArgs*>;
using WebMessageHandler =
    Handler<engine::ICoreWebView2WebMessageReceivedEventHandler, engine::IID_WEB_MESSAGE_RECEIVED_HANDLER,
            engine::ICoreWebView2*, engine::ICoreWebView2WebMessageReceivedEventArgs*>;
using WebResourceHandler =
    Handler<engine::ICoreWebView2WebResourceRequestedEventHandler, engine::IID_WEB_RESOURCE_REQUESTED_HANDLER,
            engine::ICoreWebView2*, engine::ICoreWebView2WebResourceRequestedEventArgs*>;

// The environment options the loader reads.
class EnvironmentOptions final
    : public ComObject<engine::ICoreWebView2EnvironmentOptions, engine::IID_ENVIRONMENT_OPTIONS> {
 public:
  EnvironmentOptions(std::wstring arguments, std::wstring language)
      : arguments_(std::move(arguments)), language_(std::move(language)) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return give(arguments_, value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override { return take(arguments_, value); }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return give(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return take(language_, value); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override { return give(version_, value); }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override { return take(version_, value); }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = single_sign_on_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    single_sign_on_ = allow;
    return S_OK;
  }

 private:
  // Copies the text into task memory for the caller to free. A null copy is reported as
  // E_OUTOFMEMORY.
  static HRESULT give(const std::wstring& text, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = co_task_copy(text);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT take(std::wstring& text, LPCWSTR value) {
    // A null value is stored as an empty string.
    text = value != nullptr ? value : L"";
    return S_OK;
  }

  std::wstring arguments_;
  std::wstring language_;
  // Starts at the engine's target compatible version; the loader can read it back through
  // get_TargetCompatibleBrowserVersion.
  std::wstring version_ = engine::TARGET_COMPATIBLE_VERSION;
  BOOL single_sign_on_ = FALSE;
};

// ---- environments, one per user data folder ---------------------------------

// The loader DLL, loaded while an environment of it lives.
class LoaderModule {
 public:
  // Owns one reference to the DLL; it is not copyable, so FreeLibrary runs exactly once for it.
  explicit LoaderModule(HMODULE module) : module_(module) {}
  ~LoaderModule() { FreeLibrary(module_); }
  LoaderModule(const LoaderModule&) = delete;
  LoaderModule& operator=(const LoaderModule&) = delete;
  HMODULE get() const { return module_; }

 private:
  HMODULE module_;
};

// Shared by every web view of one user data folder; the table keeps weak pointers, so the
// environment and its loader go with the last web view that holds them.
struct Environment {
  std::shared_ptr<LoaderModule> loader;  // released after the environment
  ComRef<engine::ICoreWebView2Environment> object;
};

// The environments of this process, by user data folder ("" for the engine's
// default). Event-loop thread only.
std::map<std::wstring, std::weak_ptr<Environment>>& environments() {
  // Entries are never erased; an expired entry is replaced by the next creation for its folder.
  static std::map<std::wstring, std::weak_ptr<Environment>> table;
  return table;
}

// Runs the nested loop until `done` is set; false when the loop was asked to
// end first.
bool wait_for(Platform& platform, const bool& done) {
  // done is read by reference on every turn, so the completion handler's write inside the nested
  // loop ends it.
  platform.run_nested_event_loop([&] { return done; });
  return done;
}

OsResult<std::shared_ptr<Environment>> environment_for(Platform& platform, const std::filesystem::path& loader_file,
                                                       const WebViewOptions& options) {
  std::wstring folder = options.user_data_folder ? wide(*options.user_data_folder) : std::wstring();
  // operator[] adds an empty entry for a new folder, and lock fails on that or on an expired
  // entry, so creation goes on. Example: two web views without user_data_folder share key "".
  if (auto existing = environments()[folder].lock()) return existing;

  // Each new environment loads the DLL again; the system counts loads, and each LoaderModule frees
  // only its own.
  HMODULE module = LoadLibraryW(loader_file.c_str());
  if (module == nullptr) {
    return make_error(layer_error("the web view loader could not be loaded: " + last_error().text()));
  }
  auto loader = std::make_shared<LoaderModule>(module);
  // GetProcAddress returns a FARPROC, cast through void* to the loader's function type.
  auto create = reinterpret_cast<engine::CreateEnvironmentFunction>(
      reinterpret_cast<void*>(GetProcAddress(module, engine::CREATE_ENVIRONMENT_EXPORT)));
  if (create == nullptr) {
    return make_error(layer_error(std::string("the web view loader has no ") + engine::CREATE_ENVIRONMENT_EXPORT));
  }

  // Held by shared_ptr because the engine holds the handler and may call it after this function
  // has returned; it then writes into a live object, not a dead frame.
  struct Outcome {
    bool done = false;
    HRESULT result = E_FAIL;
    ComRef<engine::ICoreWebView2Environment> environment;
  };
  auto outcome = std::make_shared<Outcome>();
  auto completed = EnvironmentCompleted::make([outcome](HRESULT result, engine::ICoreWebView2Environment* created) {
    // Only the first completion counts.
    if (outcome->done) return;
    outcome->result = result;
    outcome->environment = ComRef<engine::ICoreWebView2Environment>::share(created);
    outcome->done = true;
  });
  auto environment_options = ComRef<engine::ICoreWebView2EnvironmentOptions>::adopt(
      new EnvironmentOptions(wide(options.browser_arguments), wide(options.language)));
  // nullptr as the first argument leaves the choice of browser files to the loader; an empty
  // folder becomes nullptr for the engine's default user data folder.
  HRESULT started = create(nullptr, folder.empty() ? nullptr : folder.c_str(), environment_options.get(),
                           completed.get());
  if (FAILED(started)) return make_error(engine_error("the web view environment could not be created", started));
  // If the event loop ends first, the error is returned; a late completion still writes only into
  // outcome.
  if (!wait_for(platform, outcome->done)) {
    return make_error(layer_error("the web view environment was not created before the event loop ended"));
  }
  if (FAILED(outcome->result)) {
    return make_error(engine_error("the web view environment could not be created", outcome->result));
  }
  // A success without an environment is reported as E_POINTER.
  if (!outcome->environment) {
    return make_error(engine_error("the web view environment could not be created", E_POINTER));
  }
  auto environment = std::make_shared<Environment>();
  environment->loader = std::move(loader);
  environment->object = std::move(outcome->environment);
  // Stored only after success, so a failed attempt leaves the entry empty and the next web view of
  // that folder tries again.
  environments()[folder] = environment;
  return environment;
}

// ---- the host window ---------------------------------------------------------

LRESULT CALLBACK host_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Registers the host class once per process; a class already registered counts as success.
bool register_host_class() {
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = host_window_proc;
    window_class.hInstance = module_handle();
    window_class.lpszClassName = HOST_WINDOW_CLASS;
    return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

// An all-zero rectangle if GetClientRect fails.
RECT client_rect(HWND window) {
  RECT rect{};
  GetClientRect(window, &rect);
  return rect;
}

// ---- text from the engine -----------------------------------------------------

template <class Getter>
std::string engine_text(Getter getter) {
  CoTaskText text;
  if (FAILED(getter(text.put()))) return {};
  return narrow(text.view());
}

// Reads a request body stream to its end.
std::vector<std::uint8_t> read_stream(IStream* stream) {
  std::vector<std::uint8_t> bytes;
  if (stream == nullptr) return bytes;
  std::uint8_t chunk[16384];
  for (;;) {
    ULONG read = 0;
    HRESULT result = stream->Read(chunk, sizeof chunk, &read);
    if (read > 0) bytes.insert(bytes.end(), chunk, chunk + read);
    if (FAILED(result) || result == S_FALSE || read == 0) break;
  }
  return bytes;
}

ComRef<IStream> stream_of(const std::vector<std::uint8_t>& bytes) {
  ComRef<IStream> stream;
  // TRUE ties the memory to the stream, so it is freed with it. If creation fails, the result is
  // empty and the response gets no content stream.
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()))) return {};
  if (!bytes.empty()) {
    ULONG written = 0;
    stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  }
  LARGE_INTEGER start{};
  // Back to the start, so the engine reads the body from its first byte.
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  return stream;
}

// ---- the web view ------------------------------------------------------------

class Win32WebView;

// What the engine's handlers reach: the web view while it lives.
struct ViewLink {
  // The engine's handlers hold this through a weak pointer. The destructor sets view to null, so a
  // handler that fires during or after destruction does nothing.
  Win32WebView* view = nullptr;
};

// A custom-protocol request waiting for its answer: the engine's request and
// its deferral, released on the event-loop thread whichever thread lets go.
struct PendingRequest {
  // Without a platform, or on the event-loop thread, the members are released in the normal way.
  Platform* platform = nullptr;
  std::weak_ptr<ViewLink> link;
  ComRef<engine::ICoreWebView2WebResourceRequestedEventArgs> args;
  ComRef<engine::ICoreWebView2Deferral> deferral;

  ~PendingRequest() {
    if (platform == nullptr || platform->is_event_loop_thread()) return;
    // Moves both references into one shared pair that a posted task releases on the event-loop
    // thread. If posting fails, the platform keeps the pair until it is destroyed itself.
    auto held = std::make_shared<std::pair<decltype(args), decltype(deferral)>>(std::move(args), std::move(deferral));
    if (!platform->post_to_event_loop([held] { held->first.reset(), held->second.reset(); })) {
      platform->keep_until_destroyed(held);
    }
  }
};

// Owns a child host window in the parent, the controller and the engine's web view made inside it,
// and the event registrations. The handlers reach it only through link_. The host window proc
// forwards size and focus changes to it.
class Win32WebView final : public NativeWebView {
 public:
  // Only stores its parts; create must run before the view is used, as create_web_view does.
  Win32WebView(Platform& platform, HWND parent, NativeWindow& window, WebViewHandlers handlers)
      : platform_(platform), window_(window), parent_(parent), handlers_(std::move(handlers)) {}

  // Order matters. The link is cut first so no handler reaches a half-destroyed view. The events
  // are removed with their tokens while web_view_ lives, then the controller is closed and
  // released. The host window loses its user data before it is destroyed. The environment, and
  // perhaps its loader, goes after every engine object.
  ~Win32WebView() override {
    link_->view = nullptr;
    set_window_content(window_, nullptr);
    if (web_view_) {
      // Calls each recorded remove function through its pointer to member.
      for (auto& [remove, token] : registrations_) (web_view_.get()->*remove)(token);
    }
    registrations_.clear();
    if (controller_) controller_->Close();
    web_view_.reset();
    controller_.reset();
    if (host_ != nullptr && IsWindow(host_)) {
      SetWindowLongPtrW(host_, GWLP_USERDATA, 0);
      DestroyWindow(host_);
    }
    environment_.reset();
    if (com_initialized_) CoUninitialize();
  }

  OsResult<void> create(const std::filesystem::path& loader_file, const WebViewOptions& options) {
    // An earlier initialization on this thread gives S_FALSE, which still counts as success and
    // still needs its own CoUninitialize, so the flag is set either way. An apartment of another
    // kind fails here.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com)) return make_error(engine_error("the web view needs a single-threaded COM apartment", com));
    com_initialized_ = true;

    // Reuses the folder's environment or creates it, which may run a nested event loop.
    auto environment = environment_for(platform_, loader_file, options);
    if (environment.has_error()) return make_error(environment.error());
    environment_ = std::move(environment).value();

    if (!register_host_class()) return make_error(last_error());
    RECT area = client_rect(parent_);
    // Sized to the parent's client area at creation; from then on host_window_proc passes the
    // host's own size changes to the controller.
    host_ = CreateWindowExW(0, HOST_WINDOW_CLASS, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                            area.right - area.left, area.bottom - area.top, parent_, nullptr, module_handle(),
                            nullptr);
    if (host_ == nullptr) return make_error(last_error());
    // Lets host_window_proc reach this view.
    SetWindowLongPtrW(host_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    set_window_content(window_, host_);

    // The order matters. Settings and handlers need the web_view_ that create_controller obtains,
    // and every init script is confirmed before Navigate, so the first document runs them all.
    if (auto created = create_controller(); created.has_error()) return created;
    if (auto applied = apply_settings(options); applied.has_error()) return applied;
    if (auto registered = register_handlers(options); registered.has_error()) return registered;
    if (auto added = add_init_scripts(options); added.has_error()) return added;
    HRESULT navigated = web_view_->Navigate(wide(options.start_url).c_str());
    if (FAILED(navigated)) return make_error(engine_error("the start page could not be loaded", navigated));
    return Ok{};
  }

  // The host window's size changed: the engine's view follows it.
  void on_host_resized() {
    // The host's client rectangle starts at 0,0, so the view fills the host.
    if (controller_) controller_->put_Bounds(client_rect(host_));
  }
  // The host window got the keyboard focus: the page gets it.
  void on_host_focused() {
    if (controller_) controller_->MoveFocus(engine::MoveFocusReason::programmatic);
  }

 protected:
  // Each operation maps a failed HRESULT to an error with its own text through check.
  OsResult<void> navigate_impl(const std::string& url) override {
    return check(web_view_->Navigate(wide(url).c_str()), "the page could not be loaded");
  }
  OsResult<void> reload_impl() override { return check(web_view_->Reload(), "the page could not be reloaded"); }
  OsResult<void> evaluate_script_impl(const std::string& script) override {
    return run_script(script);
  }
  OsResult<std::string> current_url_impl() const override {
    CoTaskText text;
    HRESULT result = web_view_->get_Source(text.put());
    if (FAILED(result)) return make_error(engine_error("the page's address could not be read", result));
    return narrow(text.view());
  }
  OsResult<void> go_back_impl() override { return check(web_view_->GoBack(), "the web view could not go back"); }
  OsResult<void> go_forward_impl() override {
    return check(web_view_->GoForward(), "the web view could not go forward");
  }

 private:
  using RemoveFunction = HRESULT (STDMETHODCALLTYPE engine::ICoreWebView2::*)(EventRegistrationToken);

  static OsResult<void> check(HRESULT result, std::string_view what) {
    if (FAILED(result)) return make_error(engine_error(what, result));
    return Ok{};
  }

  // The completion handler has no function, so the script's result is dropped. Only the HRESULT of
  // the ExecuteScript call is reported, not errors inside the script.
  OsResult<void> run_script(const std::string& script) {
    auto done = ScriptRun::make(nullptr);
    return check(web_view_->ExecuteScript(wide(script).c_str(), done.get()), "the script could not be run");
  }

  OsResult<void> create_controller() {
    struct Outcome {
      bool done = false;
      HRESULT result = E_FAIL;
      ComRef<engine::ICoreWebView2Controller> controller;
    };
    auto outcome = std::make_shared<Outcome>();
    auto completed = ControllerCompleted::make([outcome](HRESULT result, engine::ICoreWebView2Controller* created) {
      if (outcome->done) return;
      outcome->result = result;
      outcome->controller = ComRef<engine::ICoreWebView2Controller>::share(created);
      outcome->done = true;
    });
    // The controller lives in host_, so its bounds come from the host's client area.
    HRESULT started = environment_->object->CreateCoreWebView2Controller(host_, completed.get());
    if (FAILED(started)) return make_error(engine_error("the web view controller could not be created", started));
    if (!wait_for(platform_, outcome->done)) {
      return make_error(layer_error("the web view controller was not created before the event loop ended"));
    }
    if (FAILED(outcome->result)) {
      return make_error(engine_error("the web view controller could not be created", outcome->result));
    }
    // A success without a controller is reported as E_POINTER.
    if (!outcome->controller) return make_error(engine_error("the web view controller could not be created", E_POINTER));
    controller_ = std::move(outcome->controller);
    // The first bounds are set here; later sizes come through on_host_resized.
    HRESULT bounds = controller_->put_Bounds(client_rect(host_));
    if (FAILED(bounds)) return make_error(engine_error("the web view's bounds could not be set", bounds));
    // The web view that every other call uses; a success without one is reported as E_POINTER.
    HRESULT got = controller_->get_CoreWebView2(web_view_.put());
    if (FAILED(got) || !web_view_) {
      return make_error(engine_error("the web view controller has no web view", FAILED(got) ? got : E_POINTER));
    }
    return Ok{};
  }

  // The settings in their order. The runtime's later settings interfaces
  // (user agent, accelerator keys, autofill, pinch zoom, swipe navigation,
  // non-client regions) are not asked for: see web_view_com.h.
  OsResult<void> apply_settings(const WebViewOptions& options) {
    ComRef<engine::ICoreWebView2Settings> settings;
    HRESULT got = web_view_->get_Settings(settings.put());
    if (FAILED(got) || !settings) {
      return make_error(engine_error("the web view's settings could not be read", FAILED(got) ? got : E_POINTER));
    }
    struct Step {
      const char* name;
      HRESULT (STDMETHODCALLTYPE engine::ICoreWebView2Settings::*put)(BOOL);
      bool value;
    };
    // Each step pairs a name for the error text with a setter and its value. Example:
    // javascript_disabled true calls put_IsScriptEnabled(FALSE).
    const Step steps[] = {
        {"status bar", &engine::ICoreWebView2Settings::put_IsStatusBarEnabled, options.status_bar},
        {"default context menus", &engine::ICoreWebView2Settings::put_AreDefaultContextMenusEnabled,
         options.default_context_menus},
        {"zoom control", &engine::ICoreWebView2Settings::put_IsZoomControlEnabled, options.zoom_hotkeys_enabled},
        {"developer tools", &engine::ICoreWebView2Settings::put_AreDevToolsEnabled, options.devtools},
        {"script", &engine::ICoreWebView2Settings::put_IsScriptEnabled, !options.javascript_disabled},
    };
    // The first failing step stops the loop, so later settings are not applied.
    for (const Step& step : steps) {
      HRESULT result = (settings.get()->*step.put)(step.value ? TRUE : FALSE);
      if (FAILED(result)) {
        return make_error(engine_error(std::string("the web view setting \"") + step.name + "\" could not be applied",
                                       result));
      }
    }
    return Ok{};
  }

  // The remove function and token are recorded only when adding succeeds, so the destructor
  // removes exactly the events that were registered.
  template <class Interface, class Add>
  OsResult<void> add_handler(const char* event, Add add, RemoveFunction remove, ComRef<Interface> handler) {
    EventRegistrationToken token{};
    HRESULT result = (web_view_.get()->*add)(handler.get(), &token);
    if (FAILED(result)) {
      return make_error(engine_error(std::string("the web view event ") + event + " could not be registered", result));
    }
    registrations_.emplace_back(remove, token);
    return Ok{};
  }

  OsResult<void> register_handlers(const WebViewOptions& options) {
    // Every handler captures this weak link rather than this, so one that fires after the view is
    // gone finds a null view and returns.
    std::weak_ptr<ViewLink> link = link_;
    auto content_loading = ContentLoadingHandler::make([link](engine::ICoreWebView2*,
                                                              engine::ICoreWebView2ContentLoadingEventArgs*) {
      if (auto alive = link.lock(); alive && alive->view) alive->view->on_content_loading();
    });
    auto completed = NavigationCompletedHandler::make(
        [link](engine::ICoreWebView2*, engine::ICoreWebView2NavigationCompletedEventArgs* args) {
          if (auto alive = link.lock(); alive && alive->view) alive->view->on_navigation_completed(args);
        });
    auto starting = NavigationStartingHandler::make(
        [link](engine::ICoreWebView2*, engine::ICoreWebView2NavigationStartingEventArgs* args) {
          if (auto alive = link.lock(); alive && alive->view) alive->view->on_navigation_starting(args);
        });
    auto new_window = NewWindowHandler::make(
        [link](engine::ICoreWebView2* sender, engine::ICoreWebView2NewWindowRequestedEventArgs* args) {
          // Whatever happens, the engine opens no window of its own.
          if (args != nullptr) args->put_Handled(TRUE);
          // on_new_window runs only while the view lives, but Handled is set even if it does not.
          if (auto alive = link.lock(); alive && alive->view) alive->view->on_new_window(sender, args);
        });
    auto message = WebMessageHandler::make(
        [link](engine::ICoreWebView2*, engine::ICoreWebView2WebMessageReceivedEventArgs* args) {
          if (auto alive = link.lock(); alive && alive->view) alive->view->on_web_message(args);
        });
    auto resource = WebResourceHandler::make(
        [link](engine::ICoreWebView2*, engine::ICoreWebView2WebResourceRequestedEventArgs* args) {
          if (auto alive = link.lock(); alive && alive->view) alive->view->on_web_resource(args);
        });

    using W = engine::ICoreWebView2;
    if (auto r = add_handler("ContentLoading", &W::add_ContentLoading, &W::remove_ContentLoading, content_loading);
        r.has_error())
      return r;
    if (auto r = add_handler("NavigationCompleted", &W::add_NavigationCompleted, &W::remove_NavigationCompleted,
                             completed);
        r.has_error())
      return r;
    if (auto r = add_handler("NavigationStarting", &W::add_NavigationStarting, &W::remove_NavigationStarting,
                             starting);
        r.has_error())
      return r;
    if (auto r = add_handler("NewWindowRequested", &W::add_NewWindowRequested, &W::remove_NewWindowRequested,
                             new_window);
        r.has_error())
      return r;
    if (auto r = add_handler("WebMessageReceived", &W::add_WebMessageReceived, &W::remove_WebMessageReceived,
                             message);
        r.has_error())
      return r;

    // protocol_names_ keeps the options' order and feeds both the filters and route_web_resource.
    // If a name appears twice, it is listed twice and protocols_ keeps the last handler.
    for (const auto& [name, handler] : options.custom_protocols) {
      protocol_names_.push_back(name);
      protocols_[name] = handler;
    }
    for (const std::string& filter : web_resource_filters(protocol_names_)) {
      HRESULT result =
          web_view_->AddWebResourceRequestedFilter(wide(filter).c_str(), engine::WebResourceContext::all);
      if (FAILED(result)) {
        return make_error(engine_error("the web view request filter " + filter + " could not be added", result));
      }
    }
    // The last registration; if it fails, the filters already added stay in place.
    return add_handler("WebResourceRequested", &W::add_WebResourceRequested, &W::remove_WebResourceRequested,
                       resource);
  }

  // Every script, in order, each confirmed by the engine before the next
  // step: the first navigation finds them all in place.
  OsResult<void> add_init_scripts(const WebViewOptions& options) {
    // The first failure stops the loop, and scripts already added stay.
    for (const InitScript& script : options.init_scripts) {
      struct Outcome {
        bool done = false;
        HRESULT result = E_FAIL;
      };
      auto outcome = std::make_shared<Outcome>();
      auto added = ScriptAdded::make([outcome](HRESULT result, LPCWSTR) {
        if (outcome->done) return;
        outcome->result = result;
        outcome->done = true;
      });
      HRESULT started = web_view_->AddScriptToExecuteOnDocumentCreated(wide(script.source).c_str(), added.get());
      if (FAILED(started)) return make_error(engine_error("an init script could not be added", started));
      if (!wait_for(platform_, outcome->done)) {
        return make_error(layer_error("an init script was not added before the event loop ended"));
      }
      if (FAILED(outcome->result)) return make_error(engine_error("an init script could not be added", outcome->result));
    }
    return Ok{};
  }

  // Empty if the engine cannot report the address.
  std::string source_url() const {
    return engine_text([this](LPWSTR* out) { return web_view_->get_Source(out); });
  }

  void on_navigation_starting(engine::ICoreWebView2NavigationStartingEventArgs* args) {
    if (args == nullptr) return;
    std::string url = engine_text([args](LPWSTR* out) { return args->get_Uri(out); });
    bool proceed = true;
    // Example: a handler that returns anything but proceed, or that throws, cancels the
    // navigation. Without a handler, every navigation goes on.
    if (handlers_.navigation_starting) {
      try {
        proceed = handlers_.navigation_starting(url) == NavigationDecision::proceed;
      } catch (...) {
        proceed = false;
      }
    }
    if (!proceed) args->put_Cancel(TRUE);
  }

  void on_content_loading() {
    ++document_;  // a new top-level document: earlier answers go nowhere
    if (handlers_.content_loading) handlers_.content_loading(source_url());
  }

  void on_navigation_completed(engine::ICoreWebView2NavigationCompletedEventArgs* args) {
    BOOL success = FALSE;
    // success stays false if args is null or the read fails.
    if (args != nullptr) args->get_IsSuccess(&success);
    if (handlers_.navigation_completed) handlers_.navigation_completed(source_url(), success != FALSE);
  }

  void on_new_window(engine::ICoreWebView2* sender, engine::ICoreWebView2NewWindowRequestedEventArgs* args) {
    if (args == nullptr || !handlers_.new_window_requested) return;
    std::string url = engine_text([args](LPWSTR* out) { return args->get_Uri(out); });
    // The AddRef is paired with the Release in the deleter, so the references handed to the
    // handler keep the engine objects alive as long as it holds them. A null object gives a null
    // reference.
    auto counted = [](IUnknown* object) -> EngineReference {
      if (object == nullptr) return nullptr;
      object->AddRef();
      return EngineReference(object, [](void* p) { static_cast<IUnknown*>(p)->Release(); });
    };
    (void)handlers_.new_window_requested(url, counted(sender), counted(environment_->object.get()));
  }

  void on_web_message(engine::ICoreWebView2WebMessageReceivedEventArgs* args) {
    if (args == nullptr || !handlers_.web_message) return;
    CoTaskText text;
    // Only text messages: the page side posts its requests as text.
    if (FAILED(args->TryGetWebMessageAsString(text.put()))) return;
    std::string source = engine_text([args](LPWSTR* out) { return args->get_Source(out); });
    std::weak_ptr<ViewLink> link = link_;
    // The document counter at the time of the message. Example: a message arrives in document 3,
    // then the page navigates and on_content_loading makes it 4, so the reply is dropped.
    std::uint64_t document = document_;
    WebMessageReply reply = [link, document](const std::string& script) {
      auto alive = link.lock();
      if (!alive || alive->view == nullptr || alive->view->document_ != document) return;
      (void)alive->view->run_script(script);
    };
    // The reply may be called later, and on_web_message never calls it itself; it runs the script
    // only while the view lives and the same document is shown.
    handlers_.web_message(source, narrow(text.view()), std::move(reply));
  }

  void on_web_resource(engine::ICoreWebView2WebResourceRequestedEventArgs* args) {
    if (args == nullptr) return;
    ComRef<engine::ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return;
    ProtocolRequest incoming;
    incoming.url = engine_text([&](LPWSTR* out) { return request->get_Uri(out); });
    // Requests to the local host, and any URL the filters pass that matches no protocol origin,
    // are refused.
    WebResourceRoute route = route_web_resource(incoming.url, protocol_names_);
    if (route.kind == WebResourceRoute::Kind::refuse) {
      // A refusal is answered at once, inside the event, with no deferral.
      answer(args, refused_web_resource_response());
      return;
    }
    incoming.method = engine_text([&](LPWSTR* out) { return request->get_Method(out); });
    ComRef<engine::ICoreWebView2HttpRequestHeaders> headers;
    if (SUCCEEDED(request->get_Headers(headers.put())) && headers) {
      ComRef<engine::ICoreWebView2HttpHeadersCollectionIterator> iterator;
      if (SUCCEEDED(headers->GetIterator(iterator.put())) && iterator) {
        BOOL has = FALSE;
        // Stops when the iterator fails, has no current header, or cannot move on. A header that
        // cannot be read is skipped.
        while (SUCCEEDED(iterator->get_HasCurrentHeader(&has)) && has) {
          CoTaskText name;
          CoTaskText value;
          if (SUCCEEDED(iterator->GetCurrentHeader(name.put(), value.put()))) {
            incoming.headers.emplace_back(narrow(name.view()), narrow(value.view()));
          }
          BOOL next = FALSE;
          if (FAILED(iterator->MoveNext(&next)) || !next) break;
        }
      }
    }
    ComRef<IStream> body;
    // With no body, read_stream gets a null stream and incoming.body stays empty.
    if (SUCCEEDED(request->get_Content(body.put()))) incoming.body = read_stream(body.get());

    auto pending = std::make_shared<PendingRequest>();
    pending->platform = &platform_;
    pending->link = link_;
    pending->args = ComRef<engine::ICoreWebView2WebResourceRequestedEventArgs>::share(args);
    // If the deferral cannot be taken, deferral stays empty and deliver skips Complete.
    if (FAILED(args->GetDeferral(pending->deferral.put()))) pending->deferral.reset();
    Platform* platform = &platform_;
    // The responder may be called on any thread and any number of times. The first call moves
    // pending out, so later calls do nothing.
    ProtocolResponder responder = [platform, pending](ProtocolResponse response) mutable {
      if (!pending) return;
      auto held = std::move(pending);
      // Answers only while the view lives, but completes the deferral in every case. Both
      // references are reset on the event-loop thread, so the destructor of PendingRequest finds
      // nothing left to move.
      auto deliver = [held, response = std::move(response)]() mutable {
        auto alive = held->link.lock();
        if (alive && alive->view != nullptr) alive->view->answer(held->args.get(), std::move(response));
        if (held->deferral) held->deferral->Complete();
        held->deferral.reset();
        held->args.reset();
      };
      // On the event-loop thread the answer goes in at once, even while the protocol handler is
      // still running.
      if (platform->is_event_loop_thread()) {
        deliver();
      } else {
        (void)platform->post_to_event_loop(std::move(deliver));
      }
    };
    // route.protocol is always one of protocol_names_, but its handler may be empty, and then the
    // request gets no answer from this code.
    auto handler = protocols_.find(route.protocol);
    if (handler == protocols_.end() || !handler->second) return;
    try {
      // An exception from the handler stops here. The responder it may have kept still works.
      handler->second(std::move(incoming), std::move(responder));
    } catch (...) {
    }
  }

  // Puts the answer into the engine's request.
  void answer(engine::ICoreWebView2WebResourceRequestedEventArgs* args, ProtocolResponse response) {
    ComRef<IStream> content = stream_of(response.body);
    ComRef<engine::ICoreWebView2WebResourceResponse> made;
    std::wstring reason = wide(reason_phrase(response.status));
    std::wstring headers = wide(response_header_lines(response.headers));
    HRESULT result = environment_->object->CreateWebResourceResponse(content.get(), response.status, reason.c_str(),
                                                                     headers.c_str(), made.put());
    // If the response cannot be made, the request is left without one.
    if (SUCCEEDED(result) && made) args->put_Response(made.get());
  }

  Platform& platform_;
  NativeWindow& window_;
  HWND parent_;
  HWND host_ = nullptr;
  WebViewHandlers handlers_;
  // True only after CoInitializeEx succeeded, so the destructor balances it with exactly one
  // CoUninitialize.
  bool com_initialized_ = false;
  std::shared_ptr<Environment> environment_;
  ComRef<engine::ICoreWebView2Controller> controller_;
  ComRef<engine::ICoreWebView2> web_view_;
  // One remove function and token per registered event, in registration order.
  std::vector<std::pair<RemoveFunction, EventRegistrationToken>> registrations_;
  std::vector<std::string> protocol_names_;
  std::map<std::string, ProtocolHandler> protocols_;
  // Counts top-level documents: each ContentLoading adds one, and web message replies compare it.
  std::uint64_t document_ = 0;
  // Made with the object and pointing at it; the handlers and pending requests hold it only
  // weakly.
  std::shared_ptr<ViewLink> link_ = std::make_shared<ViewLink>(ViewLink{this});
};

// Only size and focus changes are handled; both return 0. Before create sets user data, view is
// null and both messages do nothing.
LRESULT CALLBACK host_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* view = reinterpret_cast<Win32WebView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_SIZE) {
    if (view != nullptr) view->on_host_resized();
    return 0;
  }
  if (message == WM_SETFOCUS) {
    if (view != nullptr) view->on_host_focused();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

// The parent must be a live window of this layer. If create fails, the view's destructor undoes
// whatever create had done before the error is returned.
OsResult<std::unique_ptr<NativeWebView>> create_web_view(Platform& platform, NativeWindow& window,
                                                         const WebViewOptions& options, WebViewHandlers handlers,
                                                         const std::filesystem::path& loader_file) {
  HWND parent = native_window_handle(window);
  if (parent == nullptr || !IsWindow(parent)) return make_error(layer_error("not a window of the win32 layer"));
  auto view = std::make_unique<Win32WebView>(platform, parent, window, std::move(handlers));
  auto created = view->create(loader_file, options);
  if (created.has_error()) return make_error(created.error());
  return std::unique_ptr<NativeWebView>(std::move(view));
}

}  // namespace corvelle::platform::win32
