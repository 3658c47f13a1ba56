// The core members of the bridge: URLs of the web view's custom protocols,
// page callbacks, and invoke.
;(function () {
  const protocolUrlForm = __TEMPLATE_protocol_url_form__
  // The built-ins these members use, taken before any script of the document
  // runs: a page that replaces them is not in the path of a request.
  /* embed shared/uncurry.js */
  const encodeComponent = encodeURIComponent
  const randomValues = window.crypto.getRandomValues.bind(window.crypto)
  const Words = Uint32Array
  const PromiseType = Promise
  const mapGet = uncurry(Map.prototype.get)
  const mapSet = uncurry(Map.prototype.set)
  const mapDelete = uncurry(Map.prototype.delete)
  // The bridge object is a fixed member of the window (not writable, not
  // configurable): taken once here.
  const internals = window.__SHELL_INTERNALS__

  function convertFileSrc(filePath, protocol) {
    if (protocol === undefined) protocol = 'asset'
    const path = encodeComponent(filePath)
    return protocolUrlForm === 'own_scheme'
      ? protocol + '://localhost/' + path
      : 'http://' + protocol + '.localhost/' + path
  }

  const callbacks = new Map()

  function transformCallback(callback, once) {
    const identifier = randomValues(new Words(1))[0]
    mapSet(callbacks, identifier, function (data) {
      if (once) unregisterCallback(identifier)
      return callback && callback(data)
    })
    return identifier
  }

  function unregisterCallback(id) {
    mapDelete(callbacks, id)
  }

  function runCallback(id, data) {
    const callback = mapGet(callbacks, id)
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
    if (internals.ipc && waiting.length === 0) {
      action()
      return
    }
    waiting.push(action)
    if (polling) return
    polling = true
    const poll = function () {
      if (!internals.ipc) {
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
    return new PromiseType(function (resolve, reject) {
      const callback = transformCallback(function (r) {
        resolve(r)
        unregisterCallback(error)
      }, true)
      const error = transformCallback(function (e) {
        reject(e)
        unregisterCallback(callback)
      }, true)
      whenIpcReady(function () {
        internals.ipc({
          cmd: cmd,
          callback: callback,
          error: error,
          payload: payload,
          options: options
        })
      })
    })
  }

  Object.defineProperty(internals, 'convertFileSrc', { value: convertFileSrc })
  Object.defineProperty(internals, 'transformCallback', { value: transformCallback })
  Object.defineProperty(internals, 'unregisterCallback', { value: unregisterCallback })
  Object.defineProperty(internals, 'runCallback', { value: runCallback })
  Object.defineProperty(internals, 'callbacks', { value: callbacks })
  Object.defineProperty(internals, 'invoke', { value: invoke })
})()
