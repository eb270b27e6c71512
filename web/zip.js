// The page's ZIP writer: one archive of every converted outline, under its
// path. The members are stored, not compressed (the outlines are converted
// already; squeezing them is the user's choice), their names in UTF-8,
// with ZIP64's records where a member or the whole passes 4 GiB or the
// members reach 65,535. The archive is a list of parts for a Blob: each
// record built here, and between them the very Blobs the keeper made, so
// that no output is copied into the page's memory. Each member's CRC-32
// and size are known before the archive is made (the WebAssembly module
// sums the CRC as it writes, web_convert.cpp), so they go in the local
// header and no data descriptor follows the data. assemble.mjs inlines
// this file into the page's script, with shown_name.js, whose shownName
// shows the names of a refusal.

// Each record's signature, its first four bytes.
const ZIP_SIGNATURE = {
  localHeader: 0x04034b50,
  centralHeader: 0x02014b50,
  zip64End: 0x06064b50,
  zip64Locator: 0x07064b50,
  end: 0x06054b50,
};

// Each record's fields, as [offset, width in bytes], and its fixed length.
const ZIP_LOCAL_HEADER = {
  signature: [0, 4], versionNeeded: [4, 2], flags: [6, 2], method: [8, 2], time: [10, 2], date: [12, 2],
  crc: [14, 4], compressedSize: [18, 4], size: [22, 4], nameLength: [26, 2], extraLength: [28, 2],
  length: 30,
};
const ZIP_CENTRAL_HEADER = {
  signature: [0, 4], versionMadeBy: [4, 2], versionNeeded: [6, 2], flags: [8, 2], method: [10, 2],
  time: [12, 2], date: [14, 2], crc: [16, 4], compressedSize: [20, 4], size: [24, 4], nameLength: [28, 2],
  extraLength: [30, 2], commentLength: [32, 2], diskStart: [34, 2], internalAttributes: [36, 2],
  externalAttributes: [38, 4], localHeaderOffset: [42, 4],
  length: 46,
};
// The ZIP64 extended information extra field: a tag, the length of what
// follows, then the 64-bit values that did not fit their record's field.
const ZIP_ZIP64_EXTRA = { tag: [0, 2], dataLength: [2, 2], length: 4 };
const ZIP_ZIP64_END = {
  signature: [0, 4], recordLength: [4, 8], versionMadeBy: [12, 2], versionNeeded: [14, 2], disk: [16, 4],
  directoryDisk: [20, 4], diskEntries: [24, 8], entries: [32, 8], directorySize: [40, 8],
  directoryOffset: [48, 8],
  length: 56,
};
const ZIP_ZIP64_LOCATOR = { signature: [0, 4], endDisk: [4, 4], endOffset: [8, 8], disks: [16, 4], length: 20 };
const ZIP_END = {
  signature: [0, 4], disk: [4, 2], directoryDisk: [6, 2], diskEntries: [8, 2], entries: [10, 2],
  directorySize: [12, 4], directoryOffset: [16, 4], commentLength: [20, 2],
  length: 22,
};

const ZIP_ZIP64_EXTRA_TAG = 0x0001;
const ZIP_VERSION_PLAIN = 20;  // 2.0: stored members, folders in names
const ZIP_VERSION_ZIP64 = 45;  // 4.5: ZIP64
// Made on a Unix host, with mode 0644: unzip then takes the UTF-8 name as
// it is, where for a DOS host it would read it as code page 437.
const ZIP_MADE_BY = (3 << 8) | ZIP_VERSION_ZIP64;
const ZIP_UNIX_FILE_0644 = 0o100644 * 0x10000;
const ZIP_FLAG_UTF8_NAME = 0x0800;
const ZIP_METHOD_STORED = 0;
// The largest value of a 16- and a 32-bit field, which also says "see the
// ZIP64 record": a value that large or larger goes there.
const ZIP_MAX_16 = 0xffff;
const ZIP_MAX_32 = 0xffffffff;

// Writes `value` into `view` at `field` ([offset, width]), little-endian;
// a 64-bit value as two 32-bit halves (exact up to 2^53).
function zipPut(view, [at, width], value) {
  if (width === 2) view.setUint16(at, value, true);
  else if (width === 4) view.setUint32(at, value, true);
  else {
    view.setUint32(at, value % 0x100000000, true);
    view.setUint32(at + 4, Math.floor(value / 0x100000000), true);
  }
}

// A record of `layout.length` bytes followed by `tail` (bytes, each part
// in turn), its fields set from `values` by name: the record's bytes.
function zipRecord(layout, values, ...tail) {
  const bytes = new Uint8Array(layout.length + tail.reduce((sum, part) => sum + part.length, 0));
  const view = new DataView(bytes.buffer);
  for (const field in values) zipPut(view, layout[field], values[field]);
  let at = layout.length;
  for (const part of tail) {
    bytes.set(part, at);
    at += part.length;
  }
  return bytes;
}

// The ZIP64 extra field holding `values` (64-bit each, in the order the
// format gives: size, compressed size, local header's offset), or no bytes
// when there are none.
function zipZip64Extra(values) {
  if (values.length === 0) return new Uint8Array(0);
  const data = new Uint8Array(8 * values.length);
  const view = new DataView(data.buffer);
  values.forEach((value, i) => zipPut(view, [8 * i, 8], value));
  return zipRecord(ZIP_ZIP64_EXTRA, { tag: ZIP_ZIP64_EXTRA_TAG, dataLength: data.length }, data);
}

// The DOS time and date of `now`, in its local time, as ZIP keeps them
// (two seconds apart, from 1980 to 2107). A moment outside those years
// (a clock set wrong) is clamped as a whole, to the first or the last one
// ZIP can hold, not its year alone: 1975-06-15 would otherwise read as
// 1980-06-15, and 2108 wrap round to 1980.
function zipStamp(now) {
  const first = new Date(1980, 0, 1, 0, 0, 0);
  const last = new Date(2107, 11, 31, 23, 59, 58);
  const at = now.getFullYear() < 1980 ? first : now.getFullYear() > 2107 ? last : now;
  return {
    time: (at.getHours() << 11) | (at.getMinutes() << 5) | (at.getSeconds() >> 1),
    date: ((at.getFullYear() - 1980) << 9) | ((at.getMonth() + 1) << 5) | at.getDate(),
  };
}

// The local header of `entry` ({name: its UTF-8 bytes, bytes, crc}). A
// size of 4 GiB or more goes in a ZIP64 extra field, both sizes in it.
function zipLocalHeader(entry, stamp) {
  const wide = entry.bytes >= ZIP_MAX_32;
  const extra = zipZip64Extra(wide ? [entry.bytes, entry.bytes] : []);
  return zipRecord(ZIP_LOCAL_HEADER, {
    signature: ZIP_SIGNATURE.localHeader,
    versionNeeded: wide ? ZIP_VERSION_ZIP64 : ZIP_VERSION_PLAIN,
    flags: ZIP_FLAG_UTF8_NAME,
    method: ZIP_METHOD_STORED,
    time: stamp.time,
    date: stamp.date,
    crc: entry.crc,
    compressedSize: wide ? ZIP_MAX_32 : entry.bytes,
    size: wide ? ZIP_MAX_32 : entry.bytes,
    nameLength: entry.name.length,
    extraLength: extra.length,
  }, entry.name, extra);
}

// The central directory's entry for `entry`, whose local header is at
// `entry.offset`: a size or an offset of 4 GiB or more goes in a ZIP64
// extra field, the sizes first, then the offset where it does not fit.
// An entry with that field has its sizes in it even where they would fit:
// unzip 6.0, after a member of 4 GiB - 1 bytes (whose sizes are in
// ZIP64), takes the next field it reads for the next member's size.
function zipCentralEntry(entry, stamp) {
  const wideOffset = entry.offset >= ZIP_MAX_32;
  const wideSize = entry.bytes >= ZIP_MAX_32 || wideOffset;
  const extra = zipZip64Extra([...(wideSize ? [entry.bytes, entry.bytes] : []), ...(wideOffset ? [entry.offset] : [])]);
  return zipRecord(ZIP_CENTRAL_HEADER, {
    signature: ZIP_SIGNATURE.centralHeader,
    versionMadeBy: ZIP_MADE_BY,
    versionNeeded: extra.length ? ZIP_VERSION_ZIP64 : ZIP_VERSION_PLAIN,
    flags: ZIP_FLAG_UTF8_NAME,
    method: ZIP_METHOD_STORED,
    time: stamp.time,
    date: stamp.date,
    crc: entry.crc,
    compressedSize: wideSize ? ZIP_MAX_32 : entry.bytes,
    size: wideSize ? ZIP_MAX_32 : entry.bytes,
    nameLength: entry.name.length,
    extraLength: extra.length,
    externalAttributes: ZIP_UNIX_FILE_0644,
    localHeaderOffset: wideOffset ? ZIP_MAX_32 : entry.offset,
  }, entry.name, extra);
}

// Whether the end of the central directory needs ZIP64's: `directory`
// ({entries, size, offset}) passes a field of the plain record (a count
// of 65,535 is that field's "see ZIP64" already).
function zipNeedsZip64End(directory) {
  return directory.entries >= ZIP_MAX_16 || directory.size >= ZIP_MAX_32 || directory.offset >= ZIP_MAX_32;
}

// The ZIP64 end of central directory record for `directory`.
function zipZip64End(directory) {
  return zipRecord(ZIP_ZIP64_END, {
    signature: ZIP_SIGNATURE.zip64End,
    // Counted from after this field.
    recordLength: ZIP_ZIP64_END.length - 12,
    versionMadeBy: ZIP_MADE_BY,
    versionNeeded: ZIP_VERSION_ZIP64,
    diskEntries: directory.entries,
    entries: directory.entries,
    directorySize: directory.size,
    directoryOffset: directory.offset,
  });
}

// The locator of the ZIP64 end record, which is at `endOffset`; one disk.
function zipZip64Locator(endOffset) {
  return zipRecord(ZIP_ZIP64_LOCATOR, { signature: ZIP_SIGNATURE.zip64Locator, endOffset, disks: 1 });
}

// The end of central directory record: each value that does not fit its
// field at the field's largest, which sends a reader to the ZIP64 record.
function zipEnd(directory) {
  return zipRecord(ZIP_END, {
    signature: ZIP_SIGNATURE.end,
    diskEntries: Math.min(directory.entries, ZIP_MAX_16),
    entries: Math.min(directory.entries, ZIP_MAX_16),
    directorySize: Math.min(directory.size, ZIP_MAX_32),
    directoryOffset: Math.min(directory.offset, ZIP_MAX_32),
  });
}

// The parts of the archive of `members` ({path, blob, bytes, crc}), in
// order: the records as bytes, each member's `blob` as it is, taken to
// hold `bytes` bytes whose CRC-32 is `crc`. `now` dates every member.
// Throws a RangeError, whose message names the member (as shownName shows
// it), for a name whose UTF-8 form passes the 65,535 bytes a ZIP name may
// hold, for two members whose names are one in UTF-8 (a lone surrogate
// is written as U+FFFD, so that "a\uD800" and "a\uDC00" meet), and for a
// member whose name, in UTF-8, another's needs as a folder (x.vel beside
// x.vel/y.vel), which no reader can make both: no archive is better than
// one that readers cannot take apart.
function zipParts(members, now) {
  const stamp = zipStamp(now);
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();
  const parts = [];
  const entries = [];
  const written = new Map();
  let offset = 0;
  for (const member of members) {
    const name = encoder.encode(member.path);
    if (name.length > ZIP_MAX_16) {
      throw new RangeError(`the name of ${shownName(member.path)} is ${name.length.toLocaleString('en')} bytes long in UTF-8, more than a ZIP holds (65,535)`);
    }
    const key = decoder.decode(name);
    const other = written.get(key);
    if (other !== undefined) {
      throw new RangeError(`${shownName(other.path)} and ${shownName(member.path)} would both be ${shownName(key)}`);
    }
    written.set(key, member);
    const entry = { name, bytes: member.bytes, crc: member.crc, offset };
    const header = zipLocalHeader(entry, stamp);
    parts.push(header, member.blob);
    entries.push(entry);
    offset += header.length + member.bytes;
  }
  for (const [key, member] of written) {
    for (let slash = key.indexOf('/'); slash >= 0; slash = key.indexOf('/', slash + 1)) {
      const file = written.get(key.slice(0, slash));
      if (file !== undefined) {
        throw new RangeError(`${shownName(file.path)} would be ${shownName(key.slice(0, slash))}, which ${shownName(member.path)} needs as a folder`);
      }
    }
  }
  const directory = { entries: entries.length, size: 0, offset };
  for (const entry of entries) {
    const record = zipCentralEntry(entry, stamp);
    parts.push(record);
    directory.size += record.length;
  }
  if (zipNeedsZip64End(directory)) {
    const endOffset = directory.offset + directory.size;
    parts.push(zipZip64End(directory), zipZip64Locator(endOffset));
  }
  parts.push(zipEnd(directory));
  return parts;
}

// The archive of `members` (as zipParts takes them) as one Blob, dated now.
function zipOf(members) {
  return new Blob(zipParts(members, new Date()), { type: 'application/zip' });
}
