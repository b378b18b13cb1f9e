// The playground's controls: built from the renderer's option table, with
// the page's own units, key steps and when a control has no effect.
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
  backColor: { active: (v, choices) => choices.blendMode(v.blendMode).uses === "backColor",
    why: "not used by this blend mode" },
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
// Renewed (painter.js) to give back the memory a large picture took.
let worker = fromFile ? null : new Worker("worker.js");

const state = {
  params: [],       // one per Sketch argument: { sketch, option, negative, kind, ui, ... }
  values: {},       // sketch name -> number or boolean
  image: null,      // the picture painted: { name, width, height, bitmap, generation, format, alpha, ... }
  candidate: null,  // a picture opened, until its first frame is painted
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
    if (o.reads) state.rendererReads = o.reads;  // the formats velmora reads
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

const blendChoices = () => {
  const p = state.params.find((p) => p.sketch === "blendMode");
  return { blendMode: (v) => p.option.choices.find((c) => c.value === v) || {} };
};

function isActive(p, values = state.values) {
  return !p.ui.active || p.ui.active(values, blendChoices());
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

// A value as the command line writes it.
function valueWord(p, v) {
  if (p.kind === "choice") return p.option.choices.find((c) => c.value === v).name;
  if (p.kind === "color") return "#" + v.toString(16).padStart(6, "0");
  return String(v);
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
    else words.push("--" + p.option.name, valueWord(p, v));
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
