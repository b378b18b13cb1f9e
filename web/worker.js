// Renders off the page's thread. Holds the current source image and paints
// a fresh copy of it for every request, so each frame starts from the
// original pixels as a host's call would.
"use strict";
importScripts("velmora.js");

let api = null;
let source = null;  // { width, height, rgba: Uint8ClampedArray }

const ready = createVelmora().then((m) => {
  api = {
    module: m,
    alloc: m.cwrap("velmora_alloc", "number", ["number"]),
    free: m.cwrap("velmora_free", null, ["number"]),
    sketch: m.cwrap("velmora_sketch", "number", Array(15).fill("number").concat(["number"])),
    testImage: m.cwrap("velmora_test_image", null, ["number", "number", "number", "number"]),
    hash: m.cwrap("velmora_hash", null, ["number", "number", "number"]),
  };
});

// The image's words are 0xAARRGGBB, stored B, G, R, A; a canvas's bytes are
// R, G, B, A. Swapping bytes 0 and 2 of each word converts either way.
function swapRB(bytes) {
  const words = new Uint32Array(bytes.buffer, bytes.byteOffset, bytes.length >> 2);
  for (let i = 0; i < words.length; ++i) {
    const v = words[i];
    words[i] = (v & 0xff00ff00) | ((v & 0xff) << 16) | ((v >>> 16) & 0xff);
  }
}

// args: the thirteen Sketch arguments after width and height, in call order.
function sketch(ptr, width, height, args) {
  const a = args.slice(0, 12).map(Number);
  return api.sketch(ptr, width, height, ...a, args[12] ? 1 : 0);
}

function heapBytes(ptr, words) {
  return new Uint8Array(api.module.HEAPU8.buffer, ptr, words * 4);
}

function hashHex(ptr, words) {
  const out = api.alloc(2);
  api.hash(ptr, words, out);
  const w = new Uint32Array(api.module.HEAPU8.buffer, out, 2);
  const hex = w[0].toString(16).padStart(8, "0") + w[1].toString(16).padStart(8, "0");
  api.free(out);
  return hex;
}

function render(msg) {
  const { width, height, rgba } = source;
  const words = width * height;
  const ptr = api.alloc(words);
  if (words && !ptr) return { id: msg.id, error: "out of memory" };
  const bytes = heapBytes(ptr, words);
  bytes.set(rgba);
  swapRB(bytes);
  const t0 = performance.now();
  const done = sketch(ptr, width, height, msg.args);
  const ms = performance.now() - t0;
  const out = new Uint8ClampedArray(heapBytes(ptr, words));  // the heap may grow: copy now
  swapRB(out);
  api.free(ptr);
  return { id: msg.id, width, height, ms, done: !!done, rgba: out };
}

// The pinned table's cases on its test pictures: name -> hash.
function golden(cases) {
  const hashes = {};
  for (const c of cases) {
    const words = Math.max(0, Math.trunc(c.width)) * Math.max(0, Math.trunc(c.height));
    const ptr = api.alloc(Math.max(words, 1));
    api.testImage(ptr, Math.trunc(c.width), Math.trunc(c.height), c.imageSeed);
    sketch(ptr, c.width, c.height, c.args);
    hashes[c.name] = hashHex(ptr, words);
    api.free(ptr);
  }
  return hashes;
}

// Milliseconds per call (each on a fresh copy of a test picture).
function bench(msg) {
  const words = msg.width * msg.height;
  const picture = api.alloc(words), ptr = api.alloc(words);
  api.testImage(picture, msg.width, msg.height, 1);
  const times = [];
  for (let i = 0; i < msg.runs; ++i) {
    api.module.HEAPU8.copyWithin(ptr, picture, picture + words * 4);
    const t0 = performance.now();
    sketch(ptr, msg.width, msg.height, msg.args);
    times.push(performance.now() - t0);
  }
  api.free(ptr);
  api.free(picture);
  return times;
}

onmessage = async (e) => {
  await ready;
  const msg = e.data;
  if (msg.type === "image") {
    source = { width: msg.width, height: msg.height, rgba: msg.rgba };
  } else if (msg.type === "render") {
    const r = render(msg);
    postMessage({ type: "frame", ...r }, r.rgba ? [r.rgba.buffer] : []);
  } else if (msg.type === "golden") {
    postMessage({ type: "golden", id: msg.id, hashes: golden(msg.cases) });
  } else if (msg.type === "bench") {
    postMessage({ type: "bench", id: msg.id, times: bench(msg) });
  }
};
