// The page's workers: the converter, which takes the page's files one
// after another, and the keeper that the converter starts as a worker of
// its own. The converter module's factory, createQvxferModule,
// and its WebAssembly, QVXFER_WASM_BASE64, come before this script in their
// source (assemble.mjs joins them).
//
// The converter reads the file as a stream, runs the module over it (which
// also sums the import file's CRC-32, for a ZIP of the outputs) and copies
// each block of the import file, as it is written, into one of a few
// buffers that it hands to the keeper. The keeper gathers the blocks into
// Blobs and hands the buffers back. Putting bytes into a Blob costs the
// browser more than reading them, so the two workers do it at the same
// time. The keeper is the converter's own worker because a buffer handed
// to it is moved, where one handed through a MessageChannel is copied by
// Firefox. The converter waits for a buffer when all are with the keeper,
// so the workers' memory stays flat whatever the file's size; the Blob
// itself is the browser's to keep, in memory or, past its limits, on disk.
'use strict';

// The buffers between converter and keeper; each is the size of the
// module's block (qvxfer_block_size, web_convert.cpp).
const BUFFERS = 3;
// The size of the Blobs the keeper builds the file's Blob from: Chromium
// takes much longer over many small Blobs than over fewer large ones.
const KEPT_BYTES = 16 * 1024 * 1024;
// How often, in bytes read, the page is told how far the conversion is.
const PROGRESS_BYTES = 4 * 1024 * 1024;

// The module's WebAssembly, as bytes this worker already holds: the module
// then fetches nothing (a fetch, even of a data: address, is refused by the
// page's policy, and some browsers say so on the console).
function wasmBytes() {
  const text = atob(QVXFER_WASM_BASE64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

function describe(error) {
  return error && error.name ? `${error.name}: ${error.message}` : String(error);
}

// Reads `file` ahead of the converter, a block of `size` bytes at a time
// into one of two buffers that it reuses: next() gives the next block (the
// last one shorter, an empty one at the end) and takes back the one it gave
// before. Where the file's stream lets the reader bring its own buffer
// (both engines the page is tested in), the browser reads straight into
// the block, several times as fast as taking the pieces it would otherwise
// allocate for each read; elsewhere those pieces are copied in.
function blockReader(file, size) {
  const stream = file.stream();
  let byob = null;
  let pieces = null;
  try {
    byob = stream.getReader({ mode: 'byob' });
  } catch {
    pieces = stream.getReader();
  }
  let leftover = null;  // the part of a piece that did not fit the last block
  let ended = false;
  // Fills `buffer` from the start, as far as the file goes: the filled view.
  async function fill(buffer) {
    let at = 0;
    while (at < size && !ended) {
      if (byob) {
        const { done, value } = await byob.read(new Uint8Array(buffer, at));
        // The read hands the buffer back in `value`, filled or not.
        buffer = value.buffer;
        ended = done;
        at += value.byteLength;
      } else {
        let piece = leftover;
        leftover = null;
        if (!piece) {
          const { done, value } = await pieces.read();
          ended = done;
          if (done) break;
          piece = value;
        }
        const taken = Math.min(piece.length, size - at);
        new Uint8Array(buffer, at).set(piece.subarray(0, taken));
        if (taken < piece.length) leftover = piece.subarray(taken);
        at += taken;
      }
    }
    return new Uint8Array(buffer, 0, at);
  }
  // A read that fails while nobody waits for it yet is not an uncaught
  // error: next() gives the failure when it comes to that block.
  const readAhead = (buffer) => {
    const filled = fill(buffer);
    filled.catch(() => {});
    return filled;
  };
  let spare = new ArrayBuffer(size);
  let ahead = readAhead(new ArrayBuffer(size));
  return {
    async next() {
      const block = await ahead;
      ahead = ended ? Promise.resolve(new Uint8Array(0)) : readAhead(spare);
      // ahead cannot use this block's buffer until next() is called again.
      spare = block.buffer;
      return block;
    },
  };
}

// The converter's link to its keeper: the keeper, started from `script`
// (the Blob of this worker's own source), and the few buffers that carry
// the import file's blocks to it. The link sends each block as {block,
// length} and, at a file's end, {end: true}; the keeper sends each block's
// buffer back, and at the end what it kept. The link waits for a buffer
// when all are with the keeper, so that the workers' memory stays flat.
function keeperLink(script) {
  const free = [];      // the buffers back from the keeper
  let buffers = 0;      // how many buffers there are, with the keeper or back
  let returned = null;  // wakes a send that waits for a buffer
  let kept = null;      // the file being kept: {problem, said, word}
  let broken = null;    // why the keeper can keep no more files
  const wake = () => {
    if (returned) returned();
  };
  const keeperSaid = (word) => {
    if (kept && word.kind === 'failed') kept.problem = word.problem;
    else if (kept) kept.said(word);
    wake();
  };
  // A worker's own address is not its worker's to open where the page came
  // from a file (Chromium), but an address the worker makes is.
  const keeper = new Worker(URL.createObjectURL(script));
  keeper.onmessage = (event) => {
    if (event.data.kind) {
      keeperSaid(event.data);
    } else {
      free.push(event.data);
      wake();
    }
  };
  keeper.onerror = (event) => {
    event.preventDefault();
    broken = `the browser could not keep the converted file (${event.message})`;
    // A send waiting for a buffer gives up, and the file ends.
    keeperSaid({ kind: 'failed', problem: broken });
    keeperSaid({ kind: 'kept', problem: broken });
  };
  keeper.postMessage({ role: 'keep' });

  return {
    // Why the keeper can keep no more files, or null.
    broken: () => broken,
    // Starts a file: the blocks sent from now on are its own.
    begin() {
      kept = { problem: null, said: null, word: null };
      kept.word = new Promise((resolve) => { kept.said = resolve; });
    },
    // Hands `bytes` to the keeper, in a buffer of at least `blockBytes`:
    // null once they are on their way, or why the keeper cannot keep this
    // file. `bytes` may be reused as soon as this returns.
    async send(bytes, blockBytes) {
      for (;;) {
        if (kept.problem) return kept.problem;
        const at = free.findIndex((buffer) => buffer.length >= bytes.length);
        let buffer = at >= 0 ? free.splice(at, 1)[0] : null;
        if (!buffer && buffers < BUFFERS) {
          buffer = new Uint8Array(Math.max(bytes.length, blockBytes));
          buffers += 1;
        }
        if (buffer) {
          buffer.set(bytes);
          keeper.postMessage({ block: buffer, length: bytes.length }, [buffer.buffer]);
          return null;
        }
        // Every buffer is with the keeper (or too small for a write larger
        // than a block, which then takes the next one returned).
        if (free.length > 0) {
          free.shift();
          buffers -= 1;
          continue;
        }
        await new Promise((resolve) => { returned = resolve; });
        returned = null;
      }
    },
    // Ends the file, converted or not, so that what the keeper gathered
    // goes and every buffer is back for the next file: what it kept,
    // {kind: 'kept', blob, bytes}, or {kind: 'kept', problem}.
    async end() {
      if (!broken) keeper.postMessage({ end: true });
      // A keeper that broke during the file has said so; one broken before
      // it says nothing more.
      const word = broken && !kept.problem ? { kind: 'kept', problem: broken } : await kept.word;
      kept = null;
      return word;
    },
  };
}

// One file's conversion: `file`'s bytes read (read), the first
// `previewLimit` bytes of its preview kept (writePreview), the page told
// {kind: 'progress', done} as it is read, and what failed (`problem`), for
// the page's message.
function fileConversion(file, previewLimit) {
  const state = {
    position: 0,
    reported: 0,
    problem: null,
    preview: new Uint8Array(previewLimit),
    previewBytes: 0,
    previewCut: false,
    reader: null,
    block: null,  // what is left of the block read last
    // The next bytes of the file, at most `size` (none at its end), read
    // ahead in blocks of `blockBytes`, or null when it cannot be read. They
    // stay valid until the next call.
    async read(size, blockBytes) {
      try {
        if (!state.reader) state.reader = blockReader(file, blockBytes);
        if (!state.block || state.block.length === 0) {
          state.block = await state.reader.next();
          if (state.block.length === 0) return state.block;
        }
        const piece = state.block.subarray(0, size);
        state.block = state.block.subarray(piece.length);
        state.position += piece.length;
        if (state.position - state.reported >= PROGRESS_BYTES) {
          state.reported = state.position;
          postMessage({ kind: 'progress', done: state.position });
        }
        return piece;
      } catch (error) {
        // The browser's words (Chromium: "network error") come after the
        // page's, which say what befell the file.
        state.problem = 'could not be read: it was removed, moved or changed since it was chosen, ' +
          `or the browser would not read it (${describe(error)})`;
        return null;
      }
    },
    writePreview(bytes) {
      const kept = Math.min(previewLimit - state.previewBytes, bytes.length);
      if (kept < bytes.length) state.previewCut = true;
      state.preview.set(bytes.subarray(0, kept), state.previewBytes);
      state.previewBytes += kept;
      return true;
    },
  };
  return state;
}

// The converter: one for the page, which takes the page's files one after
// another, with one keeper (keeperLink) and one instance of the module for
// all of them. Starting a worker and its WebAssembly for each file cost
// more than a small outline's conversion, and Firefox, asked to start a
// worker's own worker just after it ended another such pair, at times
// never returned. It still does now and then for the first pair of a
// page: the converter tells the page {kind: 'started'} once its keeper is
// made, and the page starts another converter where that does not come.
function converter(script) {
  const link = keeperLink(script);
  postMessage({ kind: 'started' });
  let job = null;     // the file being converted (fileConversion)
  let broken = null;  // why the module can take no more files
  let blockBytes = 0;
  const module = createQvxferModule({
    wasmBinary: wasmBytes(),
    readInput: (size) => job.read(size, blockBytes),
    async writeOutput(bytes) {
      const problem = await link.send(bytes, blockBytes);
      if (problem) job.problem = problem;
      return !problem;
    },
    writePreview: (bytes) => job.writePreview(bytes),
  });

  // Converts `file`; tells the page {kind: 'progress', done} as it reads
  // and {kind: 'converted', ok, problem, preview, previewCut, read, blob,
  // bytes, crc, broken} at the end: `read` the bytes of the file read,
  // `broken` when this converter can take no more.
  return async function convert(file, previewLimit) {
    let status = -1;
    let ready = null;
    link.begin();
    job = fileConversion(file, previewLimit);
    const unsound = () => broken || link.broken();
    if (unsound()) {
      job.problem = unsound();
    } else {
      try {
        ready = await module;
        blockBytes = ready._qvxfer_block_size();
        status = await ready.ccall('qvxfer_convert_file', 'number', [], [], { async: true });
      } catch (error) {
        // A module that threw may be left in any state.
        broken = `the converter stopped (${describe(error)})`;
        job.problem = job.problem || broken;
      }
    }
    // A read that fails without saying so shows as a file shorter than chosen.
    if (status === 0 && job.position !== file.size) {
      status = -1;
      const bytes = (n) => n.toLocaleString('en');
      job.problem = `the file changed while it was read (${bytes(file.size)} bytes chosen, ${bytes(job.position)} read)`;
    }
    const kept = await link.end();
    if (status === 0 && kept.problem) {
      status = -1;
      job.problem = kept.problem;
    }
    const { problem, preview, previewBytes, previewCut, position } = job;
    job = null;
    postMessage({
      kind: 'converted',
      ok: status === 0,
      problem: problem || 'the conversion failed',
      preview: preview.slice(0, previewBytes),
      previewCut,
      read: position,
      blob: status === 0 ? kept.blob : null,
      bytes: status === 0 ? kept.bytes : 0,
      crc: status === 0 ? ready._qvxfer_output_crc() >>> 0 : 0,
      broken: Boolean(unsound()),
    });
  };
}

// Takes the converter's blocks, copies each into a buffer of KEPT_BYTES
// that becomes one Blob when full, and hands the block's buffer back.
// When the browser cannot keep them, tells the converter {kind: 'failed',
// problem} and from then on only hands the buffers back. After {end:
// true}, tells the converter {kind: 'kept', blob, bytes} or {kind: 'kept',
// problem}, and starts the next file afresh.
function keep() {
  let kept = [];
  let bytes = 0;
  let buffer = null;
  let filled = 0;
  let problem = null;
  const flush = () => {
    if (filled > 0) kept.push(new Blob([buffer.subarray(0, filled)]));
    filled = 0;
  };
  const couldNotKeep = (error) => `the browser could not keep the converted file (${describe(error)})`;
  self.onmessage = (event) => {
    const { block, length, end } = event.data;
    if (end) {
      // The converter waits for this word, whatever went wrong before.
      let word = { kind: 'kept', problem };
      if (!problem) {
        try {
          flush();
          word = { kind: 'kept', blob: new Blob(kept, { type: 'application/octet-stream' }), bytes };
        } catch (error) {
          word = { kind: 'kept', problem: couldNotKeep(error) };
        }
      }
      postMessage(word);
      kept = [];
      bytes = 0;
      filled = 0;
      problem = null;
      return;
    }
    if (!problem) {
      try {
        if (!buffer) buffer = new Uint8Array(Math.max(KEPT_BYTES, length));
        if (filled + length > buffer.length) flush();
        buffer.set(block.subarray(0, length), filled);
        filled += length;
        bytes += length;
      } catch (error) {
        problem = couldNotKeep(error);
        kept = [];
        postMessage({ kind: 'failed', problem });
      }
    }
    postMessage(block, [block.buffer]);
  };
}

// The first message makes this worker the keeper ({role: 'keep'}, from
// the converter) or the converter ({role: 'convert', script}, from the
// page), which then takes a file per message: {file, previewLimit}.
self.onmessage = (event) => {
  if (event.data.role === 'keep') {
    keep();
    return;
  }
  let convert = null;
  let queue = Promise.resolve();
  self.onmessage = (message) => {
    const { file, previewLimit } = message.data;
    queue = queue.then(async () => {
      try {
        convert = convert || converter(event.data.script);
        await convert(file, previewLimit);
      } catch (error) {
        postMessage({ kind: 'converted', ok: false, problem: `the converter could not start (${describe(error)})`, broken: true });
      }
    });
  };
};
