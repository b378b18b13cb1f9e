// Renders off the page's thread. Holds the current picture and paints a
// fresh copy of it for every request, so each frame starts from the
// original pixels as a host's call would.
"use strict";
importScripts("velmora.js");

let api = null;
// The current picture in the module's memory as 0xAARRGGBB words (src) and
// the buffer each frame is painted in (dst).
let source = null;  // { width, height, src, dst }
// Frame buffers the page has finished with, reused so that a frame costs no
// fresh allocation.
let spare = [];

const ready = createVelmora().then((m) => {
  api = {
    module: m,
    alloc: m.cwrap("velmora_alloc", "number", ["number"]),
    free: m.cwrap("velmora_free", null, ["number"]),
    sketch: m.cwrap("velmora_sketch", "number", Array(15).fill("number").concat(["number"])),
    testImage: m.cwrap("velmora_test_image", null, ["number", "number", "number", "number"]),
    hash: m.cwrap("velmora_hash", null, ["number", "number", "number"]),
    swapRB: m.cwrap("velmora_swap_rb", null, ["number", "number"]),
  };
});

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

function setImage(msg) {
  if (source) {
    api.free(source.src);
    api.free(source.dst);
  }
  source = null;
  spare = [];
  const words = msg.width * msg.height;
  const src = api.alloc(words), dst = api.alloc(words);
  if (words && !(src && dst)) {
    api.free(src);
    api.free(dst);
    return;
  }
  heapBytes(src, words).set(msg.rgba);
  api.swapRB(src, words);  // canvas bytes R, G, B, A to words stored B, G, R, A
  source = { width: msg.width, height: msg.height, src, dst };
}

function render(msg) {
  if (!source) return { id: msg.id, error: "the picture is too large to hold here" };
  const { width, height, src, dst } = source;
  const words = width * height;
  api.module.HEAPU8.copyWithin(dst, src, src + words * 4);
  const t0 = performance.now();
  const done = sketch(dst, width, height, msg.args);
  const ms = performance.now() - t0;
  api.swapRB(dst, words);
  let rgba = spare.pop();
  if (!rgba || rgba.length !== words * 4) rgba = new Uint8ClampedArray(words * 4);
  rgba.set(heapBytes(dst, words));
  return { id: msg.id, width, height, ms, done: !!done, rgba };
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
    setImage(msg);
  } else if (msg.type === "spare") {
    if (source && msg.rgba.length === source.width * source.height * 4) spare.push(msg.rgba);
  } else if (msg.type === "render") {
    const r = render(msg);
    postMessage({ type: "frame", ...r }, r.rgba ? [r.rgba.buffer] : []);
  } else if (msg.type === "golden") {
    // The arguments as they arrived, as text: NaN and infinities must not
    // have become null on the way.
    const args = Object.fromEntries(msg.cases.map((c) => [c.name, c.args.map(String)]));
    postMessage({ type: "golden", id: msg.id, hashes: golden(msg.cases), args });
  } else if (msg.type === "bench") {
    postMessage({ type: "bench", id: msg.id, times: bench(msg) });
  }
};
