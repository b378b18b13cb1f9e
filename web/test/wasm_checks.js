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

const fmt = (t) => `median ${median(t).toFixed(1)} ms, best ${Math.min(...t).toFixed(1)} ms (${t.length} runs)`;

// The speed figures of issue-style targets, as lines to print: each time
// in the page beside the native renderer's on the same machine, in the
// same run. Reported, never asserted. Also returns the main-thread long
// tasks seen while a slider was dragged.
async function speed(page, defaults, native) {
  await install(page);
  const lines = [];
  const info = await page.evaluate(() => window.playground.painter());
  lines.push(`module: ${info.threaded ? `with threads (${info.threads} processors)` : "one thread"}`);
  const flat = [...defaults];
  flat[6] = 0;
  // The call alone, in the worker, on a fresh copy of the test picture.
  for (const [what, w, h, args, runs, cli, frames] of [
    ["1080p flat dots", 1920, 1080, flat, 9, ["--no-shading"], 10],
    ["1080p defaults", 1920, 1080, defaults, 9, [], 10],
    ["12 MP (4000 x 3000) defaults", 4000, 3000, defaults, 3, [], 3],
  ]) {
    const t = await page.evaluate(async (w, h, a, n) => (await window.playground.sketch(
      { pixels: window.velmoraTest.image(w, h, 1), width: w, height: h, args: a, runs: n })).times, w, h, args, runs);
    const nat = nativeFrameMs(native, w, h, cli, frames);
    lines.push(`  whole call, ${what}: ${fmt(t)}; native ${nat.toFixed(1)} ms per frame, ratio ${(median(t) / nat).toFixed(2)}`);
  }

  // A 12 MP picture in the page: open to first frame, then at 1:1 a
  // slider's change to the visible rectangle on the canvas, and the longest
  // main-thread tasks while a slider is dragged.
  // The sample scaled up, as a PNG: 50 MP opened twice, then 12 MP.
  const scaled = (w, h) => page.evaluate(async (w, h) => {
    const bmp = await createImageBitmap(await (await fetch("sample.png")).blob());
    const c = new OffscreenCanvas(w, h);
    c.getContext("2d").drawImage(bmp, 0, 0, w, h);
    window.velmoraTest.big = await c.convertToBlob({ type: "image/png" });
  }, w, h);
  await scaled(8660, 5774);
  const opens50 = [];
  for (let i = 0; i < 2; ++i) {
    opens50.push(await page.evaluate(async (i) => {
      await window.playground.open(window.velmoraTest.big, `big50-${i}.png`);
      await window.playground.settled();
      return window.playground.frame().openToFirstFrame;
    }, i));
  }
  lines.push(`  50 MP PNG, open to first frame on the canvas: ${fmt(opens50)}`);
  await scaled(4000, 3000);
  const opens = [], decodes = [];
  for (let i = 0; i < 3; ++i) {
    const f = await page.evaluate(async (i) => {
      await window.playground.open(window.velmoraTest.big, `big-${i}.png`);
      await window.playground.settled();
      const f = window.playground.frame();
      return [f.openToFirstFrame, f.decodeMs];
    }, i);
    opens.push(f[0]);
    decodes.push(f[1]);
  }
  lines.push(`  12 MP PNG, open to first frame on the canvas: ${fmt(opens)}, of which decoding (in the worker) ${fmt(decodes)}`);
  const whole = await page.evaluate(() => window.playground.frame().paintMs);
  await page.click("#zoom");
  await page.evaluate(() => window.playground.settled());
  const seedMoves = [], paints = [];
  await page.focus("#opt-seed");
  for (let i = 0; i < 7; ++i) {
    await page.keyboard.press("ArrowUp");
    await page.evaluate(() => window.playground.settled());
    const f = await page.evaluate(() => ({ latency: window.playground.frame().latency, ms: window.playground.frame().ms,
      paint: window.playground.frame().paintMs }));
    seedMoves.push(f.latency);
    paints.push(f.paint);
  }
  const rect = await page.evaluate(() => {
    const s = document.getElementById("stage");
    return `${s.clientWidth} x ${s.clientHeight}`;
  });
  lines.push(`  12 MP at 1:1 (view ${rect} px), a slider's change to the view on the canvas: ${fmt(seedMoves)}`);
  lines.push(`  12 MP, the whole picture after it, in strips: ${fmt(paints)} (first frame at fit: ${whole.toFixed(0)} ms)`);

  // Dragging the dot-size slider across its track at 1:1.
  const track = await page.$eval("#opt-dot-size", (e) => {
    e.scrollIntoView({ block: "center" });
    const r = e.getBoundingClientRect();
    return [r.left, r.top + r.height / 2, r.width];
  });
  // The scroll's own repaint is not part of the drag.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 200)))));
  await page.evaluate(() => {
    window.velmoraTest.longTasks = [];
    window.velmoraTest.observer = new PerformanceObserver((l) => {
      for (const e of l.getEntries()) window.velmoraTest.longTasks.push(e.duration);
    });
    window.velmoraTest.observer.observe({ type: "longtask" });
  });
  await page.mouse.move(track[0] + 4, track[1]);
  await page.mouse.down();
  for (let i = 1; i <= 40; ++i) {
    await page.mouse.move(track[0] + 4 + (track[2] * 0.3 * i) / 40, track[1]);
    await new Promise((r) => setTimeout(r, 16));
  }
  await page.mouse.up();
  await page.evaluate(() => window.playground.settled());
  const long = await page.evaluate(() => {
    window.velmoraTest.observer.disconnect();
    return window.velmoraTest.longTasks;
  });
  lines.push(`  dragging a slider over a 12 MP picture at 1:1 (40 moves): ${long.length} main-thread tasks over 50 ms` +
    (long.length ? `, longest ${Math.max(...long).toFixed(0)} ms` : ""));
  // The page stays at 1:1 on the 12 MP picture, for the caller's checks.
  return { lines, longTasks: long };
}

module.exports = { install, golden, regionBytes, median, nativeFrameMs, speed };
