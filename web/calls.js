// The settings in the page's address, and the equivalent Lua call and
// command line.
"use strict";

// ---- the address: the settings as the URL's fragment ---------------------

// The settings in the address as command-line words, and what in it could
// not be taken as it was: { words, notes }. A value out of range is
// corrected to the nearest the renderer takes (a whole number where it
// takes one); an unknown name, a value that is no value and a switch given
// a value are left out. Either way the note says so, and the address is
// rewritten with the settings in use.
function readAddress() {
  const words = [], notes = [];
  for (const [k, v] of new URLSearchParams(location.hash.slice(1))) {
    const p = state.params.find((p) => p.option.name === k || (p.negative && p.negative.name === k));
    const given = v === "" ? k : `${k}=${v}`;
    if (!p) notes.push(`${given} was left out: there is no such setting`);
    else if (p.kind === "flag") {
      if (v === "") words.push("--" + k);
      else notes.push(`${given} was left out: a switch takes no value (${k} alone turns it on)`);
    } else {
      const value = parseValue(p.option, v);
      if (value === undefined) {
        notes.push(`${given} was left out: not a value ${k} takes`);
        continue;
      }
      const word = valueWord(p, value);
      if (exactValue(p.option, v) !== value) notes.push(`${given} became ${word} (${rangeText(p.option)})`);
      words.push("--" + k, word);
    }
  }
  return { words, notes };
}

// The value the text names, before any range or whole-number correction.
function exactValue(o, text) {
  if (o.kind === "choice") return parseValue(o, text);
  if (o.kind === "color") {
    const m = /^(?:#|0x)([0-9a-f]{1,6})$/i.exec(text);
    return m ? parseInt(m[1], 16) : Number(text);
  }
  return Number(text);
}

function rangeText(o) {
  if (o.kind === "color") return "colours go from #000000 to #ffffff";
  return `${o.kind === "int" ? "whole numbers" : "values"} from ${o.min} to ${o.max}`;
}

// Takes the settings in the address, and says what in it was corrected.
function applyAddress() {
  const { words, notes } = readAddress();
  applyWords(words, true);
  const box = $("address-note");
  box.textContent = notes.length ? `The link's settings were corrected: ${notes.join("; ")}. ` +
    "The address now holds the settings in use." : "";
  box.hidden = !notes.length;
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
  // A pasted picture is not a file yet: the command line needs one.
  $("paste-note").hidden = !state.image.pasted;
  $("paste-note").textContent = `The picture was pasted, so there is no file of it yet: save it as ` +
    `${rendererInput(state.image)} before running the command line.`;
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
  const reads = state.rendererReads;
  const readsText = reads.length > 1 ? `${reads.slice(0, -1).join(", ")} and ${reads.at(-1)}` : reads[0];
  note.textContent = `velmora reads ${readsText}: convert ${img.name} to PNG first ` +
    `(as ${rendererInput(img)}).`;
}
