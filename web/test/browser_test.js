// The playground in headless Chromium: it loads without console errors,
// renders the golden table to the pinned hashes, re-renders when a slider
// moves, and its Lua call and command line reproduce the canvas through
// the real module and renderer. Prints the render times.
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
  ".wasm": "application/wasm", ".json": "application/json", ".png": "image/png" };
function serve() {
  const server = http.createServer((req, res) => {
    const file = path.join(site, decodeURIComponent(new URL(req.url, "http://x").pathname));
    const target = file.endsWith(path.sep) ? path.join(file, "index.html") : file;
    if (!target.startsWith(site) || !fs.existsSync(target) || fs.statSync(target).isDirectory()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { "Content-Type": TYPES[path.extname(target)] || "application/octet-stream" });
    fs.createReadStream(target).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// tests/golden/cases.txt: name width height imageSeed, thirteen Sketch
// arguments (the last is centerSampling, 0 or 1), hash.
function goldenCases() {
  const num = (s) => ({ nan: NaN, inf: Infinity, "-inf": -Infinity }[s] ?? Number(s));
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

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[s.length >> 1];
}

// The page's frame against the Lua call it shows, through lua5.1 and the
// native Velmora.so, on the pixels the page painted from.
async function checkLuaCall(page, what) {
  const data = await page.evaluate(() => {
    const f = window.playground.frame(), s = window.playground.source();
    return { call: window.playground.luaCall(), width: f.width, height: f.height,
             source: Array.from(s.rgba), result: Array.from(f.rgba) };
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

// The shown command line, run with the native renderer on the sample,
// against the frame (decoded by the page the way it decodes images).
async function checkCommandLine(page, what) {
  const line = await page.evaluate(() => window.playground.commandLine());
  const words = line.split(" ");
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-web-"));
  const output = path.join(dir, "out.png");
  let ok = words[0] === "velmora" && words[1] === "chelsea.png" && words.slice(3).every((w) => /^[\w.-]+$/.test(w));
  if (ok) {
    execFileSync(path.join(native, "velmora"),
      [path.join(root, "docs/samples/chelsea.png"), output, ...words.slice(3)], { stdio: "pipe" });
    const png = fs.readFileSync(output).toString("base64");
    ok = await page.evaluate(async (b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const bmp = await createImageBitmap(new Blob([bytes]), { premultiplyAlpha: "none", colorSpaceConversion: "none" });
      const c = new OffscreenCanvas(bmp.width, bmp.height).getContext("2d");
      c.drawImage(bmp, 0, 0);
      const got = c.getImageData(0, 0, bmp.width, bmp.height).data, f = window.playground.frame().rgba;
      return got.length === f.length && got.every((v, i) => v === f[i]);
    }, png);
  }
  fs.rmSync(dir, { recursive: true });
  check(ok, `${what}: the shown command line paints the same picture`, line);
}

// The download: PNG bytes from the page's encoder. With alpha, its pixels
// are read straight from the file (the encoder writes filter 0 rows);
// opaque, the browser decodes it, which also checks its chunks.
async function checkDownload(page, what) {
  const { b64, rgba, width, height } = await page.evaluate(async () => {
    const f = window.playground.frame();
    const bytes = new Uint8Array(await (await encodePng(f.rgba, f.width, f.height)).arrayBuffer());
    let s = "";
    for (const b of bytes) s += String.fromCharCode(b);
    return { b64: btoa(s), rgba: Array.from(f.rgba), width: f.width, height: f.height };
  });
  const png = Buffer.from(b64, "base64");
  const colorType = png[25], channels = colorType === 6 ? 4 : 3;
  const idat = [];
  for (let at = 8; at < png.length;) {
    const len = png.readUInt32BE(at), type = png.toString("latin1", at + 4, at + 8);
    if (type === "IDAT") idat.push(png.subarray(at + 8, at + 8 + len));
    at += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  let ok = png.readUInt32BE(16) === width && png.readUInt32BE(20) === height &&
    raw.length === height * (width * channels + 1);
  for (let y = 0; ok && y < height; ++y)
    for (let x = 0; ok && x < width; ++x)
      for (let c = 0; c < 4; ++c) {
        const v = c < channels ? raw[y * (width * channels + 1) + 1 + x * channels + c] : 255;
        if (v !== rgba[(y * width + x) * 4 + c]) { ok = false; break; }
      }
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

async function frameBytes(page) {
  return page.evaluate(() => Array.from(window.playground.frame().rgba));
}

async function canvasMatchesFrame(page) {
  return page.evaluate(() => {
    // Read through a copy: the page never reads its own canvas back.
    const c = document.getElementById("result"), f = window.playground.frame();
    const copy = new OffscreenCanvas(c.width, c.height).getContext("2d");
    copy.drawImage(c, 0, 0);
    const got = copy.getImageData(0, 0, c.width, c.height).data;
    return got.length === f.rgba.length && got.every((v, i) => v === f.rgba[i]);
  });
}

async function main() {
  const server = await serve();
  const url = `http://127.0.0.1:${server.address().port}/`;
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run"],
  });
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 1000 });
    const problems = [];
    page.on("console", (m) => { if (m.type() === "error" || m.type() === "warn") problems.push(`console ${m.type()}: ${m.text()}`); });
    page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
    page.on("requestfailed", (r) => problems.push(`request failed: ${r.url()}`));
    page.on("request", (r) => { if (!r.url().startsWith(url) && !r.url().startsWith("data:") && !r.url().startsWith("blob:")) problems.push(`off-site request: ${r.url()}`); });

    await page.goto(url, { waitUntil: "load" });
    await page.evaluate(() => window.playground.ready);
    await page.evaluate(() => window.playground.settled());
    const sample = await page.evaluate(() => ({ w: window.playground.frame().width, h: window.playground.frame().height }));
    check(sample.w === 451 && sample.h === 300, "the sample is painted on load", `${sample.w} x ${sample.h}`);
    check(await canvasMatchesFrame(page), "the canvas shows the frame's bytes");
    const status = await page.$eval("#status", (e) => e.textContent);
    check(/rendered in [\d.]+ ms/.test(status), "the render time is shown", status);

    // View: fit the view, pixel for pixel, the original.
    const view = () => page.evaluate(() => ({
      width: document.getElementById("result").getBoundingClientRect().width,
      result: !document.getElementById("result").hidden && document.getElementById("result").offsetParent !== null,
      source: !document.getElementById("source").hidden && document.getElementById("source").offsetParent !== null,
    }));
    const fit = await view();
    await page.click("#zoom");
    const oneToOne = await view();
    await page.click("#before");
    const original = await view();
    await page.click("#before");
    await page.click("#zoom");
    check(fit.width > 451 && oneToOne.width === 451 && fit.result && !fit.source && original.source && !original.result,
      "fit, 1:1 and before", `fit ${fit.width} px, 1:1 ${oneToOne.width} px`);

    // Golden table, rendered by the page's own worker.
    const cases = goldenCases();
    const hashes = await page.evaluate((c) => window.playground.golden(c), cases);
    const wrong = cases.filter((c) => hashes[c.name] !== c.hash);
    check(cases.length > 20 && wrong.length === 0, `golden hashes (${cases.length} cases)`,
      wrong.map((c) => `${c.name} ${hashes[c.name]} != ${c.hash}`).join(", "));

    await browser.defaultBrowserContext().overridePermissions(url, ["clipboard-read", "clipboard-write"]);
    await page.click("[data-copy=lua-call]");
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    check(copied === await page.evaluate(() => window.playground.luaCall()), "the copy button copies the Lua call");

    await checkLuaCall(page, "defaults");
    await checkCommandLine(page, "defaults");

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

    // Transparent gaps: alpha in the frame, the Lua call and the download.
    await page.select("#opt-blend", "0");
    await page.evaluate(() => window.playground.settled());
    await checkLuaCall(page, "transparent");
    await checkDownload(page, "transparent");

    // Render times, in the page's worker.
    const flat = [...defaults];
    flat[6] = 0;
    const timings = [];
    for (const [what, w, h, args, runs] of [
      ["sample size (451 x 300), defaults", 451, 300, defaults, 15],
      ["sample size (451 x 300), flat dots", 451, 300, flat, 15],
      ["1080p (1920 x 1080), flat dots", 1920, 1080, flat, 9],
      ["1080p (1920 x 1080), defaults", 1920, 1080, defaults, 9],
    ]) {
      const t = await page.evaluate((w, h, a, n) => window.playground.bench(w, h, a, n), w, h, args, runs);
      timings.push(`  ${what}: median ${median(t).toFixed(1)} ms, best ${Math.min(...t).toFixed(1)} ms (${runs} runs)`);
    }
    console.log("render time in the page's worker (one thread):\n" + timings.join("\n"));

    // Open a file through the page's file input.
    const input = await page.$("#file");
    await input.uploadFile(path.join(root, "docs/gallery/dark-paper.png"));
    await page.waitForFunction(() => window.playground.source().name === "dark-paper.png");
    await page.evaluate(() => window.playground.settled());
    const opened = await page.evaluate(() => [document.getElementById("file-name").textContent,
      window.playground.commandLine().split(" ").slice(0, 3).join(" ")]);
    check(opened[0] === "dark-paper.png" && opened[1] === "velmora dark-paper.png dark-paper-sketch.png",
      "an image opened from a file is painted and named in the command line", opened.join(", "));
    await checkLuaCall(page, "opened file");

    // Drop an image on the picture.
    await page.evaluate(async () => {
      const dt = new DataTransfer();
      dt.items.add(new File([await (await fetch("sample.png")).blob()], "dropped.png", { type: "image/png" }));
      document.getElementById("stage").dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
    });
    await page.waitForFunction(() => window.playground.source().name === "dropped.png");
    await page.evaluate(() => window.playground.settled());
    check(await page.evaluate(() => window.playground.frame().width === 451), "an image dropped on the picture is painted");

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
    const latency = [];
    await page.focus("#opt-seed");
    for (let i = 0; i < 9; ++i) {
      await page.keyboard.press("ArrowUp");
      await page.evaluate(() => window.playground.settled());
      latency.push(await page.evaluate(() => window.playground.frame().latency));
    }
    const shown = await page.evaluate(() => [window.playground.frame().width, window.playground.frame().height]);
    check(shown[0] === 1920 && shown[1] === 1080, "a 1080p picture opens and repaints", shown.join(" x "));
    console.log(`change to frame on the canvas, 1080p, flat dots: median ${median(latency).toFixed(1)} ms, best ${Math.min(...latency).toFixed(1)} ms`);

    if (screenshot) {
      await page.evaluate(async () => window.playground.open(await (await fetch("sample.png")).blob(), "chelsea.png"));
      await page.evaluate(() => { document.getElementById("reset").click(); document.activeElement.blur(); });
      await page.evaluate(() => window.playground.settled());
      await page.screenshot({ path: path.resolve(root, screenshot) });
      console.log("screenshot: " + screenshot);
    }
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
