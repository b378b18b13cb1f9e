// The playground page: controls built from the renderer's option table,
// renders in a worker, the equivalent Lua call and command line.
"use strict";

// The Sketch arguments after image, width and height, in call order; the
// ones Lua takes as booleans are marked.
const SKETCH_ARGS = ["dotSize", "jitter", "spacing", "colorJitter", "blendMode", "backColor",
  "shading", "ambient", "diffuse", "specular", "shininess", "seed", "centerSampling"];
const LUA_BOOLEAN = new Set(["centerSampling"]);
// A slider only where its steps are fine enough to aim with.
const MAX_SLIDER_SPAN = 5000;
const SLIDER_STEPS = 1000;
// Wide ranges (dot size up to 1000, light up to 1000 %) get a cubic slider
// so the usual small values take most of its length.
const CUBIC_SLIDER_SPAN = 200;

function sliderScale(o) {
  const span = o.max - o.min;
  const power = span > CUBIC_SLIDER_SPAN ? 3 : 1;
  return {
    value: (pos) => o.min + span * Math.pow(pos / SLIDER_STEPS, power),
    position: (v) => Math.round(SLIDER_STEPS * Math.pow((v - o.min) / span, 1 / power)),
  };
}

const $ = (id) => document.getElementById(id);
const worker = new Worker("worker.js");

const state = {
  params: [],       // one per Sketch argument: { sketch, option, negative, kind, ... }
  values: {},       // sketch name -> number or boolean
  image: null,      // { name, width, height, rgba, generation }
  generation: 0,
  frame: null,      // the frame on screen: { args, width, height, rgba, ms }
};

// ---- options -------------------------------------------------------------

async function loadOptions() {
  const list = await (await fetch("options.json")).json();
  const bySketch = new Map();
  for (const o of list) {
    if (!o.sketch) continue;
    if (!bySketch.has(o.sketch)) bySketch.set(o.sketch, []);
    bySketch.get(o.sketch).push(o);
  }
  for (const name of SKETCH_ARGS) {
    const opts = bySketch.get(name);
    if (!opts) throw new Error(`options.json has no option for ${name}`);
    if (opts[0].kind === "flag") {
      // --shading / --no-shading: the option on by default names the control.
      const on = opts.find((o) => o.default === true) || opts[0];
      // The renderer's table gives the off form as the flag's negation.
      const off = opts.find((o) => o !== on) || (on.negation ? { name: on.negation } : undefined);
      state.params.push({ sketch: name, kind: "flag", option: on, negative: off, default: on.default === true });
    } else {
      const o = opts[0];
      let def = o.default;
      if (o.kind === "color" && typeof def === "string") def = parseInt(def.replace(/^#|^0x/i, ""), 16);
      if (o.kind === "choice") {
        const c = o.choices.find((c) => c.name === def || c.value === def) || o.choices[0];
        def = c.value;
      }
      state.params.push({ sketch: name, kind: o.kind, option: o, default: def });
    }
  }
}

function buildControls() {
  const form = $("controls");
  form.textContent = "";
  for (const p of state.params) {
    const o = p.option, id = "opt-" + o.name;
    const box = document.createElement("div");
    box.className = "control";
    const label = document.createElement("label");
    label.htmlFor = id;
    label.title = o.help || "";
    if (p.kind === "flag") {
      box.classList.add("flag");
      const cb = document.createElement("input");
      cb.type = "checkbox";
      cb.id = id;
      cb.addEventListener("change", () => setValue(p, cb.checked));
      label.append(cb, " " + o.name, small(o.help));
      box.append(label);
      p.show = (v) => { cb.checked = v; };
    } else if (p.kind === "choice") {
      box.classList.add("wide");
      const sel = document.createElement("select");
      sel.id = id;
      for (const c of o.choices) sel.add(new Option(c.name, String(c.value)));
      sel.addEventListener("change", () => setValue(p, Number(sel.value)));
      label.append(o.name, small(o.help));
      box.append(label, sel);
      p.show = (v) => { sel.value = String(v); };
    } else if (p.kind === "color") {
      box.classList.add("wide");
      const col = document.createElement("input");
      col.type = "color";
      col.id = id;
      col.addEventListener("input", () => setValue(p, parseInt(col.value.slice(1), 16)));
      label.append(o.name, small(o.help));
      box.append(label, col);
      p.show = (v) => { col.value = "#" + v.toString(16).padStart(6, "0"); };
    } else {
      const num = document.createElement("input");
      num.type = "number";
      num.min = o.min;
      num.max = o.max;
      num.step = p.kind === "int" ? 1 : "any";
      const accept = (v) => {
        if (!Number.isFinite(v)) return;
        v = Math.min(o.max, Math.max(o.min, p.kind === "int" ? Math.trunc(v) : v));
        setValue(p, v);
      };
      num.addEventListener("change", () => { accept(num.valueAsNumber); p.show(state.values[p.sketch]); });
      num.addEventListener("input", () => { if (num.checkValidity()) accept(num.valueAsNumber); });
      label.append(o.name, small(o.help));
      box.append(label);
      let range = null;
      if (o.max - o.min <= MAX_SLIDER_SPAN) {
        const scale = sliderScale(o);
        range = document.createElement("input");
        range.type = "range";
        range.id = id;
        range.min = 0;
        range.max = SLIDER_STEPS;
        range.step = 1;
        let last = Number(range.value);
        range.addEventListener("input", () => {
          const pos = range.valueAsNumber, old = state.values[p.sketch];
          let v = scale.value(pos);
          if (p.kind === "int") {
            v = Math.round(v);
            // A step too fine to change a whole number still moves it by one.
            if (v === old && pos !== last) v = Math.min(o.max, Math.max(o.min, old + Math.sign(pos - last)));
          } else {
            v = Number(v.toFixed(1));
          }
          accept(v);
          p.show(state.values[p.sketch]);
          last = Number(range.value);
        });
        num.setAttribute("aria-label", o.name);
        box.append(range, num);
        p.show = (v) => { num.value = v; range.value = scale.position(v); last = Number(range.value); };
      } else {
        num.id = id;
        box.classList.add("wide");
        box.append(num);
        p.show = (v) => { num.value = v; };
      }
    }
    form.append(box);
  }
}

function small(text) {
  const s = document.createElement("small");
  s.textContent = text ? " — " + text : "";
  return s;
}

function setDefaults() {
  for (const p of state.params) {
    state.values[p.sketch] = p.default;
    p.show(p.default);
  }
  changed();
}

function setValue(p, v) {
  if (state.values[p.sketch] === v) return;  // e.g. the change event after input
  state.values[p.sketch] = v;
  changed();
}

// The thirteen arguments after width and height, as the module takes them.
function currentArgs() {
  return SKETCH_ARGS.map((name) => {
    const v = state.values[name];
    if (typeof v === "boolean") return LUA_BOOLEAN.has(name) ? v : v ? 1 : 0;
    return v;
  });
}

// ---- the equivalent calls ------------------------------------------------

function luaValue(name, v) {
  if (name === "backColor") return "0x" + v.toString(16).toUpperCase().padStart(6, "0");
  return String(v);
}

function luaCall(args) {
  const values = args.map((v, i) => luaValue(SKETCH_ARGS[i], v)).join(", ");
  return `local Velmora = require "Velmora"\n` +
         `-- image: the host's ${state.image.width} x ${state.image.height} BGRA pixels\n` +
         `Velmora.Sketch(image, width, height, ${values})`;
}

function shellWord(s) {
  return /^[\w@%+=:,./-]+$/.test(s) ? s : "'" + s.replace(/'/g, "'\\''") + "'";
}

// Options that differ from the renderer's defaults only.
function commandLine() {
  const words = ["velmora", shellWord(state.image.name), shellWord(outputName())];
  for (const p of state.params) {
    const v = state.values[p.sketch];
    if (v === p.default) continue;
    if (p.kind === "flag") {
      const flag = v ? p.option : p.negative;
      if (flag) words.push("--" + flag.name);
    }
    else if (p.kind === "choice") words.push("--" + p.option.name, p.option.choices.find((c) => c.value === v).name);
    else if (p.kind === "color") words.push("--" + p.option.name, "0x" + v.toString(16).padStart(6, "0"));
    else words.push("--" + p.option.name, String(v));
  }
  return words.join(" ");
}

function outputName() {
  return state.image.name.replace(/\.[^./]*$/, "") + "-sketch.png";
}

function showCalls() {
  if (!state.image) return;
  $("lua-call").textContent = luaCall(currentArgs());
  $("cli-call").textContent = commandLine();
}

// ---- rendering -----------------------------------------------------------

// One render in flight at a time; while it runs, changes only mark the
// settings dirty, and the next render takes the latest ones, so the frames
// in between are never computed. A frame for an older image is dropped.
let inFlight = null;   // { id, args, generation }
let dirty = false;
let nextId = 0;
let settleWaiters = [];
let changedAt = 0;

function changed() {
  changedAt = performance.now();
  showCalls();
  dirty = true;
  pump();
}

function pump() {
  if (inFlight || !dirty || !state.image) {
    if (!inFlight && !dirty) { settleWaiters.forEach((f) => f()); settleWaiters = []; }
    return;
  }
  dirty = false;
  inFlight = { id: ++nextId, args: currentArgs(), generation: state.image.generation, changedAt };
  worker.postMessage({ type: "render", id: inFlight.id, args: inFlight.args });
}

worker.onerror = (e) => { $("status").textContent = "the painter stopped: " + e.message; };

const replies = new Map();  // id -> resolve, for golden and bench requests

worker.onmessage = (e) => {
  const m = e.data;
  if (m.type !== "frame") {
    replies.get(m.id)(m);
    replies.delete(m.id);
    return;
  }
  const sent = inFlight;
  inFlight = null;
  if (sent && sent.id === m.id && sent.generation === state.image.generation && m.rgba) {
    // The frame it replaces goes back to the worker to be painted in again.
    if (state.frame) worker.postMessage({ type: "spare", rgba: state.frame.rgba }, [state.frame.rgba.buffer]);
    state.frame = { args: sent.args, width: m.width, height: m.height, rgba: m.rgba, ms: m.ms };
    const canvas = $("result");
    canvas.width = m.width;
    canvas.height = m.height;
    canvas.getContext("2d").putImageData(new ImageData(m.rgba, m.width, m.height), 0, 0);
    // From the change to the frame on the canvas: the render, the copies and
    // the transfers between the threads.
    state.frame.latency = performance.now() - sent.changedAt;
    $("status").textContent = m.done ? `${m.width} × ${m.height} · rendered in ${m.ms.toFixed(1)} ms`
                                     : `${m.width} × ${m.height} · too large to paint here`;
  } else if (m.error) {
    $("status").textContent = m.error;
  }
  pump();
};

function ask(msg) {
  const id = ++nextId;
  return new Promise((resolve) => {
    replies.set(id, resolve);
    worker.postMessage({ ...msg, id });
  });
}

// ---- images --------------------------------------------------------------

async function openImage(blob, name) {
  const bmp = await createImageBitmap(blob, { premultiplyAlpha: "none", colorSpaceConversion: "none" });
  const { width, height } = bmp;
  const src = $("source");
  src.width = width;
  src.height = height;
  const ctx = src.getContext("2d", { willReadFrequently: true });
  ctx.drawImage(bmp, 0, 0);
  bmp.close();
  const rgba = ctx.getImageData(0, 0, width, height).data;
  state.image = { name, width, height, rgba, generation: ++state.generation };
  $("file-name").textContent = name;
  const copy = rgba.slice();
  worker.postMessage({ type: "image", width, height, rgba: copy }, [copy.buffer]);
  changed();
}

function openFile(file) {
  if (!file) return;
  openImage(file, file.name).catch((err) => { $("status").textContent = `cannot open ${file.name}: ${err.message}`; });
}

$("file").addEventListener("change", (e) => openFile(e.target.files[0]));
const stage = $("stage");
stage.addEventListener("dragover", (e) => { e.preventDefault(); stage.classList.add("drop"); });
stage.addEventListener("dragleave", () => stage.classList.remove("drop"));
stage.addEventListener("drop", (e) => {
  e.preventDefault();
  stage.classList.remove("drop");
  openFile(e.dataTransfer.files[0]);
});

// ---- view ----------------------------------------------------------------

$("zoom").addEventListener("change", (e) => stage.classList.toggle("fit", !e.target.checked));
$("before").addEventListener("change", (e) => {
  $("source").hidden = !e.target.checked;
  $("result").hidden = e.target.checked;
});
$("reset").addEventListener("click", setDefaults);
$("download").addEventListener("click", async () => {
  const f = state.frame;
  if (!f) return;
  const a = document.createElement("a");
  a.href = URL.createObjectURL(await encodePng(f.rgba, f.width, f.height));
  a.download = outputName();
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 0);
});
for (const b of document.querySelectorAll("[data-copy]")) {
  b.addEventListener("click", async () => {
    const box = $(b.dataset.copy);
    try {
      await navigator.clipboard.writeText(box.textContent);
    } catch {
      // No clipboard permission (e.g. a page opened from a plain http
      // address other than this machine): copy the selection instead.
      getSelection().selectAllChildren(box);
      document.execCommand("copy");
    }
    b.textContent = "Copied";
    setTimeout(() => { b.textContent = "Copy"; }, 1200);
  });
}

// ---- start ---------------------------------------------------------------

const ready = (async () => {
  await loadOptions();
  buildControls();
  for (const p of state.params) { state.values[p.sketch] = p.default; p.show(p.default); }
  await openImage(await (await fetch("sample.png")).blob(), "chelsea.png");
})();
ready.catch((err) => { $("status").textContent = "failed to start: " + err.message; console.error(err); });

// For the browser test: the state of the page and the worker's own checks.
window.playground = {
  ready,
  // Resolves once no render is in flight or waiting.
  settled: () => new Promise((resolve) => { settleWaiters.push(resolve); pump(); }),
  frame: () => state.frame,
  source: () => state.image,
  open: openImage,
  luaCall: () => $("lua-call").textContent,
  commandLine: () => $("cli-call").textContent,
  golden: (cases) => ask({ type: "golden", cases }).then((m) => m.hashes),
  bench: (width, height, args, runs) => ask({ type: "bench", width, height, args, runs }).then((m) => m.times),
  defaults: () => currentArgsOf(Object.fromEntries(state.params.map((p) => [p.sketch, p.default]))),
};

function currentArgsOf(values) {
  const saved = state.values;
  state.values = values;
  try { return currentArgs(); } finally { state.values = saved; }
}
