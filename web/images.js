// Opening pictures: files, drops and pastes; the last one opened wins.
"use strict";

// ---- images --------------------------------------------------------------

// The format and size from a file's first bytes, without decoding it:
// { format, width, height } (size 0 when the header does not say), or null.
async function readHeader(blob) {
  const b = new Uint8Array(await blob.slice(0, 1 << 20).arrayBuffer());
  const d = new DataView(b.buffer);
  const ascii = (at, n) => String.fromCharCode(...b.subarray(at, at + n));
  const has = (n) => b.length >= n;
  const u24 = (at) => b[at] | (b[at + 1] << 8) | (b[at + 2] << 16);
  if (has(24) && b[0] === 0x89 && ascii(1, 3) === "PNG") return { format: "png", width: d.getUint32(16), height: d.getUint32(20) };
  if (has(10) && ascii(0, 4) === "GIF8") return { format: "gif", width: d.getUint16(6, true), height: d.getUint16(8, true) };
  if (has(26) && ascii(0, 2) === "BM") return { format: "bmp", width: Math.abs(d.getInt32(18, true)), height: Math.abs(d.getInt32(22, true)) };
  if (has(8) && (ascii(0, 4) === "II*\0" || ascii(0, 4) === "MM\0*")) return { format: "tiff", width: 0, height: 0 };
  if (has(30) && ascii(0, 4) === "RIFF" && ascii(8, 4) === "WEBP") {
    const kind = ascii(12, 4);
    if (kind === "VP8X") return { format: "webp", width: 1 + u24(24), height: 1 + u24(27) };
    if (kind === "VP8L") { const v = d.getUint32(21, true); return { format: "webp", width: 1 + (v & 0x3fff), height: 1 + ((v >> 14) & 0x3fff) }; }
    if (kind === "VP8 ") return { format: "webp", width: d.getUint16(26, true) & 0x3fff, height: d.getUint16(28, true) & 0x3fff };
    return { format: "webp", width: 0, height: 0 };
  }
  if (has(4) && b[0] === 0xff && b[1] === 0xd8) {
    // Segments up to the frame header (SOF0..SOF15 but DHT, JPG and DAC).
    for (let at = 2; at + 9 < b.length;) {
      if (b[at] !== 0xff) break;
      const marker = b[at + 1];
      if (marker === 0xff) { ++at; continue; }
      if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc)
        return { format: "jpeg", width: d.getUint16(at + 7), height: d.getUint16(at + 5) };
      if (marker === 0xd8 || (marker >= 0xd0 && marker <= 0xd7) || marker === 0x01) { at += 2; continue; }
      at += 2 + d.getUint16(at + 2);
    }
    return { format: "jpeg", width: 0, height: 0 };
  }
  if (has(12) && ascii(4, 4) === "ftyp") {
    // AVIF and HEIF: the image's spatial extent box.
    const at = ascii(0, b.length).indexOf("ispe");
    if (at > 0 && has(at + 16)) return { format: ascii(8, 4).trim(), width: d.getUint32(at + 8), height: d.getUint32(at + 12) };
  }
  return null;
}

let openSeq = 0;     // the last picture asked for; older ones are dropped
let opening = 0;     // opens not yet finished

// What the page cannot do, with its cause, in the error box (an alert for
// screen readers); null clears it.
function showError(text) {
  const box = $("error");
  box.textContent = text || "";
  box.hidden = !text;
  // The box moves the picture: a phone's sticky view follows it.
  if (state.frame) layout();
}

// The cause of a file the browser could not decode, from what its first
// bytes say it is.
function undecodable(blob, head) {
  if (blob.size === 0) return "the file is empty";
  if (!head) return "it is not a picture in a format this page reads (PNG, JPEG, WebP, GIF, BMP, AVIF)";
  if (head.format === "tiff") return "the browser cannot decode TIFF: convert it to PNG";
  return `the browser could not decode it as ${head.format.toUpperCase()} (a damaged or unfinished file?)`;
}

// Opens a picture: refused from its header when over the renderer's pixel
// budget; otherwise decoded in the worker and taken once its first frame
// is painted, if no newer picture was asked for in the meantime. Until
// then, and whenever it is refused, the current picture stays whole: its
// view, name, calls and download. Resolves to whether it was taken.
async function openImage(blob, name, { pasted = false } = {}) {
  const seq = ++openSeq;
  ++opening;
  const status = $("status").textContent;
  try {
    $("status").textContent = `opening ${name}…`;
    showError(null);
    const head = await readHeader(blob);
    if (seq !== openSeq) return false;
    const refuse = (cause) => {
      const text = `cannot open ${name}: ${cause}`;
      $("status").textContent = status;
      showError(text);
      return false;
    };
    const limit = `over the renderer's limit of ${state.maxPixels / 1e6} megapixels (its --max-megapixels); ` +
      "the command line can paint it with a higher --max-megapixels";
    if (head && head.width * head.height > state.maxPixels)
      return refuse(`it is ${head.width} × ${head.height} pixels, ` +
        `${(head.width * head.height / 1e6).toFixed(1)} megapixels: ${limit}`);
    const startedAt = performance.now();
    busy.start("open");
    const opened = await ask({ type: "open", blob, maxPixels: state.maxPixels });
    if (seq !== openSeq) {
      if (opened.bitmap) opened.bitmap.close();
      return false;
    }
    if (!opened.bitmap) {
      const cause = opened.error === null ? undecodable(blob, head) : opened.error;
      return refuse(/over the limit$/.test(cause) ? cause.replace(/over the limit$/, limit) : cause);
    }
    const candidate = { name, width: opened.width, height: opened.height, bitmap: opened.bitmap,
      generation: ++state.generation, format: head ? head.format : "other", alpha: opened.alpha,
      open: opened.id, startedAt, decodeMs: opened.decodeMs, status, pasted };
    if (state.candidate) dropCandidate(state.candidate, null);
    state.candidate = candidate;
    const taken = new Promise((resolve) => { candidate.settle = resolve; });
    pump();
    return await taken;
  } finally {
    busy.stop("open");
    --opening;
    pump();
  }
}

// The picture whose first frame was painted becomes the current one.
function takeCandidate(c) {
  if (state.image && state.image.bitmap) state.image.bitmap.close();
  state.image = c;
  if (state.candidate === c) state.candidate = null;
  showError(null);
  showCalls();
  c.settle(true);
}

// A picture not taken: refused (with the cause shown) or replaced by a
// newer one (cause null).
function dropCandidate(c, cause) {
  if (state.candidate === c) state.candidate = null;
  c.bitmap.close();
  if (cause) {
    $("status").textContent = c.status;
    showError(`cannot open ${c.name}: ${cause}`);
  }
  c.settle(false);
}

// Where the page's pixels may differ from what velmora decodes from the file.
function showNotes() {
  const img = state.image, notes = [];
  if (img.format === "jpeg")
    notes.push("JPEG: the browser's decoder may give pixels a level or two apart from velmora's, so the " +
      "command line's result can differ slightly; the Lua call reproduces this page exactly.");
  // PNGs are decoded by the page itself, exactly as velmora decodes them.
  if (img.alpha && img.format !== "png")
    notes.push("This picture has transparency: the browser rounds the colour of partly transparent pixels " +
      "when it decodes them, so velmora's result from the file can differ there.");
  const box = $("notes");
  box.textContent = "";
  for (const n of notes) {
    const p = document.createElement("p");
    p.textContent = n;
    box.append(p);
  }
}

function openFile(file, options) {
  if (!file) return;
  openImage(file, file.name, options).catch((err) => showError(`cannot open ${file.name}: ${err.message}`));
}

$("open").addEventListener("click", () => $("file").click());
$("file").addEventListener("change", (e) => {
  openFile(e.target.files[0]);
  // So that choosing the same file again is a change too.
  e.target.value = "";
});

// Drop anywhere on the page; paste from the clipboard.
let dragDepth = 0;
const isFileDrag = (e) => e.dataTransfer && [...e.dataTransfer.types].includes("Files");
document.addEventListener("dragenter", (e) => { if (isFileDrag(e)) { ++dragDepth; $("drop-hint").hidden = false; } });
document.addEventListener("dragleave", () => { if (--dragDepth <= 0) { dragDepth = 0; $("drop-hint").hidden = true; } });
document.addEventListener("dragover", (e) => { if (isFileDrag(e)) e.preventDefault(); });
document.addEventListener("drop", (e) => {
  e.preventDefault();
  dragDepth = 0;
  $("drop-hint").hidden = true;
  const file = [...e.dataTransfer.files].find((f) => f.type.startsWith("image/")) || e.dataTransfer.files[0];
  openFile(file);
});
document.addEventListener("paste", (e) => {
  const item = [...(e.clipboardData ? e.clipboardData.items : [])].find((i) => i.kind === "file" && i.type.startsWith("image/"));
  if (!item) return;
  e.preventDefault();
  const file = item.getAsFile();
  const ext = (file.type.split("/")[1] || "png").replace("jpeg", "jpg");
  openFile(file.name && file.name !== "image.png" ? file : new File([file], `pasted.${ext}`, { type: file.type }),
           { pasted: true });
});
