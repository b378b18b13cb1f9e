// The playground page: its buttons and start-up. The page's other scripts
// (controls.js, calls.js, render.js, images.js, view.js) load before this
// one, in that order, and share its global names.
"use strict";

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
    // The button's own text stays: its name is read from it, and a name
    // that no longer holds the visible text is a fault for voice control.
    const mark = $(b.dataset.copy + "-copied");
    mark.hidden = false;
    announce(b.dataset.copy === "lua-call" ? "Lua call copied" : "command line copied");
    clearTimeout(mark.timer);
    mark.timer = setTimeout(() => { mark.hidden = true; }, 1200);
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
  connectWorker(worker);
  await loadOptions();
  buildControls();
  buildLooks();
  state.values = defaultValues();
  for (const p of state.params) p.show(p.default);
  applyAddress();
  addEventListener("hashchange", applyAddress);
  await openImage(await (await fetch("sample.png")).blob(), "chelsea.png");
})();
ready.catch((err) => {
  $("status").textContent = "";
  showError((fromFile ? "" : "failed to start: ") + err.message);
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
  // The rectangle of the picture the result canvas holds, and its size.
  canvas: () => ({ ...shown.rect, canvasWidth: shown.cw, canvasHeight: shown.ch }),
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
