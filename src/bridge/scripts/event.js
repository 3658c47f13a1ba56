// Application events: listeners by event name, each entry an event id that
// maps to the page callback of the listener. The shell fills the table when
// a page registers a listener.
Object.defineProperty(window, '__internal_unstable_listeners_object_id__', { value: {} })

Object.defineProperty(window, '__SHELL_EVENT_PLUGIN_INTERNALS__', {
  value: Object.freeze({
    unregisterListener: function (event, eventId) {
      const listeners = window.__internal_unstable_listeners_object_id__[event]
      if (!listeners || !(eventId in listeners)) return
      const handlerId = listeners[eventId]
      delete listeners[eventId]
      window.__SHELL_INTERNALS__.unregisterCallback(handlerId)
    }
  })
})
