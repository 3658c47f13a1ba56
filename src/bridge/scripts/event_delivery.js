// Delivers an application event to the page's listeners: each listener id
// names a page callback.
Object.defineProperty(window, '__internal_unstable_listeners_function_id__', {
  value: function (eventData, ids) {
    for (const id of ids) window.__SHELL_INTERNALS__.runCallback(id, eventData)
  }
})
