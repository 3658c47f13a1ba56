// Path conventions of the system the shell behaves as.
Object.defineProperty(window.__SHELL_INTERNALS__.plugins, 'path', {
  value: Object.freeze({ sep: '\\', delimiter: ';' })
})
