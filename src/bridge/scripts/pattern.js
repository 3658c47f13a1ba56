// The page-bridge pattern, deep-frozen.
;(function () {
  function deepFreeze(object) {
    for (const name of Reflect.ownKeys(object)) {
      const value = object[name]
      if ((value && typeof value === 'object') || typeof value === 'function') deepFreeze(value)
    }
    return Object.freeze(object)
  }
  Object.defineProperty(window.__SHELL_INTERNALS__, '__SHELL_PATTERN__', {
    value: deepFreeze(__TEMPLATE_pattern__)
  })
})()
