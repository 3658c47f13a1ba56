// Runs the shell's page script in Node's JavaScript engine, once per page.
//
//   node shell_init_script_run.js SCRIPT_FILE PAGES_FILE
//
// PAGES_FILE is a JSON array of page URLs. For each page the script runs in a
// fresh context whose global object is `window` and whose `location` stands
// for the page's location (fields from Node's WHATWG URL); location.replace
// records its argument. Prints one JSON array: for each page the
// __CV_DESKTOP__ object the script left, the arguments given to
// location.replace, and where the first of them leads from the page.
'use strict';
const fs = require('fs');
const vm = require('vm');

const script = fs.readFileSync(process.argv[2], 'utf8');
const pages = JSON.parse(fs.readFileSync(process.argv[3], 'utf8'));

const results = pages.map((href) => {
  const url = new URL(href);
  const replaced = [];
  const location = {
    href: url.href,
    protocol: url.protocol,
    host: url.host,
    hostname: url.hostname,
    port: url.port,
    pathname: url.pathname,
    search: url.search,
    hash: url.hash,
    origin: url.origin,
    replace(target) { replaced.push(String(target)); },
    assign() { throw new Error('location.assign must not be used'); },
  };
  const sandbox = { location };
  sandbox.window = sandbox;
  vm.createContext(sandbox);
  let error = null;
  try {
    vm.runInContext(script, sandbox, { filename: 'shell_init_script.js' });
  } catch (e) {
    error = String(e);
  }
  const desktop = sandbox.__CV_DESKTOP__;
  return {
    page: href,
    error,
    desktop: desktop === undefined ? null : JSON.parse(JSON.stringify(desktop)),
    replaced,
    leads_to: replaced.length > 0 ? new URL(replaced[0], url.href).href : null,
  };
});
process.stdout.write(JSON.stringify(results) + '\n');
