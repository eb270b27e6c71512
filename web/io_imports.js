// The converter's three ways out of WebAssembly (web_convert.cpp), linked
// into the module by emcc --js-library. Each takes what the function of the
// same purpose that the worker passed to the module's factory (worker.js)
// reads, or hands it a view of the module's memory to keep.
mergeInto(LibraryManager.library, {
  // The file is read as a stream, which answers only asynchronously: the
  // module is built with Asyncify, which unwinds the converter's stack while
  // the read waits, and rewinds it after.
  qvxfer_read_input__deps: ['$Asyncify'],
  qvxfer_read_input: function (buf, size) {
    return Asyncify.handleAsync(async () => {
      const piece = await Module['readInput'](size);
      if (piece === null) return -1;
      HEAPU8.set(piece, buf);
      return piece.length;
    });
  },
  // Writing waits too, for a buffer that the keeper has finished with.
  qvxfer_write_output__deps: ['$Asyncify'],
  qvxfer_write_output: function (data, size) {
    return Asyncify.handleAsync(async () => ((await Module['writeOutput'](HEAPU8.subarray(data, data + size))) ? 1 : 0));
  },
  qvxfer_write_preview: function (data, size) {
    return Module['writePreview'](HEAPU8.subarray(data, data + size)) ? 1 : 0;
  },
});
