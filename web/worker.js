// The page's workers: a converter for each chosen file, which the page
// ends once the file is done, and the keeper that the converter starts as
// a worker of its own. The converter module's factory, createQvxferModule,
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

// Converts `file`, sending each output block to a keeper (keep(), started
// from `script`, the Blob of this worker's own source) as
// {block, length} and, at the end, {end: true}; the keeper sends each
// block's buffer back, and at the end what it kept. Tells the page {kind:
// 'progress', done} as it reads and {kind: 'converted', ok, problem,
// preview, previewCut, blob, bytes, crc} at the end.
async function convert(file, previewLimit, script) {
  let position = 0;
  let reported = 0;
  let problem = null;  // what failed, for the page's message
  const preview = new Uint8Array(previewLimit);
  let previewBytes = 0;
  let previewCut = false;
  const free = [];
  let buffers = 0;
  let returned = null;  // wakes a write that waits for a buffer
  let kept = null;      // the keeper's last word: {blob, bytes} or {problem}
  let keeperDone = null;
  const keeperDoneSoon = new Promise((resolve) => { keeperDone = resolve; });
  // A worker's own address is not its worker's to open where the page came
  // from a file (Chromium), but an address the worker makes is.
  const keeper = new Worker(URL.createObjectURL(script));
  const keeperEnded = (word) => {
    kept = kept || word;
    keeperDone();
    if (returned) returned();
  };
  keeper.onmessage = (event) => {
    if (event.data.kind === 'kept') {
      keeperEnded(event.data);
    } else {
      free.push(event.data);
      if (returned) returned();
    }
  };
  keeper.onerror = (event) => {
    event.preventDefault();
    keeperEnded({ problem: `the browser could not keep the converted file (${event.message})` });
  };
  keeper.postMessage({ role: 'keep' });

  let blockBytes = 0;
  let reader = null;
  let block = null;  // what is left of the block read last
  const module = await createQvxferModule({
    wasmBinary: wasmBytes(),
    // The next bytes of the file, at most `size` (none at its end), or null
    // when it cannot be read. They stay valid until the next call.
    async readInput(size) {
      try {
        if (!reader) reader = blockReader(file, blockBytes);
        if (!block || block.length === 0) {
          block = await reader.next();
          if (block.length === 0) return block;
        }
        const piece = block.subarray(0, size);
        block = block.subarray(piece.length);
        position += piece.length;
        if (position - reported >= PROGRESS_BYTES) {
          reported = position;
          postMessage({ kind: 'progress', done: position });
        }
        return piece;
      } catch (error) {
        problem = `the file could not be read (${describe(error)})`;
        return null;
      }
    },
    async writeOutput(bytes) {
      for (;;) {
        if (kept) {
          problem = kept.problem;
          return false;
        }
        const at = free.findIndex((buffer) => buffer.length >= bytes.length);
        let buffer = at >= 0 ? free.splice(at, 1)[0] : null;
        if (!buffer && buffers < BUFFERS) {
          buffer = new Uint8Array(Math.max(bytes.length, blockBytes));
          buffers += 1;
        }
        if (buffer) {
          buffer.set(bytes);
          keeper.postMessage({ block: buffer, length: bytes.length }, [buffer.buffer]);
          return true;
        }
        // Every buffer is with the keeper (or too small for a write larger
        // than a block, which then takes the next one returned).
        if (free.length > 0) {
          free.shift();
          buffers -= 1;
          continue;
        }
        await new Promise((wake) => { returned = wake; });
        returned = null;
      }
    },
    writePreview(bytes) {
      const kept = Math.min(previewLimit - previewBytes, bytes.length);
      if (kept < bytes.length) previewCut = true;
      preview.set(bytes.subarray(0, kept), previewBytes);
      previewBytes += kept;
      return true;
    },
  });

  blockBytes = module._qvxfer_block_size();
  let status;
  try {
    status = await module.ccall('qvxfer_convert_file', 'number', [], [], { async: true });
  } catch (error) {
    status = -1;
    problem = problem || `the converter stopped (${describe(error)})`;
  }
  // A read that fails without saying so shows as a file shorter than chosen.
  if (status === 0 && position !== file.size) {
    status = -1;
    problem = `the file changed while it was read (${file.size} bytes chosen, ${position} read)`;
  }
  if (status === 0) {
    keeper.postMessage({ end: true });
    await keeperDoneSoon;
    if (kept.problem) {
      status = -1;
      problem = kept.problem;
    }
  }
  postMessage({
    kind: 'converted',
    ok: status === 0,
    problem: problem || 'the conversion failed',
    preview: preview.slice(0, previewBytes),
    previewCut,
    blob: status === 0 ? kept.blob : null,
    bytes: status === 0 ? kept.bytes : 0,
    crc: module._qvxfer_output_crc() >>> 0,
  });
}

// Takes the converter's blocks, copies each into a buffer of KEPT_BYTES
// that becomes one Blob when full, and hands the block's buffer back.
// After {end: true}, or when the browser cannot keep them, tells the
// converter {kind: 'kept', blob, bytes} or {kind: 'kept', problem}.
function keep() {
  const kept = [];
  let bytes = 0;
  let buffer = null;
  let filled = 0;
  const flush = () => {
    if (filled > 0) kept.push(new Blob([buffer.subarray(0, filled)]));
    filled = 0;
  };
  self.onmessage = (event) => {
    const { block, length, end } = event.data;
    try {
      if (end) {
        flush();
        buffer = null;
        postMessage({ kind: 'kept', blob: new Blob(kept, { type: 'application/octet-stream' }), bytes });
        return;
      }
      const data = block.subarray(0, length);
      if (!buffer) buffer = new Uint8Array(Math.max(KEPT_BYTES, length));
      if (filled + length > buffer.length) flush();
      buffer.set(data, filled);
      filled += length;
      bytes += length;
      postMessage(block, [block.buffer]);
    } catch (error) {
      postMessage({ kind: 'kept', problem: `the browser could not keep the converted file (${describe(error)})` });
      self.onmessage = null;
    }
  };
}

self.onmessage = (event) => {
  const job = event.data;
  if (job.role === 'keep') {
    keep();
    return;
  }
  convert(job.file, job.previewLimit, job.script).catch((error) => {
    postMessage({ kind: 'converted', ok: false, problem: `the converter could not start (${describe(error)})` });
  });
};
