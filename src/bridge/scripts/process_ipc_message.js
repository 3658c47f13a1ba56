// The payload encoder. The built-ins it uses are taken when the invoke
// script is injected, before any script of the document runs, and are called
// only through these references, so that a page that replaces JSON.stringify,
// Object.fromEntries, Map.prototype.entries and the like is not in the path.
(function () {
  /* embed shared/uncurry.js */
  const stringify = JSON.stringify
  const isArray = Array.isArray
  const isView = ArrayBuffer.isView
  const arrayFrom = Array.from
  const fromEntries = Object.fromEntries
  const hasInstance = uncurry(Function.prototype[Symbol.hasInstance])
  const mapEntries = uncurry(Map.prototype.entries)
  const MapType = Map
  const Bytes = Uint8Array
  const ArrayBufferType = ArrayBuffer

  function replacer(_key, value) {
    if (hasInstance(MapType, value)) {
      return fromEntries(mapEntries(value))
    } else if (hasInstance(Bytes, value)) {
      return arrayFrom(value)
    } else if (hasInstance(ArrayBufferType, value)) {
      return arrayFrom(new Bytes(value))
    } else if (typeof value === 'object' && value !== null && '__SHELL_TO_IPC_KEY__' in value) {
      return value['__SHELL_TO_IPC_KEY__']()
    }
    return value
  }

  return function processIpcMessage(message) {
    // Binary payloads go as they are; everything else as JSON text, with maps
    // as plain objects, byte buffers as arrays of their bytes, and objects that
    // know how to turn themselves into a request value asked to do so.
    if (hasInstance(ArrayBufferType, message) || isView(message) || isArray(message)) {
      return { __proto__: null, contentType: 'application/octet-stream', data: message }
    }
    return { __proto__: null, contentType: 'application/json', data: stringify(message, replacer) }
  }
})()
