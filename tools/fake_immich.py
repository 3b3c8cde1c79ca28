#!/usr/bin/env python3
"""A stand-in for an Immich server, for tests: 127.0.0.1 only, standard library only.

    fake_immich.py --version 3.2.2 --key KEY [--port N] [--assets N] [--photos DIR]
                   [--request-log FILE] [--exit-with-stdin]

Prints "PORT <n>" once it listens. It answers the calls the screensaver makes, in the
shape of the version asked for: before 1.116 GET /api/assets/random; from 1.116 on
POST /api/search/random; before 3.0 GET /api/albums/{id} with its assets; from 3.0
on POST /api/search/metadata with "albumIds", paged. Keys: KEY works; "no-permission"
answers 403 naming asset.read; any other (or none) 401. A shared link's key is SHARE.
Album "a1" holds the photos plus a video and a trashed one; any other album is 404
(GET /api/albums lists "a1" and "a404").
Asset "5xx" in a path, or album "a500", answers 500. The preview of the photo with id
...0002 is sent slowly (a byte every 50 ms), unless --photos is given: then each
asset's rendition is a file of DIR (sorted by name, in turn), sent at once. The
full-size rendition (size=fullsize) is known from 3.0 on; older versions answer it
400, as their thumbnail call knows only preview and thumbnail. Every request is
printed to stderr as one JSON line (method, path, x-api-key present or not), and
appended to --request-log FILE when given.
"""

import argparse
import json
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

BIND_ADDRESS = "127.0.0.1"
SHARE_KEY = "SHARE"
ALBUM = "a1"
PAGE_SIZE_LIMIT = 1000


def asset_id(i):
    return "0000%04d-0000-4000-8000-%012d" % (i, i)


def jpeg(i):
    """Bytes that begin and end as a JPEG does, with a comment naming the asset."""
    comment = ("fake immich asset %d" % i).encode()
    return b"\xff\xd8\xff\xfe" + (len(comment) + 2).to_bytes(2, "big") + comment + b"\xff\xd9"


def asset(i, kind="IMAGE", trashed=False, v3=True):
    item = {
        "id": asset_id(i), "type": kind, "isTrashed": trashed, "isOffline": False, "isArchived": False,
        "originalFileName": "../../../etc/passwd" if i == 1 else "/abs/photo%d.jpg" % i,
        "owner": {"id": "u1", "name": "Mira Okafor"},
        "exifInfo": {"description": "Photo %d" % i, "dateTimeOriginal": "2026-02-%02dT08:00:00.000Z" % (i % 28 + 1)},
        "localDateTime": "2026-02-01T08:00:00.000Z",
    }
    if v3:
        item["visibility"] = "timeline"
    return item


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type="application/json"):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        return data

    def send(self, status, body, content_type="application/json"):
        self.wfile.write(self.answer(status, body, content_type))

    def authorised(self, query):
        key = self.headers.get("x-api-key")
        if key is None and query.get("key") == [SHARE_KEY]:
            return True
        if key == self.server.key:
            return True
        if key == "no-permission":
            self.send(403, {"message": "Missing required permission: asset.read", "statusCode": 403,
                            "error": "Forbidden"})
            return False
        self.send(401, {"message": "Invalid API key", "statusCode": 401, "error": "Unauthorized"})
        return False

    def handle_call(self, method):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        length = int(self.headers.get("Content-Length") or 0)
        body = json.loads(self.rfile.read(length) or b"null") if length else None
        line = json.dumps({"method": method, "path": self.path, "key": "x-api-key" in self.headers,
                           "body": body})
        print(line, file=sys.stderr, flush=True)
        if self.server.request_log:
            with self.server.log_lock, open(self.server.request_log, "a") as log:
                log.write(line + "\n")
        path = url.path
        version = self.server.version
        v3 = version[0] >= 3
        if path == "/api/server/version" and method == "GET":
            return self.send(200, {"major": version[0], "minor": version[1], "patch": version[2]})
        if not self.authorised(query):
            return None
        photos = self.server.assets
        if path == "/api/assets/random" and method == "GET" and version < (1, 116, 0):
            count = int(query.get("count", ["1"])[0])
            return self.send(200, [asset(i, v3=False) for i in range(1, min(count, photos) + 1)])
        if path == "/api/search/random" and method == "POST" and version >= (1, 116, 0):
            size = (body or {}).get("size", 1)
            return self.send(200, [asset(i, v3=v3) for i in range(1, min(size, photos) + 1)])
        if path == "/api/albums" and method == "GET":
            # The albums a user picks from: "a1", and "a404", which is gone by the time it is read.
            return self.send(200, [{"id": ALBUM, "albumName": "Harbour", "assetCount": photos + 2},
                                   {"id": "a404", "albumName": "Gone", "assetCount": 1}])
        if path.startswith("/api/albums/") and method == "GET":
            album = path[len("/api/albums/"):]
            if album == "a500":
                return self.send(500, {"message": "Internal server error", "statusCode": 500})
            if album != ALBUM:
                return self.send(404, {"message": "Album not found", "statusCode": 404})
            reply = {"id": ALBUM, "albumName": "Harbour",
                     "albumUsers": [{"role": "owner", "user": {"id": "u2", "name": "Album Owner"}}]}
            if not v3:
                reply["owner"] = {"id": "u2", "name": "Album Owner"}
                reply["assets"] = self.album_assets(False)
            return self.send(200, reply)
        if path == "/api/search/metadata" and method == "POST" and v3:
            ids = (body or {}).get("albumIds", [])
            if ids == ["a500"]:
                return self.send(500, {"message": "Internal server error", "statusCode": 500})
            if ids != [ALBUM]:
                return self.send(404, {"message": "Album not found", "statusCode": 404})
            items = self.album_assets(True)
            size = min(int(body.get("size", 250)), PAGE_SIZE_LIMIT)
            page = int(body.get("page", 1))
            chunk = items[(page - 1) * size:page * size]
            more = page * size < len(items)
            return self.send(200, {"albums": {"count": 0, "total": 0, "items": [], "facets": []},
                                   "assets": {"count": len(chunk), "total": len(items), "items": chunk,
                                              "facets": [], "nextPage": str(page + 1) if more else None}})
        if path == "/api/shared-links/me" and method == "GET":
            reply = {"album": {"id": ALBUM, "albumUsers": [{"role": "owner", "user": {"name": "Album Owner"}}]}}
            if not v3:
                reply["assets"] = self.album_assets(False)
            return self.send(200, reply)
        if path.startswith("/api/assets/") and path.endswith("/thumbnail") and method == "GET":
            ident = path[len("/api/assets/"):-len("/thumbnail")]
            size = query.get("size", ["preview"])[0]
            if size not in ("thumbnail", "preview") and not (v3 and size in ("fullsize", "original")):
                return self.send(400, {"message": "size must be one of thumbnail, preview", "statusCode": 400})
            for i in range(1, photos + 3):
                if ident == asset_id(i):
                    files = self.server.photo_files
                    if files:
                        with open(files[(i - 1) % len(files)], "rb") as photo:
                            self.wfile.write(self.answer(200, photo.read(), "image/jpeg"))
                        return None
                    data = self.answer(200, jpeg(i), "image/jpeg")
                    if i == 2:
                        for byte in data:
                            self.wfile.write(bytes([byte]))
                            self.wfile.flush()
                            time.sleep(0.05)
                        return None
                    self.wfile.write(data)
                    return None
            return self.send(404, {"message": "Asset not found", "statusCode": 404})
        return self.send(404, {"message": "Not found", "statusCode": 404})

    def album_assets(self, v3):
        items = [asset(i, v3=v3) for i in range(1, self.server.assets + 1)]
        items.append(asset(self.server.assets + 1, kind="VIDEO", v3=v3))
        items.append(asset(self.server.assets + 2, trashed=True, v3=v3))
        return items

    def do_GET(self):
        self.handle_call("GET")

    def do_POST(self):
        self.handle_call("POST")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, port, version, key, assets, photos_dir, request_log):
        super().__init__((BIND_ADDRESS, port), Handler)
        self.version = version
        self.key = key
        self.assets = assets
        self.photo_files = []
        if photos_dir:
            self.photo_files = [os.path.join(photos_dir, name) for name in sorted(os.listdir(photos_dir))
                                if os.path.isfile(os.path.join(photos_dir, name))]
        self.request_log = request_log
        self.log_lock = threading.Lock()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", default="3.2.2")
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--assets", type=int, default=3, help="photos in the library and in album a1")
    parser.add_argument("--photos", help="a folder whose files are the assets' renditions")
    parser.add_argument("--request-log", help="a file each request is appended to as a JSON line")
    parser.add_argument("--exit-with-stdin", action="store_true")
    args = parser.parse_args()
    version = tuple(int(part) for part in args.version.split("."))
    server = Server(args.port, version, args.key, args.assets, args.photos, args.request_log)
    print("PORT %d" % server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
    if args.exit_with_stdin:
        while os.read(0, 4096):
            pass
    else:
        threading.Event().wait()
    server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
