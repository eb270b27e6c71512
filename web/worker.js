// The page's workers, one pair for each chosen file, both ended by the page
// once the file is done. The converter module's factory, createQvxferModule,
// and its WebAssembly, QVXFER_WASM_BASE64, come before this script in their
// source (assemble.mjs joins them).
//
// The converter reads the file as a stream, runs the module over it and
// copies each block of the import file, as it is written, into one of a
// few buffers that it hands to the keeper through a MessageChannel. The
// keeper adds the block to the file's CRC-32 (for a ZIP of the outputs),
// puts it into a Blob and hands the buffer back. Putting bytes
// into a Blob costs the browser about as much as reading them, so the two
// workers do it at the same time. The converter waits for a buffer when all
// are with the keeper, so the workers' memory stays flat whatever the
// file's size; the Blob itself is the browser's to keep, in memory or, past
// its limits, on disk.
'use strict';

// The buffers between converter and keeper; each is the size of the
// module's block (qvxfer_block_size, web_convert.cpp).
const BUFFERS = 3;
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

// CRC-32 (the ZIP format's), a table of a byte's remainder at a time.
const CRC_TABLE = (() => {
  const table = new Int32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c;
  }
  return table;
})();

// The CRC-32 so far, `crc`, carried on over `bytes`.
function crc32(crc, bytes) {
  let c = ~crc;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

function describe(error) {
  return error && error.name ? `${error.name}: ${error.message}` : String(error);
}

// Converts `file`, sending each output block to `keeper` as {block,
// length} and, at the end, {end: true}; the keeper sends each block's
// buffer back. Tells the page {kind: 'progress', done} as it reads and
// {kind: 'converted', ok, problem, preview, previewCut} at the end.
async function convert(file, previewLimit, keeper) {
  const stream = file.stream().getReader();
  let queue = [];        // pieces read from the stream, not yet taken
  let queued = 0;
  let ended = false;
  let pulling = null;    // the stream's read under way
  const pull = () => {
    pulling = stream.read().then(({ done, value }) => {
      pulling = null;
      if (done) {
        ended = true;
      } else {
        queue.push(value);
        queued += value.length;
      }
    });
    return pulling;
  };
  let position = 0;
  let reported = 0;
  let problem = null;  // what failed, for the page's message
  const preview = new Uint8Array(previewLimit);
  let previewBytes = 0;
  let previewCut = false;
  const free = [];
  let buffers = 0;
  let returned = null;  // wakes a write that waits for a buffer
  keeper.onmessage = (event) => {
    free.push(event.data);
    if (returned) returned();
  };

  let blockBytes = 0;
  const module = await createQvxferModule({
    wasmBinary: wasmBytes(),
    // The next pieces of the file, at most `size` bytes in all (none at its
    // end), or null when it cannot be read. The next piece is asked for
    // before the converter goes on, so the browser reads while it converts.
    async readInput(size) {
      try {
        while (queued < size && !ended) await (pulling || pull());
        const pieces = [];
        let taken = 0;
        while (queue.length > 0 && taken < size) {
          let piece = queue[0];
          if (taken + piece.length > size) {
            queue[0] = piece.subarray(size - taken);
            piece = piece.subarray(0, size - taken);
          } else {
            queue.shift();
          }
          pieces.push(piece);
          taken += piece.length;
        }
        queued -= taken;
        position += taken;
        if (!ended && !pulling) pull();
        if (position - reported >= PROGRESS_BYTES) {
          reported = position;
          postMessage({ kind: 'progress', done: position });
        }
        return pieces;
      } catch (error) {
        problem = `the file could not be read (${describe(error)})`;
        return null;
      }
    },
    async writeOutput(bytes) {
      for (;;) {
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
  keeper.postMessage({ end: true });
  postMessage({
    kind: 'converted',
    ok: status === 0,
    problem: problem || 'the conversion failed',
    preview: preview.slice(0, previewBytes),
    previewCut,
  });
}

// Takes the converter's blocks from `port`, each into a Blob of its own
// and into the CRC-32, and hands their buffers back. After {end: true},
// tells the page {kind: 'kept', blob, bytes, crc}, or {kind: 'kept',
// problem} when the browser could not keep them.
function keep(port) {
  const kept = [];
  let bytes = 0;
  let crc = 0;
  port.onmessage = (event) => {
    const { block, length, end } = event.data;
    try {
      if (end) {
        postMessage({ kind: 'kept', blob: new Blob(kept, { type: 'application/octet-stream' }), bytes, crc });
        return;
      }
      const data = block.subarray(0, length);
      crc = crc32(crc, data);
      kept.push(new Blob([data]));
      bytes += length;
      port.postMessage(block, [block.buffer]);
    } catch (error) {
      postMessage({ kind: 'kept', problem: `the browser could not keep the converted file (${describe(error)})` });
      port.onmessage = null;
    }
  };
}

self.onmessage = (event) => {
  const job = event.data;
  if (job.role === 'keep') {
    keep(job.port);
    return;
  }
  convert(job.file, job.previewLimit, job.port).catch((error) => {
    postMessage({ kind: 'converted', ok: false, problem: `the converter could not start (${describe(error)})` });
  });
};
