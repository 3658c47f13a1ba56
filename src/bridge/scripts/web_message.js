// The web-message channel: window.ipc.postMessage(text) hands the text to the
// web view's web-message channel. The channel object is taken now, before any
// script of the document runs, so a page cannot put itself in its place.
;(function () {
  const webview = window.chrome && window.chrome.webview
  const post = webview && webview.postMessage
  // Explicit flags: a layer may have put a configurable window.ipc there first.
  Object.defineProperty(window, 'ipc', {
    writable: false,
    enumerable: false,
    configurable: false,
    value: Object.freeze({
      postMessage: function postMessage(s) {
        post.call(webview, s)
      }
    })
  })
})()
