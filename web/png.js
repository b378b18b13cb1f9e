// PNG in both directions, as the command-line renderer does it. The
// encoder writes the download: the painted bytes exactly, with alpha only
// when some pixel is not opaque (a canvas's own toBlob could round pixels
// that are not opaque). The decoder gives the pixels the renderer reads
// from the same file, the colour under alpha 0 included (a canvas stores
// premultiplied colour, so a browser's decode through one cannot).
"use strict";

// CRC-32 tables for eight bytes at a time (slicing by 8): the decoder
// checks every chunk of files of tens of megabytes.
const CRC_TABLES = (() => {
  const t = new Uint32Array(8 * 256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  for (let n = 0; n < 256; ++n)
    for (let k = 1; k < 8; ++k) t[k * 256 + n] = (t[(k - 1) * 256 + n] >>> 8) ^ t[t[(k - 1) * 256 + n] & 0xff];
  return t;
})();

function crc32(bytes) {
  const t = CRC_TABLES;
  let c = -1, i = 0;
  for (const n = bytes.length - 7; i < n; i += 8) {
    const a = c ^ (bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (bytes[i + 3] << 24));
    const b = bytes[i + 4] | (bytes[i + 5] << 8) | (bytes[i + 6] << 16) | (bytes[i + 7] << 24);
    c = t[1792 + (a & 0xff)] ^ t[1536 + ((a >>> 8) & 0xff)] ^ t[1280 + ((a >>> 16) & 0xff)] ^ t[1024 + (a >>> 24)] ^
        t[768 + (b & 0xff)] ^ t[512 + ((b >>> 8) & 0xff)] ^ t[256 + ((b >>> 16) & 0xff)] ^ t[b >>> 24];
  }
  for (; i < bytes.length; ++i) c = t[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ -1) >>> 0;
}

function pngChunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; ++i) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}

// rgba: width * height * 4 bytes. Resolves to a Blob of type image/png.
async function encodePng(rgba, width, height) {
  let opaque = true;
  for (let i = 3; i < rgba.length && opaque; i += 4) opaque = rgba[i] === 255;
  const channels = opaque ? 3 : 4;
  const stride = width * channels + 1;
  const raw = new Uint8Array(stride * height);  // each row: filter 0, then pixels
  for (let y = 0, s = 0; y < height; ++y) {
    let o = y * stride + 1;
    for (let x = 0; x < width; ++x, s += 4) {
      raw[o++] = rgba[s];
      raw[o++] = rgba[s + 1];
      raw[o++] = rgba[s + 2];
      if (!opaque) raw[o++] = rgba[s + 3];
    }
  }
  const zlib = new Uint8Array(
    await new Response(new Blob([raw]).stream().pipeThrough(new CompressionStream("deflate"))).arrayBuffer());
  const header = new Uint8Array(13);
  const hv = new DataView(header.buffer);
  hv.setUint32(0, width);
  hv.setUint32(4, height);
  header[8] = 8;                   // bits per channel
  header[9] = opaque ? 2 : 6;      // RGB or RGBA
  const signature = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]);
  return new Blob([signature, pngChunk("IHDR", header), pngChunk("IDAT", zlib),
                   pngChunk("IEND", new Uint8Array(0))], { type: "image/png" });
}

// ---- decoding ------------------------------------------------------------

// A PNG the renderer would refuse; the message names the cause.
class PngError extends Error {}

// libpng's reduction of 16-bit samples to 8 bits (png_set_scale_16): the
// nearest of the 256 levels, ties as libpng breaks them.
const SCALE_16 = (() => {
  const t = new Uint8Array(65536);
  for (let v = 0; v < 65536; ++v) {
    const hi = v >> 8, lo = v & 255;
    t[v] = hi + ((((lo - hi + 128) * 65535) >> 24));
  }
  return t;
})();

// Bits per sample allowed for each colour type.
const PNG_DEPTHS = { 0: [1, 2, 4, 8, 16], 2: [8, 16], 3: [1, 2, 4, 8], 4: [8, 16], 6: [8, 16] };
const PNG_CHANNELS = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };
// Adam7's passes: first column and row, then steps.
const ADAM7 = [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]];

// The EXIF orientation (1-8) in an eXIf block, 1 when it has none.
function exifOrientation(b) {
  let at = b.length >= 6 && String.fromCharCode(...b.subarray(0, 6)) === "Exif\0\0" ? 6 : 0;
  if (b.length < at + 8) return 1;
  const d = new DataView(b.buffer, b.byteOffset + at, b.length - at);
  const le = d.getUint16(0) === 0x4949;
  if (!le && d.getUint16(0) !== 0x4d4d) return 1;
  const ifd = d.getUint32(4, le);
  if (ifd + 2 > d.byteLength) return 1;
  const count = d.getUint16(ifd, le);
  for (let i = 0; i < count && ifd + 2 + 12 * (i + 1) <= d.byteLength; ++i) {
    const e = ifd + 2 + 12 * i;
    if (d.getUint16(e, le) === 0x0112 && d.getUint16(e + 2, le) === 3 && d.getUint32(e + 4, le) >= 1) {
      const v = d.getUint16(e + 8, le);
      return v >= 1 && v <= 8 ? v : 1;
    }
  }
  return 1;
}

// The chunks of a PNG file, each CRC checked: { type, data }.
function pngChunks(bytes) {
  const d = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const signature = [137, 80, 78, 71, 13, 10, 26, 10];
  if (bytes.length < 8 || signature.some((v, i) => bytes[i] !== v)) throw new PngError("not a PNG file");
  const chunks = [];
  for (let at = 8; ;) {
    if (at + 12 > bytes.length) throw new PngError("the file ends early");
    const length = d.getUint32(at);
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    if (length > 0x7fffffff || at + 12 + length > bytes.length) throw new PngError("the file ends early");
    if (crc32(bytes.subarray(at + 4, at + 8 + length)) !== d.getUint32(at + 8 + length))
      throw new PngError(`${type} chunk is damaged (CRC error)`);
    chunks.push({ type, data: bytes.subarray(at + 8, at + 8 + length) });
    at += 12 + length;
    if (type === "IEND") return chunks;
  }
}

// A PNG's header and chunks, checked as the renderer checks them (every
// CRC, the chunks the picture needs, in their order): { width, height,
// depth, type, interlace, palette, trns, orientation (EXIF, 1-8), idat }.
function readPng(bytes) {
  const chunks = pngChunks(bytes);
  if (chunks[0].type !== "IHDR" || chunks[0].data.length !== 13) throw new PngError("no IHDR chunk first");
  const h = new DataView(chunks[0].data.buffer, chunks[0].data.byteOffset, 13);
  const width = h.getUint32(0), height = h.getUint32(4);
  const depth = h.getUint8(8), type = h.getUint8(9), interlace = h.getUint8(12);
  if (!width || !height || width > 0x7fffffff || height > 0x7fffffff) throw new PngError("invalid image size");
  if (!PNG_DEPTHS[type] || !PNG_DEPTHS[type].includes(depth)) throw new PngError(`invalid bit depth ${depth} for colour type ${type}`);
  if (h.getUint8(10) !== 0 || h.getUint8(11) !== 0 || interlace > 1) throw new PngError("unknown compression, filter or interlace method");
  let palette = null, trns = null, orientation = 1, idatDone = false;
  const idat = [];
  for (const c of chunks.slice(1)) {
    if (c.type === "IDAT") {
      if (idatDone) throw new PngError("IDAT chunks are not consecutive");
      idat.push(c.data);
      continue;
    }
    if (idat.length) idatDone = true;
    if (c.type === "PLTE") {
      if (!(type & 2) || c.data.length % 3 || c.data.length === 0 || c.data.length / 3 > (type === 3 ? 1 << depth : 256) || idat.length)
        throw new PngError("invalid PLTE chunk");
      palette = c.data;
    } else if (c.type === "tRNS") {
      if (idat.length) throw new PngError("tRNS after the image data");
      if (type === 3) {
        if (!palette || c.data.length > palette.length / 3) throw new PngError("invalid tRNS chunk");
        trns = c.data;
      } else if (type === 0 || type === 2) {
        const n = type === 0 ? 1 : 3;
        if (c.data.length !== 2 * n) throw new PngError("invalid tRNS chunk");
        trns = Array.from({ length: n }, (_, i) => (c.data[2 * i] << 8) | c.data[2 * i + 1]);
        if (trns.some((v) => v >= 2 ** depth)) throw new PngError("tRNS chunk has out-of-range samples");
      } else {
        throw new PngError("tRNS chunk in a picture that has alpha");
      }
    } else if (c.type === "eXIf") {
      orientation = exifOrientation(c.data);
    } else if (!(c.type.charCodeAt(0) & 0x20) && c.type !== "IEND") {
      throw new PngError(`unknown critical chunk ${c.type}`);
    }
  }
  if (type === 3 && !palette) throw new PngError("no PLTE chunk in a palette picture");
  if (!idat.length) throw new PngError("no image data");
  return { width, height, depth, type, interlace, palette, trns, orientation, idat };
}

// Decodes a PNG's bytes to 8-bit R, G, B, A as the renderer reads the file:
// palette, grey and tRNS expanded, 16 bits rounded to 8 once, gamma and
// colour chunks carried by the file but not applied. `png` is the file's
// bytes or readPng's answer for them. begin(width, height) is called once
// the header is read and returns put(y, rgba), which takes each row of the
// stored picture in turn. Resolves to { width, height, orientation (EXIF,
// not applied), alpha (some pixel not opaque) }.
async function decodePng(png, begin) {
  const { width, height, depth, type, interlace, palette, trns, orientation, idat } =
    png instanceof Uint8Array ? readPng(png) : png;

  const put = begin(width, height);
  const channels = PNG_CHANNELS[type], bits = channels * depth;
  const bpp = Math.max(1, bits >> 3);
  let alpha = false;
  const convert = rowConverter(type, depth, palette, trns);
  const toRgba = (row, n, out) => { if (!convert(row, n, out)) alpha = true; };

  // The passes (one without interlacing), each its own rows of filtered
  // scanlines; an interlaced picture is gathered whole before it is put.
  const passes = (interlace ? ADAM7 : [[0, 0, 1, 1]]).map(([x0, y0, dx, dy]) =>
    ({ x0, y0, dx, dy, w: Math.ceil((width - x0) / dx), h: Math.ceil((height - y0) / dy) }))
    .filter((p) => p.w > 0 && p.h > 0);
  const whole = interlace ? new Uint8Array(width * height * 4) : null;
  const rgba = new Uint8Array(width * 4), rgbaWords = new Uint32Array(rgba.buffer);
  let pass = 0, y = 0, filled = 0;
  let stride = 1 + Math.ceil(passes[0].w * bits / 8);
  let line = new Uint8Array(stride), prev = new Uint8Array(stride);
  const emit = () => {
    unfilter(line, prev, stride, bpp);
    const p = passes[pass];
    if (!whole) {
      toRgba(line, p.w, rgbaWords);
      put(y, rgba);
    } else {
      toRgba(line, p.w, rgbaWords);
      const row = (p.y0 + y * p.dy) * width;
      for (let x = 0; x < p.w; ++x) whole.set(rgba.subarray(4 * x, 4 * x + 4), (row + p.x0 + x * p.dx) * 4);
    }
    [line, prev] = [prev, line];
    filled = 0;
    if (++y === p.h) {
      y = 0;
      if (++pass < passes.length) {
        stride = 1 + Math.ceil(passes[pass].w * bits / 8);
        line = new Uint8Array(stride);
        prev = new Uint8Array(stride);
      }
    }
  };
  const inflate = new DecompressionStream("deflate");
  const writer = inflate.writable.getWriter();
  // Errors come out of the reader; the writer's own are the same ones.
  for (const part of idat) writer.write(part).catch(() => {});
  writer.close().catch(() => {});
  const reader = inflate.readable.getReader();
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      for (let at = 0; at < value.length;) {
        if (pass === passes.length) throw new PngError("too much image data");
        const n = Math.min(stride - filled, value.length - at);
        line.set(value.subarray(at, at + n), filled);
        filled += n;
        at += n;
        if (filled === stride) emit();
      }
    }
  } catch (err) {
    reader.cancel().catch(() => {});
    if (err instanceof PngError) throw err;
    throw new PngError(`damaged image data (${err.message})`);
  }
  if (pass !== passes.length) throw new PngError("the image data ends early");
  if (whole) for (let r = 0; r < height; ++r) put(r, whole.subarray(r * width * 4, (r + 1) * width * 4));
  return { width, height, orientation, alpha };
}

// A function that turns one row of samples (after the filter byte, which
// it skips) into n pixels' words 0xAABBGGRR (bytes R, G, B, A on the
// little-endian machines browsers run on); it returns whether all of them
// are opaque. tRNS is compared with the samples as stored, before any
// reduction, as libpng expands it.
function rowConverter(type, depth, palette, trns) {
  const OPAQUE = 0xff000000;
  if (depth === 16) {
    const s = SCALE_16, step = 2 * PNG_CHANNELS[type];
    return (row, n, out) => {
      let all = 255;
      for (let x = 0, i = 1; x < n; ++x, i += step) {
        const r = (row[i] << 8) | row[i + 1];
        let g = r, b = r, a = 255;
        if (type === 2 || type === 6) {
          g = (row[i + 2] << 8) | row[i + 3];
          b = (row[i + 4] << 8) | row[i + 5];
        }
        if (type === 4 || type === 6) a = s[(row[i + step - 2] << 8) | row[i + step - 1]];
        else if (trns && r === trns[0] && (type === 0 || (g === trns[1] && b === trns[2]))) a = 0;
        all &= a;
        out[x] = (s[r] | (s[g] << 8) | (s[b] << 16) | (a << 24)) >>> 0;
      }
      return all === 255;
    };
  }
  if (type === 2) {
    const [tr, tg, tb] = trns || [-1, -1, -1];
    return (row, n, out) => {
      let all = true;
      for (let x = 0, i = 1; x < n; ++x, i += 3) {
        const r = row[i], g = row[i + 1], b = row[i + 2];
        const clear = r === tr && g === tg && b === tb;
        if (clear) all = false;
        out[x] = (r | (g << 8) | (b << 16) | (clear ? 0 : OPAQUE)) >>> 0;
      }
      return all;
    };
  }
  if (type === 6) {
    return (row, n, out) => {
      let all = 255;
      for (let x = 0, i = 1; x < n; ++x, i += 4) {
        const a = row[i + 3];
        all &= a;
        out[x] = (row[i] | (row[i + 1] << 8) | (row[i + 2] << 16) | (a << 24)) >>> 0;
      }
      return all === 255;
    };
  }
  if (type === 4) {
    return (row, n, out) => {
      let all = 255;
      for (let x = 0, i = 1; x < n; ++x, i += 2) {
        const v = row[i], a = row[i + 1];
        all &= a;
        out[x] = (v | (v << 8) | (v << 16) | (a << 24)) >>> 0;
      }
      return all === 255;
    };
  }
  // Grey (1 to 8 bits) and palette: packed from each byte's high bit.
  const words = new Uint32Array(1 << depth);
  const valid = type === 3 ? palette.length / 3 : 1 << depth;
  for (let v = 0; v < valid; ++v) {
    if (type === 3) {
      const a = trns && v < trns.length ? trns[v] : 255;
      words[v] = (palette[3 * v] | (palette[3 * v + 1] << 8) | (palette[3 * v + 2] << 16) | (a << 24)) >>> 0;
    } else {
      const g = v * (255 / ((1 << depth) - 1));
      words[v] = (g | (g << 8) | (g << 16) | (trns && v === trns[0] ? 0 : OPAQUE)) >>> 0;
    }
  }
  const mask = (1 << depth) - 1;
  return (row, n, out) => {
    let all = 255;
    for (let x = 0; x < n; ++x) {
      const bit = x * depth, v = (row[1 + (bit >> 3)] >> (8 - depth - (bit & 7))) & mask;
      if (v >= valid) throw new PngError("palette index out of range");
      const w = words[v];
      all &= w >>> 24;
      out[x] = w;
    }
    return all === 255;
  };
}

// Undoes a scanline's filter (its first byte) against the row above.
function unfilter(line, prev, n, bpp) {
  const f = line[0];
  if (f === 0) return;
  if (f === 1) {
    for (let i = 1 + bpp; i < n; ++i) line[i] += line[i - bpp];
  } else if (f === 2) {
    for (let i = 1; i < n; ++i) line[i] += prev[i];
  } else if (f === 3) {
    for (let i = 1; i <= bpp; ++i) line[i] += prev[i] >> 1;
    for (let i = 1 + bpp; i < n; ++i) line[i] += (line[i - bpp] + prev[i]) >> 1;
  } else if (f === 4) {
    for (let i = 1; i <= bpp; ++i) line[i] += prev[i];
    for (let i = 1 + bpp; i < n; ++i) {
      const a = line[i - bpp], b = prev[i], c = prev[i - bpp];
      let pa = b - c, pb = a - c, pc = pa + pb;
      pa = pa < 0 ? -pa : pa;
      pb = pb < 0 ? -pb : pb;
      pc = pc < 0 ? -pc : pc;
      line[i] += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    }
  } else {
    throw new PngError(`unknown row filter ${f}`);
  }
}
