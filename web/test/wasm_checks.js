// The browser test's checks of the WebAssembly module itself, through the
// page's worker: the golden table, the region entry's bytes, and the speed
// figures (reported, not asserted). The test pictures and the hash are the
// native tests' (tests/support/test_image.h), computed here in JavaScript:
// the shipped module carries no test code.
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const { execFileSync } = require("child_process");

// Defined in the page by install(): MakeTestImage and HashPixels of
// tests/support/test_image.h, on the image's words as little-endian bytes.
function pageHelpers() {
  window.velmoraTest = {
    image(w, h, seed) {
      const noise = (v) => {
        v = (v ^ (v >>> 16)) >>> 0;
        v = Math.imul(v, 0x7feb352d) >>> 0;
        v = (v ^ (v >>> 15)) >>> 0;
        v = Math.imul(v, 0x846ca68b) >>> 0;
        return (v ^ (v >>> 16)) >>> 0;
      };
      const out = new Uint8Array(w * h * 4);
      const base = Math.imul(seed >>> 0, 0x9e3779b9) >>> 0;
      for (let y = 0; y < h; ++y)
        for (let x = 0; x < w; ++x) {
          const n = noise((base + y * w + x) >>> 0);
          const r = Math.floor((x * 255) / (w > 1 ? w - 1 : 1)) ^ (n & 0x1f);
          const g = Math.floor((y * 255) / (h > 1 ? h - 1 : 1)) ^ ((n >>> 5) & 0x1f);
          const b = Math.floor(((x + y) * 127) / (w + h > 2 ? w + h - 2 : 1)) ^ ((n >>> 10) & 0x3f);
          const a = ((n >>> 16) & 3) === 0 ? (n >>> 18) & 0xff : 0xff;
          const at = (y * w + x) * 4;
          out[at] = b & 0xff;
          out[at + 1] = g & 0xff;
          out[at + 2] = r & 0xff;
          out[at + 3] = a;
        }
      return out;
    },
    // FNV-1a 64 as 16 hex digits, in two 32-bit halves.
    hash(bytes) {
      let hi = 0xcbf29ce4, lo = 0x84222325;
      for (let i = 0; i < bytes.length; ++i) {
        lo = (lo ^ bytes[i]) >>> 0;
        // (hi:lo) * (2^40 + 0x1b3) mod 2^64
        const full = (lo & 0xffff) * 0x1b3 + (lo >>> 16) * 0x1b3 * 65536;
        hi = (Math.imul(hi, 0x1b3) + Math.floor(full / 4294967296) + (lo << 8)) >>> 0;
        lo = full % 4294967296;
      }
      return hi.toString(16).padStart(8, "0") + lo.toString(16).padStart(8, "0");
    },
  };
}

async function install(page) {
  await page.evaluate(pageHelpers);
}

// The pinned table's cases through the worker: name -> hash, and the
// arguments as the worker received them (as text, so NaN and infinities
// show).
async function golden(page, cases) {
  await install(page);
  return page.evaluate(async (cases) => {
    const hashes = {}, args = {};
    for (const c of cases) {
      const w = Math.max(0, Math.trunc(c.width) || 0), h = Math.max(0, Math.trunc(c.height) || 0);
      const pixels = window.velmoraTest.image(w, h, c.imageSeed);
      const r = await window.playground.sketch({ pixels, width: c.width, height: c.height, args: c.args });
      hashes[c.name] = window.velmoraTest.hash(r.pixels);
      args[c.name] = r.args;
    }
    return { hashes, args };
  }, cases);
}

// Random rectangles of random argument sets: the region's bytes equal the
// same rectangle of the whole render, in the page's module.
async function regionBytes(page, count) {
  await install(page);
  return page.evaluate(async (count) => {
    let s = 0x2545f491;
    const rand = (n) => {
      s ^= s << 13; s >>>= 0; s ^= s >>> 17; s ^= s << 5; s >>>= 0;
      return s % n;
    };
    const bad = [];
    for (let i = 0; i < count; ++i) {
      const w = 1 + rand(300), h = 1 + rand(200);
      const args = [3 + rand(40), rand(120), 50 + rand(51), rand(200), rand(5) - 1, rand(0x1000000),
        rand(2), rand(100), rand(100), rand(100), rand(40), rand(100000) - 50000, rand(2) === 1];
      const pixels = window.velmoraTest.image(w, h, i + 1);
      const whole = (await window.playground.sketch({ pixels, width: w, height: h, args })).pixels;
      const rw = 1 + rand(w), rh = 1 + rand(h);
      const region = { x: rand(w - rw + 1), y: rand(h - rh + 1), width: rw, height: rh };
      const got = (await window.playground.sketch({ pixels, width: w, height: h, args, region })).pixels;
      let same = got.length === rw * rh * 4;
      for (let y = 0; same && y < rh; ++y)
        for (let k = 0; k < rw * 4; ++k)
          if (got[y * rw * 4 + k] !== whole[((region.y + y) * w + region.x) * 4 + k]) { same = false; break; }
      if (!same) bad.push(`${w}x${h} [${args}] region ${JSON.stringify(region)}`);
    }
    return bad;
  }, count);
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[s.length >> 1];
}

// Milliseconds per frame of the native renderer (velmora --raw, all
// processors): `frames` frames of the test picture, the run's wall time
// less that of one frame, so the start and the files weigh little.
function nativeFrameMs(native, width, height, args, frames) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-speed-"));
  const frame = Buffer.alloc(width * height * 4);
  for (let i = 0; i < frame.length; i += 4) {
    frame[i] = (i * 7) & 0xff;
    frame[i + 1] = (i >> 8) & 0xff;
    frame[i + 2] = (i >> 13) & 0xff;
    frame[i + 3] = 255;
  }
  const run = (n) => {
    const input = path.join(dir, `in${n}.raw`);
    fs.writeFileSync(input, Buffer.concat(Array(n).fill(frame)));
    const t0 = process.hrtime.bigint();
    execFileSync(path.join(native, "velmora"), ["--raw", `${width}x${height}`, input, path.join(dir, "out.raw"),
      ...args], { stdio: "pipe" });
    return Number(process.hrtime.bigint() - t0) / 1e6;
  };
  const one = Math.min(run(1), run(1));
  const many = Math.min(run(frames), run(frames));
  fs.rmSync(dir, { recursive: true });
  return (many - one) / (frames - 1);
}

module.exports = { install, golden, regionBytes, median, nativeFrameMs };
