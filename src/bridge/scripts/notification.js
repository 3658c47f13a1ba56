// Page notifications: window.Notification reaches the shell's notification
// service. The permission state lives per document.
const isWindows = __TEMPLATE_windows__

let permissionSettable = false
let permissionValue = 'default'

function invoke(cmd, payload) {
  return window.__SHELL_INTERNALS__.invoke(cmd, payload)
}

function setNotificationPermission(value) {
  permissionSettable = true
  try {
    window.Notification.permission = value
  } finally {
    permissionSettable = false
  }
}

function isPermissionGranted() {
  if (window.Notification.permission !== 'default' || isWindows) {
    return Promise.resolve(window.Notification.permission === 'granted')
  }
  return invoke('plugin:notification|is_permission_granted')
}

function requestPermission() {
  return invoke('plugin:notification|request_permission').then(function (permission) {
    setNotificationPermission(
      permission === 'prompt' || permission === 'prompt-with-rationale' ? 'default' : permission
    )
    return permission
  })
}

function sendNotification(options) {
  Object.freeze(options)
  invoke('plugin:notification|notify', { options: options })
}

window.Notification = function (title, options) {
  const opts = options || {}
  sendNotification(Object.assign(opts, { title: title }))
}

window.Notification.requestPermission = requestPermission

Object.defineProperty(window.Notification, 'permission', {
  enumerable: true,
  get: function () {
    return permissionValue
  },
  set: function (value) {
    if (!permissionSettable) throw new Error('Readonly property')
    permissionValue = value
  }
})

if (isWindows) {
  // Settled at once, without asking the shell: nothing is granted before the
  // document asks for it.
  setNotificationPermission(window.Notification.permission === 'granted' ? 'granted' : 'denied')
} else {
  isPermissionGranted().then(function (granted) {
    setNotificationPermission(granted ? 'granted' : 'denied')
  })
}
