// The web-message channel: window.ipc.postMessage(text) hands the text to the
// web view's web-message channel. The channel's function is bound to its
// object now, before any script of the document runs, so a page can neither
// put itself in its place nor stand between a message and the channel (by
// replacing Function.prototype.call, say).
;(function () {
  const webview = window.chrome && window.chrome.webview
  const post = webview && webview.postMessage
  const send = typeof post === 'function' ? Function.prototype.bind.call(post, webview) : undefined
  // Explicit flags: a layer may have put a configurable window.ipc there first.
  Object.defineProperty(window, 'ipc', {
    writable: false,
    enumerable: false,
    configurable: false,
    value: Object.freeze({
      postMessage: function postMessage(s) {
        send(s)
      }
    })
  })
})()
