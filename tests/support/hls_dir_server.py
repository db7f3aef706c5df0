#!/usr/bin/env python3
"""Loopback HTTP server for the HLS tests: serves a folder that ffmpeg's HLS muxer writes into.

Usage: hls_dir_server.py ROOT PORT_FILE LOG_FILE LIFETIME_S [MISSING_REGEX]

Every request path is appended to LOG_FILE (one per line) before it is answered. Paths
matching MISSING_REGEX answer 404, as a segment lost on the server would. The port is
written to PORT_FILE (atomically) once the server accepts connections; the server ends by
itself after LIFETIME_S seconds.
"""
import http.server
import os
import re
import sys
import threading

TYPES = {".m3u8": "application/vnd.apple.mpegurl", ".ts": "video/mp2t", ".m4s": "video/iso.segment",
         ".mp4": "video/mp4", ".aac": "audio/aac", ".pls": "audio/x-scpls", ".key": "application/octet-stream"}


def main():
    root, port_file, log_file, lifetime = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    missing = re.compile(sys.argv[5]) if len(sys.argv) > 5 and sys.argv[5] else None
    log_lock = threading.Lock()

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=root, **kwargs)

        def guess_type(self, path):
            return TYPES.get(os.path.splitext(path)[1], "application/octet-stream")

        def do_GET(self):
            path = self.path.split("?", 1)[0]
            with log_lock, open(log_file, "a") as log:
                log.write(path + "\n")
            if missing and missing.search(path):
                self.send_error(404)
                return
            super().do_GET()

        def end_headers(self):
            self.send_header("icy-name", "HLS Testsender")
            super().end_headers()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Timer(lifetime, server.shutdown).start()
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
