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

// Opens a picture: refused from its header when over the renderer's pixel
// budget; otherwise decoded, and shown if no newer picture was asked for in
// the meantime. Resolves to whether it became the current picture.
async function openImage(blob, name) {
  const seq = ++openSeq;
  ++opening;
  try {
    $("status").textContent = `opening ${name}…`;
    const head = await readHeader(blob);
    if (seq !== openSeq) return false;
    const tooBig = (w, h) => w * h > state.maxPixels;
    const refuse = (w, h) => {
      const text = `${name} is ${w} × ${h} pixels, ${(w * h / 1e6).toFixed(1)} megapixels: over the ` +
        `renderer's limit of ${state.maxPixels / 1e6} (its --max-megapixels); not opened`;
      $("status").textContent = text;
      announce(text);
      return false;
    };
    if (head && tooBig(head.width, head.height)) return refuse(head.width, head.height);
    // Decoded in the worker, which keeps the pixels unless the picture is
    // over the budget; the page gets a bitmap for the original's view.
    const startedAt = performance.now();
    busy.start("open");
    const opened = await ask({ type: "open", blob, maxPixels: state.maxPixels });
    if (opened.error) {
      if (seq !== openSeq) return false;
      const text = head && head.format === "tiff" ? `the browser cannot decode ${name} (TIFF): convert it to PNG`
                                                  : `cannot open ${name}: the browser could not decode it`;
      $("status").textContent = text;
      announce(text);
      return false;
    }
    const { width, height, bitmap } = opened;
    if (seq !== openSeq || tooBig(width, height)) {
      if (bitmap) bitmap.close();
      return seq === openSeq ? refuse(width, height) : false;
    }
    if (!opened.ok) {
      const text = `${name} is too large to hold in this page`;
      $("status").textContent = text;
      announce(text);
      return false;
    }
    worker.postMessage({ type: "use", open: opened.id });
    if (state.image && state.image.bitmap) state.image.bitmap.close();
    state.image = { name, width, height, bitmap, generation: ++state.generation,
                    format: head ? head.format : "other", alpha: opened.alpha };
    openedAt.set(state.image.generation, { startedAt, decodeMs: opened.decodeMs });
    changed();
    return true;
  } finally {
    busy.stop("open");
    --opening;
    pump();
  }
}

// When each picture's open began, until its first frame is on the canvas.
const openedAt = new Map();

// Where the page's pixels may differ from what velmora decodes from the file.
function showNotes() {
  const img = state.image, notes = [];
  if (img.format === "jpeg")
    notes.push("JPEG: the browser's decoder may give pixels a level or two apart from velmora's, so the " +
      "command line's result can differ slightly; the Lua call reproduces this page exactly.");
  if (img.alpha)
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

function openFile(file) {
  if (!file) return;
  openImage(file, file.name).catch((err) => { $("status").textContent = `cannot open ${file.name}: ${err.message}`; });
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
  openFile(file.name && file.name !== "image.png" ? file : new File([file], `pasted.${ext}`, { type: file.type }));
});
