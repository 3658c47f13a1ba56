// The web engine's COM interfaces, as far as the win32 layer calls them (and
// as far as the test double of tests/win32/web_view_double implements them).
//
// The interfaces' identifiers, the order of their methods and the methods'
// signatures are the engine maker's: they come from its MIDL-generated
// header of SDK 0.9.579 (the version whose declarations were at hand) and
// its reference pages. A COM interface is a table of function pointers, so
// every method keeps its place in the table even when the layer never calls
// it; those places are declared as ENGINE_UNUSED_SLOT(name), without
// parameters, so that nothing can call them by mistake. The double defines
// ENGINE_UNUSED_SLOT itself before it includes this file, to catch a call
// of one of them.
//
// Only the base versions of the interfaces are declared: the identifiers of
// their later versions (ICoreWebView2Settings2 and after, ...) are not in
// the material at hand, so the layer asks for none of them.
//
// Include after <windows.h>.
#pragma once

#include <objidl.h>
#include <unknwn.h>
// After unknwn.h:
#include <eventtoken.h>

#ifndef ENGINE_UNUSED_SLOT
// Each use expands to one parameterless pure virtual method whose name is the engine's member name
// prefixed with unused_, so a call written with the engine's real name does not compile, yet the
// vtable still gets exactly one entry at that position. A replacement definition must keep to one
// virtual function per use; if it declared none or two, every later method of that interface would
// land on the wrong table entry.
#define ENGINE_UNUSED_SLOT(name) virtual HRESULT STDMETHODCALLTYPE unused_##name() = 0
#endif

namespace corvelle::platform::win32::engine {

// The interface identifiers.
inline constexpr GUID IID_ENVIRONMENT_OPTIONS = {
    0x97E9FBD9, 0x646A, 0x4B75, {0x86, 0x82, 0x14, 0x9B, 0x71, 0xDA, 0xCE, 0x59}};
// Each identifier belongs to the struct with the matching name further down. A COM QueryInterface
// matches by exact GUID equality, so if one byte of a value differs from the engine's, the request
// for that interface is refused.
inline constexpr GUID IID_ENVIRONMENT_COMPLETED_HANDLER = {
    0x8B4F98CE, 0xDB0D, 0x4E71, {0x85, 0xFD, 0xC4, 0xC4, 0xEF, 0x1F, 0x26, 0x30}};
// Identifies the controller-completed handler, the callback object the layer passes to
// CreateCoreWebView2Controller.
inline constexpr GUID IID_CONTROLLER_COMPLETED_HANDLER = {
    0x86EF6808, 0x3C3F, 0x4C6F, {0x97, 0x5E, 0x8C, 0xE0, 0xB9, 0x8F, 0x70, 0xBA}};
// The environment, controller, web view and settings objects are created by the engine; the layer
// only receives and calls them.
inline constexpr GUID IID_ENVIRONMENT = {
    0xDA66D884, 0x6DA8, 0x410E, {0x96, 0x30, 0x8C, 0x48, 0xF8, 0xB3, 0xA4, 0x0E}};
inline constexpr GUID IID_CONTROLLER = {
    0x7CCC5C7F, 0x8351, 0x4572, {0x90, 0x77, 0x9C, 0x1C, 0x80, 0x91, 0x38, 0x35}};
inline constexpr GUID IID_WEB_VIEW = {
    0x189B8AAF, 0x0426, 0x4748, {0xB9, 0xAD, 0x24, 0x3F, 0x53, 0x7E, 0xB4, 0x6B}};
inline constexpr GUID IID_SETTINGS = {
    0x203FBA37, 0x6850, 0x4DCC, {0xA2, 0x5A, 0x58, 0xA3, 0x51, 0xAC, 0x62, 0x5D}};
// The deferral comes from GetDeferral of the web resource request event arguments.
inline constexpr GUID IID_DEFERRAL = {
    0xA7ED8BF0, 0x3EC9, 0x4E39, {0x84, 0x27, 0x3D, 0x6F, 0x15, 0x7B, 0xD2, 0x85}};
// Each event is a pair: the handler's identifier is the interface the layer implements, and the
// args' identifier is the object the engine passes to that handler's Invoke.
inline constexpr GUID IID_NAVIGATION_STARTING_ARGS = {
    0xEE1938CE, 0xD385, 0x4CB0, {0x85, 0x4B, 0xF4, 0x98, 0xF7, 0x8C, 0x3D, 0x88}};
inline constexpr GUID IID_NAVIGATION_STARTING_HANDLER = {
    0x073337A4, 0x64D2, 0x4C7E, {0xAC, 0x9F, 0x98, 0x7F, 0x0F, 0x61, 0x34, 0x97}};
inline constexpr GUID IID_CONTENT_LOADING_ARGS = {
    0x2A800835, 0x2179, 0x45D6, {0xA7, 0x45, 0x66, 0x57, 0xE9, 0xA5, 0x46, 0xB9}};
inline constexpr GUID IID_CONTENT_LOADING_HANDLER = {
    0x7AF5CC82, 0xAE19, 0x4964, {0xBD, 0x71, 0xB9, 0xBC, 0x5F, 0x03, 0xE8, 0x5D}};
inline constexpr GUID IID_NAVIGATION_COMPLETED_ARGS = {
    0x361F5621, 0xEA7F, 0x4C55, {0x95, 0xEC, 0x3C, 0x5E, 0x69, 0x92, 0xEA, 0x4A}};
inline constexpr GUID IID_NAVIGATION_COMPLETED_HANDLER = {
    0x9F921239, 0x20C4, 0x455F, {0x9E, 0x3F, 0x60, 0x47, 0xA5, 0x0E, 0x24, 0x8B}};
inline constexpr GUID IID_NEW_WINDOW_REQUESTED_ARGS = {
    0x9EDC7F5F, 0xC6EA, 0x4F3C, {0x82, 0x7B, 0xA8, 0x88, 0x07, 0x94, 0xC0, 0xA9}};
inline constexpr GUID IID_NEW_WINDOW_REQUESTED_HANDLER = {
    0xACAA30EF, 0xA40C, 0x47BD, {0x9C, 0xB9, 0xD9, 0xC2, 0xAA, 0xDC, 0x9F, 0xCB}};
inline constexpr GUID IID_WEB_MESSAGE_RECEIVED_ARGS = {
    0xB263B5AE, 0x9C54, 0x4B75, {0xB6, 0x32, 0x40, 0xAE, 0x1A, 0x0B, 0x69, 0x12}};
inline constexpr GUID IID_WEB_MESSAGE_RECEIVED_HANDLER = {
    0x199328C8, 0x9964, 0x4F5F, {0x84, 0xE6, 0xE8, 0x75, 0xB1, 0xB7, 0x63, 0xD6}};
// Request, response, headers and iterator all belong to the web resource requested event: its args
// hand out the request, the request hands out the headers, and the headers hand out the iterator.
inline constexpr GUID IID_WEB_RESOURCE_REQUESTED_ARGS = {
    0x2D7B3282, 0x83B1, 0x41CA, {0x8B, 0xBF, 0xFF, 0x18, 0xF6, 0xBF, 0xE3, 0x20}};
inline constexpr GUID IID_WEB_RESOURCE_REQUESTED_HANDLER = {
    0xF6DC79F2, 0xE1FA, 0x4534, {0x89, 0x68, 0x4A, 0xFF, 0x10, 0xBB, 0xAA, 0x32}};
inline constexpr GUID IID_WEB_RESOURCE_REQUEST = {
    0x11B02254, 0xB827, 0x49F6, {0x89, 0x74, 0x30, 0xF6, 0xE6, 0xC5, 0x5A, 0xF6}};
inline constexpr GUID IID_WEB_RESOURCE_RESPONSE = {
    0x5953D1FC, 0xB08F, 0x46DD, {0xAF, 0xD3, 0x66, 0xB1, 0x72, 0x41, 0x9C, 0xD0}};
inline constexpr GUID IID_HTTP_REQUEST_HEADERS = {
    0x2C1F04DF, 0xC90E, 0x49E4, {0xBD, 0x25, 0x4A, 0x65, 0x93, 0x00, 0x33, 0x7B}};
inline constexpr GUID IID_HTTP_HEADERS_ITERATOR = {
    0x4212F3A7, 0x0FBC, 0x4C9C, {0x81, 0x18, 0x17, 0xED, 0x63, 0x70, 0xC1, 0xB3}};
// Both script-completion handlers are callbacks passed as the second argument of the web view's
// two script methods.
inline constexpr GUID IID_ADD_SCRIPT_COMPLETED_HANDLER = {
    0x7082ABED, 0x0591, 0x428F, {0xA7, 0x22, 0x60, 0xC2, 0xF8, 0x14, 0x54, 0x6B}};
inline constexpr GUID IID_EXECUTE_SCRIPT_COMPLETED_HANDLER = {
    0x3B717C93, 0x3ED5, 0x4450, {0x9B, 0x13, 0x7F, 0x56, 0xAA, 0x36, 0x7A, 0xC7}};

// COREWEBVIEW2_WEB_RESOURCE_CONTEXT: which kinds of request a filter takes.
enum class WebResourceContext : int { all = 0 };
// COREWEBVIEW2_MOVE_FOCUS_REASON: programmatic puts the focus back where it
// was in the page.
enum class MoveFocusReason : int { programmatic = 0 };

// These are declared ahead because the handler signatures below take pointers to them before their
// full definitions; a pointer parameter needs only an incomplete type.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2Deferral;
struct ICoreWebView2HttpRequestHeaders;
struct ICoreWebView2WebResourceResponse;

// ---- handlers the layer implements ------------------------------------------

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  // Called when the asynchronous creation started through a CreateEnvironmentFunction call
  // finishes; result carries that creation's HRESULT and should be tested before environment is
  // used.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* environment) = 0;
};

// Passed to ICoreWebView2Environment::CreateCoreWebView2Controller and called when the controller
// for the given parent window is ready.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* controller) = 0;
};

struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  // id is a string the engine assigns to the added script and passes to this callback.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR id) = 0;
};

struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
  // result_as_json is the script's result as JSON text, delivered here after ExecuteScript
  // returns.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR result_as_json) = 0;
};

// The options the layer hands to the loader (the layer implements them, the
// engine reads them). The two single-sign-on members are in the reference
// pages but not in the header, which gives their place in the table; they
// are put after its six, where an engine that knows only those never
// reaches them.
struct ICoreWebView2EnvironmentOptions : IUnknown {
  // The engine reads these through the get_ members. Out strings follow the COM rule: the callee
  // allocates them with CoTaskMemAlloc and the caller frees them with CoTaskMemFree, so each
  // getter has to return a fresh allocation rather than a pointer into the object.
  virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;
  // The layer's implementation supplies TARGET_COMPATIBLE_VERSION here.
  virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;
  // Counting from the first entry after IUnknown's three, these two are the seventh and eighth of
  // this table.
  virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;
};

// ---- event arguments ---------------------------------------------------------

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  // The caller frees the returned string with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  ENGINE_UNUSED_SLOT(get_IsUserInitiated);
  ENGINE_UNUSED_SLOT(get_IsRedirected);
  ENGINE_UNUSED_SLOT(get_RequestHeaders);
  ENGINE_UNUSED_SLOT(get_Cancel);
  // put_Cancel depends on the get_Cancel slot above it. If that placeholder were removed,
  // put_Cancel would move onto get_Cancel's table entry, and the engine would run its getter with
  // a BOOL where a pointer is expected.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
  ENGINE_UNUSED_SLOT(get_NavigationId);
};

// The layer reads nothing from these args. The struct still declares its two placeholders so the
// handler's Invoke has a concrete argument type and the object's table shape is fully stated.
struct ICoreWebView2ContentLoadingEventArgs : IUnknown {
  ENGINE_UNUSED_SLOT(get_IsErrorPage);
  ENGINE_UNUSED_SLOT(get_NavigationId);
};

struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
  // This is the first entry after IUnknown's three.
  virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) = 0;
  ENGINE_UNUSED_SLOT(get_WebErrorStatus);
  ENGINE_UNUSED_SLOT(get_NavigationId);
};

// put_Handled is the fourth entry after IUnknown because three placeholders come before it.
// get_Uri's string is freed by the caller with CoTaskMemFree.
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  ENGINE_UNUSED_SLOT(put_NewWindow);
  ENGINE_UNUSED_SLOT(get_NewWindow);
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
  ENGINE_UNUSED_SLOT(get_Handled);
  ENGINE_UNUSED_SLOT(get_IsUserInitiated);
  ENGINE_UNUSED_SLOT(GetDeferral);
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  // Both strings here are freed by the caller with CoTaskMemFree. TryGetWebMessageAsString sits
  // third, after the get_WebMessageAsJson placeholder.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
  ENGINE_UNUSED_SLOT(get_WebMessageAsJson);
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) = 0;
};

// All three members are real calls, in table order. Both strings returned by GetCurrentHeader
// belong to the caller and are each freed with CoTaskMemFree.
struct ICoreWebView2HttpHeadersCollectionIterator : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has_current) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_next) = 0;
};

struct ICoreWebView2HttpRequestHeaders : IUnknown {
  ENGINE_UNUSED_SLOT(GetHeader);
  ENGINE_UNUSED_SLOT(GetHeaders);
  ENGINE_UNUSED_SLOT(Contains);
  ENGINE_UNUSED_SLOT(SetHeader);
  ENGINE_UNUSED_SLOT(RemoveHeader);
  // This is the sixth entry after IUnknown, behind five placeholders, and it is the only member of
  // the headers object the layer calls.
  virtual HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) = 0;
};

struct ICoreWebView2WebResourceRequest : IUnknown {
  // The request exposes getters only; each put_ between them is a placeholder so that get_Method,
  // get_Content and get_Headers stay at the third, fifth and seventh entries.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  ENGINE_UNUSED_SLOT(put_Uri);
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
  ENGINE_UNUSED_SLOT(put_Method);
  // Null when the request has no body.
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
  ENGINE_UNUSED_SLOT(put_Content);
  // The returned interface pointer carries a reference the caller must Release, as for every COM
  // out interface pointer here.
  virtual HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) = 0;
};

// Every entry is a placeholder. Responses are only made by
// ICoreWebView2Environment::CreateWebResourceResponse and handed to put_Response, so nothing here
// is called through this table.
struct ICoreWebView2WebResourceResponse : IUnknown {
  ENGINE_UNUSED_SLOT(get_Content);
  ENGINE_UNUSED_SLOT(put_Content);
  ENGINE_UNUSED_SLOT(get_Headers);
  ENGINE_UNUSED_SLOT(get_StatusCode);
  ENGINE_UNUSED_SLOT(put_StatusCode);
  ENGINE_UNUSED_SLOT(get_ReasonPhrase);
  ENGINE_UNUSED_SLOT(put_ReasonPhrase);
};

struct ICoreWebView2Deferral : IUnknown {
  // This is the fourth table entry, the only one after IUnknown's three.
  virtual HRESULT STDMETHODCALLTYPE Complete() = 0;
};

// The order is get_Request, a get_Response placeholder, put_Response, GetDeferral, then a trailing
// placeholder.
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  ENGINE_UNUSED_SLOT(get_Response);
  // A response for this setter is obtained from
  // ICoreWebView2Environment::CreateWebResourceResponse, the only creator of one declared here.
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
  ENGINE_UNUSED_SLOT(get_ResourceContext);
};

// ---- event handlers the layer implements -------------------------------------

struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  // Each handler is registered through the matching add_ member of ICoreWebView2, which writes an
  // EventRegistrationToken. That same token is what the matching remove_ member takes to
  // unregister it.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

struct ICoreWebView2ContentLoadingEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs* args) = 0;
};

struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};

struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

// ---- the engine's objects ----------------------------------------------------

struct ICoreWebView2Settings : IUnknown {
  // The table alternates getter then setter for each setting. Only five setters are called, so
  // put_IsScriptEnabled is the second entry and put_IsZoomControlEnabled the sixteenth, counted
  // after IUnknown.
  ENGINE_UNUSED_SLOT(get_IsScriptEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL enabled) = 0;
  ENGINE_UNUSED_SLOT(get_IsWebMessageEnabled);
  ENGINE_UNUSED_SLOT(put_IsWebMessageEnabled);
  ENGINE_UNUSED_SLOT(get_AreDefaultScriptDialogsEnabled);
  ENGINE_UNUSED_SLOT(put_AreDefaultScriptDialogsEnabled);
  ENGINE_UNUSED_SLOT(get_IsStatusBarEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL enabled) = 0;
  ENGINE_UNUSED_SLOT(get_AreDevToolsEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;
  ENGINE_UNUSED_SLOT(get_AreDefaultContextMenusEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
  ENGINE_UNUSED_SLOT(get_AreHostObjectsAllowed);
  ENGINE_UNUSED_SLOT(put_AreHostObjectsAllowed);
  ENGINE_UNUSED_SLOT(get_IsZoomControlEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;
  ENGINE_UNUSED_SLOT(get_IsBuiltInErrorPageEnabled);
  ENGINE_UNUSED_SLOT(put_IsBuiltInErrorPageEnabled);
};

struct ICoreWebView2 : IUnknown {
  // The returned settings object carries a reference the caller must Release.
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  // The caller frees the returned URI with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  ENGINE_UNUSED_SLOT(NavigateToString);
  // Each add_/remove_ pair sits next to the other in the table, and the placeholders keep the
  // pairs for unhandled events in place between them.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                                       EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) = 0;
  ENGINE_UNUSED_SLOT(add_SourceChanged);
  ENGINE_UNUSED_SLOT(remove_SourceChanged);
  ENGINE_UNUSED_SLOT(add_HistoryChanged);
  ENGINE_UNUSED_SLOT(remove_HistoryChanged);
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                            EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) = 0;
  ENGINE_UNUSED_SLOT(add_FrameNavigationStarting);
  ENGINE_UNUSED_SLOT(remove_FrameNavigationStarting);
  ENGINE_UNUSED_SLOT(add_FrameNavigationCompleted);
  ENGINE_UNUSED_SLOT(remove_FrameNavigationCompleted);
  ENGINE_UNUSED_SLOT(add_ScriptDialogOpening);
  ENGINE_UNUSED_SLOT(remove_ScriptDialogOpening);
  ENGINE_UNUSED_SLOT(add_PermissionRequested);
  ENGINE_UNUSED_SLOT(remove_PermissionRequested);
  ENGINE_UNUSED_SLOT(add_ProcessFailed);
  ENGINE_UNUSED_SLOT(remove_ProcessFailed);
  // The call returns before the script is registered; the handler's Invoke later delivers the
  // result and the script's id.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
  ENGINE_UNUSED_SLOT(RemoveScriptToExecuteOnDocumentCreated);
  // Like the call above, this one returns at once and reports through the handler.
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
  ENGINE_UNUSED_SLOT(CapturePreview);
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  ENGINE_UNUSED_SLOT(PostWebMessageAsJson);
  ENGINE_UNUSED_SLOT(PostWebMessageAsString);
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
  ENGINE_UNUSED_SLOT(CallDevToolsProtocolMethod);
  ENGINE_UNUSED_SLOT(get_BrowserProcessId);
  ENGINE_UNUSED_SLOT(get_CanGoBack);
  ENGINE_UNUSED_SLOT(get_CanGoForward);
  // GoBack and GoForward are called without the get_CanGoBack and get_CanGoForward getters, which
  // stay placeholders.
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
  ENGINE_UNUSED_SLOT(GetDevToolsProtocolEventReceiver);
  ENGINE_UNUSED_SLOT(Stop);
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;
  ENGINE_UNUSED_SLOT(add_DocumentTitleChanged);
  ENGINE_UNUSED_SLOT(remove_DocumentTitleChanged);
  ENGINE_UNUSED_SLOT(get_DocumentTitle);
  ENGINE_UNUSED_SLOT(AddHostObjectToScript);
  ENGINE_UNUSED_SLOT(RemoveHostObjectFromScript);
  ENGINE_UNUSED_SLOT(OpenDevToolsWindow);
  ENGINE_UNUSED_SLOT(add_ContainsFullScreenElementChanged);
  ENGINE_UNUSED_SLOT(remove_ContainsFullScreenElementChanged);
  ENGINE_UNUSED_SLOT(get_ContainsFullScreenElement);
  // This registers the handler; a request reaches it only if it matches a filter added through
  // AddWebResourceRequestedFilter.
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) = 0;
  // WebResourceContext::all is the only context declared. Its int underlying type gives it the
  // size of the 32-bit enum the engine expects passed by value.
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, WebResourceContext context) = 0;
  ENGINE_UNUSED_SLOT(RemoveWebResourceRequestedFilter);
  ENGINE_UNUSED_SLOT(add_WindowCloseRequested);
  ENGINE_UNUSED_SLOT(remove_WindowCloseRequested);
};

struct ICoreWebView2Controller : IUnknown {
  ENGINE_UNUSED_SLOT(get_IsVisible);
  // Only setters are called here, so each get_ before them is a placeholder holding its entry.
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  ENGINE_UNUSED_SLOT(get_Bounds);
  // RECT is passed by value, so this entry takes the whole structure rather than a pointer.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  ENGINE_UNUSED_SLOT(get_ZoomFactor);
  ENGINE_UNUSED_SLOT(put_ZoomFactor);
  ENGINE_UNUSED_SLOT(add_ZoomFactorChanged);
  ENGINE_UNUSED_SLOT(remove_ZoomFactorChanged);
  ENGINE_UNUSED_SLOT(SetBoundsAndZoomFactor);
  // The only reason declared is MoveFocusReason::programmatic, so every call passes that value.
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) = 0;
  ENGINE_UNUSED_SLOT(add_MoveFocusRequested);
  ENGINE_UNUSED_SLOT(remove_MoveFocusRequested);
  ENGINE_UNUSED_SLOT(add_GotFocus);
  ENGINE_UNUSED_SLOT(remove_GotFocus);
  ENGINE_UNUSED_SLOT(add_LostFocus);
  ENGINE_UNUSED_SLOT(remove_LostFocus);
  ENGINE_UNUSED_SLOT(add_AcceleratorKeyPressed);
  ENGINE_UNUSED_SLOT(remove_AcceleratorKeyPressed);
  ENGINE_UNUSED_SLOT(get_ParentWindow);
  ENGINE_UNUSED_SLOT(put_ParentWindow);
  ENGINE_UNUSED_SLOT(NotifyParentWindowPositionChanged);
  // Close and get_CoreWebView2 are the last two entries, after ten placeholders for the
  // controller's events and parent window members.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // The returned web view carries a reference the caller must Release.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) = 0;
};

struct ICoreWebView2Environment : IUnknown {
  // The call returns at once; the controller arrives through the handler's Invoke for the given
  // parent window.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  // `headers`: the response's header lines, "Name: value", one a line.
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                              LPCWSTR headers,
                                                              ICoreWebView2WebResourceResponse** response) = 0;
  // These trailing placeholders come after the two used members. For example, a headers argument
  // of L"Content-Type: text/html" gives the response one header line.
  ENGINE_UNUSED_SLOT(get_BrowserVersionString);
  ENGINE_UNUSED_SLOT(add_NewBrowserVersionAvailable);
  ENGINE_UNUSED_SLOT(remove_NewBrowserVersionAvailable);
};

// The loader's two exports.
using CreateEnvironmentFunction = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data_folder,
                                                           ICoreWebView2EnvironmentOptions* options,
                                                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*
                                                               handler);
using BrowserVersionFunction = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);
// These are narrow strings because GetProcAddress, the usual way to turn an export name into one
// of the pointer types above, takes a char name. Every other string here is wide.
inline constexpr char CREATE_ENVIRONMENT_EXPORT[] = "CreateCoreWebView2EnvironmentWithOptions";
// The version string this export writes out is freed by the caller with CoTaskMemFree.
inline constexpr char BROWSER_VERSION_EXPORT[] = "GetAvailableCoreWebView2BrowserVersionString";

// The runtime version the layer is written against (the environment options'
// target compatible version).
inline constexpr wchar_t TARGET_COMPATIBLE_VERSION[] = L"143.0.3650.58";

}  // namespace corvelle::platform::win32::engine
