// The picture's view: fit, 1:1, pinch zoom, pan, before / after.
"use strict";

// ---- view: fit, 1:1, pinch zoom, pan, before / after ---------------------

const stage = $("stage"), picture = $("picture");
// fit: the whole picture in the stage; otherwise scale and the picture's
// top-left corner in the stage (CSS pixels). split: the before / after
// divider as a fraction of the stage's width.
const view = { fit: true, scale: 1, x: 0, y: 0, split: 0.5, forImage: -1 };
const MAX_SCALE = 32;

function stageHeightLimit() {
  return Math.round(innerHeight * (innerWidth <= 760 ? 0.6 : 0.75));
}

function fitScale() {
  const f = state.frame;
  return Math.min(stage.clientWidth / f.width, stageHeightLimit() / f.height);
}

function layout() {
  const f = state.frame;
  if (!f) return;
  const fs = fitScale();
  stage.style.height = Math.max(1, Math.round(f.height * fs)) + "px";
  const W = stage.clientWidth, H = stage.clientHeight;
  if (view.fit) view.scale = fs;
  view.scale = Math.min(MAX_SCALE, Math.max(Math.min(fs, 1), view.scale));
  const w = f.width * view.scale, h = f.height * view.scale;
  // Centred when smaller than the stage, otherwise never past its edges.
  view.x = w <= W ? (W - w) / 2 : Math.min(0, Math.max(W - w, view.x));
  view.y = h <= H ? (H - h) / 2 : Math.min(0, Math.max(H - h, view.y));
  picture.style.width = f.width + "px";
  picture.style.height = f.height + "px";
  picture.style.transform = `translate(${view.x}px, ${view.y}px) scale(${view.scale})`;
  picture.classList.toggle("pixels", view.scale >= 2);
  $("zoom").checked = !view.fit && Math.abs(view.scale - 1) < 1e-9;
  const compare = $("compare").checked, split = $("split");
  showSource();
  $("source").hidden = !compare;
  split.hidden = !compare;
  if (compare) {
    // The original shows left of the divider.
    const at = view.split * W;
    const cut = Math.min(100, Math.max(0, 100 - ((at - view.x) / view.scale) / f.width * 100));
    $("source").style.clipPath = `inset(0 ${cut}% 0 0)`;
    split.style.left = at + "px";
    const pct = Math.round(view.split * 100);
    split.setAttribute("aria-valuenow", pct);
    split.setAttribute("aria-valuetext", `original on the left ${pct} %`);
  }
}

// Scales by `factor` keeping the stage point (px, py) over the same pixel.
function zoomAt(factor, px, py) {
  const f = state.frame;
  if (!f) return;
  const s = Math.min(MAX_SCALE, Math.max(Math.min(fitScale(), 1), view.scale * factor));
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
    const s = Math.min(MAX_SCALE, Math.max(Math.min(fitScale(), 1), gesture.scale * dist(pts) / Math.max(1, dist(gesture.pts))));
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
  view.split = Math.min(1, Math.max(0, stagePoint(e)[0] / stage.clientWidth));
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
