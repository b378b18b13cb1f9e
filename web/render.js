// Rendering in the worker: one frame in flight, the visible region first.
"use strict";

// ---- rendering -----------------------------------------------------------

// One render in flight at a time; while it runs, changes only mark the
// settings dirty, and the next render takes the latest ones, so the frames
// in between are never computed. A frame for an older image is dropped.
let inFlight = null;   // { id, args, generation, name }
let dirty = false;
let nextId = 0;
let settleWaiters = [];
let changedAt = 0;

function changed() {
  changedAt = performance.now();
  for (const p of state.params) p.refresh();
  const words = settingWords(state.values, true).join(" ");
  const look = state.presets.find((l) => settingWords(valuesFromWords(l.words, defaultValues()), true).join(" ") === words);
  $("look").value = look ? look.name : "";
  writeAddress();
  showCalls();
  dirty = true;
  pump();
}

function pump() {
  if (renewing) return;  // the new worker's first request follows the picture
  // A picture just opened goes first: its first frame decides whether it
  // is taken.
  const c = state.candidate && !state.candidate.sent ? state.candidate : null;
  if (inFlight || !(dirty || c) || !(c || state.image)) {
    if (!inFlight && !dirty && !opening && !painting) { settleWaiters.forEach((f) => f()); settleWaiters = []; }
    return;
  }
  const img = c || state.image;
  dirty = false;
  if (c) c.sent = true;
  inFlight = { id: ++nextId, args: currentArgs(), generation: img.generation, name: img.name, changedAt, candidate: c };
  busy.start(inFlight.id);
  worker.postMessage({ type: "render", id: inFlight.id, args: inFlight.args, view: c ? null : visibleRect(),
                       open: c ? c.open : undefined });
}

// The rectangle of the picture on screen, in its pixels: the worker paints
// it first and the rest after.
function visibleRect() {
  const img = state.image;
  if (!state.frame || view.fit) return null;
  const W = stage.clientWidth, H = stage.clientHeight, s = view.scale;
  const x0 = Math.max(0, Math.floor(-view.x / s)), y0 = Math.max(0, Math.floor(-view.y / s));
  const x1 = Math.min(img.width, Math.ceil((W - view.x) / s)), y1 = Math.min(img.height, Math.ceil((H - view.y) / s));
  return x1 > x0 && y1 > y0 ? { x: x0, y: y0, width: x1 - x0, height: y1 - y0 } : null;
}

// Work over ~100 ms shows the busy sign: a render (until its last strip)
// or an open (until its first frame).
const busy = (() => {
  const jobs = new Set();
  let timer = 0;
  const show = (on) => {
    $("busy").hidden = !on;
    stage.setAttribute("aria-busy", String(on));
  };
  return {
    start(job) {
      jobs.add(job);
      if (!timer && $("busy").hidden) timer = setTimeout(() => { timer = 0; if (jobs.size) show(true); }, 100);
    },
    stop(job) {
      jobs.delete(job);
      if (jobs.size) return;
      clearTimeout(timer);
      timer = 0;
      show(false);
    },
  };
})();

const replies = new Map();  // id -> resolve, for the requests of ask()
let owed = 0;              // replies the current worker has not sent yet

function reply(m) {
  --owed;
  replies.get(m.id)(m);
  replies.delete(m.id);
}

// The frame being painted: its request and how far it has come.
let painting = null;  // { id, sent, frame }

function onWorkerMessage(e) {
  const m = e.data;
  if (m.type === "error") {
    // A fault in the worker: shown, and a failure for the browser test.
    showError(`the painter failed: ${m.error}`);
    console.error("worker:", m.error);
    if (replies.has(m.id)) reply(m);
    return;
  }
  if (m.type !== "frame") {
    reply(m);
    return;
  }
  // The first part of a frame answers its request: the next settings may go.
  if (inFlight && inFlight.id === m.id) {
    const sent = inFlight;
    inFlight = null;
    if (painting) busy.stop(painting.id);
    if (m.fault) console.error("worker:", m.error);
    if (sent.candidate) {
      if (m.part) {
        takeCandidate(sent.candidate);
        if (m.memoryBytes > RENEW_MEMORY && m.memoryBytes > 4 * m.width * m.height * 4) renewPainter();
      }
      else dropCandidate(sent.candidate, m.error === "another picture was opened" ? null : m.error);
    }
    painting = state.image && sent.generation === state.image.generation ? { id: m.id, sent, frame: null } : null;
    if (!painting) busy.stop(m.id);
  }
  if (!painting || painting.id !== m.id) {
    pump();
    return;
  }
  const sent = painting.sent;
  if (m.part) paintPart(m, sent);
  else if (m.error || !m.done) {
    showError(`cannot paint ${sent.name}: ${m.error || "the call was refused"}` +
      (state.frame ? "; the settings are back to those of the picture on screen" : ""));
    if (state.frame) restoreSettings(state.frame.args);
  }
  if (m.last) {
    if (state.frame && state.frame.id === m.id) {
      state.frame.complete = true;
      state.frame.paintMs = m.total;
      $("status").textContent = `${m.width} × ${m.height} · rendered in ${m.total.toFixed(1)} ms` +
        (m.total > m.ms + 0.05 ? ` (the view in ${m.ms.toFixed(1)} ms)` : "");
    }
    busy.stop(m.id);
    painting = null;
  }
  pump();
}

// One rectangle of a frame: onto the canvas, and into the frame's bytes.
function paintPart(m, sent) {
  const p = m.part;
  let f = state.frame;
  const first = !f || f.generation !== sent.generation;
  if (!f || f.id !== m.id) {
    // A new frame takes over the last one's bytes where it has not painted yet.
    const rgba = f && f.width === m.width && f.height === m.height ? f.rgba : new Uint8ClampedArray(m.width * m.height * 4);
    f = state.frame = { id: m.id, args: sent.args, width: m.width, height: m.height, rgba, ms: m.ms,
                        name: sent.name, generation: sent.generation, complete: false };
    // From the change to the view on the canvas: the render, the copies and
    // the transfers between the threads.
    f.latency = performance.now() - sent.changedAt;
  }
  const firstPart = !f.shownAt;
  for (let y = 0; y < p.height; ++y)
    f.rgba.set(p.rgba.subarray(y * p.width * 4, (y + 1) * p.width * 4), ((p.y + y) * m.width + p.x) * 4);
  // The canvas holds the part of the picture in the window (view.js); for
  // a new picture, the view's layout redraws it.
  if (!first) {
    if (shown.rgba === f.rgba) drawResult(p);
    else showResult();
  } else {
    // The name, the original and the view follow the picture on screen.
    $("file-name").textContent = sent.name;
    $("result").setAttribute("aria-label", `${sent.name} painted as dots, ${m.width} × ${m.height} pixels`);
    showNotes();
    if (view.forImage !== sent.generation) { view.forImage = sent.generation; view.fit = true; }
    layout();
    drawResult(p);  // layout redraws only a canvas whose rectangle or frame changed
    $("download").disabled = false;
    announce(`${sent.name} opened and painted, ${m.width} × ${m.height} pixels`);
    f.openToFirstFrame = performance.now() - state.image.startedAt;
    f.decodeMs = state.image.decodeMs;
  }
  // When the frame's first part was on the canvas.
  if (firstPart) f.shownAt = performance.now();
}

// The controls, the address and the calls back to the settings a frame
// was painted with, without painting it again: what is shown, copied and
// saved stays one picture.
function restoreSettings(args) {
  SKETCH_ARGS.forEach((name, i) => {
    const p = state.params[i];
    state.values[name] = p.kind === "flag" ? Boolean(args[i]) : args[i];
    p.show(state.values[name]);
    p.refresh();
  });
  dirty = false;
  writeAddress();
  showCalls();
}

// A request to the worker, resolved with its reply. While a new worker
// takes over (renewPainter), requests wait for it.
function ask(msg, transfer = []) {
  const id = ++nextId;
  return new Promise((resolve) => {
    replies.set(id, resolve);
    const send = () => {
      ++owed;
      worker.postMessage({ ...msg, id }, transfer);
    };
    if (renewing) renewing.then(send);
    else send();
  });
}

// Resolves once no open or render is in flight or waiting.
const settled = () => new Promise((resolve) => { settleWaiters.push(resolve); pump(); });

// ---- the worker ------------------------------------------------------------

function connectWorker(w) {
  w.onmessage = onWorkerMessage;
  w.onerror = (e) => {
    showError("the painter stopped: " + e.message);
    console.error("worker:", e.message);
  };
}

// WebAssembly memory only grows: after a large picture the module keeps
// what it took. Over this, when the current picture needs far less, a new
// worker takes the picture over and the old one (with its memory) goes.
const RENEW_MEMORY = 256 << 20;
let renewQueued = false;
let renewing = null;  // while the new worker takes over: a promise of its end

async function renewPainter() {
  if (renewQueued) return;
  renewQueued = true;
  try {
    await settled();
    if (!state.image || state.candidate || inFlight || painting) return;
    let done;
    renewing = new Promise((resolve) => { done = resolve; });
    try {
      // The old worker answers what it owes first; new requests wait.
      while (owed) await new Promise((resolve) => setTimeout(resolve, 10));
      const { width, height } = state.image, id = ++nextId;
      const { rgba } = await new Promise((resolve) => {
        replies.set(id, resolve);
        ++owed;
        worker.postMessage({ type: "source", id });
      });
      if (!rgba) return;
      const old = worker;
      worker = new Worker("worker.js");
      connectWorker(worker);
      old.terminate();
      worker.postMessage({ type: "adopt", width, height, rgba }, [rgba.buffer]);
    } finally {
      renewing = null;
      done();
    }
  } finally {
    renewQueued = false;
    pump();
  }
}
