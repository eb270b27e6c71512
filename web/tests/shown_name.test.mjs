// The page's shown names in Node (shown_name.js): a table of names in the
// documented form, which the tool's reports share (its names come from
// disk as bytes, the page's as UTF-16 strings), and every code unit on its
// own, none of which may come out as a control character.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { runInNewContext } from 'node:vm';

const source = readFileSync(join(import.meta.dirname, '../shown_name.js'), 'utf8');
const context = {};
runInNewContext(`${source}\nthis.shownName = shownName;`, context);
const { shownName } = context;

test('shows a name as its characters, but for controls and what UTF-8 cannot hold, escaped as documented', () => {
  const cases = [
    ['as it is', 'notes 2019.fil', 'notes 2019.fil'],
    ['accents, CJK, a character past U+FFFF', 'café Ωmega 笔记 😀.fil', 'café Ωmega 笔记 😀.fil'],
    ['the backslash, Windows\' separator, as it is', 'a\\b.fil', 'a\\b.fil'],
    ['the controls that have a letter', '\x07\x08\t\n\v\f\r', '\\a\\b\\t\\n\\v\\f\\r'],
    ['a line break cannot forge a line', 'x\nFailed <q.fil>: cannot be opened\nz.fil', 'x\\nFailed <q.fil>: cannot be opened\\nz.fil'],
    ['an escape sequence cannot move the cursor', '\x1b[2Jx.fil', '\\033[2Jx.fil'],
    ['the other C0 controls and DEL in octal', '\x00\x01\x06\x0e\x1f\x7f', '\\000\\001\\006\\016\\037\\177'],
    ['a C1 control as its two UTF-8 bytes', '\u0080\u009b\u009f', '\\302\\200\\302\\233\\302\\237'],
    ['the first character past C1 as it is', '\u00a0', '\u00a0'],
    ['the line and paragraph separators as their UTF-8 bytes, their neighbours as they are', '\u2027\u2028\u2029\u202f', '\u2027\\342\\200\\250\\342\\200\\251\u202f'],
    ['bidirectional controls as their UTF-8 bytes', 'report\u202elif.exe.fil \u061c \u200e\u200f \u202a\u202d \u2066\u2069',
      'report\\342\\200\\256lif.exe.fil \\330\\234 \\342\\200\\216\\342\\200\\217 \\342\\200\\252\\342\\200\\255 \\342\\201\\246\\342\\201\\251'],
    ['zero-width characters as their UTF-8 bytes', 'zero\u200bwidth \u200c\u200d \ufeff.fil',
      'zero\\342\\200\\213width \\342\\200\\214\\342\\200\\215 \\357\\273\\277.fil'],
    ['the neighbours of every escaped range as they are', '\u061b\u061d \u200a\u2010 \u2065\u206a \ufefe\uff00',
      '\u061b\u061d \u200a\u2010 \u2065\u206a \ufefe\uff00'],
    ['a lone surrogate as its WTF-8 bytes', 'a\ud800b\udfff', 'a\\355\\240\\200b\\355\\277\\277'],
    ['the replacement a browser gives for bytes that were not UTF-8', 'bad\ufffd.fil', 'bad\ufffd.fil'],
    ['a backslash before what would read as an escape stays', '\\n', '\\n'],
  ];
  for (const [what, name, shown] of cases) assert.equal(shownName(name), shown, what);
});

test('no code unit comes out as a control character, a line or paragraph separator, a bidirectional control, a zero-width character or a lone surrogate', () => {
  for (let unit = 0; unit <= 0xffff; unit++) {
    const shown = shownName(String.fromCharCode(unit));
    assert.doesNotMatch(shown, /[\u0000-\u001f\u007f-\u009f\u061c\u200b-\u200f\u2028-\u202e\u2066-\u2069\ufeff]|[\ud800-\udfff]/u, `U+${unit.toString(16)}`);
  }
});
