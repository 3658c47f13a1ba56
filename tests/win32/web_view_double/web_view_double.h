// The test double of the web engine: a DLL in the place of the engine's
// loader (it exports the loader's two functions) whose environment,
// controller, web view, settings, events, requests and responses are its
// own COM objects. It records every call of the layer with its arguments in
// order, refuses calls out of order or with wrong arguments (each one a
// violation in its list), counts the objects alive, and raises the engine's
// events when a test asks for them.
//
// The control functions below are a C interface (the DLL and the test have
// runtimes of their own): texts go in as UTF-8 and come out into the
// caller's buffer. Call them on the thread that made the web view.
#pragma once

#include <cstddef>

#ifdef WEB_VIEW_DOUBLE_BUILD
#define WEB_VIEW_DOUBLE_API extern "C" __declspec(dllexport)
#else
#define WEB_VIEW_DOUBLE_API extern "C" __declspec(dllimport)
#endif

// Forgets the calls, violations and planned failures of the test before.
// Objects still alive then are reported as a violation ("leaked ...").
WEB_VIEW_DOUBLE_API void wvd_reset();
// The runtime version the loader reports; null: no runtime installed.
WEB_VIEW_DOUBLE_API void wvd_set_version(const char* version);
// Makes `step` fail with `result`: a method of the log ("Settings.put_IsZoomControlEnabled"),
// the loader's "CreateCoreWebView2EnvironmentWithOptions", or the completion
// of an asynchronous step ("EnvironmentCompleted", "ControllerCompleted",
// "ScriptAdded").
WEB_VIEW_DOUBLE_API void wvd_fail(const char* step, long result);

// The calls so far, one a line ("WebView.Navigate(https://x/)"); the length
// of the whole text is returned, at most `size` - 1 bytes are copied.
WEB_VIEW_DOUBLE_API std::size_t wvd_calls(char* buffer, std::size_t size);
// The violations so far, one a line.
WEB_VIEW_DOUBLE_API std::size_t wvd_violations(char* buffer, std::size_t size);
// The double's objects alive now, and their kinds, one a line.
WEB_VIEW_DOUBLE_API int wvd_live_objects();
WEB_VIEW_DOUBLE_API std::size_t wvd_live_kinds(char* buffer, std::size_t size);
// The asynchronous answers the double has yet to give (they come from the
// thread's message loop).
WEB_VIEW_DOUBLE_API int wvd_queued();

// ---- events ----
// The engine starts a top-level navigation to `uri`: NavigationStarting; when
// not cancelled, the new document: ContentLoading, then NavigationCompleted
// with `success`. Answers 1 when a handler cancelled it.
WEB_VIEW_DOUBLE_API int wvd_navigate(const char* uri, int success);
// A page asks for a new window for `uri`; answers 1 when it was handled.
WEB_VIEW_DOUBLE_API int wvd_new_window(const char* uri);
// The top-level document posts a web message: text, or (`text` null) an
// object, whose text form the engine does not give.
WEB_VIEW_DOUBLE_API void wvd_web_message(const char* source, const char* text);
// A request of the page: its method, URL, header lines ("Name: value\n"...)
// and body. Answers its id, or -1 when no filter of the layer took it.
WEB_VIEW_DOUBLE_API int wvd_web_resource(const char* method, const char* uri, const char* headers,
                                         const char* body, std::size_t body_size);
// The answer of request `id` as "STATUS REASON\nheader lines\n\nbody", or
// "pending" while none came, or "abandoned" when the layer let go of the
// request without an answer.
WEB_VIEW_DOUBLE_API std::size_t wvd_web_resource_answer(int id, char* buffer, std::size_t size);
// The scripts run in the top-level document so far, each as "DOCUMENT: script"
// (DOCUMENT counts the documents, the first is 1), one a line.
WEB_VIEW_DOUBLE_API std::size_t wvd_scripts_run(char* buffer, std::size_t size);
