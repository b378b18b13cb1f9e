// The playground in headless Chromium: it loads without console errors,
// renders the golden table to the pinned hashes, re-renders when a slider
// moves, and its Lua call, command line and download reproduce the canvas
// through the real module and renderer; PNGs of every kind (alpha, 16 bits,
// tRNS, interlaced, EXIF) painted from exactly velmora's pixels. Also: the
// phone, tablet and resized layouts, control sizes, a walk by keyboard
// alone, axe-core's accessibility rules, the open race, the pixel budget
// and a 240 MP picture, errors with their causes, looks, the address (and
// its corrections), and the offline copy; any uncaught error fails it.
// Prints the render times.
//
//   node web/test/browser_test.js [--site DIR] [--native DIR] [--screenshot FILE]
// DIR defaults: build-web/site (web/build.sh) and build (Velmora.so,
// vtest.so and velmora of the native build). CHROMIUM overrides
// /usr/bin/chromium.
"use strict";
const fs = require("fs");
const http = require("http");
const os = require("os");
const path = require("path");
const { execFileSync } = require("child_process");
const zlib = require("zlib");
const puppeteer = require("puppeteer-core");
const wasm = require("./wasm_checks");

const root = path.resolve(__dirname, "../..");
const argv = process.argv.slice(2);
function option(name, def) {
  const i = argv.indexOf(name);
  return i >= 0 ? argv[i + 1] : def;
}
const site = path.resolve(root, option("--site", "build-web/site"));
const native = path.resolve(root, option("--native", "build"));
const screenshot = option("--screenshot", null);

let failures = 0;
function check(ok, what, detail) {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}${detail ? ": " + detail : ""}`);
  if (!ok) ++failures;
}

// A static server for the built site on a free loopback port.
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css",
  ".wasm": "application/wasm", ".json": "application/json", ".png": "image/png",
  ".svg": "image/svg+xml", ".webmanifest": "application/manifest+json" };
// offline: the server drops every connection, as a machine without a
// network would.
// isolated: the cross-origin isolation headers that let the page run the
// module with threads (as web/serve.py sends them).
const net = { offline: false, isolated: true };
function serve() {
  const server = http.createServer((req, res) => {
    if (net.offline) { req.socket.destroy(); return; }
    const file = path.join(site, decodeURIComponent(new URL(req.url, "http://x").pathname));
    const target = file.endsWith(path.sep) ? path.join(file, "index.html") : file;
    if (!target.startsWith(site) || !fs.existsSync(target) || fs.statSync(target).isDirectory()) {
      res.writeHead(404);
      res.end();
      return;
    }
    const isolation = net.isolated ? { "Cross-Origin-Opener-Policy": "same-origin",
      "Cross-Origin-Embedder-Policy": "require-corp" } : {};
    res.writeHead(200, { "Content-Type": TYPES[path.extname(target)] || "application/octet-stream", ...isolation });
    fs.createReadStream(target).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// tests/golden/cases.txt: name width height imageSeed, thirteen Sketch
// arguments (the last is centerSampling, 0 or 1), hash. NaN and the
// infinities stay the table's words ("nan", "inf", "-inf"): the page
// decodes them, since puppeteer's JSON would turn them into null.
function goldenCases() {
  const num = (s) => (/^-?(nan|inf)$/.test(s) ? s : Number(s));
  const cases = [];
  for (const line of fs.readFileSync(path.join(root, "tests/golden/cases.txt"), "utf8").split("\n")) {
    const f = line.trim().split(/\s+/);
    if (!line.trim() || line.startsWith("#")) continue;
    const args = f.slice(4, 16).map(num);
    args.push(f[16] !== "0");
    cases.push({ name: f[0], width: num(f[1]), height: num(f[2]), imageSeed: num(f[3]), args, hash: f[17] });
  }
  return cases;
}
// What the worker should have received, as JavaScript prints it.
const argText = (v) => ({ nan: "NaN", inf: "Infinity", "-inf": "-Infinity" }[v] ?? String(v));

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[s.length >> 1];
}

// The page's frame against the Lua call it shows, through lua5.1 and the
// native Velmora.so, on the pixels the page painted from.
async function checkLuaCall(page, what) {
  const data = await page.evaluate(async () => {
    const f = window.playground.frame(), s = await window.playground.sourcePixels();
    return { call: window.playground.luaCall(), width: f.width, height: f.height,
             source: Array.from(s), result: Array.from(f.rgba) };
  });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-web-"));
  fs.writeFileSync(path.join(dir, "call.lua"), data.call);
  fs.writeFileSync(path.join(dir, "source.rgba"), Buffer.from(data.source));
  fs.writeFileSync(path.join(dir, "result.rgba"), Buffer.from(data.result));
  let ok = true, out;
  try {
    out = execFileSync("lua5.1", [path.join(__dirname, "sketch_call.lua"), path.join(dir, "call.lua"),
      path.join(dir, "source.rgba"), path.join(dir, "result.rgba"), String(data.width), String(data.height)],
      { env: { ...process.env, LUA_CPATH: path.join(native, "?.so") }, encoding: "utf8", stdio: "pipe" });
  } catch (e) {
    ok = false;
    out = (e.stderr || e.message).trim();
  }
  fs.rmSync(dir, { recursive: true });
  check(ok, `${what}: the shown Lua call reproduces the frame`, ok ? data.call.split("\n").pop() : out);
}

// The shown command line, run verbatim by the shell with the native
// renderer, in a folder holding the picture (`file`) under the name the
// line gives it, against the frame (the output decoded by the page the way
// it decodes images).
async function checkCommandLine(page, what, file = path.join(root, "docs/samples/chelsea.png")) {
  const line = await page.evaluate(() => window.playground.commandLine());
  const name = await page.evaluate(() => window.playground.source().name);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-web-"));
  fs.copyFileSync(file, path.join(dir, name));
  let ok = line.startsWith("velmora "), detail = line;
  try {
    execFileSync("bash", ["-c", line], { cwd: dir, stdio: "pipe",
      env: { ...process.env, PATH: `${native}:${process.env.PATH}` } });
  } catch (e) {
    ok = false;
    detail = `${line}: ${(e.stderr || e.message).toString().trim()}`;
  }
  const outputs = fs.readdirSync(dir).filter((f) => f !== name);
  ok = ok && outputs.length === 1;
  if (ok) {
    ok = await pngFileIsFrame(page, path.join(dir, outputs[0]));
  }
  fs.rmSync(dir, { recursive: true });
  check(ok, `${what}: the shown command line, run as it is, paints the same picture`, detail);
}

// The download: PNG bytes from the page's encoder, read by the test; opaque,
// the browser decodes it too, which also checks its chunks.
async function checkDownload(page, what) {
  const { b64, rgba, width, height } = await page.evaluate(async () => {
    const f = window.playground.frame();
    const bytes = new Uint8Array(await (await encodePng(f.rgba, f.width, f.height)).arrayBuffer());
    let s = "";
    for (const b of bytes) s += String.fromCharCode(b);
    return { b64: btoa(s), rgba: Array.from(f.rgba), width: f.width, height: f.height };
  });
  const png = Buffer.from(b64, "base64"), channels = png[25] === 6 ? 4 : 3;
  const read = readPngRgba(png);
  let ok = read !== null && read.width === width && read.height === height && read.rgba.every((v, i) => v === rgba[i]);
  if (ok && channels === 3) {
    ok = await page.evaluate(async (b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const bmp = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
      const c = new OffscreenCanvas(bmp.width, bmp.height).getContext("2d");
      c.drawImage(bmp, 0, 0);
      const got = c.getImageData(0, 0, bmp.width, bmp.height).data, f = window.playground.frame().rgba;
      return got.every((v, i) => v === f[i]);
    }, b64);
  }
  check(ok, `${what}: the downloaded PNG holds the frame's bytes`, `${channels === 4 ? "RGBA" : "RGB"}, ${png.length} bytes`);
}

// An 8-bit RGB or RGBA PNG without interlacing (what velmora and the
// page's download write) as R, G, B, A bytes, decoded here in the test,
// apart from the page's own decoder; null for any other kind.
function readPngRgba(png) {
  const width = png.readUInt32BE(16), height = png.readUInt32BE(20), type = png[25];
  if (png[24] !== 8 || (type !== 2 && type !== 6) || png[28] !== 0) return null;
  const channels = type === 6 ? 4 : 3, stride = width * channels, idat = [];
  for (let at = 8; at < png.length;) {
    const len = png.readUInt32BE(at);
    if (png.toString("latin1", at + 4, at + 8) === "IDAT") idat.push(png.subarray(at + 8, at + 8 + len));
    at += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat)), rgba = Buffer.alloc(width * height * 4);
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; ++y) {
    const f = raw[y * (stride + 1)], line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let k = 0; k < stride; ++k) {
      const a = k >= channels ? line[k - channels] : 0, b = prev[k], c = k >= channels ? prev[k - channels] : 0;
      const pa = Math.abs(b - c), pb = Math.abs(a - c), pc = Math.abs(a + b - 2 * c);
      line[k] = (line[k] + [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][f]) & 255;
    }
    for (let x = 0; x < width; ++x)
      for (let c = 0; c < 4; ++c) rgba[(y * width + x) * 4 + c] = c < channels ? line[x * channels + c] : 255;
    prev = line;
  }
  return { width, height, rgba };
}

// Whether the PNG file holds exactly the frame on screen.
async function pngFileIsFrame(page, file) {
  const png = readPngRgba(fs.readFileSync(file));
  const frame = await page.evaluate(() => ({ width: window.playground.frame().width, height: window.playground.frame().height }));
  if (!png || png.width !== frame.width || png.height !== frame.height) return false;
  const bytes = await frameBytes(page);
  return bytes.every((v, i) => v === png.rgba[i]);
}

async function frameBytes(page) {
  return page.evaluate(() => Array.from(window.playground.frame().rgba));
}

// The canvas holds the part of the picture in view: at the picture's own
// pixels it must be the frame's bytes of that rectangle. `whole`: the
// rectangle must be the whole picture.
async function canvasMatchesFrame(page, whole = true) {
  return page.evaluate((whole) => {
    // Read through a copy: the page never reads its own canvas back.
    const c = document.getElementById("result"), f = window.playground.frame(), r = window.playground.canvas();
    if (c.width !== r.width || c.height !== r.height || r.canvasWidth !== r.width || r.canvasHeight !== r.height ||
        (whole && (r.width !== f.width || r.height !== f.height))) return false;
    const copy = new OffscreenCanvas(c.width, c.height).getContext("2d");
    copy.drawImage(c, 0, 0);
    const got = copy.getImageData(0, 0, c.width, c.height).data;
    for (let y = 0; y < r.height; ++y)
      for (let k = 0; k < r.width * 4; ++k)
        if (got[y * r.width * 4 + k] !== f.rgba[((r.y + y) * f.width + r.x) * 4 + k]) return false;
    return true;
  }, whole);
}

// ---- small pictures made by the test --------------------------------------

function pngChunk(type, data) {
  const len = Buffer.alloc(4), crc = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  crc.writeUInt32BE(zlib.crc32 ? zlib.crc32(Buffer.concat([Buffer.from(type), data])) : crc32(Buffer.concat([Buffer.from(type), data])));
  return Buffer.concat([len, Buffer.from(type), data, crc]);
}
function crc32(buf) {
  let c = ~0;
  for (const b of buf) { c ^= b; for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1; }
  return ~c >>> 0;
}
// An RGB PNG of width x height; with `pixels` false, only its header (a
// file no decoder can paint, whose size the header still tells).
function makePng(width, height, pixels = true) {
  const head = Buffer.alloc(13);
  head.writeUInt32BE(width, 0);
  head.writeUInt32BE(height, 4);
  head[8] = 8;
  head[9] = 2;
  const parts = [Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), pngChunk("IHDR", head)];
  if (pixels) {
    const raw = Buffer.alloc((width * 3 + 1) * height);
    for (let y = 0; y < height; ++y)
      for (let x = 0; x < width; ++x) {
        const o = y * (width * 3 + 1) + 1 + x * 3;
        raw[o] = (x * 255 / width) | 0;
        raw[o + 1] = (y * 255 / height) | 0;
        raw[o + 2] = ((x ^ y) & 255);
      }
    parts.push(pngChunk("IDAT", zlib.deflateSync(raw)), pngChunk("IEND", Buffer.alloc(0)));
  }
  return Buffer.concat(parts);
}
// A PNG from rows of samples: { type, depth, width, height, sample(x, y, c)
// -> the c-th sample of pixel (x, y), chunks: [type, bytes] before the image
// data, interlace }. Filters vary by row (0 to 4) so that each is decoded.
function encodeSamples({ type, depth, width, height, sample, chunks = [], interlace = false }) {
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[type], bits = channels * depth, bpp = Math.max(1, bits >> 3);
  const head = Buffer.alloc(13);
  head.writeUInt32BE(width, 0);
  head.writeUInt32BE(height, 4);
  head[8] = depth;
  head[9] = type;
  head[12] = interlace ? 1 : 0;
  const passes = interlace ? [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]]
    : [[0, 0, 1, 1]];
  const rows = [];
  for (const [x0, y0, dx, dy] of passes) {
    const pw = Math.ceil((width - x0) / dx), ph = Math.ceil((height - y0) / dy);
    if (pw <= 0 || ph <= 0) continue;
    const stride = Math.ceil(pw * bits / 8);
    let prev = Buffer.alloc(stride);
    for (let j = 0; j < ph; ++j) {
      const line = Buffer.alloc(stride);
      for (let i = 0; i < pw; ++i)
        for (let c = 0; c < channels; ++c) {
          const v = sample(x0 + i * dx, y0 + j * dy, c), bit = (i * channels + c) * depth;
          if (depth === 16) line.writeUInt16BE(v, bit >> 3);
          else line[bit >> 3] |= v << (8 - depth - (bit & 7));
        }
      const f = (j + rows.length) % 5, out = Buffer.alloc(stride + 1);
      out[0] = f;
      for (let k = 0; k < stride; ++k) {
        const a = k >= bpp ? line[k - bpp] : 0, b = prev[k], cc = k >= bpp ? prev[k - bpp] : 0;
        const pa = Math.abs(b - cc), pb = Math.abs(a - cc), pc = Math.abs(a + b - 2 * cc);
        const pred = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : cc][f];
        out[k + 1] = (line[k] - pred) & 255;
      }
      rows.push(out);
      prev = line;
    }
  }
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), pngChunk("IHDR", head),
    ...chunks.map(([t, d]) => pngChunk(t, d)), pngChunk("IDAT", zlib.deflateSync(Buffer.concat(rows))),
    pngChunk("IEND", Buffer.alloc(0))]);
}

// PNGs whose pixels the browser's own decoder does not give as velmora
// reads them: alpha (the colour under alpha 0 included), 16 bits, palette
// and grey with tRNS, interlacing, gamma chunks, an EXIF orientation.
function pngFixtures() {
  const w = 61, h = 37;
  const wave = (x, y, c) => (x * 37 + y * 11 + c * 85 + ((x * y) >> 2)) & 255;
  const wave16 = (x, y, c) => (wave(x, y, c) << 8) | ((x * 97 + y * 53 + c * 31) & 255);
  const ramp = (x, y) => Math.round(255 * ((x + y * w) % 300) / 299);
  const exif = Buffer.from("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", "latin1");
  const gamma = Buffer.alloc(4);
  gamma.writeUInt32BE(45455);
  const gammaOne = Buffer.alloc(4);
  gammaOne.writeUInt32BE(100000);
  const plte = Buffer.from(Array.from({ length: 16 * 3 }, (_, i) => (i * 47) & 255));
  return {
    "alpha-ramp.png": encodeSamples({ type: 6, depth: 8, width: w, height: h,
      sample: (x, y, c) => (c === 3 ? ramp(x, y) : wave(x, y, c)) }),
    "rgba16.png": encodeSamples({ type: 6, depth: 16, width: w, height: h,
      sample: (x, y, c) => (c === 3 ? Math.max(0, ramp(x, y) * 257 - (x & 1)) : wave16(x, y, c)) }),
    "rgb16-trns-gamma.png": encodeSamples({ type: 2, depth: 16, width: w, height: h,
      sample: (x, y, c) => ((x + y) % 7 === 0 ? 0x1234 * (c + 1) : wave16(x, y, c)),
      chunks: [["gAMA", gamma], ["tRNS", Buffer.from([0x12, 0x34, 0x24, 0x68, 0x36, 0x9c])]] }),
    "grey-alpha16.png": encodeSamples({ type: 4, depth: 16, width: w, height: h,
      sample: (x, y, c) => (c ? ramp(x, y) * 257 : wave16(x, y, 0)) }),
    "palette4-trns.png": encodeSamples({ type: 3, depth: 4, width: w, height: h, sample: (x, y) => (x + 3 * y) & 15,
      chunks: [["PLTE", plte], ["tRNS", Buffer.from([0, 40, 128, 255, 7])]] }),
    "grey2-trns.png": encodeSamples({ type: 0, depth: 2, width: w, height: h, sample: (x, y) => (x ^ y) & 3,
      chunks: [["tRNS", Buffer.from([0, 2])]] }),
    "interlaced-alpha.png": encodeSamples({ type: 6, depth: 8, width: w, height: h, interlace: true,
      sample: (x, y, c) => (c === 3 ? ramp(x, y) : wave(x, y, c)) }),
    "exif-rotated.png": encodeSamples({ type: 2, depth: 8, width: w, height: h, sample: wave,
      chunks: [["eXIf", exif]] }),
    // Opaque 8 bits: the browser's decoder, which must not apply the gamma.
    "rgb8-gamma1.png": encodeSamples({ type: 2, depth: 8, width: w, height: h, sample: wave,
      chunks: [["gAMA", gammaOne]] }),
  };
}

// A width x height RGB PNG written as a stream (a band of colour down its
// rows, each row the one above): large pictures in little memory and time.
function writeFlatPng(file, width, height) {
  const head = Buffer.alloc(13);
  head.writeUInt32BE(width, 0);
  head.writeUInt32BE(height, 4);
  head[8] = 8;
  head[9] = 2;
  const first = Buffer.alloc(width * 3 + 1), up = Buffer.alloc(width * 3 + 1);
  for (let x = 0; x < width; ++x) first.set([x & 255, (x >> 8) & 255, 128], 1 + x * 3);
  up[0] = 2;  // "Up": the row above, unchanged
  const deflate = zlib.createDeflate({ level: 1 }), parts = [];
  deflate.on("data", (d) => parts.push(d));
  return new Promise((resolve, reject) => {
    deflate.on("end", () => {
      fs.writeFileSync(file, Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), pngChunk("IHDR", head),
        pngChunk("IDAT", Buffer.concat(parts)), pngChunk("IEND", Buffer.alloc(0))]));
      resolve();
    });
    deflate.on("error", reject);
    let y = 0;
    const more = () => {
      while (y < height) {
        if (!deflate.write(y++ === 0 ? first : up)) return deflate.once("drain", more);
      }
      deflate.end();
    };
    more();
  });
}

// Headers only, each over the pixel budget.
const HUGE_HEADERS = {
  "huge.png": makePng(20000, 20000, false),
  "huge.gif": Buffer.from("GIF89a\xff\xff\xff\xff\x00\x00\x00", "latin1"),
  "huge.jpg": Buffer.from("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00" +
    "\xff\xc0\x00\x11\x08\x75\x30\x75\x30\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", "latin1"),
  "huge.webp": Buffer.concat([Buffer.from("RIFF\x00\x00\x00\x00WEBPVP8X\x0a\x00\x00\x00\x00\x00\x00\x00", "latin1"),
    Buffer.from([0xff, 0x3f, 0x00, 0xff, 0x3f, 0x00])]),
  "huge.bmp": (() => { const b = Buffer.alloc(54); b.write("BM"); b.writeInt32LE(40000, 18); b.writeInt32LE(-40000, 22); return b; })(),
};
// A 2 x 2 GIF and a 2 x 2 BMP: formats the browser reads but velmora does not.
const GIF = Buffer.from("R0lGODlhAgACAPAAAP8AAAAA/ywAAAAAAgACAAACAoRRADs=", "base64");
const BMP = (() => {
  const b = Buffer.alloc(54 + 16);
  b.write("BM"); b.writeUInt32LE(b.length, 2); b.writeUInt32LE(54, 10); b.writeUInt32LE(40, 14);
  b.writeInt32LE(2, 18); b.writeInt32LE(2, 22); b.writeUInt16LE(1, 26); b.writeUInt16LE(24, 28);
  b.writeUInt32LE(16, 34);
  for (let i = 54; i < b.length; ++i) b[i] = (i * 37) & 255;
  return b;
})();

function tempFile(name, bytes) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-web-"));
  const file = path.join(dir, name);
  fs.writeFileSync(file, bytes);
  return file;
}

async function uploadAndSettle(page, file, name = path.basename(file)) {
  await (await page.$("#file")).uploadFile(file);
  await page.waitForFunction((n) => window.playground.source().name === n, { timeout: 20000 }, name);
  await page.evaluate(() => window.playground.settled());
}

// In the page: each visible control's target size, a checkbox by its label.
function controlSizes() {
  const all = document.querySelectorAll("button, input, select, [role=slider], [tabindex]:not([tabindex='-1'])");
  return [...all].filter((e) => e.type !== "file" && e.getClientRects().length > 0).map((e) => {
    const target = (e.type === "checkbox" && e.closest("label")) || e, b = target.getBoundingClientRect();
    return { name: e.id || e.getAttribute("aria-label") || e.textContent.trim(), width: b.width, height: b.height };
  });
}

async function runAxe(page, what) {
  await page.evaluate(fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8"));
  const result = await page.evaluate(() => axe.run(document, { resultTypes: ["violations"] }));
  const v = result.violations.map((x) => `${x.id} (${x.nodes.length}: ${x.nodes.slice(0, 3).map((n) => n.target.join(" ")).join(", ")})`);
  check(v.length === 0, `axe-core finds no violation, ${what}`, v.join("; "));
}

// The speed figures (wasm_checks.js), printed; then, still at 1:1 on the
// 12 MP picture, the canvas holds only the part in view, with its bytes.
async function speedFigures(page, defaults) {
  const speed = await wasm.speed(page, defaults, native);
  console.log("speed in the page (WebAssembly) beside the native renderer:\n" + speed.lines.join("\n"));
  const r = await page.evaluate(() => ({ ...window.playground.canvas(),
    stage: [document.getElementById("stage").clientWidth, document.getElementById("stage").clientHeight] }));
  check(r.width <= r.stage[0] + 1 && r.height <= r.stage[1] + 1 && await canvasMatchesFrame(page, false),
    "at 1:1 on a 12 MP picture the canvas holds the frame's bytes of the view only", JSON.stringify(r));
  // At fit, the whole picture in about the stage's own pixels.
  await page.click("#zoom");
  const fit = await page.evaluate(() => ({ ...window.playground.canvas(), result: [document.getElementById("result").width,
    document.getElementById("result").height], stage: [document.getElementById("stage").clientWidth, document.getElementById("stage").clientHeight] }));
  check(fit.width === 4000 && fit.height === 3000 && fit.result[0] === fit.canvasWidth && fit.result[1] === fit.canvasHeight &&
    fit.canvasWidth <= fit.stage[0] + 1 && fit.canvasHeight <= fit.stage[1] + 1,
    "at fit on a 12 MP picture the canvas has about the stage's pixels", JSON.stringify(fit));
}

async function main() {
  const server = await serve();
  const url = `http://127.0.0.1:${server.address().port}/`;
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run"],
  });
  const shots = screenshot ? path.resolve(root, screenshot) : null;
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 1000 });
    const problems = [];
    const watch = (p) => {
      p.on("console", (m) => { if (m.type() === "error" || m.type() === "warn") problems.push(`console ${m.type()}: ${m.text()}`); });
      p.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
      p.on("requestfailed", (r) => { if (!net.offline) problems.push(`request failed: ${r.url()}`); });
      p.on("request", (r) => { if (!r.url().startsWith(url) && !r.url().startsWith("data:") && !r.url().startsWith("blob:")) problems.push(`off-site request: ${r.url()}`); });
    };
    watch(page);

    await page.goto(url, { waitUntil: "load" });
    const noPicture = await page.evaluate(() => !window.playground.frame() ? document.getElementById("download").disabled : null);
    await page.evaluate(() => window.playground.ready);
    await page.evaluate(() => window.playground.settled());
    check(noPicture !== false, "Download PNG is disabled until there is a picture", String(noPicture));
    const sample = await page.evaluate(() => ({ w: window.playground.frame().width, h: window.playground.frame().height }));
    check(sample.w === 451 && sample.h === 300, "the sample is painted on load", `${sample.w} x ${sample.h}`);
    check(await canvasMatchesFrame(page), "the canvas shows the frame's bytes");
    const status = await page.$eval("#status", (e) => e.textContent);
    check(/rendered in [\d.]+ ms/.test(status), "the render time is shown", status);

    // View: fit the view, pixel for pixel, before / after.
    const view = () => page.evaluate(() => {
      const shown = (id) => !document.getElementById(id).hidden && document.getElementById(id).offsetParent !== null;
      return { width: document.getElementById("result").getBoundingClientRect().width,
               result: shown("result"), source: shown("source"), split: shown("split"),
               clip: getComputedStyle(document.getElementById("source")).clipPath };
    });
    const fit = await view();
    await page.click("#zoom");
    const oneToOne = await view();
    await page.click("#zoom");
    await page.click("#compare");
    const compare = await view();
    // Dragging the divider to the far right shows the whole original.
    const box = await page.$eval("#stage", (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; });
    const handle = await page.$eval("#split", (e) => { const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; });
    await page.mouse.move(handle[0], handle[1]);
    await page.mouse.down();
    await page.mouse.move(box[0] + box[2] + 50, handle[1], { steps: 4 });
    await page.mouse.up();
    const dragged = await view();
    await page.click("#compare");
    // The view by keyboard: 1 for 1:1, + zooms in (four times: 2.44, wider
    // than the view), an arrow pans, 0 fits.
    await page.focus("#stage");
    const keyView = [];
    let zoomedCanvas = null;
    for (const key of ["1", "+", "+", "+", "+", "ArrowRight", "0"]) {
      if (key === "0") {
        // Zoomed in and panned, the canvas holds only the part in view.
        const r = await page.evaluate(() => window.playground.canvas());
        zoomedCanvas = { ok: r.x > 0 && r.width < 451 && await canvasMatchesFrame(page, false), rect: JSON.stringify(r) };
      }
      await page.keyboard.press(key);
      keyView.push(await page.evaluate(() => { const v = window.playground.view(); return [v.fit, v.scale, v.x]; }));
    }
    check(zoomedCanvas.ok, "zoomed in and panned, the canvas holds the frame's bytes of the part in view", zoomedCanvas.rect);
    check(await canvasMatchesFrame(page), "back at fit, the canvas holds the whole frame");
    check(!keyView[0][0] && keyView[0][1] === 1 && Math.abs(keyView[4][1] - 1.25 ** 4) < 1e-9 &&
      Math.abs(keyView[5][2] - keyView[4][2] + 40) < 1e-6 && keyView[6][0],
      "the view by keyboard: 1:1, zoom, pan, fit", JSON.stringify(keyView));
    check(fit.width > 451 && oneToOne.width === 451 && fit.result && !fit.source && compare.source && compare.result &&
      compare.split && /inset\(0px 50%|inset\(0px 5\d/.test(compare.clip) && /inset\(0px 0%|inset\(0px 0px/.test(dragged.clip),
      "fit, 1:1 and a draggable before / after divider",
      `fit ${fit.width} px, 1:1 ${oneToOne.width} px, split ${compare.clip}, dragged ${dragged.clip}`);

    // The divider stays on a picture narrower than the view: at 90 % the
    // original shows on 90 % of the picture, at 100 % on all of it, with the
    // handle whole inside the view.
    await page.evaluate(async () => {
      const c = new OffscreenCanvas(60, 300);
      c.getContext("2d").fillRect(0, 0, 30, 300);
      await window.playground.open(await c.convertToBlob(), "narrow.png");
      await window.playground.settled();
    });
    await page.click("#compare");
    const divider = [];
    for (const keys of [["End", "PageDown"], ["End"], ["Home"]]) {
      await page.focus("#split");
      for (const k of keys) await page.keyboard.press(k);
      divider.push(await page.evaluate(() => {
        const pic = document.getElementById("result").getBoundingClientRect(), st = document.getElementById("stage").getBoundingClientRect();
        const split = document.getElementById("split"), h = split.getBoundingClientRect();
        const line = h.left + parseFloat(getComputedStyle(split).getPropertyValue("--line"));
        return { at: (line - pic.left) / pic.width, inside: h.left >= st.left - 0.5 && h.right <= st.right + 0.5,
                 clip: getComputedStyle(document.getElementById("source")).clipPath };
      }));
    }
    check(Math.abs(divider[0].at - 0.9) < 0.02 && /inset\(0px 10%/.test(divider[0].clip) && Math.abs(divider[1].at - 1) < 0.02 &&
      /inset\(0px 0%|inset\(0px 0px/.test(divider[1].clip) && Math.abs(divider[2].at) < 0.02 && divider.every((d) => d.inside),
      "the before / after divider is held to the picture", JSON.stringify(divider));
    // Resized with before / after shown, down to nothing and back, through
    // a phone's and a tablet's width: no error, and a tablet's picture
    // takes the width.
    let tabletPicture = 0;
    for (const [width, height] of [[10, 400], [400, 1], [1, 1], [390, 844], [820, 1180], [1280, 1000]]) {
      await page.setViewport({ width, height });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50))));
      if (width === 820) {
        await page.evaluate(async () => {
          await window.playground.open(await (await fetch("sample.png")).blob(), "chelsea.png");
          await window.playground.settled();
        });
        tabletPicture = await page.$eval("#result", (e) => e.getBoundingClientRect().width);
      }
    }
    check(tabletPicture >= 700, "on a tablet the picture takes the width", `${tabletPicture.toFixed(0)} px of 820`);
    check(problems.length === 0, "no uncaught error while resized with before / after shown", problems.join("; "));
    await page.click("#compare");
    await page.evaluate(() => window.playground.settled());

    // Golden table, rendered by the page's own worker, with NaN and the
    // infinities arriving as such.
    const cases = goldenCases();
    const golden = await wasm.golden(page, cases);
    const wrong = cases.filter((c) => golden.hashes[c.name] !== c.hash);
    check(cases.length > 20 && wrong.length === 0, `golden hashes (${cases.length} cases)`,
      wrong.map((c) => `${c.name} ${golden.hashes[c.name]} != ${c.hash}`).join(", "));
    const special = cases.filter((c) => c.args.some((a) => typeof a === "string"));
    const garbled = cases.filter((c) => golden.args[c.name].join(" ") !== c.args.map((a) => argText(typeof a === "boolean" ? a : a)).join(" "));
    check(special.length > 0 && garbled.length === 0, "golden arguments reach the worker as they are (NaN, infinities)",
      special.map((c) => `${c.name}: ${golden.args[c.name].join(" ")}`).join("; ") +
      garbled.map((c) => ` GARBLED ${c.name}: ${golden.args[c.name].join(" ")}`).join(""));

    await browser.defaultBrowserContext().overridePermissions(url, ["clipboard-read", "clipboard-write"]);
    await page.click("[data-copy=lua-call]");
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    check(copied === await page.evaluate(() => window.playground.luaCall()), "the copy button copies the Lua call");
    // While it says so, the button's name still holds its visible text.
    await runAxe(page, "right after a copy");

    await checkLuaCall(page, "defaults");
    await checkCommandLine(page, "defaults");
    await runAxe(page, "desktop");
    const desktopTargets = await page.evaluate(controlSizes);
    const tiny = desktopTargets.filter((t) => t.width < 24 || t.height < 24);
    check(tiny.length === 0, `every control is at least 24 x 24 px (${desktopTargets.length} controls)`,
      tiny.map((t) => `${t.name} ${t.width.toFixed(0)} x ${t.height.toFixed(0)}`).join(", "));
    check(await page.evaluate(() => !document.getElementById("download").disabled), "Download PNG is enabled once there is a picture");
    await page.click("#compare");
    await page.click("#opt-shading");
    await page.evaluate(() => window.playground.settled());
    await runAxe(page, "with the divider shown and shading off");
    await page.click("#opt-shading");
    await page.click("#compare");
    await page.evaluate(() => window.playground.settled());

    // A slider moved by the keyboard, as a user would: each step one pixel.
    const defaults = await page.evaluate(() => window.playground.defaults());
    const before = await frameBytes(page);
    await page.focus("#opt-dot-size");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    await page.evaluate(() => window.playground.settled());
    const after = await frameBytes(page);
    check(before.some((v, i) => v !== after[i]), "moving the dot-size slider changes the canvas");
    check((await page.evaluate(() => window.playground.luaCall())).includes(`Sketch(image, width, height, ${defaults[0] + 2},`),
      "the Lua call follows the slider");

    // Quick changes: frames in between are dropped, the last settings win.
    for (let i = 0; i < 20; ++i) await page.keyboard.press("ArrowRight");
    await page.click("#opt-shading");
    await page.select("#opt-blend", "3");
    await page.click("#opt-center-sampling");
    await page.evaluate(() => window.playground.settled());
    const last = await page.evaluate(() => window.playground.frame().args);
    const want = [...defaults];
    want[0] += 22;    // dotSize
    want[4] = 3;      // blendMode: over the source
    want[6] = 0;      // shading off
    want[12] = false; // point sampling
    check(JSON.stringify(last) === JSON.stringify(want),
      "after quick changes the frame has the last settings", JSON.stringify(last));
    await checkLuaCall(page, "changed settings");
    await checkCommandLine(page, "changed settings");
    check(await canvasMatchesFrame(page), "the canvas shows the new frame's bytes");
    await checkDownload(page, "over-source");

    // What does nothing in this mode (light without shading, the background
    // over the source) is greyed out, left out of the command line and
    // marked in the Lua call; it comes back with its mode.
    const setNumber = (name, v) => page.$eval(`#controls input[aria-label^='${name},']`,
      (e, v) => { e.value = v; e.dispatchEvent(new Event("change")); }, v);
    await page.click("#opt-shading");
    await setNumber("specular", "77");
    await page.click("#opt-shading");
    await page.evaluate(() => window.playground.settled());
    const idle = await page.evaluate(() => ({
      disabled: ["ambient", "diffuse", "specular", "shininess", "background"].filter((n) => document.getElementById("opt-" + n).disabled),
      cli: window.playground.commandLine(), lua: window.playground.luaCall() }));
    await checkCommandLine(page, "light without shading");
    await page.click("#opt-shading");
    await page.evaluate(() => window.playground.settled());
    const lit = await page.evaluate(() => ({ cli: window.playground.commandLine(), disabled: document.getElementById("opt-specular").disabled }));
    check(idle.disabled.length === 5 && !/--(ambient|diffuse|specular|shininess|background)/.test(idle.cli) &&
      (idle.lua.match(/--\[\[unused/g) || []).length === 5 && /--specular 77/.test(lit.cli) && !lit.disabled,
      "controls without effect are disabled, left out of the command line and marked in the Lua call",
      `${idle.disabled.join(", ")}; ${idle.cli}; then ${lit.cli}`);
    await checkLuaCall(page, "unused arguments marked");
    await checkCommandLine(page, "shading back on");

    // Transparent gaps: alpha in the frame, the Lua call and the download.
    await page.select("#opt-blend", "0");
    await page.evaluate(() => window.playground.settled());
    await checkLuaCall(page, "transparent");
    await checkDownload(page, "transparent");

    // Looks: the gallery's, giving its command line; a control's reset.
    await page.select("#look", "big-dots");
    await page.evaluate(() => window.playground.settled());
    const look = await page.evaluate(() => window.playground.commandLine());
    const looks = fs.readFileSync(path.join(root, "docs/gallery/looks.txt"), "utf8");
    const galleryWords = /^big-dots\|([^|]*)\|/m.exec(looks)[1];
    check(look === `velmora chelsea.png chelsea-sketch.png ${galleryWords}`, "a look gives the gallery's options", look);
    await page.click("#opt-dot-size ~ .reset");
    await page.evaluate(() => window.playground.settled());
    const afterReset = await page.evaluate(() => [window.playground.commandLine(), document.getElementById("look").value]);
    check(!/--dot-size/.test(afterReset[0]) && afterReset[1] === "", "a control's reset button restores its default only",
      afterReset.join(", "));

    // The address holds the settings: a reload (or a shared link) keeps them.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    const address = await page.evaluate(() => location.hash);
    const cliBefore = await page.evaluate(() => window.playground.commandLine());
    await page.reload({ waitUntil: "load" });
    await page.evaluate(() => window.playground.ready);
    await page.evaluate(() => window.playground.settled());
    const cliAfter = await page.evaluate(() => window.playground.commandLine());
    check(address.includes("specular=60") && cliAfter === cliBefore, "the settings survive in the address", `${address} -> ${cliAfter}`);
    // A shared link with values the page cannot take as they are: each is
    // named in a note, and the address is rewritten to the settings in use.
    await page.goto(url + "#jitter=9999&seed=1e99&dot-size=abc&no-shading=0&spacing=62.5&size=3");
    await page.evaluate(() => window.playground.settled());
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    const corrected = await page.evaluate(() => ({ hash: location.hash, note: document.getElementById("address-note").textContent,
      shading: document.getElementById("opt-shading").checked, cli: window.playground.commandLine() }));
    check(corrected.hash === "#jitter=400&spacing=62.5&seed=2147483647" && corrected.shading &&
      ["jitter=9999 became 400", "seed=1e99 became 2147483647", "dot-size=abc was left out", "no-shading=0 was left out",
       "size=3 was left out"].every((t) => corrected.note.includes(t)) && !corrected.note.includes("spacing"),
      "bad values in a shared link are corrected, reported and rewritten in the address", `${corrected.hash}; ${corrected.note}`);
    await page.click("#reset");
    await page.evaluate(() => window.playground.settled());

    // Every slider steps by the keyboard in its own units, from any value.
    const steps = await page.evaluate(async () => {
      const out = [];
      const keys = [["ArrowRight", 1], ["ArrowLeft", -1], ["PageUp", 10], ["PageDown", -10]];
      for (const r of document.querySelectorAll("#controls input[type=range]")) {
        const num = r.parentElement.querySelector("input[type=number]");
        // From a value between two steps, and from the bottom of the range.
        for (const start of [Number(num.min) + 2.5, Number(num.min)]) {
          num.value = String(start);
          num.dispatchEvent(new Event("change"));
          const seen = [];
          for (const [key] of keys) {
            r.focus();
            r.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
            seen.push([key, Number(num.value), r.getAttribute("aria-valuetext")]);
          }
          out.push({ name: r.id, start, seen, min: Number(num.min), int: num.step === "1" });
        }
        r.parentElement.querySelector(".reset").click();
      }
      return out;
    });
    const stepProblems = [];
    const pageStep = { "opt-spacing": 5 };
    for (const s of steps) {
      // int controls take the 2.5 as 2. Arrows move onto the next whole
      // value, Page keys onto the next multiple of ten (five for spacing).
      const big = pageStep[s.name] || 10;
      const v0 = s.int ? Math.trunc(s.start) : s.start;
      const up = Math.floor(v0) + 1, back = up - 1;
      const pageUp = (Math.floor(back / big) + 1) * big;
      const expect = [up, back, pageUp, Math.max(s.min, pageUp - big)];
      const got = s.seen.map((x) => x[1]);
      const text = s.seen.every((x) => x[2].startsWith(String(x[1])));
      if (got.join() !== expect.join() || !text) stepProblems.push(`${s.name} from ${s.start}: ${JSON.stringify(s.seen)}`);
    }
    check(steps.length >= 16 && stepProblems.length === 0, `every slider steps by the keys in its units (${steps.length / 2} sliders)`,
      stepProblems.join("; "));
    // Served without cross-origin isolation, the page runs the module
    // without threads, with the same bytes.
    const threaded = await page.evaluate(() => window.playground.painter());
    net.isolated = false;
    const plain = await browser.newPage();
    watch(plain);
    await plain.goto(url, { waitUntil: "load" });
    await plain.evaluate(() => window.playground.ready);
    await plain.evaluate(() => window.playground.settled());
    const single = await plain.evaluate(() => window.playground.painter());
    const singleGolden = await wasm.golden(plain, cases);
    const singleWrong = cases.filter((c) => singleGolden.hashes[c.name] !== c.hash);
    await plain.close();
    net.isolated = true;
    check(threaded.threaded && !single.threaded && singleWrong.length === 0,
      "with isolation headers the module runs with threads; without, alone, with the golden bytes",
      `isolated: ${threaded.threaded ? threaded.threads + " threads" : "one thread"}, not isolated: ` +
      `${single.threaded ? "threads" : "one thread"}, ${singleWrong.length} wrong hashes`);

    // In a number box Up and Down step; Left and Right move the caret.
    const boxSteps = await page.evaluate(() => {
      const num = document.querySelector("#controls input[aria-label^='dot-size,']"), seen = [];
      num.focus();
      for (const key of ["ArrowUp", "ArrowLeft", "ArrowRight", "ArrowDown", "ArrowDown"]) {
        num.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
        seen.push(Number(num.value));
      }
      return seen;
    });
    check(boxSteps.join() === "9,9,9,8,7", "a number box steps with Up and Down only", boxSteps.join());
    await page.click("#opt-dot-size ~ .reset");
    const valueText = await page.$eval("#opt-jitter", (e) => e.getAttribute("aria-valuetext"));
    check(valueText === "30 % of the pitch", "a slider reads out its value and unit", valueText);
    await page.evaluate(() => window.playground.settled());

    // The region entry in the page's module: random rectangles equal the
    // whole render's.
    const regionFaults = await wasm.regionBytes(page, 40);
    check(regionFaults.length === 0, "a region's bytes are that rectangle of the whole render (40 random cases)",
      regionFaults.slice(0, 3).join("; "));

    // Open a file through the page's file input.
    const darkPaper = path.join(root, "docs/gallery/dark-paper.png");
    await uploadAndSettle(page, darkPaper);
    const opened = await page.evaluate(() => [document.getElementById("file-name").textContent,
      window.playground.commandLine().split(" ").slice(0, 3).join(" ")]);
    check(opened[0] === "dark-paper.png" && opened[1] === "velmora dark-paper.png dark-paper-sketch.png",
      "an image opened from a file is painted and named in the command line", opened.join(", "));
    await checkLuaCall(page, "opened file");
    await checkCommandLine(page, "opened file", darkPaper);

    // Another file, then the first again: opening the same file twice works.
    const sampleFile = path.join(root, "docs/samples/chelsea.png");
    await uploadAndSettle(page, sampleFile);
    await uploadAndSettle(page, darkPaper);
    check(await page.evaluate(() => window.playground.frame().name === "dark-paper.png"), "re-opening the same file opens it");

    // A name that starts with "-" stays a file name for velmora.
    const dashed = tempFile("-cat.png", fs.readFileSync(sampleFile));
    await uploadAndSettle(page, dashed);
    const dashedLine = await page.evaluate(() => window.playground.commandLine());
    check(dashedLine.startsWith("velmora ./-cat.png ./-cat-sketch.png"), "a name starting with '-' is made safe", dashedLine);
    await checkCommandLine(page, "-cat.png", dashed);

    // GIF and BMP open here but not in velmora: a note, and the line names
    // the PNG to convert to.
    for (const [name, bytes] of [["tiny.gif", GIF], ["tiny.bmp", BMP]]) {
      await uploadAndSettle(page, tempFile(name, bytes));
      const r = await page.evaluate(() => ({ line: window.playground.commandLine(),
        note: document.getElementById("cli-note").hidden ? "" : document.getElementById("cli-note").textContent }));
      check(r.line.startsWith("velmora tiny.png tiny-sketch.png") && /convert tiny\.\w+ to PNG first/.test(r.note),
        `a ${name.slice(-3).toUpperCase()} gets a note to convert it to PNG first`, `${r.line}; ${r.note}`);
    }
    await uploadAndSettle(page, sampleFile);
    const notes = await page.$eval("#notes", (e) => e.textContent);
    check(notes === "", "an opaque PNG has no decoding note", notes);
    // Pictures the browser decodes (a JPEG, a WebP with transparency): the
    // page says where velmora's own decode can differ. PNGs it decodes
    // itself, exactly: no note.
    await uploadAndSettle(page, path.join(root, "docs/gallery/transparent.png"));
    const pngNote = await page.$eval("#notes", (e) => e.textContent);
    const [jpegNote, webpNote] = await page.evaluate(async () => {
      const c = new OffscreenCanvas(64, 48), g = c.getContext("2d"), out = [];
      g.fillStyle = "rgba(200, 100, 50, 0.5)";
      g.fillRect(8, 8, 20, 20);
      for (const [type, name] of [["image/jpeg", "photo.jpg"], ["image/webp", "sprite.webp"]]) {
        await window.playground.open(await c.convertToBlob({ type }), name);
        await window.playground.settled();
        out.push(document.getElementById("notes").textContent);
      }
      return out;
    });
    check(pngNote === "" && /JPEG/.test(jpegNote) && !/transparency/.test(jpegNote) && /transparency/.test(webpNote),
      "JPEGs and transparent pictures the browser decodes get a decoding note, PNGs none",
      `${pngNote} | ${jpegNote} | ${webpNote}`);

    // PNGs of every kind the renderer reads, painted from exactly the
    // pixels velmora decodes from the same file: over the source with small
    // dots, so that most of each picture shows through unchanged (the
    // colour under alpha 0 included).
    await page.select("#opt-blend", "3");
    await setNumber("dot-size", "3");
    const fixtures = pngFixtures();
    for (const [name, bytes] of Object.entries(fixtures)) {
      const file = tempFile(name, bytes);
      await uploadAndSettle(page, file);
      await checkCommandLine(page, name, file);
    }
    await page.click("#reset");
    await uploadAndSettle(page, sampleFile);

    // The open race: a big picture asked for first, a small one right
    // after; the small one wins, whichever decode ends last.
    const race = await page.evaluate(async () => {
      const big = new OffscreenCanvas(3000, 2000);
      const g = big.getContext("2d");
      g.fillStyle = "#c84";
      g.fillRect(0, 0, 3000, 2000);
      const bigBlob = await big.convertToBlob();
      const small = await (await fetch("sample.png")).blob();
      const results = await Promise.all([window.playground.open(bigBlob, "big.png"), window.playground.open(small, "small.png")]);
      await window.playground.settled();
      await new Promise((r) => setTimeout(r, 200));
      const f = window.playground.frame();
      return { results, name: window.playground.source().name, frame: [f.name, f.width, f.height],
               label: document.getElementById("file-name").textContent };
    });
    check(!race.results[0] && race.results[1] && race.name === "small.png" && race.frame.join() === "small.png,451,300" &&
      race.label === "small.png", "the last picture opened wins the race", JSON.stringify(race));

    // Over the pixel budget: refused from the header, before decoding, with
    // the picture, its name and the download unchanged.
    const downloads = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-web-dl-"));
    const cdp = await page.createCDPSession();
    await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
    const beforeHuge = await frameBytes(page);
    const shownName = await page.evaluate(() => window.playground.frame().name);
    const refusals = [];
    for (const [name, bytes] of Object.entries(HUGE_HEADERS)) {
      const t0 = Date.now();
      await (await page.$("#file")).uploadFile(tempFile(name, bytes));
      await page.waitForFunction(() => !document.getElementById("error").hidden, { timeout: 20000 });
      const ms = Date.now() - t0;
      const r = await page.evaluate(() => ({ status: document.getElementById("error").textContent,
        name: window.playground.source().name, frame: window.playground.frame().name,
        label: document.getElementById("file-name").textContent }));
      await page.$eval("#error", (e) => { e.hidden = true; });
      refusals.push(`${name} ${ms} ms`);
      check(/megapixels: over the renderer's limit of 250/.test(r.status) && r.name === shownName &&
        r.frame === shownName && r.label === shownName, `${name} is refused from its header`, `${r.status}; showing ${r.label}`);
    }
    console.log("refusal of an oversized header, from choosing the file to the message: " + refusals.join(", "));
    const saved = await page.evaluate(() => window.playground.download());
    let file = path.join(downloads, saved);
    // Chromium renames the file into place once it is whole.
    for (let i = 0; i < 600 && !fs.existsSync(file); ++i) await new Promise((r) => setTimeout(r, 50));
    const afterHuge = await frameBytes(page);
    let same = saved === shownName.replace(/\.png$/, "-sketch.png") && fs.existsSync(file) && afterHuge.every((v, i) => v === beforeHuge[i]);
    if (same) {
      same = await pngFileIsFrame(page, file);
    }
    check(same, "after the refusals the download saves the picture on screen under its name", saved);
    fs.rmSync(downloads, { recursive: true });

    // Files that cannot be opened: each an error (an alert, set apart from
    // the status line) naming the cause where the decoder knows it, the
    // picture on screen left as it was.
    const good = makePng(40, 30);
    const damaged = Buffer.from(good);
    damaged[good.length - 20] ^= 0x5a;  // inside the image data: its CRC no longer holds
    for (const [name, bytes, cause] of [
      ["empty.png", Buffer.alloc(0), /the file is empty/],
      ["notes.txt", Buffer.from("not a picture\n"), /not a picture in a format this page reads/],
      ["cut.png", good.subarray(0, good.length - 40), /ends early/],
      ["scrambled.png", damaged, /IDAT chunk is damaged \(CRC error\)/],
    ]) {
      await (await page.$("#file")).uploadFile(tempFile(name, bytes));
      await page.waitForFunction((n) => document.getElementById("error").textContent.includes(n), { timeout: 20000 }, name);
      await page.evaluate(() => window.playground.settled());
      const r = await page.evaluate(() => ({ error: document.getElementById("error").textContent,
        role: document.getElementById("error").getAttribute("role"), status: document.getElementById("status").textContent,
        style: getComputedStyle(document.getElementById("error")).color, name: window.playground.frame().name,
        label: document.getElementById("file-name").textContent, download: document.getElementById("download").disabled }));
      check(cause.test(r.error) && r.role === "alert" && r.style === "rgb(122, 16, 16)" && !/cannot open/.test(r.status) &&
        r.name === shownName && r.label === shownName && !r.download,
        `${name} is refused with its cause, as an error`, `${r.error} | status: ${r.status}`);
    }
    await runAxe(page, "with an error shown");

    // 240 megapixels, under the renderer's 250: either taken whole (view,
    // name, calls agree on it) or refused with the picture on screen whole.
    const hugeFile = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "velmora-web-")), "huge-240mp.png");
    await writeFlatPng(hugeFile, 15500, 15500);
    const beforeBig = await page.evaluate(() => ({ name: window.playground.frame().name, lua: window.playground.luaCall(),
      cli: window.playground.commandLine(), label: document.getElementById("file-name").textContent }));
    const bigStart = Date.now();
    await (await page.$("#file")).uploadFile(hugeFile);
    await page.waitForFunction(() => window.playground.source().name === "huge-240mp.png" ||
      !document.getElementById("error").hidden, { timeout: 180000 });
    const bigMs = Date.now() - bigStart;
    const afterBig = await page.evaluate(() => {
      const f = window.playground.frame();
      return { name: f.name, width: f.width, height: f.height, source: window.playground.source().name,
        lua: window.playground.luaCall(), cli: window.playground.commandLine(), error: document.getElementById("error").hidden ? "" :
        document.getElementById("error").textContent, label: document.getElementById("file-name").textContent };
    });
    const taken = afterBig.source === "huge-240mp.png";
    check(taken ? afterBig.name === "huge-240mp.png" && afterBig.width === 15500 && afterBig.label === "huge-240mp.png" &&
        afterBig.lua.includes("15500 x 15500") && afterBig.cli.startsWith("velmora huge-240mp.png huge-240mp-sketch.png") &&
        afterBig.error === ""
      : afterBig.name === beforeBig.name && afterBig.label === beforeBig.label && afterBig.lua === beforeBig.lua &&
        afterBig.cli === beforeBig.cli && /cannot open huge-240mp\.png/.test(afterBig.error),
      "a 240 MP picture is taken whole or refused whole", `${taken ? "painted" : "refused"} in ${bigMs} ms; ${afterBig.error}`);
    console.log(`240 MP PNG, choosing the file to ${taken ? "its first frame" : "the refusal"}: ${bigMs} ms`);
    fs.rmSync(path.dirname(hugeFile), { recursive: true });
    // The next, small picture stops the rest of its frame; the memory the
    // large one took is given back.
    await uploadAndSettle(page, sampleFile);
    let memory = 0;
    // The new worker starts its module first: seconds on a busy machine.
    for (let i = 0; i < 300; ++i) {
      memory = (await page.evaluate(() => window.playground.painter())).memory;
      if (memory < 256 << 20) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    check(memory < 256 << 20, "after a large picture the painter gives its memory back", `${(memory / 2 ** 20).toFixed(0)} MB`);
    await checkLuaCall(page, "after the painter was renewed");

    // Drop an image anywhere on the page, paste one.
    await page.evaluate(async () => {
      const dt = new DataTransfer();
      dt.items.add(new File([await (await fetch("sample.png")).blob()], "dropped.png", { type: "image/png" }));
      document.querySelector("h1").dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
    });
    await page.waitForFunction(() => window.playground.source().name === "dropped.png");
    await page.evaluate(() => window.playground.settled());
    check(await page.evaluate(() => window.playground.frame().width === 451), "an image dropped on the page is painted");
    await page.evaluate(async () => {
      const dt = new DataTransfer();
      dt.items.add(new File([await (await fetch("icon-192.png")).blob()], "image.png", { type: "image/png" }));
      document.dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
    });
    await page.waitForFunction(() => window.playground.source().name === "pasted.png");
    await page.evaluate(() => window.playground.settled());
    const pasteNote = await page.evaluate(() => document.getElementById("paste-note").hidden ? "" :
      document.getElementById("paste-note").textContent);
    check(await page.evaluate(() => window.playground.frame().width === 192) && /save it as pasted\.png/.test(pasteNote),
      "an image pasted from the clipboard is painted, and the command line says to save it first", pasteNote);

    // The whole frame as the user sees it, on the sample scaled to 1080p with
    // flat dots: from a change of the seed to the new frame on the canvas.
    await page.click("#reset");
    await page.click("#opt-shading");
    await page.evaluate(async () => {
      const bmp = await createImageBitmap(await (await fetch("sample.png")).blob());
      const c = new OffscreenCanvas(1920, 1080);
      c.getContext("2d").drawImage(bmp, 0, 0, 1920, 1080);
      await window.playground.open(await c.convertToBlob(), "sample-1080p.png");
      await window.playground.settled();
    });
    const latency = [], keyToFrame = [];
    await page.focus("#opt-seed");
    await page.$eval("#opt-seed", (e) => e.addEventListener("keydown", (k) => { window.keyAt = k.timeStamp; }));
    for (let i = 0; i < 9; ++i) {
      await page.keyboard.press("ArrowUp");
      await page.evaluate(() => window.playground.settled());
      const f = await page.evaluate(() => [window.playground.frame().latency, window.playground.frame().shownAt - window.keyAt]);
      latency.push(f[0]);
      keyToFrame.push(f[1]);
    }
    const shown = await page.evaluate(() => [window.playground.frame().width, window.playground.frame().height]);
    check(shown[0] === 1920 && shown[1] === 1080, "a 1080p picture opens and repaints", shown.join(" x "));
    console.log(`change to frame on the canvas, 1080p, flat dots: median ${median(latency).toFixed(1)} ms, best ${Math.min(...latency).toFixed(1)} ms`);
    console.log(`key press to the frame on the canvas, 1080p, flat dots: median ${median(keyToFrame).toFixed(1)} ms, best ${Math.min(...keyToFrame).toFixed(1)} ms`);

    // Keyboard alone: the first Tab reaches "Open image…", Enter opens the
    // file chooser and the chosen picture is painted; Tab reaches every
    // control in the page's order.
    await page.goto(url, { waitUntil: "load" });
    await page.evaluate(() => window.playground.ready);
    await page.evaluate(() => window.playground.settled());
    // The chooser is intercepted before the key is pressed: puppeteer's
    // waitForFileChooser sends that request without waiting for it, and a
    // first chooser could open before it took effect.
    await page._client().send("Page.setInterceptFileChooserDialog", { enabled: true });
    await page.keyboard.press("Tab");
    const first = await page.evaluate(() => document.activeElement.id);
    const [chooser] = await Promise.all([page.waitForFileChooser({ timeout: 10000 }), page.keyboard.press("Enter")]);
    await chooser.accept([darkPaper]);
    await page.waitForFunction(() => window.playground.source().name === "dark-paper.png");
    await page.evaluate(() => window.playground.settled());
    check(first === "open", "the first Tab reaches \"Open image…\" and Enter opens a picture", first);
    const order = [first];
    const sliders = await page.$$eval("#controls input[type=range]", (l) => l.map((e) => e.id));
    const expected = ["open", "zoom", "compare", "download", "stage", "look", "reset", ...sliders, "Copy the Lua call", "Copy the command line"];
    // Up to the last control: a Tab past it would leave the page.
    while (order.length < 80 && order[order.length - 1] !== expected[expected.length - 1]) {
      await page.keyboard.press("Tab");
      const id = await page.evaluate(() => {
        const e = document.activeElement;
        return e === document.body ? null : e.id || e.getAttribute("aria-label") || e.textContent.trim();
      });
      if (id === null || order.includes(id)) break;
      order.push(id);
    }
    const positions = expected.map((id) => order.indexOf(id));
    check(positions.every((p, i) => p >= 0 && (i === 0 || p > positions[i - 1])),
      `Tab reaches every control in order (${order.length} stops)`, order.join(" > "));
    const announced = await page.$eval("#announce", (e) => e.textContent);
    check(/dark-paper\.png opened and painted/.test(announced), "the status announces the result", announced);

    // Offline: after the first visit the page reloads and paints without
    // the server.
    const offlineReady = await page.evaluate(() => window.playground.offline());
    net.offline = true;
    await page.reload({ waitUntil: "load" });
    await page.evaluate(() => window.playground.ready);
    await page.evaluate(() => window.playground.settled());
    const offlineFrame = await page.evaluate(() => window.playground.frame() && window.playground.frame().width);
    net.offline = false;
    check(offlineReady && offlineFrame === 451, "after the first visit the page works offline");
    const installable = await (await page.createCDPSession()).send("Page.getInstallabilityErrors");
    check(installable.installabilityErrors.length === 0, "the page is installable",
      installable.installabilityErrors.map((e) => e.errorId).join(", "));
    if (shots) await page.screenshot({ path: shots });

    // Opened as a file: a clear message at once instead of "loading…".
    const local = await browser.newPage();
    await local.goto("file://" + path.join(site, "index.html"), { waitUntil: "load" });
    await local.waitForFunction(() => /has to be served/.test(document.getElementById("error").textContent), { timeout: 3000 })
      .then(() => check(true, "opened as a file, the page says how to serve it"),
            async () => check(false, "opened as a file, the page says how to serve it", await local.$eval("#error", (e) => e.textContent)));
    await local.close();

    // A phone: no sideways scrolling, the picture full width above the
    // controls, the code boxes inside the screen; pinch and drag on the
    // picture zoom and pan it.
    const phone = await browser.newPage();
    watch(phone);
    await phone.setViewport({ width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
    await phone.goto(url, { waitUntil: "load" });
    await phone.evaluate(() => window.playground.ready);
    await phone.evaluate(() => window.playground.settled());
    const layout = await phone.evaluate(() => {
      const r = (id) => { const b = document.getElementById(id).getBoundingClientRect();
        return { left: b.left, top: b.top, width: b.width, height: b.height, bottom: b.bottom }; };
      return { scroll: document.documentElement.scrollWidth, picture: r("result").width, stage: r("stage"),
               panel: r("panel"), pres: [...document.querySelectorAll("pre")].map((p) => [p.getBoundingClientRect().right, p.scrollWidth - p.clientWidth]) };
    });
    check(layout.scroll <= 390 && layout.picture >= 360 && layout.panel.top >= layout.stage.bottom &&
      layout.pres.every(([right, over]) => right <= 390 && over <= 0),
      "on a 390 px phone: no sideways scrolling, picture full width, controls below",
      `page ${layout.scroll} px wide, picture ${layout.picture.toFixed(0)} px, code boxes ${JSON.stringify(layout.pres)}`);
    await runAxe(phone, "on a phone");
    // Every control a finger can hit: 44 x 44 CSS px at least (a checkbox
    // by its label, which toggles it too), the divider included.
    await phone.click("#compare");
    const targets = await phone.evaluate(controlSizes);
    await phone.click("#compare");
    const small = targets.filter((t) => t.width < 44 || t.height < 44);
    check(targets.length > 30 && small.length === 0, `on a phone every control is at least 44 x 44 px (${targets.length} controls)`,
      small.map((t) => `${t.name} ${t.width.toFixed(0)} x ${t.height.toFixed(0)}`).join(", "));
    const touch = await phone.createCDPSession();
    const st = layout.stage;
    const cx = st.left + st.width / 2, cy = st.top + st.height / 2;
    const touches = (pts) => pts.map(([x, y], id) => ({ x, y, id }));
    await touch.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: touches([[cx - 20, cy], [cx + 20, cy]]) });
    for (let i = 1; i <= 5; ++i)
      await touch.send("Input.dispatchTouchEvent", { type: "touchMove", touchPoints: touches([[cx - 20 - 20 * i, cy], [cx + 20 + 20 * i, cy]]) });
    await touch.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
    const pinched = await phone.evaluate(() => window.playground.view());
    await touch.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: touches([[cx, cy]]) });
    for (let i = 1; i <= 5; ++i)
      await touch.send("Input.dispatchTouchEvent", { type: "touchMove", touchPoints: touches([[cx + 10 * i, cy + 5 * i]]) });
    await touch.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
    const panned = await phone.evaluate(() => window.playground.view());
    const scrolled = await phone.evaluate(() => document.documentElement.scrollWidth);
    check(pinched.scale > 2.5 * layout.picture / 451 && Math.abs(panned.x - pinched.x - 50) < 1 && Math.abs(panned.y - pinched.y - 25) < 1 &&
      scrolled <= 390, "pinch zooms the picture and a drag pans it",
      `scale ${(layout.picture / 451).toFixed(2)} -> ${pinched.scale.toFixed(2)}, moved by ${(panned.x - pinched.x).toFixed(0)}, ${(panned.y - pinched.y).toFixed(0)}`);
    // Back at fit, a one-finger swipe that starts on the picture scrolls
    // the page; with the last controls on screen the picture stays in view.
    await phone.focus("#stage");
    await phone.keyboard.press("0");
    const fitStage = await phone.$eval("#stage", (e) => { const b = e.getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2]; });
    const scrollBefore = await phone.evaluate(() => scrollY);
    await touch.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: touches([fitStage]) });
    for (let i = 1; i <= 8; ++i)
      await touch.send("Input.dispatchTouchEvent", { type: "touchMove", touchPoints: touches([[fitStage[0], fitStage[1] - 30 * i]]) });
    await touch.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
    // The scroll lands when the compositor has taken the moves.
    await phone.waitForFunction((y) => scrollY > y + 100, { timeout: 10000 }, scrollBefore).catch(() => {});
    const swipe = await phone.evaluate(() => ({ scroll: scrollY, fit: window.playground.view().fit }));
    await phone.focus("#opt-seed");
    await phone.$eval("#opt-seed", (e) => e.scrollIntoView({ block: "end" }));
    await phone.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const tuning = await phone.evaluate(() => {
      const st = document.getElementById("stage").getBoundingClientRect(), seed = document.getElementById("opt-seed");
      const b = seed.getBoundingClientRect();
      return { stage: [st.top, st.bottom], seed: [b.top, b.bottom], height: innerHeight,
               hit: document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2) === seed };
    });
    check(swipe.scroll > scrollBefore + 100 && swipe.fit, "on a phone a swipe on the picture at fit scrolls the page",
      `scrolled ${scrollBefore} -> ${swipe.scroll}`);
    check(tuning.stage[0] >= -1 && tuning.stage[1] <= tuning.seed[0] + 1 && tuning.seed[1] <= tuning.height + 1 && tuning.hit,
      "on a phone the picture stays in view above the last control", JSON.stringify(tuning));
    await phone.evaluate(() => scrollTo(0, 0));
    if (shots) {
      await phone.evaluate(() => { document.activeElement.blur(); });
      // Back to the whole picture.
      await phone.evaluate(() => { document.getElementById("zoom").click(); document.getElementById("zoom").click(); });
      await phone.screenshot({ path: shots.replace(/(\.\w+)$/, "-phone$1"), fullPage: true });
    }
    await phone.close();

    if (shots) {
      await page.evaluate(async () => window.playground.open(await (await fetch("sample.png")).blob(), "chelsea.png"));
      await page.evaluate(() => { document.getElementById("reset").click(); document.activeElement.blur(); });
      await page.evaluate(() => window.playground.settled());
      await page.screenshot({ path: shots });
      console.log("screenshots: " + screenshot + " and its -phone twin");
    }
    // The speed figures, in a page of their own (they open 12 MP pictures).
    const fast = await browser.newPage();
    watch(fast);
    await fast.setViewport({ width: 1280, height: 1000 });
    await fast.goto(url, { waitUntil: "load" });
    await fast.evaluate(() => window.playground.ready);
    await fast.evaluate(() => window.playground.settled());
    await speedFigures(fast, await fast.evaluate(() => window.playground.defaults()));
    await fast.close();

    check(problems.length === 0, "no console errors or failed requests", problems.join("; "));
  } finally {
    await browser.close();
    server.close();
  }
  if (failures) {
    console.log(`${failures} check(s) failed`);
    process.exit(1);
  }
  console.log("browser test passed");
}

main().catch((e) => { console.error(e); process.exit(1); });
