// Benchmark of the web page: a generated realistic outline converted in
// headless Chromium and Firefox, end to end (from choosing the file to its
// download link being ready), beside the native tool on the same input in
// the same run, rounds interleaved; medians and MB/s, and the page's weight.
//
// usage: node bench/web_bench.mjs   (after make build and make web, with
// web/tests' npm packages installed: cd web/tests && npm ci)
// SIZE_MIB (default 256) sets the outline's size, RUNS (default 5) the rounds.
// TREE, a count of outlines, converts a user's folder of that many instead
// (bench/gen_tree.py), chosen at once with the picker, beside `qvxfer -d`.
// ENGINES (default chromium,firefox) names the browsers. BASELINE, the
// path of another build of the page (an earlier commit's, say), runs it
// too, in the same rounds, beside this build's. The floor,
// bench/web_floor.html, a page that only reads each file and hands the
// same bytes back as a download, runs in the same rounds too: the page's
// time is printed beside it in each engine (aim: at most 1.5 times).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';

const root = resolve(import.meta.dirname, '..');
const require = createRequire(join(root, 'web/tests/package.json'));
const puppeteer = require('puppeteer-core');

const sizeMib = Number(process.env.SIZE_MIB ?? 256);
const runs = Number(process.env.RUNS ?? 5);
const pagePath = join(root, 'build/web/qvxfer.html');
const builds = {
  page: pagePath,
  floor: join(root, 'bench/web_floor.html'),
  ...(process.env.BASELINE ? { baseline: resolve(process.env.BASELINE) } : {}),
};
const tool = join(root, 'build/qvxfer');
const work = mkdtempSync('/dev/shm/qvxfer-web-bench-');
const tree = Number(process.env.TREE ?? 0);
let inputs;
let nativeArgs;
if (tree) {
  const folder = join(work, 'tree');
  execFileSync('python3', [join(root, 'bench/gen_tree.py'), folder, String(tree)]);
  inputs = readdirSync(folder, { recursive: true }).filter((path) => /\.fil$/i.test(path)).map((path) => join(folder, path));
  nativeArgs = ['-d', join(work, 'native'), folder];
} else {
  const input = join(work, `outline-${sizeMib}m.fil`);
  execFileSync('python3', [join(root, 'bench/gen_outline.py'), String(sizeMib << 20), input, '1']);
  inputs = [input];
  nativeArgs = ['-q', input, join(work, 'native')];
}
const bytes = inputs.reduce((sum, path) => sum + statSync(path).size, 0);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mbps = (ms) => (bytes / 1e6 / (ms / 1000)).toFixed(0);

const launchers = {
  chromium: () => puppeteer.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', headless: true, args: ['--no-sandbox'] }),
  firefox: () => puppeteer.launch({ browser: 'firefox', executablePath: process.env.FIREFOX ?? '/usr/bin/firefox-esr', headless: true }),
};
const browsers = {};
for (const engine of (process.env.ENGINES ?? 'chromium,firefox').split(',')) browsers[engine] = await launchers[engine]();
const native = [];
const pages = {};
try {
  for (let round = 0; round < runs; round++) {
    let start = performance.now();
    execFileSync(tool, nativeArgs, { stdio: 'ignore' });
    native.push(performance.now() - start);
    rmSync(join(work, 'native'), { recursive: true });

    for (const [engine, browser] of Object.entries(browsers)) {
      for (const [build, path] of Object.entries(builds)) {
        const tab = await browser.newPage();
        await tab.goto(pathToFileURL(path).href);
        const picker = await tab.$('#picker');
        start = performance.now();
        await picker.uploadFile(...inputs);
        await tab.waitForFunction((n) => document.querySelectorAll('#rows a[download], #rows li.failed').length === n,
          { timeout: 600_000, polling: 50 }, inputs.length);
        (pages[`${build} in ${engine}`] ??= []).push(performance.now() - start);
        if (await tab.$('#rows li.failed')) throw new Error(await tab.$eval('#rows li.failed', (r) => r.textContent));
        await tab.close();
      }
    }
  }
} finally {
  for (const browser of Object.values(browsers)) await browser.close();
  rmSync(work, { recursive: true, force: true });
}

const html = readFileSync(pagePath);
console.log(tree ? `input: a folder of ${tree} outlines, ${(bytes / 1048576).toFixed(1)} MiB, ${runs} interleaved rounds`
  : `input: ${sizeMib} MiB realistic outline, ${runs} interleaved rounds`);
console.log(`native tool: median ${median(native).toFixed(0)} ms, ${mbps(median(native))} MB/s`);
for (const [which, times] of Object.entries(pages)) {
  console.log(`${which}, pick to download ready: median ${median(times).toFixed(0)} ms, ` +
              `${mbps(median(times))} MB/s, ${(median(times) / median(native)).toFixed(1)} times the native tool's`);
}
for (const engine of Object.keys(browsers)) {
  const [page, floor] = [pages[`page in ${engine}`], pages[`floor in ${engine}`]].map(median);
  console.log(`${engine}: the page takes ${(page / floor).toFixed(2)} times the floor's time (aim: at most 1.5)`);
}
console.log(`page weight: ${html.length} bytes, ${gzipSync(html, { level: 9 }).length} gzipped`);
