#!/usr/bin/env node
// Differential test of build/bin/url-parse against Node's WHATWG URL.
//
//   node url_differential.js URL_PARSE_BINARY WPT_DIR [--show N]
//
// Makes a few thousand inputs deterministically (the web-platform-tests
// inputs, mutations of them, and random mixes of schemes, hosts, ports, paths,
// queries and fragments), parses each with url-parse and with Node's URL, and
// compares every getter. A difference is accepted only when one of the named
// KNOWN_DIFFERENCES explains it exactly (each turns our result into the one
// Node gives); the script prints the rest and exits with status 1 when there
// are any. The last line is a JSON verdict.
'use strict';

const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const [binary, wptDir] = process.argv.slice(2);
if (!binary || !wptDir) {
  console.error('usage: url_differential.js URL_PARSE_BINARY WPT_DIR');
  process.exit(2);
}
const showIndex = process.argv.indexOf('--show');
const SHOW = showIndex > 0 ? Number(process.argv[showIndex + 1]) : 40;

const FIELDS = ['href', 'origin', 'protocol', 'username', 'password', 'host', 'hostname', 'port', 'pathname',
  'search', 'hash'];

// ---- deterministic input generation --------------------------------------

// mulberry32: a small seeded generator, so every run makes the same inputs.
function makeRandom(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6D2B79F5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const random = makeRandom(0xC0FFEE);
const pick = (items) => items[Math.floor(random() * items.length)];
const chance = (p) => random() < p;

const SCHEMES = ['http', 'https', 'HTTPS', 'ws', 'wss', 'ftp', 'file', 'FILE', 'corvelle', 'data', 'mailto',
  'blob', 'foo', 'a+b-c.d', 'javascript', 'about', 'sc', 'h\ttp', ' http'];
const SEPARATORS = [':', '://', ':/', ':\\\\', ':///', '://///', ':\\/', ': //', ':/\t/'];
const USERINFO = ['', '', '', 'user@', 'user:pass@', ':@', 'u:p:q@', 'a@b@', '%40@', 'é:ß@', 'us er@', '@'];
const HOSTS = [
  'example.com', 'EXAMPLE.COM', 'a.b.c', 'localhost', 'LocalHost', 'xn--nxasmm1c', 'xn--a', 'bücher.de',
  'faß.de', 'ΒΌΛΟΣ.com', 'ex%41mple.com', '%65xample', 'a%2eb', 'ex ample', 'a<b', 'a^b', 'a|b', 'a%00b', '',
  '127.0.0.1', '0x7f.1', '0300.0250.1.1', '4294967295', '4294967296', '0x100000000', '1.2.3', '1.2.3.4.',
  '1.2.3.4.5', '09.1', '0x', '1..2', '999999999999', 'foo.09', 'foo.1a', 'foo.0x10', '256.256.256.256',
  '[::1]', '[::]', '[1:2:3:4:5:6:7:8]', '[0:0:1:0:0:0:0:1]', '[::ffff:1.2.3.4]', '[1::2::3]', '[::1.2.3]',
  '[::1', '[fe80::1%25eth0]', '[1:0:0:2:0:0:0:3]', '[ABCD::EF]', '[::127.0.0.1.]', '☃.net', '%E2%98%83',
  'xn--zca.ß', 'a\u200db', 'ﬀ.de', '\u3002.com', 'x..y', '.', '..', 'a.b.', '%zz', 'é', 'a\\b', 'FA\u1E9E.de',
  '\u10A0.ge'];
const PORTS = ['', '', '', ':', ':80', ':443', ':8080', ':0', ':65535', ':65536', ':00080', ':8a', ': 1', ':21'];
const SEGMENTS = ['a', 'b', '.', '..', '%2e', '%2E', '.%2e', '%2e.', '%2E%2e', 'C:', 'C|', 'c%3A', 'x y', 'é',
  '%', '%zz', '{}', '^', '`', '"', '<>', "'", 'a;b', '=', '~', '\u00a0', '\t', '\n', '\u0001', '\u007f', 'ß', ''];
const QUERIES = ['', '', '?', '?a=b', "?a='b'", '?a b', '?é', '?#', '?%zz', '?a=1&b=2', '?\u0001', '?`{}'];
const FRAGMENTS = ['', '', '#', '#frag', '#a b', '#`', '#é', '##', '#%zz', '#<>', '#\u0001'];
const BASES = [null, null, 'http://example.org/foo/bar?q#f', 'https://a.b/c/d/e', 'file:///C:/dir/file',
  'file://host/share/x', 'corvelle://open/x/y', 'corvelle:opaque', 'mailto:x@example.com', 'data:text/plain,x',
  'foo:/a/b', 'http://[::1]:8080/', 'about:blank'];
const MUTATION_CHARS = ['/', '\\', '?', '#', '@', ':', '.', '%', '[', ']', ' ', '\t', '\n', '\r', '\u0000',
  '\u001f', 'é', 'ß', '☃', '%2e', '..', '0x', '1', 'A', '|', '^', '\u00ad', '\u200d', '%41', '%zz'];

function randomAbsolute() {
  const scheme = pick(SCHEMES);
  const separator = pick(SEPARATORS);
  let text = scheme + separator + pick(USERINFO) + pick(HOSTS) + pick(PORTS);
  const segments = Math.floor(random() * 5);
  for (let i = 0; i < segments; i++) text += pick(['/', '/', '/', '\\', '//']) + pick(SEGMENTS);
  return text + pick(QUERIES) + pick(FRAGMENTS);
}

function randomRelative() {
  const starts = ['', '/', '//', '\\\\', '\\', '?', '#', './', '../', '../../', 'C:/', '/C|/', 'x:', 'http:',
    'file:', 'https:x', 'HTTP:/x', '  ', '\t'];
  let text = pick(starts);
  if (text === '//' || text === '\\\\') text += pick(USERINFO) + pick(HOSTS) + pick(PORTS);
  const segments = Math.floor(random() * 4);
  for (let i = 0; i < segments; i++) text += (i ? '/' : '') + pick(SEGMENTS);
  return text + pick(QUERIES) + pick(FRAGMENTS);
}

function mutate(text) {
  const chars = Array.from(text);
  const edits = 1 + Math.floor(random() * 3);
  for (let i = 0; i < edits; i++) {
    const at = Math.floor(random() * (chars.length + 1));
    const kind = random();
    if (kind < 0.4) chars.splice(at, 0, pick(MUTATION_CHARS));
    else if (kind < 0.7 && chars.length) chars.splice(Math.min(at, chars.length - 1), 1);
    else if (chars.length) chars[Math.min(at, chars.length - 1)] = pick(MUTATION_CHARS);
  }
  return chars.join('');
}

function makeCases() {
  const cases = [];
  const wpt = JSON.parse(fs.readFileSync(path.join(wptDir, 'urltestdata.json'), 'utf8'))
    .filter((entry) => typeof entry === 'object');
  for (const test of wpt) cases.push({ input: test.input, base: test.base });
  for (let i = 0; i < 1500; i++) {
    const test = pick(wpt);
    cases.push({ input: mutate(test.input), base: chance(0.5) ? test.base : pick(BASES) });
  }
  for (let i = 0; i < 2500; i++) cases.push({ input: randomAbsolute(), base: chance(0.2) ? pick(BASES) : null });
  for (let i = 0; i < 1000; i++) cases.push({ input: randomRelative(), base: pick(BASES.filter((b) => b)) });
  // Lone surrogates cannot travel through UTF-8; the tools see U+FFFD for them.
  return cases.map((c) => ({ input: c.input.toWellFormed ? c.input.toWellFormed() : c.input, base: c.base }));
}

// ---- the two parsers ------------------------------------------------------

function nodeParse({ input, base }) {
  try {
    const url = base === null ? new URL(input) : new URL(input, base);
    const result = {};
    for (const field of FIELDS) result[field] = url[field];
    return result;
  } catch {
    return { failure: true };
  }
}

function oursParse(cases) {
  const stdin = cases.map((c) => JSON.stringify({ input: c.input, base: c.base })).join('\n') + '\n';
  const run = spawnSync(binary, [], { input: stdin, maxBuffer: 1 << 28 });
  if (run.status !== 0) throw new Error(`url-parse exited with ${run.status}: ${run.stderr}`);
  const lines = run.stdout.toString('utf8').split('\n').filter((line) => line.length);
  if (lines.length !== cases.length) throw new Error(`url-parse gave ${lines.length} lines for ${cases.length}`);
  return lines.map((line) => JSON.parse(line));
}

// ---- known differences ----------------------------------------------------

// Each entry names a way in which Node's URL (Node 20, its URL parser and its
// Unicode tables) knowingly differs from the current URL Standard, which we
// follow. `explain(input, ours, node)` returns true only when the rule
// accounts for the whole difference.
const sameFields = (a, b) => (a.failure === true) === (b.failure === true) &&
  FIELDS.every((field) => a[field] === b[field]);
const hasFailure = (r) => r.failure === true;

const KNOWN_DIFFERENCES = [
  {
    name: 'ascii-domain-not-validated',
    reason: 'The URL Standard now takes an all-ASCII domain as it is, lower-cased, even where its "xn--" labels ' +
      'are not valid Punycode (the web-platform-tests data expects "xn--a" to parse); Node still fails them.',
    explain: (input, ours, node) => !hasFailure(ours) && hasFailure(node) && /xn--/i.test(ours.hostname) &&
      /^[\x00-\x7f]*$/.test(ours.hostname),
  },
  {
    name: 'opaque-path-space-before-query-or-fragment',
    reason: 'The URL Standard (2025) writes a space of an opaque path that comes right before "?" or "#" as ' +
      '"%20", so that such a path never ends in a space; Node keeps the space.',
    explain: (input, ours, node) => {
      if (hasFailure(ours) || hasFailure(node)) return false;
      const undo = (text) => text.replace(/%20(?=$)/, ' ');
      const fixed = { ...ours, pathname: undo(ours.pathname),
        href: ours.href.replace(ours.pathname + ours.search + ours.hash,
          undo(ours.pathname) + ours.search + ours.hash) };
      return sameFields(fixed, node);
    },
  },
];

// `result` with its pathname changed by `change`, and its href along with it.
// In an href the path ends at the first "?" or "#": neither can stand
// unencoded in the userinfo, host or path.
function withPathname(result, change) {
  const found = result.href.search(/[?#]/);
  const cut = found < 0 ? result.href.length : found;
  const start = cut - result.pathname.length;
  if (start < 0 || result.href.slice(start, cut) !== result.pathname) return null;
  const pathname = change(result.pathname);
  return { ...result, pathname, href: result.href.slice(0, start) + pathname + result.href.slice(cut) };
}

KNOWN_DIFFERENCES.push({
  name: 'caret-in-path',
  reason: 'The URL Standard\'s path percent-encode set now holds "^" (the web-platform-tests data expects ' +
    '"%5E" in paths); Node leaves "^" as it is.',
  explain: (input, ours, node) => {
    if (hasFailure(ours) || hasFailure(node) || !input.includes('^')) return false;
    const caret = (text) => text.replace(/%5E/g, '^');
    const a = withPathname(ours, caret);
    const b = withPathname(node, caret);
    return a !== null && b !== null && sameFields(a, b);
  },
});

KNOWN_DIFFERENCES.push({
  name: 'relative-against-opaque-base',
  reason: 'A relative input that does not start with "#" fails against a base with an opaque path; Node 20 ' +
    'instead resolves one that holds a "#" further on as if the base path were hierarchical.',
  explain: (input, ours, node, base) => {
    if (!hasFailure(ours) || hasFailure(node) || base === null) return false;
    const parsedBase = nodeParse({ input: base, base: null });
    const trimmed = input.replace(/^[\u0000-\u0020]+/, '').replace(/[\t\n\r]/g, '');
    return !hasFailure(parsedBase) && !parsedBase.pathname.startsWith('/') && parsedBase.host === '' &&
      !/^[a-zA-Z][a-zA-Z0-9+.\-]*:/.test(trimmed) && !trimmed.startsWith('#') && trimmed.includes('#');
  },
});

KNOWN_DIFFERENCES.push({
  name: 'double-dot-before-query-in-non-special-url',
  reason: 'A last path segment ".." (or a %2e form of it) ended by "?" or "#" leaves the path "/" (the empty ' +
    'segment is appended); Node 20 drops that segment in non-special URLs.',
  explain: (input, ours, node) => {
    if (hasFailure(ours) || hasFailure(node) || !ours.pathname.endsWith('/')) return false;
    const path = input.replace(/[\t\n\r]/g, '').split(/[?#]/)[0];
    if (!/(^|[\/\\])(\.|%2e)(\.|%2e)$/i.test(path)) return false;
    const fixed = withPathname(ours, (text) => text.slice(0, -1));
    return fixed !== null && sameFields(fixed, node);
  },
});

// ---- run ------------------------------------------------------------------

const cases = makeCases();
const ours = oursParse(cases);
const explained = {};
const unexplained = [];
cases.forEach((c, i) => {
  const mine = ours[i];
  if (mine.error) {
    unexplained.push({ ...c, ours: mine, node: nodeParse(c) });
    return;
  }
  const theirs = nodeParse(c);
  if (sameFields(mine, theirs)) return;
  const rule = KNOWN_DIFFERENCES.find((known) => known.explain(c.input, mine, theirs, c.base));
  if (rule) {
    explained[rule.name] = (explained[rule.name] || 0) + 1;
    return;
  }
  unexplained.push({ ...c, ours: mine, node: theirs });
});

for (const difference of unexplained.slice(0, SHOW)) {
  const fields = hasFailure(difference.ours) || hasFailure(difference.node) || difference.ours.error
    ? { ours: difference.ours, node: difference.node }
    : Object.fromEntries(FIELDS.filter((f) => difference.ours[f] !== difference.node[f])
      .map((f) => [f, { ours: difference.ours[f], node: difference.node[f] }]));
  console.log('DIFF', JSON.stringify({ input: difference.input, base: difference.base }), JSON.stringify(fields));
}
for (const known of KNOWN_DIFFERENCES) {
  if (explained[known.name]) console.log(`known difference ${known.name} (${explained[known.name]}): ${known.reason}`);
}
console.log(JSON.stringify({ inputs: cases.length, same: cases.length - unexplained.length -
  Object.values(explained).reduce((a, b) => a + b, 0), explained, unexplained: unexplained.length }));
process.exit(unexplained.length ? 1 : 0);
