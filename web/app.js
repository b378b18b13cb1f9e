// The playground page: controls built from the renderer's option table,
// renders in a worker, the equivalent Lua call and command line.
"use strict";

// The Sketch arguments after image, width and height, in call order; the
// ones Lua takes as booleans are marked.
const SKETCH_ARGS = ["dotSize", "jitter", "spacing", "colorJitter", "blendMode", "backColor",
  "shading", "ambient", "diffuse", "specular", "shininess", "seed", "centerSampling"];
const LUA_BOOLEAN = new Set(["centerSampling"]);

// How the page shows each argument beyond what the option table says: the
// unit read out with the value, the arrow keys' step and the Page keys'
// step, and when the argument has no effect (with the reason shown).
const SHADING_ONLY = { active: (v) => v.shading, why: "shading is off" };
const CONTROL_UI = {
  dotSize: { unit: "px", step: 1, page: 10 },
  jitter: { unit: "% of the pitch", step: 1, page: 10 },
  spacing: { unit: "% of the dot size", step: 1, page: 5 },
  colorJitter: { unit: "levels", step: 1, page: 10 },
  blendMode: {},
  backColor: { active: (v, names) => names.blendMode(v.blendMode) !== "over-source",
    why: "not used over the source" },
  shading: {},
  ambient: { unit: "%", step: 1, page: 10, ...SHADING_ONLY },
  diffuse: { unit: "%", step: 1, page: 10, ...SHADING_ONLY },
  specular: { unit: "%", step: 1, page: 10, ...SHADING_ONLY },
  shininess: { unit: "", step: 1, page: 10, ...SHADING_ONLY },
  seed: { unit: "", step: 1, page: 100 },
  centerSampling: {},
};

// A slider only where its steps are fine enough to aim with.
const MAX_SLIDER_SPAN = 5000;
const SLIDER_STEPS = 1000;
// Wide ranges (dot size up to 1000, light up to 1000 %) get a cubic slider
// so the usual small values take most of its length.
const CUBIC_SLIDER_SPAN = 200;
// The formats the command-line renderer reads.
const RENDERER_READS = new Set(["png", "jpeg", "webp", "tiff"]);

function sliderScale(o) {
  const span = o.max - o.min;
  const power = span > CUBIC_SLIDER_SPAN ? 3 : 1;
  return {
    value: (pos) => o.min + span * Math.pow(pos / SLIDER_STEPS, power),
    position: (v) => Math.round(SLIDER_STEPS * Math.pow((v - o.min) / span, 1 / power)),
  };
}

const $ = (id) => document.getElementById(id);
// Opened as a file, a page may not start workers or fetch its own files.
const fromFile = location.protocol === "file:";
const worker = fromFile ? null : new Worker("worker.js");

const state = {
  params: [],       // one per Sketch argument: { sketch, option, negative, kind, ui, ... }
  values: {},       // sketch name -> number or boolean
  image: null,      // { name, width, height, rgba, generation, format, alpha }
  generation: 0,
  frame: null,      // the frame on screen: { args, width, height, rgba, ms, name, generation }
  maxPixels: 250e6, // the renderer's --max-megapixels default, from its option table
  presets: [],      // { name, caption, words }
};

function announce(text) {
  // Polite: read once the screen reader is idle. Only results go here, not
  // every frame.
  $("announce").textContent = text;
}

// ---- options -------------------------------------------------------------

async function loadOptions() {
  const list = await (await fetch("options.json")).json();
  const bySketch = new Map();
  for (const o of list) {
    if (o.name === "max-megapixels") state.maxPixels = o.default * 1e6;
    if (!o.sketch) continue;
    if (!bySketch.has(o.sketch)) bySketch.set(o.sketch, []);
    bySketch.get(o.sketch).push(o);
  }
  for (const name of SKETCH_ARGS) {
    const opts = bySketch.get(name);
    if (!opts) throw new Error(`options.json has no option for ${name}`);
    const ui = CONTROL_UI[name];
    if (opts[0].kind === "flag") {
      // --shading / --no-shading: the option on by default names the control.
      const on = opts.find((o) => o.default === true) || opts[0];
      // The renderer's table gives the off form as the flag's negation.
      const off = opts.find((o) => o !== on) || (on.negation ? { name: on.negation } : undefined);
      state.params.push({ sketch: name, kind: "flag", option: on, negative: off, default: on.default === true, ui });
    } else {
      const o = opts[0];
      let def = parseValue(o, String(o.default));
      state.params.push({ sketch: name, kind: o.kind, option: o, default: def, ui });
    }
  }
  try {
    state.presets = await (await fetch("presets.json")).json();
  } catch {
    state.presets = [];
  }
}

// An option's value from its command-line text; undefined when invalid.
function parseValue(o, text) {
  if (o.kind === "choice") {
    const c = o.choices.find((c) => c.name === text || String(c.value) === text);
    return c ? c.value : undefined;
  }
  let v;
  if (o.kind === "color") {
    const m = /^(?:#|0x)([0-9a-f]{1,6})$/i.exec(text);
    v = m ? parseInt(m[1], 16) : /^\d+$/.test(text) ? Number(text) : NaN;
  } else {
    v = text.trim() === "" ? NaN : Number(text);
  }
  if (!Number.isFinite(v)) return undefined;
  if (o.kind === "int") v = Math.trunc(v);
  return Math.min(o.max, Math.max(o.min, v));
}

const blendNames = () => {
  const p = state.params.find((p) => p.sketch === "blendMode");
  return { blendMode: (v) => (p.option.choices.find((c) => c.value === v) || {}).name };
};

function isActive(p, values = state.values) {
  return !p.ui.active || p.ui.active(values, blendNames());
}

function valueText(p, v) {
  if (p.kind === "flag") return v ? "on" : "off";
  if (p.kind === "choice") return p.option.choices.find((c) => c.value === v).name;
  if (p.kind === "color") return "#" + v.toString(16).padStart(6, "0");
  return p.ui.unit ? `${v} ${p.ui.unit}` : String(v);
}

// The value one arrow (or Page) step from v, on the step's grid: from a
// value between two steps the first step goes to the next one.
function stepFrom(p, v, steps) {
  const step = p.ui.step * Math.abs(steps), o = p.option;
  const k = v / step;
  const grid = steps > 0 ? Math.floor(k + 1e-9) + 1 : Math.ceil(k - 1e-9) - 1;
  return Math.min(o.max, Math.max(o.min, Number((grid * step).toFixed(6))));
}

function keyStep(p, e) {
  const o = p.option, v = state.values[p.sketch];
  switch (e.key) {
    case "ArrowRight": case "ArrowUp": return stepFrom(p, v, 1);
    case "ArrowLeft": case "ArrowDown": return stepFrom(p, v, -1);
    case "PageUp": return stepFrom(p, v, p.ui.page / p.ui.step);
    case "PageDown": return stepFrom(p, v, -p.ui.page / p.ui.step);
    case "Home": return o.min;
    case "End": return o.max;
    default: return undefined;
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
    const why = document.createElement("span");
    why.className = "why";
    const inputs = [];
    if (p.kind === "flag") {
      box.classList.add("flag");
      const cb = document.createElement("input");
      cb.type = "checkbox";
      cb.id = id;
      cb.addEventListener("change", () => setValue(p, cb.checked));
      label.append(cb, " " + o.name, small(o.help));
      box.append(label);
      inputs.push(cb);
      p.show = (v) => { cb.checked = v; };
    } else if (p.kind === "choice") {
      box.classList.add("wide");
      const sel = document.createElement("select");
      sel.id = id;
      for (const c of o.choices) sel.add(new Option(c.name, String(c.value)));
      sel.addEventListener("change", () => setValue(p, Number(sel.value)));
      label.append(o.name, small(o.help));
      box.append(label, sel);
      inputs.push(sel);
      p.show = (v) => { sel.value = String(v); };
    } else if (p.kind === "color") {
      box.classList.add("wide");
      const col = document.createElement("input");
      col.type = "color";
      col.id = id;
      col.addEventListener("input", () => setValue(p, parseInt(col.value.slice(1), 16)));
      label.append(o.name, small(o.help), why);
      box.append(label, col);
      inputs.push(col);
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
      label.append(o.name, small(o.help), why);
      box.append(label);
      // Arrow and Page keys step in the value's own units on both inputs
      // (in the number box Left, Right, Home and End keep moving the caret).
      const onKey = (e) => {
        if (e.altKey || e.ctrlKey || e.metaKey) return;
        if (e.target.type === "number" && ["ArrowLeft", "ArrowRight", "Home", "End"].includes(e.key)) return;
        const v = keyStep(p, e);
        if (v === undefined) return;
        e.preventDefault();
        setValue(p, v);
        p.show(v);
      };
      num.addEventListener("keydown", onKey);
      inputs.push(num);
      if (o.max - o.min <= MAX_SLIDER_SPAN) {
        const scale = sliderScale(o);
        const range = document.createElement("input");
        range.type = "range";
        range.id = id;
        range.min = 0;
        range.max = SLIDER_STEPS;
        range.step = 1;
        range.addEventListener("keydown", onKey);
        let last = Number(range.value);
        range.addEventListener("input", () => {
          // Dragged: the position gives the value, to the step's precision.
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
        });
        num.setAttribute("aria-label", `${o.name}, exact value`);
        box.append(range, num);
        inputs.push(range);
        p.show = (v) => {
          num.value = v;
          range.value = scale.position(v);
          range.setAttribute("aria-valuetext", valueText(p, v));
          last = Number(range.value);
        };
      } else {
        num.id = id;
        box.classList.add("wide");
        box.append(num);
        p.show = (v) => { num.value = v; };
      }
    }
    const reset = document.createElement("button");
    reset.type = "button";
    reset.className = "reset";
    reset.textContent = "↺";
    reset.title = `back to ${valueText(p, p.default)}`;
    reset.setAttribute("aria-label", `Reset ${o.name} to ${valueText(p, p.default)}`);
    reset.addEventListener("click", () => { setValue(p, p.default); p.show(p.default); });
    box.append(reset);
    // Greys out what does nothing in the current mode, and says why.
    p.refresh = () => {
      const active = isActive(p);
      box.classList.toggle("off", !active);
      for (const i of inputs) i.disabled = !active;
      why.textContent = active ? "" : ` (${p.ui.why})`;
      reset.disabled = state.values[p.sketch] === p.default;
    };
    form.append(box);
  }
}

function small(text) {
  const s = document.createElement("small");
  s.textContent = text ? " — " + text : "";
  return s;
}

function buildLooks() {
  const sel = $("look");
  sel.add(new Option("custom", ""));
  for (const l of state.presets) sel.add(new Option(l.name, l.name));
  sel.addEventListener("change", () => {
    const look = state.presets.find((l) => l.name === sel.value);
    if (!look) return;
    applyWords(look.words, true);
    announce(`look ${look.name}: ${look.caption}`);
  });
}

// The settings as command-line words: the options that differ from the
// renderer's defaults, in the table's order; with `all`, also those that do
// nothing in the current mode (kept in the address so they come back).
function settingWords(values, all) {
  const words = [];
  for (const p of state.params) {
    const v = values[p.sketch];
    if (v === p.default || (!all && !isActive(p, values))) continue;
    if (p.kind === "flag") {
      const flag = v ? p.option : p.negative;
      if (flag) words.push("--" + flag.name);
    }
    else if (p.kind === "choice") words.push("--" + p.option.name, p.option.choices.find((c) => c.value === v).name);
    else if (p.kind === "color") words.push("--" + p.option.name, "#" + v.toString(16).padStart(6, "0"));
    else words.push("--" + p.option.name, String(v));
  }
  return words;
}

// Values from command-line words (a look, or the address) over `base`.
// Unknown options and bad values are skipped.
function valuesFromWords(words, base) {
  const values = { ...base };
  for (let i = 0; i < words.length; ++i) {
    const name = words[i].replace(/^--/, "");
    const p = state.params.find((p) => p.option.name === name || (p.negative && p.negative.name === name));
    if (!p) continue;
    if (p.kind === "flag") { values[p.sketch] = p.option.name === name; continue; }
    const v = parseValue(p.option, words[++i] ?? "");
    if (v !== undefined) values[p.sketch] = v;
  }
  return values;
}

// Sets the controls from command-line words; `fresh` starts from the
// defaults.
function applyWords(words, fresh) {
  const values = valuesFromWords(words, fresh ? defaultValues() : state.values);
  for (const p of state.params) p.show(values[p.sketch]);
  state.values = values;
  changed();
}

function defaultValues() {
  return Object.fromEntries(state.params.map((p) => [p.sketch, p.default]));
}

function setDefaults() {
  applyWords([], true);
}

function setValue(p, v) {
  if (state.values[p.sketch] === v) return;  // e.g. the change event after input
  state.values[p.sketch] = v;
  changed();
}

// The thirteen arguments after width and height, as the module takes them.
function argsOf(values) {
  return SKETCH_ARGS.map((name) => {
    const v = values[name];
    if (typeof v === "boolean") return LUA_BOOLEAN.has(name) ? v : v ? 1 : 0;
    return v;
  });
}
const currentArgs = () => argsOf(state.values);

// ---- the address: the settings as the URL's fragment ---------------------

function readAddress() {
  const words = [];
  for (const [k, v] of new URLSearchParams(location.hash.slice(1))) {
    words.push("--" + k);
    if (v !== "") words.push(v);
  }
  return words;
}

let addressTimer = 0;
function writeAddress() {
  clearTimeout(addressTimer);
  // Not on every frame of a drag: the browser limits history updates.
  addressTimer = setTimeout(() => {
    const words = settingWords(state.values, true), parts = [];
    for (let i = 0; i < words.length; ++i) {
      const name = words[i].slice(2), p = state.params.find((p) => p.option.name === name);
      if (p && p.kind !== "flag") parts.push(`${name}=${encodeURIComponent(words[++i])}`);
      else parts.push(name);
    }
    const hash = parts.length ? "#" + parts.join("&") : "";
    if (hash !== location.hash) history.replaceState(null, "", hash || location.pathname + location.search);
  }, 150);
}

// ---- the equivalent calls ------------------------------------------------

function luaValue(name, v) {
  if (name === "backColor") return "0x" + v.toString(16).toUpperCase().padStart(6, "0");
  return String(v);
}

function luaCall(args) {
  const values = args.map((v, i) => {
    const p = state.params[i], text = luaValue(SKETCH_ARGS[i], v);
    return isActive(p) ? text : `${text} --[[unused: ${p.ui.why}]]`;
  }).join(", ");
  return `local Velmora = require "Velmora"\n` +
         `-- image: the host's ${state.image.width} x ${state.image.height} BGRA pixels\n` +
         `Velmora.Sketch(image, width, height, ${values})`;
}

// A file name as one shell word that no program reads as an option.
function shellWord(s) {
  if (s.startsWith("-")) s = "./" + s;
  return /^[\w@%+=:,./-]+$/.test(s) ? s : "'" + s.replace(/'/g, "'\\''") + "'";
}

// The input's name for the renderer: a format it cannot read is named as
// the PNG to convert it to.
function rendererInput(image) {
  return RENDERER_READS.has(image.format) ? image.name : image.name.replace(/\.[^./]*$/, "") + ".png";
}

function commandLine() {
  const words = ["velmora", shellWord(rendererInput(state.image)), shellWord(outputName(state.image.name))];
  for (const w of settingWords(state.values, false)) words.push(w.startsWith("#") ? "'" + w + "'" : w);
  return words.join(" ");
}

function outputName(name) {
  return name.replace(/\.[^./]*$/, "") + "-sketch.png";
}

function showCalls() {
  if (!state.image) return;
  $("lua-call").textContent = luaCall(currentArgs());
  // One span per word, so that a narrow screen breaks the line between
  // words and never inside an option such as --no-shading.
  const cli = $("cli-call");
  cli.textContent = "";
  commandLine().split(" ").forEach((w, i) => {
    const span = document.createElement("span");
    span.textContent = w;
    cli.append(...(i ? [" ", span] : [span]));
  });
  const img = state.image, note = $("cli-note");
  note.hidden = RENDERER_READS.has(img.format);
  note.textContent = `velmora reads PNG, JPEG, WebP and TIFF: convert ${img.name} to PNG first ` +
    `(as ${rendererInput(img)}).`;
}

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
  if (inFlight || !dirty || !state.image) {
    if (!inFlight && !dirty && !opening && !painting) { settleWaiters.forEach((f) => f()); settleWaiters = []; }
    return;
  }
  dirty = false;
  inFlight = { id: ++nextId, args: currentArgs(), generation: state.image.generation, name: state.image.name, changedAt };
  busy.start(inFlight.id);
  worker.postMessage({ type: "render", id: inFlight.id, args: inFlight.args, view: visibleRect() });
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

const replies = new Map();  // id -> resolve, for golden and bench requests

// The frame being painted: its request and how far it has come.
let painting = null;  // { id, sent, frame }

function onWorkerMessage(e) {
  const m = e.data;
  if (m.type !== "frame") {
    replies.get(m.id)(m);
    replies.delete(m.id);
    return;
  }
  // The first part of a frame answers its request: the next settings may go.
  if (inFlight && inFlight.id === m.id) {
    const sent = inFlight;
    inFlight = null;
    if (painting) busy.stop(painting.id);
    painting = sent.generation === state.image.generation ? { id: m.id, sent, frame: null } : null;
    if (!painting) busy.stop(m.id);
  }
  if (!painting || painting.id !== m.id) {
    pump();
    return;
  }
  const sent = painting.sent;
  if (m.part) paintPart(m, sent);
  else if (m.error || !m.done) {
    $("status").textContent = m.error || `${m.width} × ${m.height} · too large to paint here`;
    announce($("status").textContent);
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
  const p = m.part, canvas = $("result");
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
  for (let y = 0; y < p.height; ++y)
    f.rgba.set(p.rgba.subarray(y * p.width * 4, (y + 1) * p.width * 4), ((p.y + y) * m.width + p.x) * 4);
  if (canvas.width !== m.width || canvas.height !== m.height) {
    canvas.width = m.width;
    canvas.height = m.height;
  }
  canvas.getContext("2d").putImageData(new ImageData(p.rgba, p.width, p.height), p.x, p.y);
  if (first) {
    // The name, the original and the view follow the picture on screen.
    $("file-name").textContent = sent.name;
    canvas.setAttribute("aria-label", `${sent.name} painted as dots, ${m.width} × ${m.height} pixels`);
    showSource();
    showNotes();
    if (view.forImage !== sent.generation) { view.forImage = sent.generation; view.fit = true; }
    layout();
    announce(`${sent.name} opened and painted, ${m.width} × ${m.height} pixels`);
    const opened = openedAt.get(sent.generation);
    if (opened !== undefined) {
      f.openToFirstFrame = performance.now() - opened.startedAt;
      f.decodeMs = opened.decodeMs;
      openedAt.delete(sent.generation);
    }
  }
}

function ask(msg, transfer = []) {
  const id = ++nextId;
  return new Promise((resolve) => {
    replies.set(id, resolve);
    worker.postMessage({ ...msg, id }, transfer);
  });
}

// Resolves once no open or render is in flight or waiting.
const settled = () => new Promise((resolve) => { settleWaiters.push(resolve); pump(); });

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

// The original under the painted picture, drawn when first compared.
function showSource() {
  const img = state.image, src = $("source");
  if (!$("compare").checked || !img || src.dataset.generation === String(img.generation)) return;
  src.width = img.width;
  src.height = img.height;
  src.getContext("2d").drawImage(img.bitmap, 0, 0);
  src.dataset.generation = String(img.generation);
}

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

// ---- buttons -------------------------------------------------------------

$("reset").addEventListener("click", () => { setDefaults(); announce("all settings back to the defaults"); });
// Saves the frame on screen, under the name of the picture it was painted
// from, whatever has been opened since.
async function download() {
  await settled();
  const f = state.frame;
  if (!f) return null;
  const copy = f.rgba.slice();
  busy.start("encode");
  const encoded = await ask({ type: "encode", rgba: copy, width: f.width, height: f.height }, [copy.buffer]);
  busy.stop("encode");
  const a = document.createElement("a");
  a.href = URL.createObjectURL(encoded.blob);
  a.download = outputName(f.name);
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 0);
  announce(`saving ${a.download}`);
  return a.download;
}
$("download").addEventListener("click", download);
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
    announce(b.dataset.copy === "lua-call" ? "Lua call copied" : "command line copied");
    setTimeout(() => { b.textContent = "Copy"; }, 1200);
  });
}

// ---- start ---------------------------------------------------------------

let offline = Promise.resolve(false);
if (!fromFile && "serviceWorker" in navigator) {
  // Keeps the site's files so that the page opens without a network.
  offline = navigator.serviceWorker.register("sw.js")
    .then(() => navigator.serviceWorker.ready)
    .then(() => { $("offline-note").hidden = false; return true; })
    .catch(() => false);
}

const ready = (async () => {
  if (fromFile) {
    throw new Error("this page has to be served, not opened as a file: run `python3 web/serve.py` " +
      "and open http://127.0.0.1:8000/");
  }
  worker.onmessage = onWorkerMessage;
  worker.onerror = (e) => { $("status").textContent = "the painter stopped: " + e.message; };
  await loadOptions();
  buildControls();
  buildLooks();
  state.values = defaultValues();
  for (const p of state.params) p.show(p.default);
  applyWords(readAddress(), true);
  addEventListener("hashchange", () => applyWords(readAddress(), true));
  await openImage(await (await fetch("sample.png")).blob(), "chelsea.png");
})();
ready.catch((err) => {
  $("status").textContent = (fromFile ? "" : "failed to start: ") + err.message;
  announce($("status").textContent);
  if (!fromFile) console.error(err);
});

// For the browser test: the state of the page and the worker's own checks.
// Numbers that JSON cannot carry (NaN, ±Infinity) come as the strings
// "nan", "inf" and "-inf".
const decodeNumber = (v) => (typeof v !== "string" ? v : { nan: NaN, inf: Infinity, "-inf": -Infinity }[v] ?? Number(v));
window.playground = {
  ready,
  offline: () => offline,
  // Resolves once no open or render is in flight or waiting.
  settled,
  frame: () => state.frame,
  source: () => state.image,
  open: openImage,
  download,
  view: () => ({ ...view }),
  luaCall: () => $("lua-call").textContent,
  commandLine: () => $("cli-call").textContent,
  // Resolves to { hashes: name -> hash, args: name -> the arguments as the
  // worker received them, as text }.
  // The picture's pixels as the worker holds them (canvas bytes).
  sourcePixels: () => ask({ type: "source" }).then((m) => m.rgba),
  // A call on the given pixels (the image's words as bytes; optionally a
  // rectangle of it, `runs` times): { done, pixels, times, args as text }.
  sketch: (msg) => ask({ ...msg, type: "sketch", width: decodeNumber(msg.width), height: decodeNumber(msg.height),
    args: msg.args.map(decodeNumber) }),
  // Whether the module runs with threads, and how many.
  painter: () => ask({ type: "info" }),
  defaults: () => argsOf(defaultValues()),
};
