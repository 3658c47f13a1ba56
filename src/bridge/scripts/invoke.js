// The sender of requests: the bridge member postMessage. The key lives only
// in this scope (and in the messages it sends), never on a global object.
//
// Every built-in the sender needs is taken now, before any script of the
// document runs, and is called only through the references below: a page
// (or frame) that replaces Headers.prototype.set, JSON.stringify,
// Function.prototype.call, Promise.prototype.then and the like never sees
// the key or a message. Objects handed to the engine (the fetch options, the
// header list) have no prototype, so that nothing the page puts on
// Object.prototype is read from them.
;(function () {
  const __SHELL_INVOKE_KEY__ = __TEMPLATE_invoke_key__
  const processIpcMessage = __TEMPLATE_process_ipc_message_fn__
  const osName = __TEMPLATE_os_name__
  const fetchChannelDataCommand = __TEMPLATE_fetch_channel_data_command__
  // Set once the custom protocol has failed in this document: every later
  // request goes as a web message.
  let customProtocolIpcFailed = false

  /* embed shared/uncurry.js */
  const sendRequest = window.fetch.bind(window)
  const HeadersList = window.Headers
  const headersForEach = uncurry(HeadersList.prototype.forEach)
  const headersGet = uncurry(HeadersList.prototype.get)
  const responseHeaders = uncurry(Object.getOwnPropertyDescriptor(window.Response.prototype, 'headers').get)
  const responseJson = uncurry(window.Response.prototype.json)
  const responseText = uncurry(window.Response.prototype.text)
  const responseArrayBuffer = uncurry(window.Response.prototype.arrayBuffer)
  const then = uncurry(Promise.prototype.then)
  const indexOf = uncurry(String.prototype.indexOf)
  const slice = uncurry(String.prototype.slice)
  const assign = Object.assign
  const isArray = Array.isArray
  const Bytes = Uint8Array
  const keyMember = ',"__SHELL_INVOKE_KEY__":' + JSON.stringify(__SHELL_INVOKE_KEY__) + '}'
  const internals = window.__SHELL_INTERNALS__
  const postToShell = window.ipc.postMessage

  // The callback to run and the answer's body, by the answer's headers.
  function readResponse(response, callback, error) {
    const headers = responseHeaders(response)
    const callbackId = headersGet(headers, 'Shell-Response') === 'ok' ? callback : error
    const pair = function (r) {
      return [callbackId, r]
    }
    const type = headersGet(headers, 'content-type') || ''
    const comma = indexOf(type, ',')
    switch (comma < 0 ? type : slice(type, 0, comma)) {
      case 'application/json':
        return then(responseJson(response), pair)
      case 'text/plain':
        return then(responseText(response), pair)
      default:
        return then(responseArrayBuffer(response), pair)
    }
  }

  function sendIpcMessage(message) {
    const { cmd, callback, error, payload, options } = message

    if (!customProtocolIpcFailed) {
      const { contentType, data } = processIpcMessage(payload)
      // The page's own headers first; the bridge's replace any of the same
      // name (the list's names are lower case).
      const fields = { __proto__: null }
      const pageHeaders = options && options.headers
      if (pageHeaders) {
        headersForEach(new HeadersList(pageHeaders), function (value, name) {
          fields[name] = value
        })
      }
      fields['content-type'] = contentType
      fields['shell-callback'] = callback
      fields['shell-error'] = error
      fields['shell-invoke-key'] = __SHELL_INVOKE_KEY__

      const sent = sendRequest(internals.convertFileSrc(cmd, 'ipc'), {
        __proto__: null,
        method: 'POST',
        // A plain array of byte values goes as those bytes.
        body: isArray(data) ? new Bytes(data) : data,
        headers: fields
      })
      then(
        then(sent, function (response) {
          return readResponse(response, callback, error)
        }),
        function (answer) {
          internals.runCallback(answer[0], answer[1])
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
      // The message's text without the key, then the key appended: the
      // message with its key is never an object that any code could read.
      const { data } = processIpcMessage({
        __proto__: null,
        cmd: cmd,
        callback: callback,
        error: error,
        options: assign({ __proto__: null }, options, { customProtocolIpcBlocked: customProtocolIpcFailed }),
        payload: payload
      })
      postToShell(slice(data, 0, -1) + keyMember)
    }
  }

  Object.defineProperty(internals, 'postMessage', { value: sendIpcMessage })
})()
