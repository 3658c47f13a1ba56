// The bridge object. Every other member is added by the scripts that follow,
// with Object.defineProperty and no flags: not writable, not enumerable.
Object.defineProperty(window, 'isShell', { value: true })
if (!window.__SHELL_INTERNALS__) {
  Object.defineProperty(window, '__SHELL_INTERNALS__', { value: { plugins: {} } })
}
