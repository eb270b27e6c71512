// The page's worker read in Node: blockReader, which reads a chosen file
// ahead of the converter in whole blocks, over every kind of stream a
// browser may give (a byte stream, read into the reader's own buffer, or
// a stream of pieces of any size, copied in), with blocks of 8 bytes so
// that the files' sizes fall on, before and after a block's end; and the
// keeper, which keeps one file after another, and answers each file's end
// even where the browser would not make its Blob; and the converter's link
// to the keeper, which lends it a few buffers and waits for one when all
// are out, and ends a file whatever the keeper did.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { runInNewContext } from 'node:vm';

const source = readFileSync(join(import.meta.dirname, '../worker.js'), 'utf8');
// The keeper's messages, and Blobs that fail while `blobsFail` is set.
const said = [];
let blobsFail = false;
class FlakyBlob extends Blob {
  constructor(...parts) {
    if (blobsFail) throw new RangeError('no room');
    super(...parts);
  }
}
// The keepers that keeperLink starts: each records what it was sent.
const keepers = [];
class FakeWorker {
  constructor() {
    this.sent = [];
    keepers.push(this);
  }

  postMessage(message) {
    this.sent.push(message);
  }
}
const worker = {
  self: {}, Uint8Array, ArrayBuffer, Promise, Blob: FlakyBlob, postMessage: (message) => said.push(message),
  Worker: FakeWorker, URL: { createObjectURL: () => 'blob:keeper' },
};
runInNewContext(`${source}\nself.blockReader = blockReader;\nself.keep = keep;\nself.keeperLink = keeperLink;`, worker);
const { blockReader, keep, keeperLink } = worker.self;

const BLOCK = 8;

// A file whose stream is a byte stream that gives `piece` bytes at most per read.
function byteFile(bytes, piece) {
  return {
    stream: () => {
      let at = 0;
      return new ReadableStream({
        type: 'bytes',
        pull(controller) {
          if (at >= bytes.length) {
            controller.close();
            controller.byobRequest?.respond(0);
            return;
          }
          const view = controller.byobRequest.view;
          const n = Math.min(piece, view.byteLength, bytes.length - at);
          view.set(bytes.subarray(at, at + n));
          at += n;
          controller.byobRequest.respond(n);
        },
      });
    },
  };
}

// A file whose stream gives pieces of the sizes in `pieces`, in turn.
function pieceFile(bytes, pieces) {
  return {
    stream: () => {
      let at = 0;
      let turn = 0;
      return new ReadableStream({
        pull(controller) {
          if (at >= bytes.length) return controller.close();
          const n = pieces[turn++ % pieces.length];
          controller.enqueue(bytes.slice(at, at + n));
          at += n;
        },
      });
    },
  };
}

const streams = {
  'byte stream, a byte a read': (bytes) => byteFile(bytes, 1),
  'byte stream, 3 bytes a read': (bytes) => byteFile(bytes, 3),
  'byte stream, whole blocks': (bytes) => byteFile(bytes, 1 << 20),
  'Blob (the browser\'s kind)': (bytes) => new Blob([bytes]),
  'pieces of 1, 5 and 13 bytes': (bytes) => pieceFile(bytes, [1, 5, 13]),
  'pieces of a block': (bytes) => pieceFile(bytes, [BLOCK]),
  'one piece': (bytes) => pieceFile(bytes, [1 << 20]),
};

const sizes = [0, 1, BLOCK - 1, BLOCK, BLOCK + 1, 5 * BLOCK, 5 * BLOCK + 3];

test('gives every byte in order, in full blocks but the last, then an empty one', async () => {
  for (const [kind, makeFile] of Object.entries(streams)) {
    for (const size of sizes) {
      const bytes = Uint8Array.from({ length: size }, (_, i) => (i * 31 + 7) & 0xff);
      const reader = blockReader(makeFile(bytes), BLOCK);
      const got = [];
      for (;;) {
        const block = await reader.next();
        if (block.length === 0) break;
        got.push(Array.from(block));
      }
      const where = `${kind}, ${size} bytes`;
      assert.deepEqual(got.flat(), Array.from(bytes), where);
      assert.ok(got.slice(0, -1).every((block) => block.length === BLOCK), `${where}: a short block before the last`);
    }
  }
});

test('gives a failed read as a failed block, the blocks before it intact, and no uncaught error before', async () => {
  for (const byte of [false, true]) {
    let turn = 0;
    const file = {
      stream: () => new ReadableStream({
        type: byte ? 'bytes' : undefined,
        pull(controller) {
          if (turn++ === 2) return controller.error(new Error('gone'));
          if (byte) {
            controller.byobRequest.view.fill(turn);
            controller.byobRequest.respond(controller.byobRequest.view.byteLength);
          } else {
            controller.enqueue(new Uint8Array(BLOCK).fill(turn));
          }
        },
      }),
    };
    const reader = blockReader(file, BLOCK);
    assert.deepEqual(Array.from(await reader.next()), Array(BLOCK).fill(1));
    assert.deepEqual(Array.from(await reader.next()), Array(BLOCK).fill(2));
    // The converter takes its time over a block while the next read fails:
    // no uncaught error in the meantime.
    await new Promise((resolve) => setTimeout(resolve, 20));
    await assert.rejects(reader.next(), /gone/);
  }
});

// The keeper as its converter drives it: `files`, each a list of blocks;
// `failAt` (file, block): from that message on, Blobs fail. What it said
// of each file, and whether every buffer came back.
async function keepFiles(files, failAt) {
  said.length = 0;
  blobsFail = false;
  keep();
  const sent = [];
  const words = [];
  for (const [f, blocks] of files.entries()) {
    for (const [b, block] of [...blocks, null].entries()) {
      if (failAt && failAt[0] === f && failAt[1] === b) blobsFail = true;
      if (block === null) {
        worker.self.onmessage({ data: { end: true } });
      } else {
        const buffer = new Uint8Array(block.length + 4);
        buffer.set(block);
        sent.push(buffer.buffer);
        worker.self.onmessage({ data: { block: buffer, length: block.length } });
      }
    }
    blobsFail = false;
    const word = said.filter((m) => m.kind === 'kept').at(-1);
    words.push(word.problem ? { problem: word.problem, failed: said.some((m) => m.kind === 'failed') }
      : { text: await word.blob.text(), bytes: word.bytes });
    said.splice(0, said.length, ...said.filter((m) => !m.kind));
  }
  return { words, returned: said.length === sent.length };
}

test('keeps one file after another, and answers every end, even where the browser makes no Blob', async () => {
  const text = (s) => new TextEncoder().encode(s);
  const big = new Uint8Array(9 << 20).fill(97);  // two of them pass the keeper's own buffer
  const cases = [
    { name: 'two files in turn', files: [[text('abc'), text('de')], [text('xyz')]], failAt: null,
      words: [{ text: 'abcde', bytes: 5 }, { text: 'xyz', bytes: 3 }] },
    { name: 'no Blob at the end', files: [[text('abc')], [text('xyz')]], failAt: [0, 1],
      words: [{ problem: 'the browser could not keep the converted file (RangeError: no room)', failed: false }, { text: 'xyz', bytes: 3 }] },
    { name: 'no Blob halfway', files: [[big, big, text('z')], [text('xyz')]], failAt: [0, 1],
      words: [{ problem: 'the browser could not keep the converted file (RangeError: no room)', failed: true }, { text: 'xyz', bytes: 3 }] },
  ];
  for (const { name, files, failAt, words } of cases) {
    const got = await keepFiles(files, failAt);
    assert.deepEqual(got.words, words, name);
    assert.ok(got.returned, `${name}: every buffer back`);
  }
});

// A message made in the worker's realm as a plain object of this one.
const plain = (message) => JSON.parse(JSON.stringify(message));

// Whether `promise` has settled once everything now due has run.
async function settled(promise) {
  let done = false;
  promise.then(() => { done = true; }, () => { done = true; });
  await new Promise((resolve) => setTimeout(resolve, 0));
  return done;
}

test('the keeper\'s link lends three buffers, waits for one back, and ends a file whatever the keeper did', async () => {
  const link = keeperLink(new Blob(['']));
  const keeper = keepers.at(-1);
  assert.deepEqual(plain(keeper.sent), [{ role: 'keep' }]);
  const block = (n) => new Uint8Array(BLOCK).fill(n);

  // Three blocks go at once; the fourth waits for a buffer to come back,
  // and goes in it.
  link.begin();
  for (const n of [1, 2, 3]) assert.equal(await link.send(block(n), BLOCK), null);
  const fourth = link.send(block(4), BLOCK);
  assert.equal(await settled(fourth), false, 'a fourth buffer lent');
  const back = keeper.sent[1].block;
  keeper.onmessage({ data: back });
  assert.equal(await fourth, null);
  assert.equal(keeper.sent[4].block, back, 'the buffer back is lent again');
  assert.deepEqual(Array.from(back), Array(BLOCK).fill(4));
  // The file's end waits for the keeper's word.
  const ended = link.end();
  assert.deepEqual(plain(keeper.sent.at(-1)), { end: true });
  assert.equal(await settled(ended), false);
  keeper.onmessage({ data: { kind: 'kept', bytes: 4 * BLOCK } });
  assert.deepEqual(await ended, { kind: 'kept', bytes: 4 * BLOCK });

  // A keeper that fails ends a send waiting for a buffer, and the file.
  link.begin();
  const waiting = link.send(block(5), BLOCK);
  assert.equal(await settled(waiting), false);
  keeper.onerror({ message: 'gone', preventDefault() {} });
  const problem = 'the browser could not keep the converted file (gone)';
  assert.equal(await waiting, problem);
  assert.deepEqual(plain(await link.end()), { kind: 'kept', problem });
  assert.equal(link.broken(), problem);
  // The next file is told at once, and nothing more is sent.
  const sent = keeper.sent.length;
  link.begin();
  assert.deepEqual(plain(await link.end()), { kind: 'kept', problem });
  assert.equal(keeper.sent.length, sent);
});
