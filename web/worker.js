// Renders off the page's thread. Holds the current picture and paints every
// frame from its original pixels, as a host's call would: first the
// rectangle on screen, then the rest in strips, each sent to the page as it
// is done. A newer request abandons the rest of an older frame.
// Decoding a file and encoding the download happen here too.
"use strict";

// Threads need shared memory, which a page has only when cross-origin
// isolated; elsewhere the module without threads runs.
const threaded = self.crossOriginIsolated === true && typeof SharedArrayBuffer === "function";
importScripts(threaded ? "velmora.js" : "velmora-single.js", "png.js");

// Pixels in a strip of the rest: small enough that a newer request waits
// little, large enough that the lattice rows around each strip cost little.
// The page copies each into the frame's bytes in one task: a megapixel
// took it 35 ms on a loaded machine, half of one stays well within 50 ms.
const STRIP_PIXELS = 1 << 19;

let api = null;
// The shared memory the threaded module runs in: its buffer is always the
// current one, also after a helper thread grew it.
let memory = null;
// The current picture in the module's memory as canvas bytes R, G, B, A
// (src; the calls take that order, so no byte is swapped here), and a
// buffer for one rectangle (part). The frame itself is put together by the
// page from the parts.
let source = null;  // { width, height, src }
// The last picture decoded, until its first frame is painted (it then
// becomes the source) or another is opened: { id, width, height, src }.
let pending = null;
let part = { ptr: 0, words: 0 };
// The latest render request: an older frame stops at its next strip.
let latest = 0;

const ready = (async () => {
  const options = {};
  if (threaded) {
    // The module's own limits: 16 MB to start, 2 GB at most.
    memory = new WebAssembly.Memory({ initial: 256, maximum: 32768, shared: true });
    options.wasmMemory = memory;
    options.mainScriptUrlOrBlob = "velmora.js";
  }
  const m = await createVelmora(options);
  api = {
    module: m,
    alloc: m.cwrap("velmora_alloc", "number", ["number"]),
    free: m.cwrap("velmora_free", null, ["number"]),
    sketch: m.cwrap("velmora_sketch", "number", Array(17).fill("number")),
    region: m.cwrap("velmora_sketch_region", "number", Array(22).fill("number")),
    setThreads: m.cwrap("velmora_set_threads", null, ["number"]),
  };
})();

function heap() {
  return new Uint8Array(memory ? memory.buffer : api.module.HEAPU8.buffer);
}

function heapBytes(ptr, words) {
  return heap().subarray(ptr, ptr + words * 4);
}

// args: the thirteen Sketch arguments after width and height, in call
// order; then the pixels' order (1: canvas bytes R, G, B, A; 0: words
// 0xAARRGGBB, as the tests' pictures are made).
const RGBA = 1, BGRA = 0;
function sketchArgs(args, order) {
  const a = args.slice(0, 12).map(Number);
  return [...a, args[12] ? 1 : 0, order];
}

// Words a rectangle buffer must hold; false when it cannot be had.
function partBuffer(words) {
  if (part.words >= words) return true;
  api.free(part.ptr);
  part = { ptr: api.alloc(Math.max(words, 1)), words: Math.max(words, 1) };
  if (!part.ptr) part.words = 0;
  return part.ptr !== 0;
}

function drop(picture) {
  if (picture) api.free(picture.src);
  return null;
}

// A refusal the page shows with its cause.
class Refusal extends Error {}

const mp = (pixels) => `${(pixels / 1e6).toFixed(1)} megapixels`;

// Room for a picture of width x height in the module's memory; refused
// over the page's budget or when the memory cannot be had.
function pictureBuffer(width, height, maxPixels) {
  if (width * height > maxPixels) throw new Refusal(`${width} × ${height} pixels, ${mp(width * height)}: over the limit`);
  const src = api.alloc(width * height);
  if (!src) throw new Refusal(`not enough memory in this page to hold ${mp(width * height)}`);
  return src;
}

// A picture's stored pixels turned upright (EXIF orientation 2-8), as the
// renderer turns them.
function orient(picture, orientation) {
  if (orientation <= 1) return picture;
  const { width: w, height: h } = picture, swap = orientation >= 5;
  const ow = swap ? h : w, oh = swap ? w : h;
  const out = api.alloc(w * h);
  if (!out) {
    drop(picture);
    throw new Refusal(`not enough memory in this page to turn ${mp(w * h)} upright`);
  }
  const words = new Uint32Array(heap().buffer);
  const from = picture.src >>> 2, to = out >>> 2;
  for (let y = 0; y < oh; ++y)
    for (let x = 0; x < ow; ++x) {
      let sx, sy;  // the stored pixel shown at (x, y)
      switch (orientation) {
        case 2: sx = w - 1 - x; sy = y; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sx = x; sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        default: sx = w - 1 - y; sy = x; break;  // 8
      }
      words[to + y * ow + x] = words[from + sy * w + sx];
    }
  api.free(picture.src);
  return { width: ow, height: oh, src: out };
}

const isPng = (b) => b.length >= 8 && b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47;

// A picture decoded by the browser into the module's memory (through a
// canvas, which stores premultiplied colour: exact for opaque pixels only).
// Returns the picture, whether some pixel is not opaque, and the bitmap.
async function browserDecode(decoding, maxPixels) {
  const bmp = await decoding;
  const { width, height } = bmp;
  let picture = null, alpha = false;
  try {
    picture = { width, height, src: pictureBuffer(width, height, maxPixels) };
    const canvas = new OffscreenCanvas(width, height), ctx = canvas.getContext("2d", { willReadFrequently: true });
    ctx.drawImage(bmp, 0, 0);
    // Read back in bands: a large picture never has a second whole copy.
    const rows = Math.max(1, Math.floor((1 << 22) / width));
    for (let y = 0; y < height; y += rows) {
      const band = ctx.getImageData(0, y, width, Math.min(rows, height - y)).data;
      const words = new Uint32Array(band.buffer);
      for (let i = 0; i < words.length && !alpha; ++i) alpha = words[i] < 0xff000000;
      heap().set(band, picture.src + y * width * 4);
    }
    canvas.width = canvas.height = 0;
    return { picture, alpha, bitmap: bmp };
  } catch (err) {
    bmp.close();
    drop(picture);
    throw err;
  }
}

// A PNG decoded by the page's own decoder into the module's memory.
async function pngDecode(png, maxPixels) {
  let src = 0;
  const r = await decodePng(png, (width, height) => {
    src = pictureBuffer(width, height, maxPixels);
    return (y, rgba) => heap().set(rgba, src + y * width * 4);
  }).catch((err) => { api.free(src); throw err; });
  return { picture: orient({ width: r.width, height: r.height, src }, r.orientation), alpha: r.alpha, bitmap: null };
}

// A file decoded into the module's memory as the renderer decodes it. A
// PNG whose pixels can only be opaque 8-bit ones goes to the browser's
// faster decoder (exact there); so does any other, kept if every pixel
// came out opaque. The rest (alpha, 16 bits, tRNS, an EXIF orientation)
// the page decodes itself. Other formats are the browser's. Kept as the
// pending picture; returns a bitmap of it for the view of the original.
async function open(msg) {
  const t0 = performance.now();
  pending = drop(pending);
  const bytes = new Uint8Array(await msg.blob.arrayBuffer());
  const options = { premultiplyAlpha: "none", colorSpaceConversion: "none" };
  let r;
  if (isPng(bytes)) {
    // The browser decodes on its own threads while the chunks are checked.
    const plain = bytes.length > 25 && bytes[24] <= 8;
    const decoding = plain ? createImageBitmap(msg.blob, options) : null;
    let png;
    try {
      png = readPng(bytes);
    } catch (err) {
      if (decoding) decoding.then((b) => b.close(), () => {});
      throw err;
    }
    if (decoding && !png.trns && png.orientation === 1) {
      // What the browser cannot do (a canvas that large), the page's own
      // decoder still may; a refusal stands.
      r = await browserDecode(decoding, msg.maxPixels).catch((err) => {
        if (err instanceof Refusal) throw err;
        return null;
      });
      if (r && r.alpha) {
        r.bitmap.close();
        drop(r.picture);
        r = null;
      }
    } else if (decoding) {
      decoding.then((b) => b.close(), () => {});
    }
    if (!r) r = await pngDecode(png, msg.maxPixels);
  } else {
    r = await browserDecode(createImageBitmap(msg.blob, options), msg.maxPixels);
  }
  const { width, height, src } = r.picture;
  try {
    // The original's view on the page: the browser's bitmap, or one made
    // from the pixels kept.
    const bitmap = r.bitmap || await createImageBitmap(
      new ImageData(new Uint8ClampedArray(heapBytes(src, width * height)), width, height), { premultiplyAlpha: "none" });
    pending = { id: msg.id, ...r.picture };
    return { width, height, bitmap, alpha: r.alpha, decodeMs: performance.now() - t0 };
  } catch (err) {
    drop(r.picture);
    throw err;
  }
}

// One rectangle of a frame of `picture` into the part buffer; returns a
// copy for the page, or null when the call was refused.
function paintRect(picture, args, x, y, w, h) {
  const { width, height, src } = picture;
  if (!partBuffer(w * h)) return null;
  if (!api.region(part.ptr, x, y, w, h, src, width, height, ...args)) return null;
  return new Uint8ClampedArray(heapBytes(part.ptr, w * h));
}

// The rest of the frame around the rectangle on screen: the rows above and
// below it whole, the rows beside it left and right, in strips.
function restOf(view, width, height) {
  const rects = [];
  const strips = (x, y0, y1, w) => {
    if (w <= 0) return;
    const rows = Math.max(8, Math.floor(STRIP_PIXELS / w));
    for (let y = y0; y < y1; y += rows) rects.push([x, y, w, Math.min(rows, y1 - y)]);
  };
  const bottom = view.y + view.height, right = view.x + view.width;
  // Nearest the view first: below it, then above, then beside it.
  strips(0, bottom, height, width);
  strips(0, 0, view.y, width);
  strips(0, view.y, bottom, view.x);
  strips(right, view.y, bottom, width - right);
  return rects;
}

const yieldToMessages = () => new Promise((resolve) => setTimeout(resolve, 0));

async function render(msg) {
  latest = msg.id;
  // A new picture's first frame: painted from the picture just decoded,
  // which only then replaces the current one. Refused, the current one
  // stays as it was.
  let picture = source;
  if (msg.open !== undefined) {
    if (!pending || pending.id !== msg.open) {
      postMessage({ type: "frame", id: msg.id, error: "another picture was opened", last: true });
      return;
    }
    picture = pending;
  }
  if (!picture) {
    postMessage({ type: "frame", id: msg.id, error: "no picture", last: true });
    return;
  }
  const { width, height } = picture;
  const args = sketchArgs(msg.args, RGBA);
  const v = msg.view;
  // Without a rectangle on screen (the whole picture in view), the first
  // strip goes first, so the page has something to show at once.
  const view = v && v.width > 0 && v.height > 0
    ? { x: v.x, y: v.y, width: Math.min(v.width, width - v.x), height: Math.min(v.height, height - v.y) }
    : { x: 0, y: 0, width, height: Math.min(height, Math.max(8, Math.floor(STRIP_PIXELS / Math.max(width, 1)))) };
  const t0 = performance.now();
  const first = paintRect(picture, args, view.x, view.y, view.width, view.height);
  const viewMs = performance.now() - t0;
  if (!first) {
    if (picture === pending) pending = drop(pending);
    postMessage({ type: "frame", id: msg.id, width, height, last: true,
                  error: `not enough memory in this page to paint ${mp(width * height)} with these settings` });
    return;
  }
  if (picture === pending) {
    drop(source);
    source = pending;
    pending = null;
  }
  // The memory the module holds, which only ever grows: the page starts a
  // new worker when a large picture has left much more than it needs.
  const memoryBytes = heap().buffer.byteLength;
  const rest = restOf(view, width, height);
  postMessage({ type: "frame", id: msg.id, width, height, done: true, ms: viewMs, part: { ...view, rgba: first }, memoryBytes,
                last: rest.length === 0, total: performance.now() - t0 }, [first.buffer]);
  for (let i = 0; i < rest.length; ++i) {
    await yieldToMessages();
    if (latest !== msg.id) return;
    const [x, y, w, h] = rest[i];
    const rgba = paintRect(picture, args, x, y, w, h);
    postMessage({ type: "frame", id: msg.id, width, height, done: !!rgba, ms: viewMs,
                  part: rgba ? { x, y, width: w, height: h, rgba } : null,
                  last: i === rest.length - 1, total: performance.now() - t0 }, rgba ? [rgba.buffer] : []);
  }
}

// Renders the given canvas bytes as a call would (the whole picture, or a
// rectangle of it) and returns the result's bytes and time; the current
// picture is left alone.
// msg.width and msg.height go to the call as given (any number); the
// buffer holds the pixels they truncate to.
function sketchPixels(msg) {
  const words = msg.pixels.length / 4;
  const ptr = api.alloc(Math.max(words, 1));
  heapBytes(ptr, words).set(msg.pixels);
  const args = sketchArgs(msg.args, BGRA);
  const times = [];
  let out = null, done = 0;
  const r = msg.region;
  for (let i = 0; i < (msg.runs || 1); ++i) {
    if (r) {
      const outPtr = api.alloc(Math.max(r.width * r.height, 1));
      const t0 = performance.now();
      done = api.region(outPtr, r.x, r.y, r.width, r.height, ptr, msg.width, msg.height, ...args);
      times.push(performance.now() - t0);
      out = heapBytes(outPtr, r.width * r.height).slice();
      api.free(outPtr);
    } else {
      const copy = api.alloc(Math.max(words, 1));
      heap().copyWithin(copy, ptr, ptr + words * 4);
      const t0 = performance.now();
      done = api.sketch(copy, msg.width, msg.height, ...args);
      times.push(performance.now() - t0);
      out = heapBytes(copy, words).slice();
      api.free(copy);
    }
  }
  api.free(ptr);
  return { done: !!done, pixels: out, times };
}

const handlers = {
  async open(msg) {
    try {
      const r = await open(msg);
      postMessage({ type: "opened", id: msg.id, width: r.width, height: r.height, alpha: r.alpha,
                    decodeMs: r.decodeMs, bitmap: r.bitmap }, [r.bitmap]);
    } catch (err) {
      // The decoder's own words where it knows the cause.
      const known = err instanceof Refusal || err instanceof PngError;
      postMessage({ type: "opened", id: msg.id, error: known ? err.message : null, refused: err instanceof Refusal });
    }
  },
  render,
  // The current picture's pixels as canvas bytes (a copy).
  // The current picture from a worker that came before this one.
  adopt(msg) {
    const src = pictureBuffer(msg.width, msg.height, Infinity);
    heapBytes(src, msg.width * msg.height).set(msg.rgba);
    source = { width: msg.width, height: msg.height, src };
  },
  source(msg) {
    const rgba = source ? new Uint8ClampedArray(heapBytes(source.src, source.width * source.height)) : null;
    postMessage({ type: "source", id: msg.id, rgba }, rgba ? [rgba.buffer] : []);
  },
  // A frame's canvas bytes as a PNG file.
  async encode(msg) {
    postMessage({ type: "encoded", id: msg.id, blob: await encodePng(msg.rgba, msg.width, msg.height) });
  },
  sketch(msg) {
    const r = sketchPixels(msg);
    // The arguments as they arrived, as text: NaN and infinities must not
    // have become null on the way.
    postMessage({ type: "sketch", id: msg.id, ...r, args: msg.args.map(String) },
                r.pixels ? [r.pixels.buffer] : []);
  },
  info(msg) {
    postMessage({ type: "info", id: msg.id, threaded, threads: threaded ? navigator.hardwareConcurrency : 1,
                  memory: heap().buffer.byteLength });
  },
};

// Messages are handled in order; a render's strips yield to the ones that
// arrive meanwhile (a newer render stops them).
let queue = Promise.resolve();
onmessage = (e) => {
  const msg = e.data;
  // A newer render, or another picture, stops the rest of the frame.
  if (msg.type === "render") latest = msg.id;
  else if (msg.type === "open") latest = -1;
  queue = queue.then(() => ready).then(() => handlers[msg.type] && handlers[msg.type](msg))
    .catch((err) => {
      // A fault, not a refusal: a render's request still gets its answer.
      const error = String(err && err.message || err);
      postMessage(msg.type === "render" ? { type: "frame", id: msg.id, error, fault: true, last: true }
                                        : { type: "error", id: msg.id, error });
    });
};
