// Drag regions: a left-button press inside an element marked with
// data-shell-drag-region starts moving the window; a double press toggles
// maximisation. "true" or an empty value marks the element itself, "deep"
// its whole subtree, and "false" keeps dragging off (also inside a deep region).
const ATTRIBUTE = 'data-shell-drag-region'

function isDragRegion(target) {
  let element = target
  let itself = true
  while (element && element.nodeType === 1) {
    const value = element.getAttribute(ATTRIBUTE)
    if (value !== null) {
      if (value === 'false') return false
      if (value === 'deep') return true
      if (itself && (value === '' || value === 'true')) return true
    }
    element = element.parentElement
    itself = false
  }
  return false
}

document.addEventListener('mousedown', function (event) {
  if (event.button !== 0 || !isDragRegion(event.target)) return
  event.preventDefault()
  event.stopImmediatePropagation()
  const command = event.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging'
  window.__SHELL_INTERNALS__.invoke('plugin:window|' + command)
})
