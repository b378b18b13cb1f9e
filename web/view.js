// The picture's view: fit, 1:1, pinch zoom, pan, before / after.
"use strict";

// ---- view: fit, 1:1, pinch zoom, pan, before / after ---------------------

const stage = $("stage"), picture = $("picture");
// fit: the whole picture in the stage; otherwise scale and the picture's
// top-left corner in the stage (CSS pixels). split: the before / after
// divider as a fraction of the stage's width.
const view = { fit: true, scale: 1, x: 0, y: 0, split: 0.5, forImage: -1 };
const MAX_SCALE = 32;

// On a phone the picture stays on screen while the controls below it
// scroll (style.css), so it takes less of the height there.
const narrow = () => matchMedia("(max-width: 760px)").matches;

function stageHeightLimit() {
  return Math.round(innerHeight * (narrow() ? 0.45 : 0.75));
}

function fitScale() {
  const f = state.frame;
  return Math.min(stage.clientWidth / f.width, stageHeightLimit() / f.height);
}

// Between fit (or 1:1 when the picture is smaller) and MAX_SCALE.
function clampScale(s, fit = fitScale()) {
  return Math.min(MAX_SCALE, Math.max(Math.min(fit, 1), s));
}

// The part of the stage the picture covers, in stage pixels: the divider
// moves across it and never off the picture.
function pictureSpan() {
  const W = stage.clientWidth, w = state.frame.width * view.scale;
  const left = Math.max(0, view.x), right = Math.min(W, view.x + w);
  return { left, width: Math.max(0, right - left) };
}

function layout() {
  const f = state.frame;
  if (!f) return;
  const fs = fitScale();
  // A window with no room for the picture (resized to nothing, or the
  // page hidden) has nothing to draw until it has some again.
  if (!(fs > 0) || !Number.isFinite(fs)) return;
  // The stage's border is inside its height (border-box).
  const border = stage.offsetHeight - stage.clientHeight;
  stage.style.height = Math.max(1, Math.round(f.height * fs)) + border + "px";
  const W = stage.clientWidth, H = stage.clientHeight;
  if (!(W > 0 && H > 0)) return;
  if (view.fit) view.scale = fs;
  view.scale = clampScale(view.scale, fs);
  const w = f.width * view.scale, h = f.height * view.scale;
  // Centred when smaller than the stage, otherwise never past its edges.
  view.x = w <= W ? (W - w) / 2 : Math.min(0, Math.max(W - w, view.x));
  view.y = h <= H ? (H - h) / 2 : Math.min(0, Math.max(H - h, view.y));
  picture.style.width = f.width + "px";
  picture.style.height = f.height + "px";
  picture.style.transform = `translate(${view.x}px, ${view.y}px) scale(${view.scale})`;
  picture.classList.toggle("pixels", view.scale >= 2);
  // At fit a one-finger swipe scrolls the page; zoomed in, it pans.
  stage.classList.toggle("fit", view.fit);
  // The sticky view on a phone keeps its stage, not its toolbar, on screen.
  $("view").style.setProperty("--stage-top", `${-stage.offsetTop}px`);
  $("zoom").checked = !view.fit && Math.abs(view.scale - 1) < 1e-9;
  const compare = $("compare").checked, split = $("split");
  showResult();
  showSource();
  $("source").hidden = !compare;
  split.hidden = !compare;
  if (compare) {
    // The original shows left of the divider (its canvas holds the same
    // rectangle as the result's). The handle stays whole inside the stage;
    // its line marks the divider.
    const span = pictureSpan(), at = span.left + view.split * span.width, r = shown.rect;
    const cut = Math.min(100, Math.max(0, 100 - ((at - view.x) / view.scale - r.x) / r.width * 100));
    $("source").style.clipPath = `inset(0 ${cut}% 0 0)`;
    const half = split.offsetWidth / 2, handle = Math.min(W - half, Math.max(half, at));
    split.style.left = handle + "px";
    split.style.setProperty("--line", `${at - handle + half}px`);
    const pct = Math.round(view.split * 100);
    split.setAttribute("aria-valuenow", pct);
    split.setAttribute("aria-valuetext", `original on the left ${pct} %`);
  }
}

// ---- the canvases: only the part of the picture in the window -------------

// The result and original canvases hold the rectangle of the picture that
// is inside the stage, not the whole picture: the browser copies a changed
// canvas whole on the page's thread before showing it, which for a 12 MP
// canvas took 200-400 ms now and then while a slider was dragged. Shown at
// one screen pixel per picture pixel or larger, a canvas holds the
// picture's own pixels (the frame's bytes exactly); shown smaller, about
// one canvas pixel per screen pixel, each the mean of 2 x 2 samples of the
// frame.
// At most, whatever the screen: 1:1 stays exact on a stage up to about
// 2300 x 1750 screen pixels.
const CANVAS_PIXELS = 1 << 22;
// What the result canvas holds: rect (picture pixels), its size (cw x ch),
// the frame bytes it shows, and the mean of samples when smaller.
let shown = { rect: { x: 0, y: 0, width: 0, height: 0 }, cw: 0, ch: 0, rgba: null, buffer: null };

// The rectangle of the picture inside the stage and the canvas size for it.
function canvasRect() {
  const f = state.frame, s = view.scale;
  const W = stage.clientWidth, H = stage.clientHeight;
  const x0 = Math.max(0, Math.floor(-view.x / s)), y0 = Math.max(0, Math.floor(-view.y / s));
  const x1 = Math.max(x0 + 1, Math.min(f.width, Math.ceil((W - view.x) / s)));
  const y1 = Math.max(y0 + 1, Math.min(f.height, Math.ceil((H - view.y) / s)));
  const rect = { x: Math.min(x0, f.width - 1), y: Math.min(y0, f.height - 1), width: 0, height: 0 };
  rect.width = Math.max(1, Math.min(x1, f.width) - rect.x);
  rect.height = Math.max(1, Math.min(y1, f.height) - rect.y);
  const area = rect.width * rect.height;
  const r = Math.min(1, s * (devicePixelRatio || 1), Math.sqrt(CANVAS_PIXELS / area));
  return r >= 1 ? { rect, cw: rect.width, ch: rect.height }
    : { rect, cw: Math.max(1, Math.round(rect.width * r)), ch: Math.max(1, Math.round(rect.height * r)) };
}

function placeCanvas(c, rect, cw, ch) {
  if (c.width !== cw || c.height !== ch) {
    c.width = cw;
    c.height = ch;
  }
  c.style.left = rect.x + "px";
  c.style.top = rect.y + "px";
  c.style.width = rect.width + "px";
  c.style.height = rect.height + "px";
}

const sameRect = (a, b) => a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;

// The result canvas for the current view; redrawn whole from the frame's
// bytes when its rectangle, size or frame changed.
function showResult() {
  const f = state.frame;
  if (!f) return;
  const want = canvasRect();
  if (sameRect(want.rect, shown.rect) && want.cw === shown.cw && want.ch === shown.ch && shown.rgba === f.rgba) return;
  const buffer = shown.cw === want.cw && shown.ch === want.ch ? shown.buffer : new ImageData(want.cw, want.ch);
  shown = { ...want, rgba: f.rgba, buffer };
  placeCanvas($("result"), want.rect, want.cw, want.ch);
  drawResult(want.rect);
}

// Brings the result canvas up to date for a rectangle of the frame (picture
// pixels) whose bytes just changed.
function drawResult(part) {
  const { rect, cw, ch, buffer } = shown, src = shown.rgba, f = state.frame;
  const x0 = Math.max(part.x, rect.x), x1 = Math.min(part.x + part.width, rect.x + rect.width);
  const y0 = Math.max(part.y, rect.y), y1 = Math.min(part.y + part.height, rect.y + rect.height);
  if (x1 <= x0 || y1 <= y0) return;
  const out = buffer.data, ctx = $("result").getContext("2d");
  if (cw === rect.width && ch === rect.height) {
    for (let y = y0; y < y1; ++y)
      out.set(src.subarray((y * f.width + x0) * 4, (y * f.width + x1) * 4), ((y - rect.y) * cw + x0 - rect.x) * 4);
    ctx.putImageData(buffer, 0, 0, x0 - rect.x, y0 - rect.y, x1 - x0, y1 - y0);
    return;
  }
  // Smaller than the picture: the canvas pixels whose samples fall in the
  // part, each the mean of four samples (read as words, bytes R, G, B, A),
  // weighted by their alpha where one is not opaque.
  const sx = rect.width / cw, sy = rect.height / ch;
  const i0 = Math.max(0, Math.floor((x0 - rect.x) / sx)), i1 = Math.min(cw, Math.ceil((x1 - rect.x) / sx));
  const j0 = Math.max(0, Math.floor((y0 - rect.y) / sy)), j1 = Math.min(ch, Math.ceil((y1 - rect.y) / sy));
  const words = new Uint32Array(src.buffer, src.byteOffset, src.length >> 2);
  const out32 = new Uint32Array(out.buffer, out.byteOffset, out.length >> 2);
  const col = (i, d) => Math.min(rect.x + rect.width - 1, rect.x + Math.floor((i + d) * sx));
  const colA = new Int32Array(i1 - i0), colB = new Int32Array(i1 - i0);
  for (let i = i0; i < i1; ++i) {
    colA[i - i0] = col(i, 0.25);
    colB[i - i0] = col(i, 0.75);
  }
  const row = (j, d) => Math.min(rect.y + rect.height - 1, rect.y + Math.floor((j + d) * sy)) * f.width;
  for (let j = j0; j < j1; ++j) {
    const rowA = row(j, 0.25), rowB = row(j, 0.75);
    let o = j * cw + i0;
    for (let k = 0; k < i1 - i0; ++k, ++o) {
      const p = words[rowA + colA[k]], q = words[rowA + colB[k]], u = words[rowB + colA[k]], v = words[rowB + colB[k]];
      if ((p & q & u & v) >>> 24 === 255) {
        // Opaque: the mean of each byte, rounded.
        const lo = (p & 0xff00ff) + (q & 0xff00ff) + (u & 0xff00ff) + (v & 0xff00ff) + 0x20002;
        const hi = ((p >>> 8) & 0xff00ff) + ((q >>> 8) & 0xff00ff) + ((u >>> 8) & 0xff00ff) + ((v >>> 8) & 0xff00ff) + 0x20002;
        out32[o] = ((lo >>> 2) & 0xff00ff) | (((hi >>> 2) & 0xff00ff) << 8);
        continue;
      }
      const ap = p >>> 24, aq = q >>> 24, au = u >>> 24, av = v >>> 24, a = ap + aq + au + av;
      if (a === 0) {
        out32[o] = 0;
        continue;
      }
      const h = a >>> 1;
      const r = ((p & 255) * ap + (q & 255) * aq + (u & 255) * au + (v & 255) * av + h) / a | 0;
      const g = (((p >>> 8) & 255) * ap + ((q >>> 8) & 255) * aq + ((u >>> 8) & 255) * au +
        ((v >>> 8) & 255) * av + h) / a | 0;
      const b = (((p >>> 16) & 255) * ap + ((q >>> 16) & 255) * aq + ((u >>> 16) & 255) * au +
        ((v >>> 16) & 255) * av + h) / a | 0;
      out32[o] = (r | (g << 8) | (b << 16) | (((a + 2) >>> 2) << 24)) >>> 0;
    }
  }
  ctx.putImageData(buffer, 0, 0, i0, j0, i1 - i0, j1 - j0);
}

// The original, for before / after: the same rectangle from the decoded
// picture, redrawn when the rectangle or the picture changed.
function showSource() {
  const img = state.image, src = $("source");
  if (!$("compare").checked || !img || !state.frame) return;
  const { rect, cw, ch } = shown;
  const key = `${img.generation} ${rect.x} ${rect.y} ${rect.width} ${rect.height} ${cw} ${ch}`;
  if (src.dataset.shows === key) return;
  placeCanvas(src, rect, cw, ch);
  const ctx = src.getContext("2d");
  ctx.clearRect(0, 0, cw, ch);
  ctx.drawImage(img.bitmap, rect.x, rect.y, rect.width, rect.height, 0, 0, cw, ch);
  src.dataset.shows = key;
}

// Scales by `factor` keeping the stage point (px, py) over the same pixel.
function zoomAt(factor, px, py) {
  const f = state.frame;
  if (!f) return;
  const s = clampScale(view.scale * factor);
  view.x = px - (px - view.x) * (s / view.scale);
  view.y = py - (py - view.y) * (s / view.scale);
  view.scale = s;
  view.fit = false;
  layout();
}

function stagePoint(e) {
  const r = stage.getBoundingClientRect();
  return [e.clientX - r.left - stage.clientLeft, e.clientY - r.top - stage.clientTop];
}

const pointers = new Map();  // pointerId -> [x, y] in the stage
let gesture = null;          // the view and pointers when the gesture began

function startGesture() {
  const pts = [...pointers.values()];
  gesture = { pts, scale: view.scale, x: view.x, y: view.y };
}

stage.addEventListener("pointerdown", (e) => {
  if (e.target === $("split") || !state.frame || e.button > 0) return;
  stage.setPointerCapture(e.pointerId);
  pointers.set(e.pointerId, stagePoint(e));
  stage.classList.add("dragging");
  startGesture();
});
stage.addEventListener("pointermove", (e) => {
  if (!pointers.has(e.pointerId)) return;
  pointers.set(e.pointerId, stagePoint(e));
  const pts = [...pointers.values()];
  if (pts.length === 1 && gesture.pts.length === 1) {
    // Pan (at fit the whole picture is in view already).
    if (view.fit) return;
    view.x = gesture.x + pts[0][0] - gesture.pts[0][0];
    view.y = gesture.y + pts[0][1] - gesture.pts[0][1];
    layout();
  } else if (pts.length === 2 && gesture.pts.length === 2) {
    // Pinch: the midpoint keeps its pixel, the distance gives the scale.
    const dist = (p) => Math.hypot(p[0][0] - p[1][0], p[0][1] - p[1][1]);
    const mid = (p) => [(p[0][0] + p[1][0]) / 2, (p[0][1] + p[1][1]) / 2];
    const m0 = mid(gesture.pts), m1 = mid(pts);
    const s = clampScale(gesture.scale * dist(pts) / Math.max(1, dist(gesture.pts)));
    view.x = m1[0] - (m0[0] - gesture.x) * (s / gesture.scale);
    view.y = m1[1] - (m0[1] - gesture.y) * (s / gesture.scale);
    view.scale = s;
    view.fit = false;
    layout();
  }
});
const endPointer = (e) => {
  if (!pointers.delete(e.pointerId)) return;
  if (pointers.size === 0) stage.classList.remove("dragging");
  startGesture();
};
stage.addEventListener("pointerup", endPointer);
stage.addEventListener("pointercancel", endPointer);
stage.addEventListener("wheel", (e) => {
  // Ctrl+wheel (and a touchpad's pinch) zooms; the plain wheel scrolls the page.
  if (!e.ctrlKey || !state.frame) return;
  e.preventDefault();
  const [px, py] = stagePoint(e);
  zoomAt(Math.exp(-e.deltaY / 200), px, py);
}, { passive: false });
stage.addEventListener("dblclick", (e) => {
  if (e.target === $("split") || !state.frame) return;
  const [px, py] = stagePoint(e);
  if (view.fit || view.scale < 1) zoomAt(Math.max(2, 1 / view.scale), px, py);
  else { view.fit = true; layout(); }
});

// By keyboard, with the view focused: arrows pan, + and - zoom, 0 fits,
// 1 shows pixel for pixel.
stage.addEventListener("keydown", (e) => {
  if (e.target !== stage || !state.frame || e.altKey || e.ctrlKey || e.metaKey) return;
  const W = stage.clientWidth, H = stage.clientHeight, d = e.shiftKey ? 200 : 40;
  const pan = { ArrowLeft: [d, 0], ArrowRight: [-d, 0], ArrowUp: [0, d], ArrowDown: [0, -d] }[e.key];
  if (pan) {
    if (view.fit) return;  // the whole picture is in view; let the page scroll
    view.x += pan[0];
    view.y += pan[1];
    layout();
  } else if (e.key === "+" || e.key === "=") zoomAt(1.25, W / 2, H / 2);
  else if (e.key === "-") zoomAt(1 / 1.25, W / 2, H / 2);
  else if (e.key === "0") { view.fit = true; layout(); }
  else if (e.key === "1") zoomAt(1 / view.scale, W / 2, H / 2);
  else return;
  e.preventDefault();
});

$("zoom").addEventListener("change", (e) => {
  if (!state.frame) return;
  if (e.target.checked) zoomAt(1 / view.scale, stage.clientWidth / 2, stage.clientHeight / 2);
  else { view.fit = true; layout(); }
});
$("compare").addEventListener("change", layout);
addEventListener("resize", layout);

// The before / after divider: dragged, or moved with the keys.
const split = $("split");
split.addEventListener("pointerdown", (e) => {
  split.setPointerCapture(e.pointerId);
  e.stopPropagation();
});
split.addEventListener("pointermove", (e) => {
  if (!split.hasPointerCapture(e.pointerId)) return;
  const span = pictureSpan();
  view.split = Math.min(1, Math.max(0, (stagePoint(e)[0] - span.left) / Math.max(1, span.width)));
  layout();
});
split.addEventListener("keydown", (e) => {
  const steps = { ArrowLeft: -0.02, ArrowDown: -0.02, ArrowRight: 0.02, ArrowUp: 0.02, PageDown: -0.1, PageUp: 0.1 };
  if (e.key in steps) view.split = Math.min(1, Math.max(0, view.split + steps[e.key]));
  else if (e.key === "Home") view.split = 0;
  else if (e.key === "End") view.split = 1;
  else return;
  e.preventDefault();
  layout();
});
