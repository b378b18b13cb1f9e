#!/usr/bin/env python3
"""Serves the built playground on http://127.0.0.1:8000/ for local use only.

python3 web/serve.py [PORT] [FOLDER]   (FOLDER: build-web/site by default)

Every response carries the cross-origin isolation headers, so the page may
share memory between threads and runs the module with threads; a server
without them gets the module without threads.
"""
import functools
import http.server
import sys
from pathlib import Path


class Handler(http.server.SimpleHTTPRequestHandler):
    def end_headers(self):
        self.send_header("Cross-Origin-Opener-Policy", "same-origin")
        self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        super().end_headers()


port = int(sys.argv[1]) if len(sys.argv) > 1 else 8000
root = Path(sys.argv[2]) if len(sys.argv) > 2 else Path(__file__).resolve().parent.parent / "build-web" / "site"
Handler.extensions_map[".wasm"] = "application/wasm"
Handler.extensions_map[".webmanifest"] = "application/manifest+json"
handler = functools.partial(Handler, directory=str(root))
# Loopback only: this is a viewer for one's own machine, not a web server.
with http.server.ThreadingHTTPServer(("127.0.0.1", port), handler) as server:
    print(f"Velmora playground: http://127.0.0.1:{server.server_address[1]}/  (Ctrl-C stops)", flush=True)
    server.serve_forever()
