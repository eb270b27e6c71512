// The web page in a headless browser, driven as a user drives it: opened
// from disk, files and folders chosen and dropped on the page, each row's
// preview read, every file downloaded with the page's own buttons, one by
// one and as a ZIP, and compared byte for byte with what the native tool
// writes and echoes, under the names `qvxfer -d` gives them; axe-core finds no WCAG 2.1 A or AA violation in any
// state, and the keyboard alone reaches every control. No request may leave
// the page, and nothing is logged as an error. A 1 GiB outline converts
// without the renderers' memory growing with it (in Chromium, whose
// processes the test can see).
//
// QVXFER_BROWSER: chromium (the default) or firefox, the same tests in
// each, but for the folder and drop cases, which Firefox's driver cannot
// give (they run in Chromium). QVXFER_PAGE: the page
// (build/web/qvxfer.html); QVXFER_TOOL: the native tool (build/qvxfer);
// CHROMIUM, FIREFOX: the browsers (/usr/bin/chromium, /usr/bin/firefox-esr).
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { createReadStream, mkdirSync, mkdtempSync, openSync, readFileSync, readdirSync, rmSync, truncateSync, unlinkSync, writeFileSync, writeSync, closeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';

import puppeteer from 'puppeteer-core';

const root = resolve(import.meta.dirname, '../..');
const pagePath = resolve(process.env.QVXFER_PAGE ?? join(root, 'build/web/qvxfer.html'));
const toolPath = resolve(process.env.QVXFER_TOOL ?? join(root, 'build/qvxfer'));
const engine = process.env.QVXFER_BROWSER ?? 'chromium';
const chromium = engine === 'chromium';
const browserPath = chromium ? process.env.CHROMIUM ?? '/usr/bin/chromium' : process.env.FIREFOX ?? '/usr/bin/firefox-esr';
const axeSource = readFileSync(join(import.meta.dirname, 'node_modules/axe-core/axe.min.js'), 'utf8');
const PREVIEW_BYTES = 64 * 1024;  // as in page.html

const scratch = mkdtempSync(join(tmpdir(), 'qvxfer-page-'));
const inputs = join(scratch, 'in');
mkdirSync(inputs);

// A seeded outline of about `size` bytes: headings of levels 1 to 6, text
// lines of 10 to 100 bytes, CR LF ends.
function outline(size) {
  const out = Buffer.alloc(size + 200);
  let seed = 12345;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  let used = out.write('Generated outline\r\n', 'latin1');
  while (used < size) {
    if (random(10) < 3) used += out.write(' '.repeat(1 + random(6)), used, 'latin1');
    for (let n = 10 + random(91); n > 0; n--) out[used++] = 97 + random(26);
    used += out.write('\r\n', used, 'latin1');
  }
  return out.subarray(0, used);
}

// The inputs, by the name the user's file has; the edge cases are lean, as
// the converter's own suites cover its rules.
const cases = {
  'sample.fil': readFileSync(join(root, 'examples/sample.fil')),
  'empty.fil': Buffer.alloc(0),
  'title only': Buffer.from('Title'),
  'final.cr.fil': Buffer.from('T\r\nb1\r\nb2\r', 'latin1'),
  'lf-runs.fil': Buffer.from('\n\nT\r\n\n\n  H\r\n\n\nx\n\r\n', 'latin1'),
  'deep.fil': Buffer.from(`T\r\n${' '.repeat(40000)}deep\r\n${' '.repeat(99)}x\r`, 'latin1'),
  'eof-byte.fil': Buffer.from('T\r\n\x1a', 'latin1'),
  'every-byte.bin': Buffer.from(Array.from({ length: 1024 }, (_, i) => (i * 7) % 256)),
  'Ωmega notes.txt': Buffer.from('Ωmega\r\n Άλφα\r\nβήτα\r\n', 'utf8'),
  'ten-mib.fil': outline(10 * 1024 * 1024),
};
for (const [name, bytes] of Object.entries(cases)) writeFileSync(join(inputs, name), bytes);

// The name `qvxfer -d` gives the output of the file at `path`: the one
// file it writes into a folder of its own. The page's rule (outputName in
// page.html) is held to the tool's, not to a copy of it.
const toolNames = new Map();
function toolOutputName(path) {
  if (!toolNames.has(path)) {
    const out = mkdtempSync(join(scratch, 'named-'));
    execFileSync(toolPath, ['-d', out, path], { stdio: 'ignore' });
    const written = readdirSync(out);
    assert.equal(written.length, 1, `qvxfer -d wrote ${written} for ${path}`);
    toolNames.set(path, written[0]);
  }
  return toolNames.get(path);
}
// The output's name for the input `name` of the cases.
const outputName = (name) => toolOutputName(join(inputs, name));

// Names that test the naming rule: a name of two dots, none, a leading one
// only, an extension in capitals, an accent.
const namingCases = ['two.dots.fil', 'z', '.hidden', 'NOTES.FIL', 'café.fil'];
const namings = join(scratch, 'namings');
mkdirSync(namings);
for (const name of namingCases) writeFileSync(join(namings, name), 'Title\r\n text\r\n');

// Names a file system holds that a report shows escaped, and names shown
// as they are. (Bytes that are not UTF-8 are left out: a browser gives
// them as U+FFFD.)
const shownCases = ['a\ttab.fil', 'an\x1b[2Jescape.fil', 'a\nline break.fil', 'a C1\u009bcontrol.fil', 'an accent, café.fil', 'CJK 笔记.fil'];
const showings = join(scratch, 'showings');
mkdirSync(showings);
for (const name of shownCases) writeFileSync(join(showings, name), 'Title\r\n');

// How `qvxfer -d` shows each input and output below `folder` in its
// report: [input, output] by line, relative to the folders given.
function toolShownNames(folder) {
  const out = mkdtempSync(join(scratch, 'shown-'));
  const report = execFileSync(toolPath, ['-d', out, folder]).toString();
  const lines = report.split('\n').filter((line) => line.startsWith('Converted <'));
  return lines.map((line) => {
    const [, input, output] = line.match(/^Converted <(.*)> --> <(.*)>$/);
    return [input.slice(folder.length + 1), output.slice(out.length + 1)];
  });
}

// What the native tool writes for `name`, and the preview it echoes: its
// console output between the file names and the result.
function native(name) {
  const out = join(scratch, 'native.vel');
  const console = execFileSync(toolPath, [join(inputs, name), out], { maxBuffer: 64 << 20 });
  const start = console.indexOf('\n\n', console.indexOf('Outputting to <')) + 2;
  const end = console.lastIndexOf('\n\nConversion successful: <');
  return { bytes: readFileSync(out), echo: console.subarray(start, end) };
}

// The row's preview as the page shows it: the start of the echo, decoded.
function shownPreview(echo) {
  const cut = echo.length > PREVIEW_BYTES;
  return new TextDecoder().decode(echo.subarray(0, PREVIEW_BYTES)) + (cut ? '\n…' : '');
}

let browser;
let page;
let client;
let browserSession;
const requests = [];
const consoleErrors = [];
const completed = new Map();  // download guid -> suggested file name
// Firefox saves every download into one folder, set when it starts.
const firefoxDownloads = join(scratch, 'firefox-downloads');

async function rowsSettled(count) {
  await page.waitForFunction(
    (n) => document.querySelectorAll('#rows li.row a[download], #rows li.row.failed').length === n,
    { timeout: 120_000 }, count);
}

async function rowFor(name) {
  const rows = await page.$$('#rows li.row');
  for (const row of rows) {
    if ((await row.$eval('h2', (h) => h.textContent)) === name) return row;
  }
  throw new Error(`no row for ${name}`);
}

// Clicks `click` (a selector), which starts `count` downloads, into a
// folder of their own; returns the folder once they are complete.
async function downloadInto(click, count) {
  let folder = firefoxDownloads;
  if (chromium) {
    folder = mkdtempSync(join(scratch, 'downloads-'));
    await browserSession.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder, eventsEnabled: true });
    completed.clear();
  } else {
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder);
  }
  for (const element of await page.$$(click)) await element.click();
  const deadline = Date.now() + 120_000;
  const finished = () => {
    if (chromium) return completed.size >= count;
    // Firefox writes a download beside its .part file, which goes at the end.
    const names = readdirSync(folder);
    return names.length >= count && !names.some((name) => name.endsWith('.part'));
  };
  while (!finished()) {
    if (Date.now() > deadline) throw new Error(`${readdirSync(folder).length} of ${count} downloads completed`);
    await new Promise((r) => setTimeout(r, 50));
  }
  if (!chromium) await new Promise((r) => setTimeout(r, 200));
  return folder;
}

// As downloadInto, but returns the downloaded files by name.
async function downloadBy(click, count) {
  const folder = await downloadInto(click, count);
  return new Map(readdirSync(folder).map((name) => [name, readFileSync(join(folder, name))]));
}

// The WCAG 2.1 A and AA violations that axe-core finds on the page now.
async function violations() {
  await page.evaluate(axeSource);
  const found = await page.evaluate(async () => {
    const result = await axe.run(document, { runOnly: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] });
    return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
  return found;
}

// The tree of outlines a user keeps: subfolders, DOS's .FIL, other files
// and an empty subfolder.
function writeTree(root) {
  const files = {
    '2019/a.fil': cases['sample.fil'],
    '2019/B.FIL': cases['final.cr.fil'],
    '2019/notes.txt': Buffer.from('not an outline'),
    '2020/deep/c.Fil': cases['lf-runs.fil'],
    'top.fil': cases['deep.fil'],
    'picture.png': Buffer.from([0x89, 0x50, 0x4e, 0x47]),
  };
  for (const [path, bytes] of Object.entries(files)) {
    mkdirSync(join(root, path, '..'), { recursive: true });
    writeFileSync(join(root, path), bytes);
  }
  mkdirSync(join(root, 'empty'), { recursive: true });
  return root;
}

// Every file below `folder`, by its path there.
function filesIn(folder, prefix = '', found = new Map()) {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) filesIn(path, `${prefix}${entry.name}/`, found);
    else found.set(`${prefix}${entry.name}`, readFileSync(path));
  }
  return found;
}

// What `qvxfer -d` writes for the tree, by path.
function nativeTree(tree) {
  const out = mkdtempSync(join(scratch, 'native-tree-'));
  execFileSync(toolPath, ['-d', out, tree]);
  return filesIn(out);
}

// The members of a ZIP file, by path, after `unzip -t` has found it sound.
function unzipped(zip) {
  const file = join(mkdtempSync(join(scratch, 'zip-')), 'all.zip');
  writeFileSync(file, zip);
  // unzip writes UTF-8 names as they are only in a UTF-8 locale.
  const env = { ...process.env, LC_ALL: 'C.UTF-8' };
  execFileSync('unzip', ['-t', '-q', file], { env });
  const out = mkdtempSync(join(scratch, 'unzipped-'));
  execFileSync('unzip', ['-q', file, '-d', out], { env });
  return filesIn(out);
}

async function drop(paths) {
  const box = await (await page.$('#drop-zone')).boundingBox();
  const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  const data = { items: [], files: paths, dragOperationsMask: 1 };
  for (const type of ['dragEnter', 'dragOver', 'drop']) {
    await client.send('Input.dispatchDragEvent', { type, ...at, data });
  }
}

const chromiumArgs = ['--no-sandbox', '--no-first-run', '--disable-background-networking', '--disable-component-update'];

function launch(extraArgs = []) {
  if (chromium) {
    return puppeteer.launch({ executablePath: browserPath, headless: true, args: [...chromiumArgs, ...extraArgs] });
  }
  mkdirSync(firefoxDownloads, { recursive: true });
  return puppeteer.launch({
    browser: 'firefox',
    executablePath: browserPath,
    headless: true,
    extraPrefsFirefox: {
      'browser.download.dir': firefoxDownloads,
      'browser.download.folderList': 2,
      'browser.download.useDownloadDir': true,
      'browser.download.always_ask_before_handling_new_types': false,
      'browser.helperApps.neverAsk.saveToDisk': 'application/octet-stream,application/zip',
      'browser.download.manager.showWhenStarting': false,
      'browser.download.alwaysOpenPanel': false,
    },
  });
}

before(async () => {
  browser = await launch();
  if (!chromium) return;
  browserSession = await browser.target().createCDPSession();
  const names = new Map();
  browserSession.on('Browser.downloadWillBegin', (e) => names.set(e.guid, e.suggestedFilename));
  browserSession.on('Browser.downloadProgress', (e) => {
    if (e.state === 'completed') completed.set(e.guid, names.get(e.guid));
  });
});

// Each test opens the page in a tab of its own, as a user would come back
// to it: Chromium asks before a tab downloads a second batch of files.
beforeEach(async () => {
  await page?.close();
  page = await browser.newPage();
  page.on('request', (request) => requests.push(request.url()));
  page.on('pageerror', (error) => requests.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') consoleErrors.push(message.text());
  });
  if (chromium) client = await page.createCDPSession();
  await page.goto(pathToFileURL(pagePath).href);
});

after(async () => {
  await browser?.close();
  rmSync(scratch, { recursive: true, force: true });
});

describe('the page from disk', () => {
  test('shows the version and the promise that nothing leaves the machine', async () => {
    const version = await page.$eval('#version', (e) => e.textContent);
    assert.match(version, /^\d+\.\d+/);
    assert.match(await page.$eval('#privacy', (e) => e.textContent), /no file ever\s+leaves your machine/);
  });

  test('converts files chosen with the picker as the tool does, and downloads them all at once', async () => {
    const names = Object.keys(cases);
    await (await page.$('#picker')).uploadFile(...names.map((name) => join(inputs, name)));
    await rowsSettled(names.length);
    for (const name of names) {
      const expected = native(name);
      const row = await rowFor(name);
      assert.equal(await row.$eval('a[download]', (a) => a.download), outputName(name), name);
      assert.equal(await row.$eval('pre', (p) => p.textContent), shownPreview(expected.echo), `preview of ${name}`);
    }
    const files = await downloadBy('#download-all', names.length);
    assert.deepEqual([...files.keys()].sort(), names.map(outputName).sort());
    for (const name of names) assert.ok(files.get(outputName(name)).equals(native(name).bytes), `download of ${name}`);
  });

  test('gives every converted file in one ZIP, under its name', async () => {
    const names = ['sample.fil', 'title only', 'Ωmega notes.txt'];
    await (await page.$('#picker')).uploadFile(...names.map((name) => join(inputs, name)));
    await rowsSettled(names.length);
    const files = await downloadBy('#download-zip', 1);
    assert.deepEqual([...files.keys()], ['converted.zip']);
    const members = unzipped(files.get('converted.zip'));
    assert.deepEqual([...members.keys()].sort(), names.map(outputName).sort());
    for (const name of names) assert.ok(members.get(outputName(name)).equals(native(name).bytes), `zipped ${name}`);
  });

  test('names each output as `qvxfer -d` names it, on its row and in the ZIP', async () => {
    await (await page.$('#picker')).uploadFile(...namingCases.map((name) => join(namings, name)));
    await rowsSettled(namingCases.length);
    const expected = namingCases.map((name) => toolOutputName(join(namings, name)));
    const given = [];
    for (const name of namingCases) given.push(await (await rowFor(name)).$eval('a[download]', (a) => a.download));
    assert.deepEqual(given, expected);
    const files = await downloadBy('#download-zip', 1);
    assert.deepEqual([...unzipped(files.get('converted.zip')).keys()].sort(), [...expected].sort());
  });

  test('shows each name as `qvxfer -d` shows it in its report, on one line', async () => {
    await (await page.$('#picker')).uploadFile(...shownCases.map((name) => join(showings, name)));
    await rowsSettled(shownCases.length);
    const tool = toolShownNames(showings);
    assert.equal(tool.length, shownCases.length, 'one report line an outline');
    const rows = await page.$$eval('#rows li.row', (all) => all.map((row) =>
      [row.querySelector('h2').textContent, row.querySelector('a[download]').textContent.replace(/^Download /, '')]));
    assert.deepEqual(rows.sort(), tool.sort());
    // The preview's toggle names the file as its row does.
    const toggles = await page.$$eval('#rows li.row', (all) => all.map((row) =>
      [`Preview of ${row.querySelector('h2').textContent}`, row.querySelector('summary').getAttribute('aria-label')]));
    for (const [expected, given] of toggles) assert.equal(given, expected);
  });

  // One converter takes the files one after another; a fresh one for
  // each file was once left hanging in Firefox now and then.
  test('converts a hundred outlines chosen at once, each as the tool does', async () => {
    const many = join(scratch, 'many');
    mkdirSync(many);
    const names = Array.from({ length: 100 }, (_, i) => `outline-${String(i).padStart(3, '0')}.fil`);
    names.forEach((name, i) => writeFileSync(join(many, name), outline(100 + 97 * i)));
    // Each change of the summary, a live region, is said by a screen reader.
    await page.evaluate(() => {
      window.summaryChanges = [];
      new MutationObserver(() => window.summaryChanges.push(performance.now()))
        .observe(document.getElementById('summary'), { childList: true, characterData: true, subtree: true });
    });
    await (await page.$('#picker')).uploadFile(...names.map((name) => join(many, name)));
    await rowsSettled(names.length);
    await page.waitForFunction(() => document.getElementById('summary').textContent === '100 converted, 0 failed.');
    const changes = await page.evaluate(() => window.summaryChanges);
    // At most one a second while the batch converts, and the last at once.
    for (let i = 1; i < changes.length - 1; i++) {
      assert.ok(changes[i] - changes[i - 1] >= 900, `summary changes ${changes[i] - changes[i - 1]} ms apart (${changes.length} in all)`);
    }
    // A list to read: every preview closed, each toggle named after its file.
    assert.equal(await page.$$eval('#rows details[open]', (open) => open.length), 0, 'previews open');
    assert.deepEqual(await page.$$eval('#rows details summary', (all) => all.map((s) => s.getAttribute('aria-label'))),
      names.map((name) => `Preview of ${name}`));
    // (Chromium's accessibility tree leaves out the rows out of view, which it does not lay out.)
    if (chromium) assert.notEqual(await page.$(`::-p-aria(Preview of ${names[0]})`), null, 'the toggle\'s accessible name');
    // The count in view at the last row.
    assert.ok(await page.evaluate(() => {
      document.querySelector('#rows li.row:last-child').scrollIntoView();
      const box = document.getElementById('summary').getBoundingClientRect();
      return box.top >= 0 && box.bottom <= window.innerHeight;
    }), 'the summary in view at the last row');
    const files = await downloadBy('#download-zip', 1);
    assert.deepEqual(unzipped(files.get('converted.zip')), nativeTree(many));
  });

  test('has no WCAG 2.1 A or AA violation, empty, converting, converted or with a failed row', async () => {
    assert.deepEqual(await violations(), [], 'empty');
    const gone = join(inputs, 'vanishing.fil');
    writeFileSync(gone, 'Title\r\n');
    await (await page.$('#picker')).uploadFile(join(inputs, 'ten-mib.fil'), gone);
    unlinkSync(gone);
    assert.deepEqual(await violations(), [], 'converting');
    await rowsSettled(2);
    assert.match(await (await rowFor('vanishing.fil')).$eval('.status', (s) => s.textContent), /^Not converted/);
    assert.deepEqual(await violations(), [], 'converted, with a failed row');
    await (await page.$('#picker')).uploadFile(join(inputs, 'sample.fil'));
    await rowsSettled(3);
    assert.deepEqual(await violations(), [], 'converted');
  });

  test('is worked by the keyboard alone: Tab to the picker, Enter opens it, Tab reaches the downloads', async () => {
    const focused = () => page.evaluate(() => document.activeElement && (document.activeElement.id || document.activeElement.tagName));
    let steps = 0;
    while ((await focused()) !== 'drop-zone' && steps++ < 10) await page.keyboard.press('Tab');
    assert.equal(await focused(), 'drop-zone');
    if (chromium) {
      // The chooser is caught once the browser has been told to: before the key.
      const chooser = page.waitForFileChooser();
      await new Promise((r) => setTimeout(r, 200));
      await page.keyboard.press('Enter');
      await (await chooser).accept([join(inputs, 'sample.fil')]);
    } else {
      await (await page.$('#picker')).uploadFile(join(inputs, 'sample.fil'));
    }
    await rowsSettled(1);
    const reached = new Set();
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press('Tab');
      reached.add(await page.evaluate(() => {
        const e = document.activeElement;
        return e.id || (e.matches('a[download]') ? 'link' : e.tagName);
      }));
    }
    // Firefox cannot save into a folder, and its button is disabled there.
    for (const control of ['choose-folder', 'download-zip', 'download-all', ...(chromium ? ['save-folder'] : []), 'link']) {
      assert.ok(reached.has(control), `${control} is reached with Tab (${[...reached]})`);
    }
  });

  test('logs no error on the console, and opens the preview of a file alone', async () => {
    await (await page.$('#picker')).uploadFile(join(inputs, 'sample.fil'));
    await rowsSettled(1);
    assert.equal(await page.$eval('#rows details', (d) => d.open), true);
    assert.deepEqual(consoleErrors, []);
  });

  test('converts a chosen folder: its outlines under their paths, the rest counted, one ZIP', { skip: !chromium && 'Firefox\'s driver cannot set a folder on a file input' }, async () => {
    const tree = writeTree(join(scratch, 'notes'));
    await (await page.$('#folder-picker')).uploadFile(tree);
    await rowsSettled(4);
    const shown = await page.$$eval('#rows li.row h2', (hs) => hs.map((h) => h.textContent));
    assert.deepEqual(shown, ['2019/B.FIL', '2019/a.fil', '2020/deep/c.Fil', 'top.fil']);
    const notes = await page.$$eval('#rows li.note', (ns) => ns.map((n) => n.textContent));
    assert.deepEqual(notes, ['notes: 2 other files skipped.']);
    const files = await downloadBy('#download-zip', 1);
    const members = unzipped(files.get('notes.zip'));
    assert.deepEqual(members, nativeTree(tree));
  });

  test('keeps a backslash in a chosen folder\'s file name in the name, not as a folder, as `qvxfer -d` does', { skip: !chromium && 'Firefox\'s driver cannot set a folder on a file input' }, async () => {
    const folder = join(scratch, 'backslashes');
    mkdirSync(join(folder, 'sub'), { recursive: true });
    writeFileSync(join(folder, 'back\\slash.fil'), 'Top\r\n');
    writeFileSync(join(folder, 'sub', 'a\\b.fil'), 'Below\r\n');
    await (await page.$('#folder-picker')).uploadFile(folder);
    await rowsSettled(2);
    const shown = await page.$$eval('#rows li.row h2', (hs) => hs.map((h) => h.textContent));
    assert.deepEqual(shown, ['back\\slash.fil', 'sub/a\\b.fil']);
    const files = await downloadBy('#download-zip', 1);
    assert.deepEqual(unzipped(files.get('backslashes.zip')), nativeTree(folder));
  });

  test('shows the ZIP\'s name as the browser saves it, where the folder\'s name holds what no saved name may', { skip: !chromium && 'Firefox\'s driver cannot set a folder on a file input' }, async () => {
    for (const [folderName, saved] of [['line\nbreak', 'line_break.zip'], ['what? a:b', 'what_ a_b.zip']]) {
      await page.goto(pathToFileURL(pagePath).href);
      const folder = join(scratch, 'zip-names', folderName);
      mkdirSync(folder, { recursive: true });
      writeFileSync(join(folder, 'a.fil'), 'T\r\n');
      await (await page.$('#folder-picker')).uploadFile(folder);
      await rowsSettled(1);
      const files = await downloadBy('#download-zip', 1);
      assert.deepEqual([...files.keys()], [saved]);
      assert.equal(await page.$eval('#zip-status', (p) => p.textContent), `${saved}: 1 converted file.`);
    }
  });

  test('takes a folder chosen again in place of its first conversion, in the ZIP', { skip: !chromium && 'Firefox\'s driver cannot set a folder on a file input' }, async () => {
    const one = writeTree(join(scratch, 'one', 'notes'));
    await (await page.$('#folder-picker')).uploadFile(one);
    await rowsSettled(4);
    await (await page.$('#folder-picker')).uploadFile(one);
    await rowsSettled(8);
    assert.equal(await page.$$eval('#rows li.row.replaced', (r) => r.length), 4);
    const files = await downloadBy('#download-zip', 1);
    assert.deepEqual(unzipped(files.get('notes.zip')), nativeTree(one));
  });

  test('refuses a ZIP where outlines of two folders would get one name, naming each with its folder as `qvxfer -d` does', { skip: !chromium && 'Firefox\'s driver cannot set a folder on a file input' }, async () => {
    const years = join(scratch, 'years');
    for (const year of ['2019', '2020']) {
      mkdirSync(join(years, year), { recursive: true });
      writeFileSync(join(years, year, 'a.fil'), `Notes of ${year}\r\n`);
    }
    let refusal = '';
    try {
      execFileSync(toolPath, ['-d', join(scratch, 'years-out'), '2019', '2020'], { cwd: years, stdio: 'pipe' });
    } catch (error) {
      refusal = error.stdout.toString() + error.stderr.toString();
    }
    const [, first, second] = refusal.match(/Refused: <(.*)> and <(.*)> would both be written to/);
    for (const year of ['2019', '2020']) {
      await (await page.$('#folder-picker')).uploadFile(join(years, year));
      await rowsSettled(year === '2019' ? 1 : 2);
    }
    await (await page.$('#download-zip')).click();
    assert.equal(await page.$eval('#zip-status', (p) => p.textContent),
      `No ZIP made: ${first} and ${second} would both be a.vel in it. Download them one by one instead.`);
  });

  test('refuses a ZIP where one outline\'s output is a folder that another\'s needs, as `qvxfer -d` does', { skip: !chromium && 'Firefox\'s driver cannot set a folder on a file input' }, async () => {
    const clashing = join(scratch, 'clash');
    mkdirSync(join(clashing, 'x.vel'), { recursive: true });
    writeFileSync(join(clashing, 'x.fil'), 'File\r\n');
    writeFileSync(join(clashing, 'x.vel', 'y.fil'), 'Below\r\n');
    let refusal = '';
    try {
      execFileSync(toolPath, ['-d', join(scratch, 'clash-out'), 'clash'], { cwd: scratch, stdio: 'pipe' });
    } catch (error) {
      refusal = error.stdout.toString() + error.stderr.toString();
    }
    const [, file, needing] = refusal.match(/Refused: <(.*)> would be written to <.*>, which <(.*)> needs as a folder/);
    await (await page.$('#folder-picker')).uploadFile(clashing);
    await rowsSettled(2);
    await (await page.$('#download-zip')).click();
    assert.equal(await page.$eval('#zip-status', (p) => p.textContent),
      `No ZIP made: ${file} would be x.vel, which ${needing} needs as a folder in it. Download them one by one instead.`);
  });

  test('takes a file converted again in place of its earlier conversion, and refuses two files that would get one name', async () => {
    const folder = join(scratch, 'again');
    mkdirSync(folder);
    const notes = join(folder, 'notes.fil');
    writeFileSync(notes, 'First draft\r\n');
    await (await page.$('#picker')).uploadFile(notes);
    await rowsSettled(1);
    // The user mends the outline and converts it again.
    writeFileSync(notes, cases['sample.fil']);
    await (await page.$('#picker')).uploadFile(notes);
    await rowsSettled(2);
    const [first, second] = await page.$$('#rows li.row');
    assert.equal(await first.evaluate((r) => r.classList.contains('replaced')), true);
    assert.match(await first.$eval('.status', (s) => s.textContent), /Replaced by a later conversion of the same file/);
    assert.notEqual(await first.$('a[download]'), null, 'the earlier download kept');
    assert.equal(await second.evaluate((r) => r.classList.contains('replaced')), false);
    assert.equal(await page.$eval('#summary', (p) => p.textContent), '1 converted, 0 failed, 1 replaced by a later conversion.');
    const zip = await downloadBy('#download-zip', 1);
    assert.deepEqual(unzipped(zip.get('converted.zip')), nativeTree(folder));
    const each = await downloadBy('#download-all', 1);
    assert.deepEqual(each, nativeTree(folder));
    assert.deepEqual(await violations(), [], 'with a replaced row');
    // Another file whose output has the same name still clashes.
    writeFileSync(join(folder, 'notes'), 'Other\r\n');
    await (await page.$('#picker')).uploadFile(join(folder, 'notes'));
    await rowsSettled(3);
    await (await page.$('#download-zip')).click();
    assert.match(await page.$eval('#zip-status', (p) => p.textContent), /^No ZIP made: notes\.fil and notes would both be notes\.vel in it/);
  });

  test('converts dropped files, and where a dropped folder cannot be read, says so and points to Choose a folder', { skip: !chromium && 'Firefox\'s driver cannot drop files' }, async () => {
    const folder = join(scratch, 'a folder.fil');
    mkdirSync(folder);
    await drop([join(inputs, 'final.cr.fil'), folder, join(inputs, 'deep.fil')]);
    await rowsSettled(3);
    const dropped = (await page.$$('#rows li.row'))[1];
    assert.equal(await dropped.$eval('h2', (h) => h.textContent), 'a folder.fil');
    assert.match(await dropped.$eval('.status', (s) => s.textContent), /^Not converted: .*dropped folder.*Choose a folder/);
    assert.equal(await dropped.$('a[download]'), null);
    const files = await downloadBy('#rows li.row a[download]', 2);
    for (const name of ['final.cr.fil', 'deep.fil']) {
      assert.ok(files.get(outputName(name)).equals(native(name).bytes), `dropped ${name}`);
    }
  });

  test('says so on its row when a chosen file is gone before it is read, and goes on with the next', async () => {
    // The large file keeps the worker busy while the other is removed.
    const gone = join(inputs, 'gone.fil');
    writeFileSync(gone, 'Title\r\n');
    await (await page.$('#picker')).uploadFile(join(inputs, 'ten-mib.fil'), gone, join(inputs, 'sample.fil'));
    unlinkSync(gone);
    await rowsSettled(3);
    const goneRow = await rowFor('gone.fil');
    const status = await goneRow.$eval('.status', (s) => s.textContent);
    assert.match(status, /^Not converted: could not be read: it was removed, moved or changed since it was chosen, or the browser would not read it \(.+\)\.$/);
    assert.equal(await goneRow.$('details'), null, 'no preview of a file not read');
    // The same converter goes on, with nothing of the failed file kept.
    const files = await downloadBy('#download-zip', 1);
    const members = unzipped(files.get('converted.zip'));
    assert.deepEqual([...members.keys()].sort(), ['sample.vel', 'ten-mib.vel']);
    for (const name of ['sample.fil', 'ten-mib.fil']) assert.ok(members.get(outputName(name)).equals(native(name).bytes), name);
  });

  test('says that a preview is of the part converted where the file changed while it was read', async () => {
    const shrinking = join(scratch, 'shrinking.fil');
    writeFileSync(shrinking, Buffer.alloc(128 << 20, 'ab cd\r\n'));
    try {
      await (await page.$('#picker')).uploadFile(shrinking);
      await page.waitForFunction(() => document.querySelector('#rows progress')?.value > 0, { polling: 10 });
      truncateSync(shrinking, 1 << 20);
      await rowsSettled(1);
      const row = await rowFor('shrinking.fil');
      assert.match(await row.$eval('.status', (s) => s.textContent), /^Not converted: (the file changed while it was read \(134,217,728 bytes chosen, [\d,]+ read\)|could not be read: )/);
      assert.equal(await row.$eval('details summary', (s) => s.textContent), 'Preview of the part converted before the failure');
    } finally {
      rmSync(shrinking, { force: true });
    }
  });

  // Firefox now and then never returns from the converter's start of its
  // keeper; here the first converter is a worker that never answers.
  test('gives the file to a new converter where the first never starts', async () => {
    await page.evaluateOnNewDocument(() => {
      const RealWorker = window.Worker;
      let made = 0;
      window.Worker = class extends RealWorker {
        constructor(url, options) {
          super(made++ === 0 ? URL.createObjectURL(new Blob([''], { type: 'text/javascript' })) : url, options);
        }
      };
      window.convertersMade = () => made;
    });
    await page.goto(pathToFileURL(pagePath).href);
    await (await page.$('#picker')).uploadFile(join(inputs, 'sample.fil'));
    await rowsSettled(1);
    assert.equal(await page.evaluate(() => window.convertersMade()), 2);
    const files = await downloadBy('#rows a[download]', 1);
    assert.ok(files.get(outputName('sample.fil')).equals(native('sample.fil').bytes));
  });

  test('fits a phone-sized window without scrolling sideways', async () => {
    await page.setViewport({ width: 360, height: 740 });
    await (await page.$('#picker')).uploadFile(join(inputs, 'sample.fil'));
    await rowsSettled(1);
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
  });

  test('refuses every connection, and made no request but for the page itself', async () => {
    const refused = await page.evaluate(async () => {
      try {
        await fetch('http://127.0.0.1:9/');
        return false;
      } catch {
        return true;
      }
    });
    assert.ok(refused);
    // blob: and data: addresses (the workers' source, the empty icon) are
    // the page's own bytes, not connections.
    const own = (url) => url === pathToFileURL(pagePath).href || url.startsWith('blob:') || url.startsWith('data:');
    const outside = requests.filter((url) => !own(url));
    assert.deepEqual(outside, []);
  });
});

// The page served by a static web server on this machine: its address and
// the paths it was asked for; close() ends it.
async function servePage() {
  const asked = [];
  const server = createServer((request, response) => {
    asked.push(request.url);
    response.writeHead(request.url === '/qvxfer.html' ? 200 : 404, { 'Content-Type': 'text/html' });
    response.end(request.url === '/qvxfer.html' ? readFileSync(pagePath) : '');
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return { url: `http://127.0.0.1:${server.address().port}/qvxfer.html`, asked, close: () => server.close() };
}

test('is one file of less than 100 KB gzipped, as a web server would send it', () => {
  const size = gzipSync(readFileSync(pagePath), { level: 9 }).length;
  assert.ok(size < 100_000, `${size} bytes gzipped`);
});

test('works the same served by a static web server, asking it for the page alone', async () => {
  const server = await servePage();
  try {
    await page.goto(server.url);
    await (await page.$('#picker')).uploadFile(join(inputs, 'lf-runs.fil'));
    await rowsSettled(1);
    const files = await downloadBy('#rows a[download]', 1);
    assert.ok(files.get('lf-runs.vel').equals(native('lf-runs.fil').bytes));
    assert.deepEqual(server.asked, ['/qvxfer.html']);
  } finally {
    server.close();
  }
});

test('saves a chosen folder\'s outlines into a folder, replacing a file there, or says that it cannot', async () => {
  if (!chromium) {
    // Firefox has no folder to save into; the page says so.
    assert.equal(await page.$eval('#save-folder', (b) => b.disabled), true);
    assert.match(await page.$eval('#save-note', (p) => p.textContent), /cannot save into a folder: download the ZIP/);
    return;
  }
  // No test can work the browser's own folder picker, so the folder the
  // user would pick is one in the origin-private file system, which the
  // browser gives a page from a web server (not one from disk), with an
  // old output in it.
  await page.evaluateOnNewDocument(() => {
    window.showDirectoryPicker = async () => {
      const root = await navigator.storage.getDirectory();
      return root.getDirectoryHandle('picked', { create: true });
    };
  });
  const server = await servePage();
  try {
    await page.goto(server.url);
    await page.evaluate(async () => {
      const picked = await window.showDirectoryPicker();
      const old = await (await picked.getFileHandle('top.vel', { create: true })).createWritable();
      await old.write('an old output, longer than the new one will be');
      await old.close();
    });
    const tree = writeTree(join(scratch, 'to-save', 'notes'));
    await (await page.$('#folder-picker')).uploadFile(tree);
    await rowsSettled(4);
    await (await page.$('#save-folder')).click();
    await page.waitForFunction(() => document.getElementById('zip-status').textContent.startsWith('Saved'));
    assert.equal(await page.$eval('#zip-status', (p) => p.textContent), 'Saved 4 files into “picked”.');
    // Every file in the picked folder, by its path there, as base64.
    const saved = await page.evaluate(async () => {
      const found = {};
      const walk = async (folder, prefix) => {
        for await (const [name, handle] of folder.entries()) {
          if (handle.kind === 'directory') {
            await walk(handle, `${prefix}${name}/`);
          } else {
            const bytes = new Uint8Array(await (await handle.getFile()).arrayBuffer());
            found[`${prefix}${name}`] = btoa(Array.from(bytes, (b) => String.fromCharCode(b)).join(''));
          }
        }
      };
      await walk(await window.showDirectoryPicker(), '');
      return found;
    });
    const savedFiles = new Map(Object.entries(saved).map(([path, base64]) => [path, Buffer.from(base64, 'base64')]));
    assert.deepEqual(new Map([...savedFiles].sort()), new Map([...nativeTree(tree)].sort()));
  } finally {
    server.close();
  }
});

test('walks a dropped folder where the browser lets the page read it', { skip: !chromium && "Firefox's driver cannot drop files" }, async () => {
  // Headless Chromium reads a dropped folder's entries on a page from disk
  // only with this switch; a page served over HTTP needs none.
  const permissive = await launch(['--allow-file-access-from-files']);
  const [ownPage, ownClient] = [page, client];
  try {
    page = await permissive.newPage();
    page.on('pageerror', (error) => requests.push(`page error: ${error.message}`));
    client = await page.createCDPSession();
    await page.goto(pathToFileURL(pagePath).href);
    const tree = writeTree(join(scratch, 'dropped', 'notes'));
    await drop([tree, join(inputs, 'sample.fil')]);
    await rowsSettled(5);
    const shown = await page.$$eval('#rows li.row h2', (hs) => hs.map((h) => h.textContent));
    assert.deepEqual(shown, ['2019/B.FIL', '2019/a.fil', '2020/deep/c.Fil', 'top.fil', 'sample.fil']);
    const notes = await page.$$eval('#rows li.note', (ns) => ns.map((n) => n.textContent));
    assert.deepEqual(notes, ['notes: 2 other files skipped.']);
  } finally {
    await permissive.close();
    [page, client] = [ownPage, ownClient];
  }
});

// The peak resident memory of this browser's renderers, where the page and
// its workers run, in bytes: the largest of their VmHWM.
function rendererPeak(browserProcess) {
  const parentOf = (pid) => Number(readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
  const below = (pid) => {
    for (let at = pid; at > 1; at = parentOf(at)) if (at === browserProcess.pid) return true;
    return false;
  };
  let peak = 0;
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number)) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer') || !below(pid)) continue;
      const kib = Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmHWM:\s+(\d+)/)[1]);
      peak = Math.max(peak, kib * 1024);
    } catch {
      // A process that ended while it was looked at holds no memory now.
    }
  }
  return peak;
}

// The SHA-256 of what a stream gives.
async function sha256(stream) {
  const hash = createHash('sha256');
  for await (const chunk of stream) hash.update(chunk);
  return hash.digest('hex');
}

test('converts a 1 GiB outline in flat memory, the download the tool\'s bytes', { skip: !chromium && 'the renderers\' memory is read from Chromium\'s processes', timeout: 600_000 }, async () => {
  // A 64 MiB outline first, so that every buffer the conversion uses is
  // already counted; the 1 GiB one then adds at most a small part of its
  // output (1.04 GiB), wherever the pipeline would hold it.
  const big = join(scratch, 'one-gib.fil');
  const part = outline(1 << 20);
  const fd = openSync(big, 'w');
  for (let i = 0; i < 1024; i++) writeSync(fd, part);
  closeSync(fd);
  const warmUp = join(scratch, 'sixty-four-mib.fil');
  let folder = null;
  writeFileSync(warmUp, Buffer.concat(Array(64).fill(part)));
  try {
    await (await page.$('#picker')).uploadFile(warmUp);
    await rowsSettled(1);
    const before = rendererPeak(browser.process());
    await (await page.$('#picker')).uploadFile(big);
    await page.waitForFunction(
      () => document.querySelectorAll('#rows li.row a[download], #rows li.row.failed').length === 2, { timeout: 300_000 });
    const grown = rendererPeak(browser.process()) - before;
    assert.ok(grown < 128 << 20, `the renderers' peak grew by ${grown} bytes over the 64 MiB outline's`);

    folder = await downloadInto('#rows li.row:last-child a[download]', 1);
    const tool = spawn(toolPath, ['-q', big, '-'], { stdio: ['ignore', 'pipe', 'ignore'] });
    const exited = once(tool, 'close');
    assert.equal(await sha256(createReadStream(join(folder, 'one-gib.vel'))), await sha256(tool.stdout));
    assert.deepEqual(await exited, [0, null]);
  } finally {
    for (const path of [big, warmUp, folder]) if (path) rmSync(path, { recursive: true, force: true });
  }
});
