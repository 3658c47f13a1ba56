// The sender of requests: the bridge member postMessage. The key lives only
// in this scope (and in the messages it sends), never on a global object.
;(function () {
  const __SHELL_INVOKE_KEY__ = __TEMPLATE_invoke_key__
  const processIpcMessage = __TEMPLATE_process_ipc_message_fn__
  const osName = __TEMPLATE_os_name__
  const fetchChannelDataCommand = __TEMPLATE_fetch_channel_data_command__
  // Set once the custom protocol has failed in this document: every later
  // request goes as a web message.
  let customProtocolIpcFailed = false

  // Taken before any script of the document runs.
  const sendRequest = window.fetch.bind(window)
  const HeadersList = window.Headers

  function sendIpcMessage(message) {
    const { cmd, callback, error, payload, options } = message

    if (!customProtocolIpcFailed) {
      const { contentType, data } = processIpcMessage(payload)
      const headers = new HeadersList((options && options.headers) || {})
      headers.set('Content-Type', contentType)
      headers.set('Shell-Callback', callback)
      headers.set('Shell-Error', error)
      headers.set('Shell-Invoke-Key', __SHELL_INVOKE_KEY__)

      sendRequest(window.__SHELL_INTERNALS__.convertFileSrc(cmd, 'ipc'), {
        method: 'POST',
        // A plain array of byte values goes as those bytes.
        body: Array.isArray(data) ? new Uint8Array(data) : data,
        headers: headers
      })
        .then(function (response) {
          const callbackId = response.headers.get('Shell-Response') === 'ok' ? callback : error
          switch ((response.headers.get('content-type') || '').split(',')[0]) {
            case 'application/json':
              return response.json().then(function (r) { return [callbackId, r] })
            case 'text/plain':
              return response.text().then(function (r) { return [callbackId, r] })
            default:
              return response.arrayBuffer().then(function (r) { return [callbackId, r] })
          }
        })
        .then(
          function (answer) {
            window.__SHELL_INTERNALS__.runCallback(answer[0], answer[1])
          },
          function (e) {
            console.warn(
              'IPC custom protocol failed, the page bridge will use the web-message interface instead',
              e
            )
            customProtocolIpcFailed = true
            sendIpcMessage(message)
          }
        )
    } else {
      const { data } = processIpcMessage({
        cmd: cmd,
        callback: callback,
        error: error,
        options: Object.assign({}, options, { customProtocolIpcBlocked: customProtocolIpcFailed }),
        payload: payload,
        __SHELL_INVOKE_KEY__: __SHELL_INVOKE_KEY__
      })
      window.ipc.postMessage(data)
    }
  }

  Object.defineProperty(window.__SHELL_INTERNALS__, 'postMessage', { value: sendIpcMessage })
})()
