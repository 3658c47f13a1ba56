// The core members of the bridge: URLs of the web view's custom protocols,
// page callbacks, and invoke.
;(function () {
  const protocolUrlForm = __TEMPLATE_protocol_url_form__

  function convertFileSrc(filePath, protocol) {
    if (protocol === undefined) protocol = 'asset'
    const path = encodeURIComponent(filePath)
    return protocolUrlForm === 'own_scheme'
      ? protocol + '://localhost/' + path
      : 'http://' + protocol + '.localhost/' + path
  }

  const callbacks = new Map()

  function transformCallback(callback, once) {
    const identifier = window.crypto.getRandomValues(new Uint32Array(1))[0]
    callbacks.set(identifier, function (data) {
      if (once) unregisterCallback(identifier)
      return callback && callback(data)
    })
    return identifier
  }

  function unregisterCallback(id) {
    callbacks.delete(id)
  }

  function runCallback(id, data) {
    const callback = callbacks.get(id)
    if (callback) {
      callback(data)
    } else {
      console.warn(
        '[Shell] Couldn\'t find callback id ' + id +
          '. This can happen when the page was reloaded while a command was running.'
      )
    }
  }

  // Requests made before the ipc member exists wait here, in order; the
  // queue is looked at every 50 ms until it does.
  const waiting = []
  let polling = false

  function whenIpcReady(action) {
    if (window.__SHELL_INTERNALS__.ipc && waiting.length === 0) {
      action()
      return
    }
    waiting.push(action)
    if (polling) return
    polling = true
    const poll = function () {
      if (!window.__SHELL_INTERNALS__.ipc) {
        setTimeout(poll, 50)
        return
      }
      polling = false
      for (const queued of waiting.splice(0)) queued()
    }
    setTimeout(poll, 50)
  }

  function invoke(cmd, payload, options) {
    if (payload === undefined) payload = {}
    return new Promise(function (resolve, reject) {
      const callback = transformCallback(function (r) {
        resolve(r)
        unregisterCallback(error)
      }, true)
      const error = transformCallback(function (e) {
        reject(e)
        unregisterCallback(callback)
      }, true)
      whenIpcReady(function () {
        window.__SHELL_INTERNALS__.ipc({
          cmd: cmd,
          callback: callback,
          error: error,
          payload: payload,
          options: options
        })
      })
    })
  }

  const internals = window.__SHELL_INTERNALS__
  Object.defineProperty(internals, 'convertFileSrc', { value: convertFileSrc })
  Object.defineProperty(internals, 'transformCallback', { value: transformCallback })
  Object.defineProperty(internals, 'unregisterCallback', { value: unregisterCallback })
  Object.defineProperty(internals, 'runCallback', { value: runCallback })
  Object.defineProperty(internals, 'callbacks', { value: callbacks })
  Object.defineProperty(internals, 'invoke', { value: invoke })
})()
