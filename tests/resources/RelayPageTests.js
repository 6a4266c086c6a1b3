// The Schwab relay page: its Content-Security-Policy admits exactly its one inline script, and that
// script hands the browser's query, unchanged, to the program's URL scheme and goes nowhere else.
// Usage: node RelayPageTests.js resources/schwab-relay.html
'use strict';
const assert = require('assert');
const crypto = require('crypto');
const fs = require('fs');
const vm = require('vm');

const page = fs.readFileSync(process.argv[2], 'utf8');
const scripts = [...page.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
assert.strictEqual(scripts.length, 1, 'one script');
assert.strictEqual(scripts[0][1], '', 'the script is inline');
const script = scripts[0][2];

const policy = page.match(/<meta http-equiv="Content-Security-Policy" content="([^"]*)">/);
assert(policy, 'a Content-Security-Policy');
const directives = Object.fromEntries(
  policy[1].split(';').map((directive) => directive.trim().split(/\s+/)).map(([name, ...values]) => [name, values]));
const hash = crypto.createHash('sha256').update(script, 'utf8').digest('base64');
assert.deepStrictEqual(directives['script-src'], [`'sha256-${hash}'`], 'the hash is that of the script');
assert.deepStrictEqual(directives['default-src'], ["'none'"]);

// Runs the script on a page reached with this query; every other use of the location fails.
function Run(search) {
  const navigations = [];
  const location = new Proxy({}, {
    get(target, name) {
      if (name === 'search') return search;
      if (name === 'replace') return (url) => navigations.push(url);
      throw new Error(`the script used location.${String(name)}`);
    },
    set(target, name) {
      throw new Error(`the script set location.${String(name)}`);
    },
  });
  const link = { attributes: {}, setAttribute(name, value) { this.attributes[name] = value; } };
  const manual = { hidden: true };
  const elements = { link, manual };
  const document = {
    getElementById(id) {
      assert(id in elements, `no element ${id}`);
      return elements[id];
    },
  };
  vm.runInNewContext(script, { window: { location }, document });
  return { navigations, link: link.attributes.href, manualShown: !manual.hidden };
}

for (const search of [
  '?code=C0.AbC%2Bx%2F%3D%3D&state=Yf3-_q',
  '?error=access_denied&state=S',
  '?code=%22%3E%3Cscript%3Ealert(1)%3C%2Fscript%3E&state=S&next=https://evil.example/',
  '?code=caf%C3%A9&code=second&state=',
  '',
]) {
  const target = 'vantora://oauth/schwab' + search;
  const seen = Run(search);
  assert.deepStrictEqual(seen.navigations, [target], search);
  assert.strictEqual(seen.link, target, search);
  assert(seen.manualShown, search);
}
console.log('relay page: policy and forwarding checked');
