// The converter's three ways out of WebAssembly (web_convert.cpp), linked
// into the module by emcc --js-library. Each hands a view of the module's
// memory to the function of the same purpose that the worker passed to
// the module's factory (worker.js), which does the reading or keeping.
mergeInto(LibraryManager.library, {
  qvxfer_read_input: function (buf, size) {
    const bytes = Module['readInput'](size);
    if (bytes === null) return -1;
    HEAPU8.set(bytes, buf);
    return bytes.length;
  },
  qvxfer_write_output: function (data, size) {
    return Module['writeOutput'](HEAPU8.subarray(data, data + size)) ? 1 : 0;
  },
  qvxfer_write_preview: function (data, size) {
    return Module['writePreview'](HEAPU8.subarray(data, data + size)) ? 1 : 0;
  },
});
