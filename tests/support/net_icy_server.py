#!/usr/bin/env python3
"""Loopback stream server for the network tests.

Usage: net_icy_server.py CONFIG.json PORT_FILE [CERT_AND_KEY.pem]

CONFIG maps request paths to behaviours:
  {"/a": {"kind": "stream", "proto": "icy" | "http", "metaint": 1000, "audio_file": "...",
          "titles": ["A", "B"], "blocks_per_title": 2, "content_type": "audio/mpeg",
          "stall_after_headers": false, "mixed_case_headers": false},
   "/b": {"kind": "file", "content_type": "audio/x-scpls", "body": "...{PORT}...", "body_file": "...",
          "request_log": "..."},
   "/c": {"kind": "redirect", "location": "/a"},
   "/d": {"kind": "status", "code": 404},
   "/e": {"kind": "silent"},
   "/f": {"kind": "endless", "content_type": "audio/mpeg", "prefix_file": "...",
          "filler": "zeros" | "ff" | "ogg_packet" | "file", "filler_file": "...", "rate": 500,
          "pauses": [[1000, 0.5]], "closed_log": "..."},
   "/g": {"kind": "headers", "headers": "many" | "trickle" | "one_long"}}
"{PORT}" in a file body becomes the server's port. A "body_file" is read anew at every request
(a test may rewrite it); each request of a route with "request_log" appends a line to that file.
Hostile headers: 1 MB of header lines, header lines trickled for ever (one every 50 ms), or one
header line of 10 MB; none of them ever ends the header. Metadata is sent only when the request
asks for it ("Icy-MetaData: 1"), as real servers do. A query string is ignored when no route has it.
A stream sends its audio file once and then closes the connection. The port is written to
PORT_FILE (atomically) once the server accepts connections. With a PEM file it speaks HTTPS.
An endless body is the prefix file (at once, but for a pause of so many seconds at each of the
given offsets), then the filler for ever: zero bytes, 0xFF bytes, one Ogg packet that never ends, or the filler file over and over;
"rate" limits the filler to that many bytes a second. When the client goes away, a line is
appended to "closed_log"; every connection ends after 60 s at the latest.
"""
import itertools
import json
import os
import socket
import ssl
import sys
import threading
import time


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk or len(data) > 65536:
            return None, {}
        data += chunk
    lines = data.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
    parts = lines[0].split(" ")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return (parts[1] if len(parts) > 1 else "/"), headers


def wait_for_close(conn):
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass


def meta_block(title):
    text = ("StreamTitle='%s';" % title).encode("utf-8")
    padded = text + b"\0" * (-len(text) % 16)
    return bytes([len(padded) // 16]) + padded


def serve_stream(conn, route, wants_meta):
    metaint = route.get("metaint", 0) if wants_meta else 0
    status = "ICY 200 OK" if route.get("proto") == "icy" else "HTTP/1.0 200 OK"
    mixed = route.get("mixed_case_headers", False)
    names = (["Content-TYPE", "Icy-Name", "Icy-Br", "Icy-MetaInt"] if mixed
             else ["Content-Type", "icy-name", "icy-br", "icy-metaint"])
    head = [status, names[0] + ": " + route.get("content_type", "audio/mpeg"),
            names[1] + ": Test Radio", names[2] + ": 128"]
    if metaint:
        head.append(names[3] + ": %d" % metaint)
    conn.sendall(("\r\n".join(head) + "\r\n\r\n").encode("latin-1"))
    if route.get("stall_after_headers"):
        wait_for_close(conn)
        return
    with open(route["audio_file"], "rb") as f:
        audio = f.read()
    if not metaint:
        conn.sendall(audio)
        return
    titles = route.get("titles", [])
    per_title = max(1, route.get("blocks_per_title", 1))
    sent_title = None
    out = bytearray()
    for block, start in enumerate(range(0, len(audio), metaint)):
        piece = audio[start:start + metaint]
        out += piece
        if len(piece) < metaint:
            break
        title = titles[min(block // per_title, len(titles) - 1)] if titles else None
        if title is not None and title != sent_title:
            out += meta_block(title)
            sent_title = title
        else:
            out += b"\0"
    conn.sendall(bytes(out))


def make_ogg_crc_table():
    table = []
    for index in range(256):
        crc = index << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
        table.append(crc & 0xFFFFFFFF)
    return table


OGG_CRC_TABLE = make_ogg_crc_table()


def ogg_crc(data):
    crc = 0
    for byte in data:
        crc = ((crc << 8) & 0xFFFFFFFF) ^ OGG_CRC_TABLE[(crc >> 24) ^ byte]
    return crc


def ogg_packet_pages():
    """Ogg pages (with valid checksums) of one packet that goes on for ever."""
    body = b"\x01vorbis" + bytes(255 * 255 - 7)
    for sequence in itertools.count():
        flags = 0x02 if sequence == 0 else 0x01  # beginning of the stream, then continuations
        page = bytearray(b"OggS\0" + bytes([flags]) + b"\xff" * 8 + (0x4B57).to_bytes(4, "little") +
                         (sequence & 0xFFFFFFFF).to_bytes(4, "little") + bytes(4) + bytes([255]) +
                         b"\xff" * 255 + body)
        page[22:26] = ogg_crc(page).to_bytes(4, "little")
        yield bytes(page)
        body = bytes(255 * 255)


def filler_chunks(route):
    kind = route.get("filler", "zeros")
    if kind == "ogg_packet":
        yield from ogg_packet_pages()
    if kind == "file":
        with open(route["filler_file"], "rb") as f:
            data = f.read()
    else:
        data = (b"\xff" if kind == "ff" else b"\0") * 65536
    while True:
        yield data


def serve_endless(conn, route):
    conn.settimeout(60)
    deadline = time.monotonic() + 60
    head = "HTTP/1.0 200 OK\r\nContent-Type: %s\r\n\r\n" % route.get("content_type", "audio/mpeg")
    rate = route.get("rate", 0)
    try:
        conn.sendall(head.encode("latin-1"))
        if route.get("prefix_file"):
            with open(route["prefix_file"], "rb") as f:
                prefix = f.read()
            start = 0
            for offset, seconds in route.get("pauses", []):
                conn.sendall(prefix[start:offset])
                time.sleep(seconds)
                start = offset
            conn.sendall(prefix[start:])
        for chunk in filler_chunks(route):
            step = max(1, rate // 50) if rate else len(chunk)
            for start in range(0, len(chunk), step):
                if time.monotonic() > deadline:
                    return
                conn.sendall(chunk[start:start + step])
                if rate:
                    time.sleep(step / rate)
    except OSError:
        if route.get("closed_log"):
            with open(route["closed_log"], "a", encoding="ascii") as log:
                log.write("closed\n")


def serve_headers(conn, route):
    conn.settimeout(60)
    deadline = time.monotonic() + 60
    kind = route.get("headers", "many")
    try:
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n")
        if kind == "one_long":
            conn.sendall(b"X-Long: " + b"a" * (10 << 20))
        elif kind == "many":
            conn.sendall(b"".join(b"X-Line-%d: value\r\n" % i for i in range(60000)))
        else:
            for i in itertools.count():
                if time.monotonic() > deadline:
                    return
                conn.sendall(b"X-Trickle-%d: value\r\n" % i)
                time.sleep(0.05)
        wait_for_close(conn)
    except OSError:
        pass


def serve_file(conn, route, port):
    if route.get("request_log"):
        with open(route["request_log"], "a", encoding="ascii") as log:
            log.write("request\n")
    if route.get("body_file"):
        with open(route["body_file"], "rb") as f:
            data = f.read()
        head = "HTTP/1.0 200 OK\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n" % (
            route.get("content_type", "application/octet-stream"), len(data))
        conn.sendall(head.encode("latin-1") + data)
        return
    body = route.get("body", "").replace("{PORT}", str(port)).encode("utf-8")
    head = "HTTP/1.0 200 OK\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n" % (
        route.get("content_type", "text/plain"), len(body))
    conn.sendall(head.encode("latin-1") + body)


def handle(conn, config, tls):
    try:
        if tls:
            conn = tls.wrap_socket(conn, server_side=True)
        path, headers = read_request(conn)
        if path is None:
            return
        route = config.get(path) or config.get(path.split("?")[0])
        kind = route["kind"] if route else "status"
        if kind == "stream":
            serve_stream(conn, route, headers.get("icy-metadata") == "1")
        elif kind == "endless":
            serve_endless(conn, route)
        elif kind == "headers":
            serve_headers(conn, route)
        elif kind == "file":
            serve_file(conn, route, conn.getsockname()[1])
        elif kind == "redirect":
            conn.sendall(("HTTP/1.0 302 Found\r\nLocation: %s\r\nContent-Length: 0\r\n\r\n"
                          % route["location"]).encode("latin-1"))
        elif kind == "silent":
            wait_for_close(conn)
        else:
            code = route.get("code", 404) if route else 404
            conn.sendall(("HTTP/1.0 %d Error\r\nContent-Length: 0\r\n\r\n" % code).encode())
    except OSError:
        pass
    finally:
        conn.close()


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        config = json.load(f)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(32)
    tls = None
    if len(sys.argv) > 3:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(sys.argv[3])
    tmp = sys.argv[2] + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(tmp, sys.argv[2])
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=handle, args=(conn, config, tls), daemon=True).start()


if __name__ == "__main__":
    main()
