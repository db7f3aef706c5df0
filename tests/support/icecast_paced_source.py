#!/usr/bin/env python3
"""An Icecast source that sends a file at about its own bit rate and can set
the mount's title through the admin interface at given byte offsets, after
Icecast has taken in every byte before them.

usage: icecast_paced_source.py PORT SOURCE_PW ADMIN_PW MOUNT CONTENT_TYPE FILE SECONDS [OFFSET TITLE]...

OFFSET 0 sets the title as soon as the mount is up. The first PREFILL_S
seconds go out at once, so a listener that connects then gets a burst of
them and its player has audio buffered ahead of what it plays. The file is
sent once, then the source disconnects (the mount ends)."""
import base64
import socket
import sys
import time
import urllib.parse
import urllib.request

CHUNK = 1024
SETTLE_S = 0.1  # lets Icecast read what was sent before a title change
PREFILL_S = 3.0


def set_title(port, admin_pw, mount, title):
    query = urllib.parse.urlencode({"mount": mount, "mode": "updinfo", "song": title})
    request = urllib.request.Request(f"http://127.0.0.1:{port}/admin/metadata?{query}")
    auth = base64.b64encode(f"admin:{admin_pw}".encode()).decode()
    request.add_header("Authorization", "Basic " + auth)
    urllib.request.urlopen(request, timeout=5).read()


def main():
    port, source_pw, admin_pw, mount, content_type, path, seconds = sys.argv[1:8]
    rest = sys.argv[8:]
    titles = sorted((int(rest[i]), rest[i + 1]) for i in range(0, len(rest), 2))
    data = open(path, "rb").read()
    rate = len(data) / float(seconds)
    conn = socket.create_connection(("127.0.0.1", int(port)))
    auth = base64.b64encode(f"source:{source_pw}".encode()).decode()
    conn.sendall((f"PUT {mount} HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic {auth}\r\n"
                  f"Content-Type: {content_type}\r\nIce-Public: 0\r\nIce-Name: Testsender\r\n\r\n").encode())
    answer = conn.recv(4096)
    if b" 200 " not in answer.split(b"\r\n", 1)[0]:
        sys.exit("icecast refused the source: " + answer.decode(errors="replace"))
    start = time.monotonic() - PREFILL_S
    sent = 0
    while sent < len(data):
        while titles and titles[0][0] <= sent:
            if sent > 0:
                time.sleep(SETTLE_S)
            set_title(port, admin_pw, mount, titles.pop(0)[1])
        end = min(len(data), sent + CHUNK)
        if titles:
            end = min(end, titles[0][0])
        conn.sendall(data[sent:end])
        sent = end
        delay = start + sent / rate - time.monotonic()
        if delay > 0:
            time.sleep(delay)
    time.sleep(1)
    conn.close()


if __name__ == "__main__":
    main()
