// Makes the one self-contained page: page.html with the version, the
// page's own modules (zip.js, shown_name.js: each a script of plain
// functions) inlined at the head of its script, the worker's source (the
// WebAssembly as base64, the converter module emcc built, then worker.js)
// as a string in that script, and a Content-Security-Policy that admits
// only this page's own style and script, by their SHA-256, and WebAssembly.
// No connection is allowed: connect-src and everything else fall back to
// default-src 'none'.
//
// node assemble.mjs page.html module.js module.wasm worker.js VERSION out.html [module.js...]
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';

const [template, modulePath, wasmPath, workerPath, version, outPath, ...pageModules] = process.argv.slice(2);
if (!outPath) {
  console.error('usage: node assemble.mjs page.html module.js module.wasm worker.js VERSION out.html [module.js...]');
  process.exit(2);
}

const wasm = `const QVXFER_WASM_BASE64 = ${JSON.stringify(readFileSync(wasmPath).toString('base64'))};`;
const workerSource = `${wasm}\n${readFileSync(modulePath, 'utf8')}\n${readFileSync(workerPath, 'utf8')}`;
// JSON is a JavaScript string literal; "<" is escaped so that no "</script"
// inside the module can end the page's script early.
const literal = JSON.stringify(workerSource).replace(/</g, '\\u003c');

// The modules go into the page's script as they are: none may end it.
const modules = pageModules.map((path) => {
  const text = readFileSync(path, 'utf8');
  if (/<\/script/i.test(text)) throw new Error(`${path} holds "</script", which would end the page's script`);
  return text;
}).join('\n');

let page = readFileSync(template, 'utf8')
  .replaceAll('@VERSION@', version)
  .replace('@PAGE_MODULES@', () => modules)
  .replace('@WORKER_SOURCE@', () => literal);

const hash = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
const inline = (tag) => {
  const found = [...page.matchAll(new RegExp(`<${tag}>([\\s\\S]*?)</${tag}>`, 'g'))].map((m) => m[1]);
  if (found.length !== 1) throw new Error(`page.html must hold exactly one <${tag}>`);
  return found[0];
};
const policy = [
  "default-src 'none'",
  `script-src ${hash(inline('script'))} 'wasm-unsafe-eval'`,
  `style-src ${hash(inline('style'))}`,
  'worker-src blob:',
  'img-src data:',
  "base-uri 'none'",
  "form-action 'none'",
].join('; ');
page = page.replace('@CSP@', policy);
writeFileSync(outPath, page);
