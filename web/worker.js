// The page's worker: converts one chosen file off the page's main thread,
// then is ended by the page. The converter module's factory,
// createQvxferModule, comes before this script in the worker's source
// (assemble.mjs joins them). The file is read a slice at a time with
// FileReaderSync, and the import file is kept as a Blob built up from the
// converter's blocks, so the worker's memory stays flat whatever the file's
// size; the browser keeps a large Blob on disk.
'use strict';

// How much of the converted output the worker keeps in its own memory
// before it folds those blocks into the Blob.
const FOLD_BYTES = 16 * 1024 * 1024;
// How often, in bytes read, the page is told how far the conversion is.
const PROGRESS_BYTES = 4 * 1024 * 1024;

function describe(error) {
  return error && error.name ? `${error.name}: ${error.message}` : String(error);
}

async function convert(file, previewLimit) {
  const reader = new FileReaderSync();
  let position = 0;
  let reported = 0;
  let problem = null;  // what failed, for the page's message
  let output = [];     // Blobs and blocks, in order
  let pending = [];
  let pendingBytes = 0;
  let outputBytes = 0;
  const preview = new Uint8Array(previewLimit);
  let previewBytes = 0;
  let previewCut = false;

  const module = await createQvxferModule({
    readInput(size) {
      try {
        const bytes = new Uint8Array(reader.readAsArrayBuffer(file.slice(position, position + size)));
        position += bytes.length;
        if (position - reported >= PROGRESS_BYTES) {
          reported = position;
          postMessage({ kind: 'progress', done: position });
        }
        return bytes;
      } catch (error) {
        problem = `the file could not be read (${describe(error)})`;
        return null;
      }
    },
    writeOutput(bytes) {
      try {
        pending.push(bytes.slice());
        pendingBytes += bytes.length;
        outputBytes += bytes.length;
        if (pendingBytes >= FOLD_BYTES) {
          output = [new Blob(output.concat(pending))];
          pending = [];
          pendingBytes = 0;
        }
        return true;
      } catch (error) {
        problem = `the browser could not keep the converted file (${describe(error)})`;
        return false;
      }
    },
    writePreview(bytes) {
      const room = previewLimit - previewBytes;
      if (bytes.length > room) previewCut = true;
      const kept = Math.min(room, bytes.length);
      preview.set(bytes.subarray(0, kept), previewBytes);
      previewBytes += kept;
      return true;
    },
  });

  let status;
  try {
    status = module._qvxfer_convert_file();
  } catch (error) {
    status = -1;
    problem = problem || `the converter stopped (${describe(error)})`;
  }
  if (status === 0) {
    // A read that fails without saying so shows as a short file.
    if (position !== file.size) {
      status = -1;
      problem = `the file changed while it was read (${file.size} bytes chosen, ${position} read)`;
    }
  }
  const result = {
    kind: 'done',
    ok: status === 0,
    problem: problem || 'the conversion failed',
    preview: preview.slice(0, previewBytes),
    previewCut,
    outputBytes,
  };
  if (result.ok) result.blob = new Blob(output.concat(pending), { type: 'application/octet-stream' });
  postMessage(result);
}

self.onmessage = (event) => {
  convert(event.data.file, event.data.previewLimit).catch((error) => {
    postMessage({ kind: 'done', ok: false, problem: `the converter could not start (${describe(error)})` });
  });
};
