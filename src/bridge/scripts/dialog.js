// Message dialogs: window.alert and window.confirm go to the dialog service.
window.alert = function (message) {
  window.__SHELL_INTERNALS__.invoke('plugin:dialog|message', { message: String(message) })
}

window.confirm = async function (message) {
  return window.__SHELL_INTERNALS__.invoke('plugin:dialog|confirm', { message: String(message) })
}
