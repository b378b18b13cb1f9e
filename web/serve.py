#!/usr/bin/env python3
"""Serves the built playground on http://127.0.0.1:8000/ for local use only.

python3 web/serve.py [PORT] [FOLDER]   (FOLDER: build-web/site by default)
"""
import functools
import http.server
import sys
from pathlib import Path

port = int(sys.argv[1]) if len(sys.argv) > 1 else 8000
root = Path(sys.argv[2]) if len(sys.argv) > 2 else Path(__file__).resolve().parent.parent / "build-web" / "site"
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(root))
handler.func.extensions_map[".wasm"] = "application/wasm"
handler.func.extensions_map[".webmanifest"] = "application/manifest+json"
# Loopback only: this is a viewer for one's own machine, not a web server.
with http.server.ThreadingHTTPServer(("127.0.0.1", port), handler) as server:
    print(f"Velmora playground: http://127.0.0.1:{server.server_address[1]}/  (Ctrl-C stops)", flush=True)
    server.serve_forever()
