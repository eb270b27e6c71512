// The page's ZIP writer in Node (zip.js), as a table of archives: each is
// written to disk and read back whole by `unzip -t` and by Python's
// zipfile, and the records that matter are checked byte for byte. Members
// past 4 GiB are stand-ins for the keeper's Blobs, which only say their
// size: their archive is written as a sparse file, the stand-in's data a
// hole of zeros whose CRC-32 is computed, not summed, so that nothing that
// large is made or read. Of those archives the readers take every record
// and the members after the large ones (whose offsets are past 4 GiB),
// and of the large ones their first bytes.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { closeSync, ftruncateSync, mkdtempSync, openSync, readFileSync, readSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { runInNewContext } from 'node:vm';

const source = readFileSync(join(import.meta.dirname, '../zip.js'), 'utf8');
const shownSource = readFileSync(join(import.meta.dirname, '../shown_name.js'), 'utf8');
const context = { TextEncoder, TextDecoder, Blob };
runInNewContext(`${shownSource}\n${source}\nthis.zipParts = zipParts;`, context);
const { zipParts } = context;

const scratch = mkdtempSync(join(tmpdir(), 'qvxfer-zip-'));
after(() => rmSync(scratch, { recursive: true, force: true }));

// Every archive's date: 17 December 2026, 20:30:40 local time, which ZIP
// keeps as time 0xa3d4 and date 0x5d91.
const now = new Date(2026, 11, 17, 20, 30, 40);
const GiB = 2 ** 30;

// CRC-32 (ZIP's: reflected, polynomial 0xedb88320), a byte at a time.
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// The CRC-32 of `n` zero bytes, without them: the register's start,
// 0xffffffff, times x^(8n) modulo the polynomial (as zlib's crc32_combine
// shifts a CRC), then inverted.
function crc32OfZeros(n) {
  const times = (a, b) => {  // a * b modulo the polynomial, both reflected
    let product = 0;
    for (let m = 0x80000000; m !== 0; m >>>= 1) {
      if (a & m) product ^= b;
      b = b & 1 ? (b >>> 1) ^ 0xedb88320 : b >>> 1;
    }
    return product >>> 0;
  };
  let power = 0x00800000;  // x^8, reflected: one zero byte
  let shift = 0x80000000;  // x^0
  for (let left = n; left > 0; left = Math.floor(left / 2)) {
    if (left % 2) shift = times(shift, power);
    power = times(power, power);
  }
  return (times(shift, 0xffffffff) ^ 0xffffffff) >>> 0;
}

// A member holding `text`, as the page hands one to zipParts; members of
// the same text share its Blob, as tens of thousands of Blobs take Node
// seconds to make.
const blobs = new Map();
function member(path, text) {
  if (!blobs.has(text)) {
    const bytes = new TextEncoder().encode(text);
    blobs.set(text, { blob: new Blob([bytes]), bytes, crc: crc32(bytes) });
  }
  const { blob, bytes, crc } = blobs.get(text);
  return { path, blob, bytes: bytes.length, crc, text };
}

// A stand-in for a Blob of `size` zero bytes: only its size is known.
function large(path, size) {
  return { path, blob: { standIn: size }, bytes: size, crc: crc32OfZeros(size), text: null };
}

// The archive of `members` written to `file`, the stand-ins as holes: its
// size. The parts between two holes are written at once.
async function writeArchive(members, file) {
  const fd = openSync(file, 'w');
  let at = 0;
  let run = [];
  const write = () => {
    const bytes = Buffer.concat(run);
    for (let done = 0; done < bytes.length;) done += writeSync(fd, bytes, done, bytes.length - done, at + done);
    at += bytes.length;
    run = [];
  };
  const contents = new Map();
  try {
    for (const part of zipParts(members, now)) {
      if (part.standIn !== undefined) {
        write();
        at += part.standIn;
      } else if (part instanceof Blob) {
        if (!contents.has(part)) contents.set(part, new Uint8Array(await part.arrayBuffer()));
        run.push(contents.get(part));
      } else {
        run.push(part);
      }
    }
    write();
    ftruncateSync(fd, at);
  } finally {
    closeSync(fd);
  }
  return at;
}

// `length` bytes of `file` from `position`.
function readAt(file, position, length) {
  const fd = openSync(file, 'r');
  try {
    const bytes = Buffer.alloc(length);
    for (let done = 0; done < length;) {
      const n = readSync(fd, bytes, done, length - done, position + done);
      if (n === 0) throw new Error('read past the archive\'s end');
      done += n;
    }
    return bytes;
  } finally {
    closeSync(fd);
  }
}

// Python's zipfile on `file`: every member's name, sizes, CRC, offset and
// flags, and its data (as Latin-1) read whole where it is under 1 MiB,
// with its CRC checked; of a larger one its first 64 KiB.
const readerScript = `
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    out = []
    for i in z.infolist():
        if i.file_size < (1 << 20):
            data = z.read(i)
        else:
            with z.open(i) as f:
                data = f.read(1 << 16)
        out.append({'name': i.filename, 'size': i.file_size, 'compressed': i.compress_size, 'crc': i.CRC,
                    'offset': i.header_offset, 'flags': i.flag_bits, 'method': i.compress_type,
                    'data': data.decode('latin-1')})
    with open(sys.argv[2], 'w') as report:
        json.dump(out, report)
`;
const run = promisify(execFile);
async function readByPython(file) {
  // Node takes seconds over megabytes from a child's pipe: a file is quicker.
  const report = `${file}.json`;
  await run('python3', ['-c', readerScript, file, report]);
  return JSON.parse(readFileSync(report, 'utf8'));
}

// unzip -t on `file`, on the `only` members where given: its summary.
async function testByUnzip(file, only) {
  return (await run('unzip', ['-tq', file, ...only], { env: { ...process.env, LC_ALL: 'C.UTF-8' } })).stdout;
}

// The bytes of `hex`, spaces and comments (# to the line's end) left out.
const bytesOf = (hex) => Buffer.from(hex.replace(/#.*$/gm, '').replace(/\s+/g, ''), 'hex');
// A value's little-endian bytes, as hex: 32 and 64 bits.
const u32 = (value) => {
  const bytes = Buffer.alloc(4);
  bytes.writeUInt32LE(value);
  return bytes.toString('hex');
};
const u64 = (value) => {
  const bytes = Buffer.alloc(8);
  bytes.writeBigUInt64LE(BigInt(value));
  return bytes.toString('hex');
};

// Each archive: its members; `exact`, the whole archive byte for byte;
// `records`, [offset from the start (or from the end, negative), hex]
// pairs; `zip64End`, whether the ZIP64 end records are there; `only`, the
// members unzip tests where not all (the large ones are left out).
const archives = [
  {
    name: 'one member, byte for byte',
    members: [member('a.vel', 'abc')],
    exact: `
      504b0304 1400 0008 0000 d4a3 915d c2412435 03000000 03000000 0500 0000  # local header
      612e76656c 616263                                                       # a.vel, abc
      504b0102 2d03 1400 0008 0000 d4a3 915d c2412435 03000000 03000000 0500 0000 0000 0000 0000
        0000a481 00000000 612e76656c                                          # central entry, mode 0644
      504b0506 0000 0000 0100 0100 33000000 26000000 0000                     # end of central directory
    `,
  },
  {
    name: 'empty members',
    members: [member('empty.vel', ''), member('also empty.vel', ''), member('after.vel', 'x')],
  },
  {
    name: 'UTF-8 names, flagged so',
    members: [member('Ωmega notes.vel', 'Ω'), member('笔记.vel', 'CJK'), member('café.vel', 'é')],
    records: [[0, '504b0304 1400 0008']],
  },
  {
    name: 'members in folders',
    members: [member('2019/a.vel', 'a'), member('2019/deep/b.vel', 'bb'), member('top.vel', 'top')],
  },
  {
    name: 'a member of 2^32 bytes, and one after it past 4 GiB',
    members: [large('big.vel', 2 ** 32), member('after.vel', 'xyz')],
    zip64End: true,
    only: ['after.vel'],
    records: [
      // The local header: version 4.5, both sizes in its ZIP64 extra field.
      [0, `504b0304 2d00 0008 0000 d4a3 915d ${u32(crc32OfZeros(2 ** 32))}
           ffffffff ffffffff 0700 1400 6269672e76656c 0100 1000 ${u64(2 ** 32)} ${u64(2 ** 32)}`],
      // The next local header is at 30 + 7 + 20 + 2^32; the central
      // directory after it, the big member's entry with its sizes in
      // ZIP64, the next one's with its offset.
      [57 + 2 ** 32, '504b0304 1400 0008 0000'],
      [57 + 2 ** 32 + 42, `504b0102 2d03 2d00 0008 0000 d4a3 915d`],
      [57 + 2 ** 32 + 42 + 20, `ffffffff ffffffff 0700 1400 0000 0000 0000 0000a481 00000000 6269672e76656c
           0100 1000 ${u64(2 ** 32)} ${u64(2 ** 32)}`],
      // Its sizes go with the offset, in ZIP64 too.
      [57 + 2 ** 32 + 42 + 73, `504b0102 2d03 2d00 0008 0000 d4a3 915d ${u32(crc32(Buffer.from('xyz')))} ffffffff ffffffff
           0900 1c00 0000 0000 0000 0000a481 ffffffff 61667465722e76656c 0100 1800 ${u64(3)} ${u64(3)} ${u64(57 + 2 ** 32)}`],
      // The ZIP64 end record, its locator and the end record, which points to them.
      [-98, `504b0606 ${u64(44)} 2d03 2d00 00000000 00000000 ${u64(2)} ${u64(2)} ${u64(73 + 83)}
             ${u64(57 + 2 ** 32 + 42)}`],
      [-42, `504b0607 00000000 ${u64(57 + 2 ** 32 + 42 + 156)} 01000000`],
      [-22, '504b0506 0000 0000 0200 0200 9c000000 ffffffff 0000'],
    ],
  },
  {
    name: 'a member of 2^32 - 1 bytes, which the 32-bit fields cannot tell from "see ZIP64"',
    members: [large('edge.vel', 2 ** 32 - 1), member('after.vel', 'z')],
    zip64End: true,
    only: ['after.vel'],
    records: [[0, '504b0304 2d00 0008 0000'], [18, 'ffffffff ffffffff'], [30 + 8, `0100 1000 ${u64(2 ** 32 - 1)}`]],
  },
  {
    name: 'a total past 4 GiB of members under 4 GiB each',
    members: [large('three.vel', 3 * GiB), large('two.vel', 2 * GiB), member('last.vel', 'end')],
    zip64End: true,
    only: ['last.vel'],
    records: [
      // Every local header plain: no member is 4 GiB, nor its size.
      [0, '504b0304 1400 0008 0000'],
      [39 + 3 * GiB, '504b0304 1400 0008 0000'],
      [39 + 37 + 5 * GiB, '504b0304 1400 0008 0000'],
      [-22, '504b0506 0000 0000 0300 0300'],
      [-22 + 16, 'ffffffff'],
    ],
  },
  ...[65535, 65536].map((count) => ({
    name: `${count.toLocaleString('en')} members`,
    members: Array.from({ length: count }, (_, i) => member(`m/${i}.vel`, i % 2 ? 'odd' : '')),
    zip64End: true,
    records: [[-22 + 8, 'ffff ffff']],
  })),
];

// The archives are written and read one after another, the readers run
// side by side.
describe('writes archives that unzip and Python read back whole, the records as the format gives them', { concurrency: true }, () => {
  archives.forEach(({ name, members, exact, records = [], zip64End = false, only = [] }, index) => {
    test(name, async () => {
      const file = join(scratch, `${index}.zip`);
      const size = await writeArchive(members, file);
      const read = (at, length) => readAt(file, at < 0 ? size + at : at, length);
      if (exact) assert.equal(read(0, size).toString('hex'), bytesOf(exact).toString('hex'), 'the archive');
      for (const [at, hex] of records) {
        const expected = bytesOf(hex);
        assert.equal(read(at, expected.length).toString('hex'), expected.toString('hex'), `at ${at}`);
      }
      assert.equal(read(-42, 4).toString('hex') === '504b0607', zip64End, 'the ZIP64 end records');

      const [python, tested] = await Promise.all([readByPython(file), testByUnzip(file, only)]);
      assert.match(tested, /No errors detected/, 'unzip -t');
      assert.equal(python.length, members.length, 'Python\'s count of members');
      let offset = 0;
      members.forEach((m, i) => {
        const got = python[i];
        assert.deepEqual([got.name, got.size, got.compressed, got.crc, got.offset, got.flags & 0x0800, got.method],
          [m.path, m.bytes, m.bytes, m.crc, offset, 0x0800, 0], m.path);
        const expected = m.text === null ? '\0'.repeat(1 << 16) : Buffer.from(m.text).toString('latin1');
        assert.equal(got.data, expected, `${m.path}: its data`);
        offset += 30 + Buffer.byteLength(m.path) + (m.bytes >= 2 ** 32 - 1 ? 20 : 0) + m.bytes;
      });
    });
  });
});

// What no reader could take apart is refused, not written: a name whose
// UTF-8 form passes the 65,535 bytes its field holds (which was written
// with its length modulo 2^16), two names that are one in UTF-8 (lone
// surrogates, each written as U+FFFD), and a name that another's needs as
// a folder, compared in UTF-8 too. A name of exactly 65,535 bytes is
// written.
test('refuses a name past 65,535 bytes in UTF-8, two names that are one in UTF-8, and a file that another needs as a folder', () => {
  const refusals = [
    ['65,536 ASCII bytes', [member(`${'a'.repeat(65532)}.vel`, 'x')], /is 65,536 bytes long in UTF-8, more than a ZIP holds \(65,535\)$/],
    ['65,538 bytes of 21,846 CJK characters', [member('\u7b14'.repeat(21846), 'x')], /is 65,538 bytes long in UTF-8/],
    ['two lone surrogates', [member('a\ud800.vel', 'x'), member('a\udc00.vel', 'y')],
      /^a\\355\\240\\200\.vel and a\\355\\260\\200\.vel would both be a\ufffd\.vel$/],
    ['a lone surrogate and the replacement character', [member('b\ufffd.vel', 'x'), member('b\udfff.vel', 'y')],
      /would both be b\ufffd\.vel$/],
    // A member that is a folder another needs: no reader can make both.
    ['a file and a folder of one name', [member('x.vel', 'x'), member('x.vel/y.vel', 'y')],
      /^x\.vel would be x\.vel, which x\.vel\/y\.vel needs as a folder$/],
    ['a folder needed before the file', [member('c/d/y.vel', 'y'), member('c/d', 'x')],
      /^c\/d would be c\/d, which c\/d\/y\.vel needs as a folder$/],
    ['a file and a folder that are one in UTF-8', [member('z\ud800.vel', 'x'), member('z\udc00.vel/y.vel', 'y')],
      /^z\\355\\240\\200\.vel would be z\ufffd\.vel, which z\\355\\260\\200\.vel\/y\.vel needs as a folder$/],
  ];
  for (const [what, members, message] of refusals) {
    assert.throws(() => zipParts(members, now), (error) => error.name === 'RangeError' && message.test(error.message), what);
  }
  const longest = `${'a'.repeat(65531)}.vel`;
  const [header] = zipParts([member(longest, 'x')], now);
  assert.equal(Buffer.from(header.subarray(26, 28)).toString('hex'), 'ffff', 'the longest name\'s length');
});

// A clock outside the years ZIP holds (1980 to 2107) dates every member at
// the nearest moment it can hold, whole: not 1975's month and day in 1980,
// nor a year past 2107 wrapped round to 1980.
test('clamps a date outside 1980 to 2107 to the range as a whole', () => {
  const stamps = [
    ['1975-06-15 12:34:56', new Date(1975, 5, 15, 12, 34, 56), '0000 2100'],
    ['1979-12-31 23:59:59', new Date(1979, 11, 31, 23, 59, 59), '0000 2100'],
    ['1980-01-01 00:00:00, the first', new Date(1980, 0, 1, 0, 0, 0), '0000 2100'],
    ['2107-12-31 23:59:59, the last', new Date(2107, 11, 31, 23, 59, 59), '7dbf 9fff'],
    ['2108-01-01 00:00:00', new Date(2108, 0, 1, 0, 0, 0), '7dbf 9fff'],
    ['2200-07-04 10:00:00', new Date(2200, 6, 4, 10, 0, 0), '7dbf 9fff'],
    ['2026-12-17 20:30:40, as it is', now, 'd4a3 915d'],
  ];
  for (const [what, at, hex] of stamps) {
    const [local, , central] = zipParts([member('a.vel', 'x')], at);
    assert.equal(Buffer.from(local.subarray(10, 14)).toString('hex'), bytesOf(hex).toString('hex'), `${what}: the local header`);
    assert.equal(Buffer.from(central.subarray(12, 16)).toString('hex'), bytesOf(hex).toString('hex'), `${what}: the central directory`);
  }
});
