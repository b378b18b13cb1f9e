// Keeps the playground's files so that it opens without a network after
// the first visit. The network comes first (a rebuilt site shows at once);
// the kept copy answers when there is none. web/build.sh fills in the
// list of files and the build's version.
"use strict";
const VERSION = "@VERSION@";
const FILES = "@FILES@";
const CACHE = "velmora-playground-" + VERSION;

self.addEventListener("install", (e) => {
  e.waitUntil(caches.open(CACHE).then((c) => c.addAll(["./", ...FILES])).then(() => self.skipWaiting()));
});

self.addEventListener("activate", (e) => {
  e.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k.startsWith("velmora-playground-") && k !== CACHE)
      .map((k) => caches.delete(k))))
    .then(() => self.clients.claim()));
});

self.addEventListener("fetch", (e) => {
  const url = new URL(e.request.url);
  if (e.request.method !== "GET" || url.origin !== location.origin) return;
  e.respondWith(fetch(e.request)
    .then((response) => {
      if (response.ok) {
        const copy = response.clone();
        e.waitUntil(caches.open(CACHE).then((c) => c.put(e.request, copy)));
      }
      return response;
    })
    // Offline: the kept copy (the address's settings are in its fragment,
    // which never reaches here).
    .catch(() => caches.open(CACHE)
      .then((c) => c.match(e.request, { ignoreSearch: true }))
      .then((r) => r || Response.error())));
});
