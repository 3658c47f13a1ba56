// Runs the page bridge's scripts in a fresh V8 context that stands in for a
// document's global object, and checks one scenario.
//
//   node page_scripts_harness.js SCRIPTS_JSON SCENARIO
//
// SCRIPTS_JSON: {"scripts": [text, ...], "key": the invoke key}. The
// context has what the scripts use of a page: crypto, console (recorded),
// timers in virtual time, fetch and Headers (fetch answered by the scenario),
// chrome.webview.postMessage (recorded), document.addEventListener.
// Exit status 0 when the scenario's checks pass; otherwise the failure on
// standard error.
'use strict'
const fs = require('fs')
const vm = require('vm')
const assert = require('assert/strict')
const { webcrypto } = require('crypto')

const input = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'))
const scenario = process.argv[3]

function makePage() {
  const page = {
    console: [],
    posted: [],
    fetches: [],
    timers: [],
    now: 0,
    listeners: {},
    answer: null // (url, init) => Promise<Response>
  }
  const sandbox = {
    crypto: webcrypto,
    Headers,
    Response,
    console: {
      log: (...a) => page.console.push(['log', a]),
      warn: (...a) => page.console.push(['warn', a]),
      error: (...a) => page.console.push(['error', a])
    },
    setTimeout: (fn, ms) => {
      page.timers.push({ at: page.now + (ms || 0), fn })
      return page.timers.length
    },
    fetch: (url, init) => {
      page.fetches.push({ url, init })
      return page.answer ? page.answer(url, init) : Promise.reject(new TypeError('Load failed'))
    },
    chrome: { webview: { postMessage: (s) => page.posted.push(s) } },
    document: {
      addEventListener: (name, fn) => {
        ;(page.listeners[name] = page.listeners[name] || []).push(fn)
      }
    }
  }
  const context = vm.createContext(sandbox)
  vm.runInContext('var window = globalThis;', context)
  page.window = vm.runInContext('window', context)
  page.run = (source) => vm.runInContext(source, context)
  page.advance = (ms) => {
    const end = page.now + ms
    for (;;) {
      page.timers.sort((a, b) => a.at - b.at)
      const next = page.timers[0]
      if (!next || next.at > end) break
      page.timers.shift()
      page.now = next.at
      next.fn()
    }
    page.now = end
  }
  return page
}

function loadPage() {
  const page = makePage()
  for (const script of input.scripts) page.run(script)
  return page
}

// Lets pending promise jobs (and Node's own fetch body reading) run.
const settle = () => new Promise((resolve) => setImmediate(resolve))
async function settleAll() {
  for (let i = 0; i < 20; i++) await settle()
}

function jsonResponse(value, ok = true) {
  return Promise.resolve(
    new Response(JSON.stringify(value), {
      status: 200,
      headers: { 'Content-Type': 'application/json', 'Shell-Response': ok ? 'ok' : 'error' }
    })
  )
}

function headersOf(init) {
  const out = {}
  for (const [k, v] of new Headers(init.headers).entries()) out[k] = v
  return out
}

function containsKey(value, key, seen = new Set(), depth = 0) {
  if (value === null || value === undefined || depth > 4) return false
  if (typeof value === 'string') return value.includes(key)
  if (typeof value !== 'object' && typeof value !== 'function') return false
  if (seen.has(value)) return false
  seen.add(value)
  for (const name of Reflect.ownKeys(value)) {
    let member
    try {
      const d = Object.getOwnPropertyDescriptor(value, name)
      member = d && 'value' in d ? d.value : undefined
    } catch (e) {
      continue
    }
    if (containsKey(member, key, seen, depth + 1)) return true
  }
  return false
}


function looksLikeMessage(value) {
  if (typeof value === 'string') return value.includes('"cmd"') || value.includes('__SHELL_INVOKE_KEY__')
  if (value === null || typeof value !== 'object') return false
  try {
    return Object.prototype.hasOwnProperty.call(value, 'cmd') || Object.prototype.hasOwnProperty.call(value, 'callback')
  } catch (e) {
    return false
  }
}

// Run in the page after the bridge's scripts, as a page's own script is.
const HOSTILE_BUILT_INS = `
(function () {
  'use strict'
  var apply = Reflect.apply
  var push = Array.prototype.push
  window.__seen = []
  window.__calls = 0
  function record(self, args) {
    window.__calls++
    apply(push, window.__seen, [self])
    for (var i = 0; i < args.length; i++) apply(push, window.__seen, [args[i]])
  }
  function spy(owner, name) {
    var original = owner[name]
    Object.defineProperty(owner, name, {
      configurable: true, writable: true,
      value: function () { record(this, arguments); return apply(original, this, arguments) }
    })
  }
  spy(Headers.prototype, 'set'); spy(Headers.prototype, 'append'); spy(Headers.prototype, 'get')
  spy(Headers.prototype, 'forEach')
  spy(Response.prototype, 'json'); spy(Response.prototype, 'text'); spy(Response.prototype, 'arrayBuffer')
  spy(JSON, 'stringify'); spy(Object, 'assign'); spy(Object, 'fromEntries'); spy(Array, 'from')
  spy(Array, 'isArray'); spy(ArrayBuffer, 'isView'); spy(window, 'encodeURIComponent')
  spy(Map.prototype, 'get'); spy(Map.prototype, 'set'); spy(Map.prototype, 'delete'); spy(Map.prototype, 'entries')
  spy(String.prototype, 'slice'); spy(String.prototype, 'split'); spy(String.prototype, 'indexOf')
  spy(Promise.prototype, 'then'); spy(window.crypto, 'getRandomValues')
  spy(Function.prototype, 'apply'); spy(Function.prototype, 'bind'); spy(Function.prototype, 'call')
  var hasInstance = Function.prototype[Symbol.hasInstance]
  ;[Map, ArrayBuffer, Uint8Array].forEach(function (type) {
    Object.defineProperty(type, Symbol.hasInstance, {
      configurable: true,
      value: function (v) { record(this, [v]); return apply(hasInstance, this, [v]) }
    })
  })
  Object.defineProperty(Object.prototype, 'toJSON', {
    configurable: true, get: function () { record(this, []); return undefined }
  })
})()
`

const scenarios = {
  async members() {
    const page = loadPage()
    const w = page.window
    const internals = w.__SHELL_INTERNALS__
    assert.equal(w.isShell, true)
    assert.equal(Object.getOwnPropertyDescriptor(w, 'isShell').writable, false)
    assert.deepEqual(Object.keys(internals), ['plugins'])
    const members = ['postMessage', 'metadata', '__SHELL_PATTERN__', 'ipc', 'convertFileSrc',
      'transformCallback', 'unregisterCallback', 'runCallback', 'callbacks', 'invoke']
    for (const name of members) {
      const d = Object.getOwnPropertyDescriptor(internals, name)
      assert.ok(d, name + ' is defined')
      assert.equal(d.enumerable, false, name + ' is not enumerable')
      assert.equal(d.writable, false, name + ' is not writable')
      assert.equal(d.configurable, false, name + ' is not configurable')
    }
    const invoke = internals.invoke
    page.run('window.__SHELL_INTERNALS__.invoke = 1')
    assert.equal(internals.invoke, invoke)
    assert.deepEqual(JSON.parse(JSON.stringify(internals.metadata)),
      { currentWindow: { label: 'main' }, currentWebview: { label: 'main' } })
    assert.equal(internals.__SHELL_PATTERN__.pattern, 'brownfield')
    assert.ok(Object.isFrozen(internals.__SHELL_PATTERN__))
    assert.ok(Object.isFrozen(internals.ipc))
    assert.ok(Object.isFrozen(w.ipc))
    assert.equal(Object.getOwnPropertyDescriptor(w, 'ipc').writable, false)
    w.ipc.postMessage('posted as it is')
    assert.deepEqual(page.posted, ['posted as it is'])
    assert.ok(internals.callbacks instanceof w.Map)
    assert.deepEqual(JSON.parse(JSON.stringify(internals.plugins.path)), { sep: '\\', delimiter: ';' })
    assert.equal(typeof w.__internal_unstable_listeners_function_id__, 'function')
    assert.equal(typeof w.__internal_unstable_listeners_object_id__, 'object')
    assert.equal(typeof w.__SHELL_EVENT_PLUGIN_INTERNALS__.unregisterListener, 'function')
    // The key is nowhere on the global object or below it.
    assert.equal(containsKey(w, input.key), false)
    // Events: each listener id runs its page callback with the event data.
    const got = []
    const id = internals.transformCallback((d) => got.push(d), false)
    w.__internal_unstable_listeners_function_id__({ event: 'x', payload: 1 }, [id, id])
    assert.equal(got.length, 2)
    assert.equal(got[0].payload, 1)
  },

  async 'convert-file-src'() {
    const page = loadPage()
    const c = page.window.__SHELL_INTERNALS__.convertFileSrc
    assert.equal(c('C:\\a b\\c.png'), input.expect_asset_url)
    assert.equal(c('plugin:notification|notify', 'ipc'), input.expect_ipc_url)
  },

  async 'custom-protocol'() {
    const page = loadPage()
    page.answer = (url, init) => {
      const body = JSON.parse(init.body)
      return jsonResponse({ echoed: body }, true)
    }
    const result = await page.window.__SHELL_INTERNALS__.invoke('plugin:notification|notify',
      { options: { title: 'Hello' } }, { headers: { 'X-Extra': 'yes' } })
    assert.deepEqual(JSON.parse(JSON.stringify(result)), { echoed: { options: { title: 'Hello' } } })
    assert.equal(page.fetches.length, 1)
    const { url, init } = page.fetches[0]
    assert.equal(url, input.expect_ipc_url)
    assert.equal(init.method, 'POST')
    const h = headersOf(init)
    assert.equal(h['content-type'], 'application/json')
    assert.match(h['shell-callback'], /^\d+$/)
    assert.match(h['shell-error'], /^\d+$/)
    assert.notEqual(h['shell-callback'], h['shell-error'])
    assert.equal(h['shell-invoke-key'], input.key)
    assert.equal(h['x-extra'], 'yes')
    // Both callbacks are gone once the answer has been delivered.
    assert.equal(page.window.__SHELL_INTERNALS__.callbacks.size, 0)

    // Without page headers (no options, or options without headers) the
    // request carries the bridge's four alone; a page header with the name of
    // one of them is replaced by the bridge's.
    page.answer = () => jsonResponse(true, true)
    await page.window.__SHELL_INTERNALS__.invoke('a', {}, {})
    await page.window.__SHELL_INTERNALS__.invoke('b', {}, {
      headers: { 'Shell-Invoke-Key': 'forged', 'Content-Type': 'text/plain' }
    })
    const plain = headersOf(page.fetches[page.fetches.length - 2].init)
    assert.deepEqual(Object.keys(plain).sort(), ['content-type', 'shell-callback', 'shell-error', 'shell-invoke-key'])
    const replaced = headersOf(page.fetches[page.fetches.length - 1].init)
    assert.equal(replaced['shell-invoke-key'], input.key)
    assert.equal(replaced['content-type'], 'application/json')

    // A refusal rejects with its text; a text/plain answer (a malformed
    // request) too; a default payload is the empty object.
    page.answer = () => jsonResponse('Command x not allowed by ACL', false)
    await assert.rejects(page.window.__SHELL_INTERNALS__.invoke('x'), (e) => e === 'Command x not allowed by ACL')
    assert.equal(page.fetches[1].init.body, '{}')
    page.answer = () => Promise.resolve(new Response('missing Origin header', { status: 500, headers: { 'Content-Type': 'text/plain' } }))
    await assert.rejects(page.window.__SHELL_INTERNALS__.invoke('x'), (e) => e === 'missing Origin header')
    // Raw bytes come back as an ArrayBuffer.
    page.answer = () => Promise.resolve(new Response(new Uint8Array([1, 2, 3]), { status: 200, headers: { 'Content-Type': 'application/octet-stream', 'Shell-Response': 'ok' } }))
    const bytes = await page.window.__SHELL_INTERNALS__.invoke('x')
    assert.deepEqual(Array.from(new Uint8Array(bytes)), [1, 2, 3])
    assert.equal(page.console.filter((c) => c[0] === 'warn').length, 0)
  },

  async 'payload-encoding'() {
    const page = loadPage()
    page.answer = () => jsonResponse(null)
    const w = page.window
    page.run(`window.__p = window.__SHELL_INTERNALS__.invoke('a', {
      m: new Map([['k', 1]]), u: new Uint8Array([7, 8]), b: new Uint8Array([9]).buffer,
      c: { __SHELL_TO_IPC_KEY__: () => 'converted' }, n: 5 })`)
    await w.__p
    assert.equal(page.fetches[0].init.body, '{"m":{"k":1},"u":[7,8],"b":[9],"c":"converted","n":5}')
    page.run(`window.__p = window.__SHELL_INTERNALS__.invoke('a', new Uint8Array([1, 2]))`)
    await w.__p
    assert.equal(headersOf(page.fetches[1].init)['content-type'], 'application/octet-stream')
    assert.deepEqual(Array.from(page.fetches[1].init.body), [1, 2])
    page.run(`window.__p = window.__SHELL_INTERNALS__.invoke('a', [3, 4, 255])`)
    await w.__p
    assert.equal(headersOf(page.fetches[2].init)['content-type'], 'application/octet-stream')
    assert.ok(page.fetches[2].init.body instanceof Uint8Array || ArrayBuffer.isView(page.fetches[2].init.body))
    assert.deepEqual(Array.from(page.fetches[2].init.body), [3, 4, 255])
  },

  async fallback() {
    const page = loadPage()
    // The custom protocol fails: one warning, then web messages for good.
    page.answer = () => Promise.reject(new TypeError('Load failed'))
    const w = page.window
    const first = w.__SHELL_INTERNALS__.invoke('plugin:notification|is_permission_granted', { a: 1 }, { headers: { h: 'v' } })
    await settleAll()
    assert.equal(page.fetches.length, 1)
    assert.equal(page.posted.length, 1)
    const message = JSON.parse(page.posted[0])
    assert.equal(message.cmd, 'plugin:notification|is_permission_granted')
    assert.deepEqual(message.payload, { a: 1 })
    assert.equal(message.options.customProtocolIpcBlocked, true)
    assert.deepEqual(message.options.headers, { h: 'v' })
    assert.equal(message.__SHELL_INVOKE_KEY__, input.key)
    assert.equal(typeof message.callback, 'number')
    assert.equal(typeof message.error, 'number')
    const warnings = page.console.filter((c) => c[0] === 'warn')
    assert.equal(warnings.length, 1)
    assert.match(String(warnings[0][1][0]), /custom protocol failed/)
    // The shell's answer arrives as a runCallback script.
    page.run(`window.__SHELL_INTERNALS__.runCallback(${message.callback}, true)`)
    assert.equal(await first, true)
    w.__SHELL_INTERNALS__.invoke('second')
    await settleAll()
    assert.equal(page.fetches.length, 1)
    assert.equal(page.posted.length, 2)
    assert.equal(page.console.filter((c) => c[0] === 'warn').length, 1)
  },

  // A page that replaced the built-ins the bridge calls, each replacement
  // recording what it is given (this and arguments) before it does the
  // original's work: no record holds the key or a message, over the custom
  // protocol and over web messages.
  async 'hostile-built-ins'() {
    const page = loadPage()
    page.run(HOSTILE_BUILT_INS)
    const w = page.window
    const seen = w.__seen
    page.answer = (url, init) => jsonResponse({ echoed: JSON.parse(init.body) }, true)
    const answer = await w.__SHELL_INTERNALS__.invoke('plugin:notification|notify',
      { options: { title: 'Hello' } }, { headers: { 'X-Extra': 'yes' } })
    assert.deepEqual(JSON.parse(JSON.stringify(answer)), { echoed: { options: { title: 'Hello' } } })
    const h = headersOf(page.fetches[0].init)
    assert.equal(h['shell-invoke-key'], input.key)
    assert.equal(h['x-extra'], 'yes')
    assert.equal(h['content-type'], 'application/json')
    page.answer = () => Promise.reject(new TypeError('Load failed'))
    const posted = w.__SHELL_INTERNALS__.invoke('plugin:notification|is_permission_granted',
      { m: new w.Map([['k', 1]]), u: new w.Uint8Array([7]) }, { headers: { h: 'v' } })
    await settleAll()
    assert.equal(page.posted.length, 1)
    const message = JSON.parse(page.posted[0])
    assert.equal(message.__SHELL_INVOKE_KEY__, input.key)
    assert.deepEqual(message.payload, { m: { k: 1 }, u: [7] })
    assert.deepEqual(message.options, { headers: { h: 'v' }, customProtocolIpcBlocked: true })
    page.run(`window.__SHELL_INTERNALS__.runCallback(${message.callback}, true)`)
    assert.equal(await posted, true)
    // The replacements did run (the test would otherwise prove nothing).
    assert.ok(w.__calls > 0)
    const leaks = Array.from(seen).filter((v) => containsKey(v, input.key) || looksLikeMessage(v))
    assert.deepEqual(leaks.map((v) => String(v)), [])
  },

  async callbacks() {
    const page = loadPage()
    const i = page.window.__SHELL_INTERNALS__
    const seen = []
    const once = i.transformCallback((d) => seen.push(['once', d]), true)
    const kept = i.transformCallback((d) => seen.push(['kept', d]), false)
    assert.ok(Number.isInteger(once) && once >= 0 && once <= 0xffffffff)
    i.runCallback(once, 1)
    i.runCallback(once, 2)
    i.runCallback(kept, 3)
    i.runCallback(kept, 4)
    assert.deepEqual(seen, [['once', 1], ['kept', 3], ['kept', 4]])
    const warnings = page.console.filter((c) => c[0] === 'warn')
    assert.equal(warnings.length, 1)
    assert.match(String(warnings[0][1][0]), new RegExp('callback id ' + once + '.*reloaded'))
    i.unregisterCallback(kept)
    assert.equal(i.callbacks.has(kept), false)
  },

  async queue() {
    // The scripts here lack the ipc member: invoke waits for it.
    const page = loadPage()
    const w = page.window
    const sent = []
    w.__SHELL_INTERNALS__.invoke('early', { n: 1 })
    w.__SHELL_INTERNALS__.invoke('early', { n: 2 })
    page.advance(120)
    assert.equal(sent.length, 0)
    page.run('true')
    Object.defineProperty(w.__SHELL_INTERNALS__, 'ipc', { value: (m) => sent.push([page.now, m.payload.n]) })
    page.advance(29)
    assert.equal(sent.length, 0)
    page.advance(1)
    // Sent at the next poll (150 ms), in order.
    assert.deepEqual(sent, [[150, 1], [150, 2]])
    w.__SHELL_INTERNALS__.invoke('later', { n: 3 })
    assert.deepEqual(sent[2], [150, 3])
  },

  async notification() {
    const page = loadPage()
    const w = page.window
    page.answer = (url, init) => {
      if (url.endsWith(encodeURIComponent('plugin:notification|request_permission'))) return jsonResponse('granted')
      return jsonResponse(null)
    }
    assert.equal(w.Notification.permission, 'denied')
    assert.equal(Object.getOwnPropertyDescriptor(w.Notification, 'permission').enumerable, true)
    assert.throws(() => page.run("window.Notification.permission = 'granted'"), (e) => e.message === 'Readonly property')
    assert.equal(w.Notification.permission, 'denied')
    assert.equal(page.fetches.length, 0)
    assert.equal(await w.Notification.requestPermission(), 'granted')
    assert.equal(w.Notification.permission, 'granted')
    page.run("window.__n = new Notification('Hello', {body: 'World'}); window.__m = Notification('Only title')")
    await settleAll()
    const notifies = page.fetches.filter((f) => f.url.endsWith(encodeURIComponent('plugin:notification|notify')))
    assert.equal(notifies.length, 2)
    assert.deepEqual(JSON.parse(notifies[0].init.body), { options: { body: 'World', title: 'Hello' } })
    assert.deepEqual(JSON.parse(notifies[1].init.body), { options: { title: 'Only title' } })
    assert.equal(typeof w.__n.close, 'undefined')
    // The options object handed in is frozen once the title is in it.
    page.run("window.__o = {body: 'b'}; new Notification('t', window.__o)")
    assert.ok(Object.isFrozen(w.__o))
    assert.equal(w.__o.title, 't')
  },

  async 'notification-prompt'() {
    const page = loadPage()
    page.answer = () => jsonResponse('prompt')
    assert.equal(await page.window.Notification.requestPermission(), 'prompt')
    assert.equal(page.window.Notification.permission, 'default')
  },

  async dialog() {
    const page = loadPage()
    page.answer = () => jsonResponse('Command plugin:dialog|confirm not allowed by ACL', false)
    const w = page.window
    const answer = page.run("window.alert('hi')")
    assert.equal(answer, undefined)
    const confirmed = page.run("window.confirm('sure?')")
    assert.ok(confirmed instanceof w.Promise)
    await assert.rejects(confirmed, (e) => e === 'Command plugin:dialog|confirm not allowed by ACL')
    assert.deepEqual(JSON.parse(page.fetches[1].init.body), { message: 'sure?' })
    assert.ok(page.fetches[0].url.endsWith(encodeURIComponent('plugin:dialog|message')))
  },

  async drag() {
    const page = loadPage()
    page.answer = () => jsonResponse(null)
    const element = (value, parent) => ({
      nodeType: 1,
      parentElement: parent || null,
      getAttribute: (name) => (name === 'data-shell-drag-region' ? value : null)
    })
    const press = (target, button = 0, detail = 1) => {
      const event = { target, button, detail, prevented: false, preventDefault() { this.prevented = true }, stopImmediatePropagation() {} }
      for (const fn of page.listeners.mousedown) fn(event)
      return event.prevented
    }
    const deep = element('deep')
    const blocked = element('false', deep)
    const cases = [
      [element('true'), 0, 1, 'start_dragging'],
      [element(''), 0, 1, 'start_dragging'],
      [element('true'), 0, 2, 'internal_toggle_maximize'],
      [element(null, deep), 0, 1, 'start_dragging'],
      [element(null, element(null, deep)), 0, 1, 'start_dragging'],
      [element(null, blocked), 0, 1, null],
      [element(null, element('true')), 0, 1, null],
      [element('true'), 2, 1, null],
      [element(null), 0, 1, null]
    ]
    for (const [target, button, detail, command] of cases) {
      const before = page.fetches.length
      const prevented = press(target, button, detail)
      const made = page.fetches.slice(before)
      if (command === null) {
        assert.equal(made.length, 0)
        assert.equal(prevented, false)
      } else {
        assert.equal(made.length, 1)
        assert.ok(made[0].url.endsWith(encodeURIComponent('plugin:window|' + command)), made[0].url)
        assert.equal(prevented, true)
      }
    }
    await settleAll()
  }
}

const run = scenarios[scenario]
if (!run) {
  console.error('no scenario ' + scenario)
  process.exit(2)
}
run().then(
  () => {
    console.log('ok')
  },
  (e) => {
    console.error(e && e.stack ? e.stack : String(e))
    process.exit(1)
  }
)
