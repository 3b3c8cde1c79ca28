#!/usr/bin/env python3
"""A local stand-in for the photo service's export host.

Serves photo feeds and photo files from a folder on 127.0.0.1 only, and fails
on request: a "/fault/<mode>" prefix in front of any path picks a fault for
that one request (see README.md). Every request is recorded so tests can check
exactly what the client sent.

Prints one line "PORT <n>" to stdout once it listens, then nothing more on
stdout. Stops on SIGTERM or SIGINT.
"""

import argparse
import json
import os
import re
import select
import signal
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

BIND_ADDRESS = "127.0.0.1"  # never any other interface: tests must stay on loopback

BEST_LIMIT = 50     # the popular feed holds at most this many photos
FRESH_LIMIT = 100   # the recent feed holds at most this many photos
STREAM_CHUNK = 1 << 20  # large chunks keep a shaped body near loopback speed
SLOW_TICKS_PER_SECOND = 20  # a slow body goes out in this many pieces a second
POLL_SECONDS = 0.1  # how often a stalled reply looks for a closed peer or a stop

PHOTO_NAME = re.compile(r"^(?P<base>.+)_(?P<size>[A-Za-z0-9]+)\.(?P<ext>jpe?g|png|gif)$", re.IGNORECASE)
REDIRECT_CODES = {301, 302, 303, 307, 308}
# Extensions tried, in order, for a photo asked for without one.
PHOTO_EXTENSIONS = (".jpg", ".jpeg", ".png", ".gif", ".bmp")

CONTENT_TYPES = {
    ".jpg": "image/jpeg", ".jpeg": "image/jpeg", ".png": "image/png", ".gif": "image/gif",
    ".xml": "text/xml", ".txt": "text/plain; charset=utf-8", ".json": "application/json",
}
# Statuses that must not carry a body.
BODYLESS_STATUSES = {204, 304}

stopping = threading.Event()


class BadFault(ValueError):
    """The fault prefix names no known mode."""


class FaultPlan:
    """What the chain of /fault/<mode> prefixes asks of one reply."""

    def __init__(self):
        # The first status or redirect mode of the chain replaces the route's reply:
        # ("status", code) or ("redirect", code, scheme, path of the location).
        self.answer = None
        self.hang = False
        self.stall_after = None     # send this many body bytes, then stall
        self.cut_after = None       # send this many body bytes, then close
        self.rate = None            # body bytes per second

    def shapes_body(self):
        return self.stall_after is not None or self.cut_after is not None or self.rate is not None


def parse_faults(target):
    """Splits the leading fault prefixes off target; returns (plan, remaining target)."""
    plan = FaultPlan()
    segments = []  # (mode, text of the prefix) in order
    rest = target
    while rest.startswith("/fault/"):
        after = rest[len("/fault/"):]
        cut = len(after)
        for sep in "/?":
            pos = after.find(sep)
            if pos != -1:
                cut = min(cut, pos)
        mode = after[:cut]
        segments.append((mode, "/fault/" + mode))
        rest = after[cut:]
        if not rest.startswith("/"):
            rest = "/" + rest
    for index, (mode, _) in enumerate(segments):
        # A redirect sends the client to this URL without its own prefix.
        without_self = "".join(text for i, (_, text) in enumerate(segments) if i != index) + rest
        apply_mode(plan, mode, target, without_self)
    return plan, rest


def parse_count(text, mode):
    if not text or not text.isascii() or not text.isdigit():
        raise BadFault(mode)
    return int(text)


def apply_mode(plan, mode, target, without_self):
    if mode.startswith("status-"):
        code = parse_count(mode[len("status-"):], mode)
        if not 200 <= code <= 599:
            raise BadFault(mode)
        plan.answer = plan.answer or ("status", code)
    elif mode == "redirect-loop":
        plan.answer = plan.answer or ("redirect", 302, "http", target)
    elif mode.startswith("redirect-to-"):
        scheme = mode[len("redirect-to-"):]
        if not re.fullmatch(r"[A-Za-z][A-Za-z0-9+.-]*", scheme):
            raise BadFault(mode)
        plan.answer = plan.answer or ("redirect", 302, scheme, without_self)
    elif mode.startswith("redirect-"):
        code = parse_count(mode[len("redirect-"):], mode)
        if code not in REDIRECT_CODES:
            raise BadFault(mode)
        plan.answer = plan.answer or ("redirect", code, "http", without_self)
    elif mode == "hang":
        plan.hang = True
    elif mode == "stall":
        plan.stall_after = 0
    elif mode.startswith("stall-after-"):
        n = parse_count(mode[len("stall-after-"):], mode)
        plan.stall_after = n if plan.stall_after is None else min(plan.stall_after, n)
    elif mode.startswith("cut-"):
        n = parse_count(mode[len("cut-"):], mode)
        plan.cut_after = n if plan.cut_after is None else min(plan.cut_after, n)
    elif mode.startswith("slow-"):
        rate = parse_count(mode[len("slow-"):], mode)
        if rate == 0:
            raise BadFault(mode)
        plan.rate = rate if plan.rate is None else min(plan.rate, rate)
    else:
        raise BadFault(mode)


class Reply:
    """A response before it is sent: status, headers and a body of bytes or of a file."""

    def __init__(self, status, content_type="text/plain; charset=utf-8", body=b"", file_path=None,
                 file_size=0, headers=None):
        self.status = status
        self.content_type = content_type
        self.body = body
        self.file_path = file_path
        self.length = file_size if file_path is not None else len(body)
        self.headers = headers or []


def text_reply(status, text):
    return Reply(status, body=(text + "\n").encode("utf-8"))


class PhotoFolder:
    """The photos, users and adult marks found under --root."""

    def __init__(self, root):
        self.root = os.path.realpath(root)

    def _read_lines(self, path):
        try:
            with open(path, encoding="utf-8") as f:
                return [line.strip() for line in f if line.strip()]
        except (OSError, UnicodeDecodeError):
            return []

    def photos(self):
        """{base: (extension, newest mtime)} of every photo file in the root folder."""
        found = {}
        try:
            entries = list(os.scandir(self.root))
        except OSError:
            return found
        for entry in entries:
            match = PHOTO_NAME.match(entry.name)
            if not match or not entry.is_file():
                continue
            base, ext = match.group("base"), match.group("ext")
            mtime = entry.stat().st_mtime
            old = found.get(base)
            keep_ext = ext if old is None or match.group("size").upper() == "M" else old[0]
            found[base] = (keep_ext, max(mtime, old[1]) if old else mtime)
        return found

    def adult(self):
        return set(self._read_lines(os.path.join(self.root, "adult.txt")))

    def user_photos(self, login):
        """Base names listed for login, or None when there is no such user."""
        if (not login or login.startswith(".") or "/" in login or "\\" in login or "\0" in login):
            return None
        path = os.path.join(self.root, "users", login + ".txt")
        if not os.path.isfile(path):
            return None
        return self._read_lines(path)

    def owners(self):
        """{base: login} from the user lists; the first list naming a photo wins."""
        owners = {}
        folder = os.path.join(self.root, "users")
        try:
            names = sorted(os.listdir(folder))
        except OSError:
            return owners
        for name in names:
            if name.endswith(".txt"):
                for base in self._read_lines(os.path.join(folder, name)):
                    owners.setdefault(base, name[:-len(".txt")])
        return owners

    def resolve(self, relative):
        """The file under the root that relative names, or None when it would leave the root."""
        if not relative or relative.startswith("/") or "\\" in relative or "\0" in relative:
            return None
        parts = relative.split("/")
        if any(part in ("", ".", "..") for part in parts):
            return None
        path = os.path.realpath(os.path.join(self.root, *parts))
        if os.path.commonpath([path, self.root]) != self.root or path == self.root:
            return None
        return path


def xml_attr(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


class RequestLog:
    """Requests received, in memory for /_requests and optionally appended to a file."""

    def __init__(self, path):
        self.lock = threading.Lock()
        self.entries = []
        self.file = open(path, "a", encoding="utf-8") if path else None

    def add(self, entry):
        with self.lock:
            self.entries.append(entry)
            if self.file:
                self.file.write(json.dumps(entry, ensure_ascii=False) + "\n")
                self.file.flush()

    def snapshot(self):
        with self.lock:
            return list(self.entries)

    def clear(self):
        with self.lock:
            self.entries.clear()


def escape_line_field(text):
    # Tabs and line breaks separate fields and records of the line format.
    return (text.replace("%", "%25").replace("\t", "%09").replace("\n", "%0A")
            .replace("\r", "%0D"))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "photo_service/1.0"

    def version_string(self):
        return self.server_version

    # --- plumbing ---------------------------------------------------------

    def log_message(self, format, *args):  # noqa: A002 - base class signature
        pass  # quiet: tests read the request record instead

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ConnectionError, TimeoutError, OSError):
            # The peer went away mid-reply; nothing to tell anyone.
            self.close_connection = True

    def _discard_request_body(self):
        length = self.headers.get("Content-Length")
        if length and length.isdigit():
            remaining = int(length)
            while remaining > 0:
                chunk = self.rfile.read(min(remaining, 65536))
                if not chunk:
                    break
                remaining -= len(chunk)

    def _record(self):
        headers = {}
        for name, value in self.headers.items():
            headers[name] = headers[name] + ", " + value if name in headers else value
        entry = {"method": self.command, "path": self.path, "headers": headers}
        if urllib.parse.urlsplit(self.path).path != "/_requests":
            self.server.request_log.add(entry)

    def do_GET(self):
        self._serve()

    def do_HEAD(self):
        self._serve()

    def do_DELETE(self):
        self._serve()

    def do_POST(self):
        self._serve()

    def do_PUT(self):
        self._serve()

    def do_OPTIONS(self):
        self._serve()

    def do_PATCH(self):
        self._serve()

    # --- one request ------------------------------------------------------

    def _serve(self):
        self._discard_request_body()
        self._record()
        try:
            plan, target = parse_faults(self.path)
        except BadFault as error:
            self._send(text_reply(400, "unknown fault mode: " + str(error)), FaultPlan())
            return
        if plan.hang:
            self._wait_for_peer_close()
            return
        reply = self._fault_reply(plan) or self._route(target)
        self._send(reply, plan)

    def _fault_reply(self, plan):
        if plan.answer is None:
            return None
        if plan.answer[0] == "status":
            return text_reply(plan.answer[1], "status %d" % plan.answer[1])
        _, code, scheme, path = plan.answer
        location = "%s://%s:%d%s" % (scheme, BIND_ADDRESS, self.server.port, path)
        reply = text_reply(code, "moved to " + location)
        reply.headers.append(("Location", location))
        return reply

    def _route(self, target):
        split = urllib.parse.urlsplit(target)
        path, query = split.path, split.query
        if path == "/_requests":
            return self._requests_route(query)
        if self.command not in ("GET", "HEAD"):
            reply = text_reply(405, "method not allowed")
            reply.headers.append(("Allow", "GET, HEAD"))
            return reply
        if path == "/export/slideshow-best50.xml":
            return self._best_feed()
        if path == "/export/slideshow-recent100.xml":
            return self._fresh_feed()
        if path == "/export/scr-photos.xml":
            return self._user_feed(query)
        if path.startswith("/photos/"):
            return self._photo(path[len("/photos/"):])
        return text_reply(404, "not found")

    def _requests_route(self, query):
        log = self.server.request_log
        if self.command == "DELETE":
            log.clear()
            return Reply(204)
        if self.command not in ("GET", "HEAD"):
            return text_reply(405, "method not allowed")
        entries = log.snapshot()
        if urllib.parse.parse_qs(query).get("format") == ["lines"]:
            lines = []
            for entry in entries:
                fields = [escape_line_field(entry["method"] + " " + entry["path"])]
                fields += [escape_line_field(name + ": " + value)
                           for name, value in entry["headers"].items()]
                lines.append("\t".join(fields) + "\n")
            return Reply(200, "text/plain; charset=utf-8", "".join(lines).encode("utf-8"))
        return Reply(200, "application/json",
                     json.dumps(entries, ensure_ascii=False).encode("utf-8"))

    # --- feeds ------------------------------------------------------------

    def _feed(self, root_name, bases, login_of):
        folder = self.server.folder
        photos = folder.photos()
        adult = folder.adult()
        lines = ['<?xml version="1.0" encoding="utf-8"?>', "<%s>" % root_name]
        for base in bases:
            ext = photos.get(base, ("jpg", 0))[0]
            url = "http://%s:%d/photos/%s_M.%s" % (
                BIND_ADDRESS, self.server.port, urllib.parse.quote(base), ext)
            lines.append('  <image url="%s" login="%s" id="%s" adult="%s"/>' % (
                xml_attr(url), xml_attr(login_of(base)), xml_attr(base),
                "1" if base in adult else "0"))
        lines.append("</%s>" % root_name)
        return Reply(200, "text/xml; charset=utf-8", ("\n".join(lines) + "\n").encode("utf-8"))

    def _best_feed(self):
        owners = self.server.folder.owners()
        bases = sorted(self.server.folder.photos())[:BEST_LIMIT]
        return self._feed("best", bases, lambda base: owners.get(base, ""))

    def _fresh_feed(self):
        owners = self.server.folder.owners()
        photos = self.server.folder.photos()
        bases = sorted(photos, key=lambda base: (-photos[base][1], base))[:FRESH_LIMIT]
        return self._feed("fresh", bases, lambda base: owners.get(base, ""))

    def _user_feed(self, query):
        author = None
        for pair in query.split("&"):
            name, _, value = pair.partition("=")
            if name == "author":
                author = value
                break
        if author is None:
            return text_reply(400, "author missing")
        try:
            login = urllib.parse.unquote_to_bytes(author).decode("utf-8")
        except UnicodeDecodeError:
            return text_reply(404, "unknown user")
        bases = self.server.folder.user_photos(login)
        if bases is None:
            return text_reply(404, "unknown user")
        return self._feed("user", bases, lambda base: login)

    # --- photo files ------------------------------------------------------

    def _photo(self, encoded):
        try:
            relative = urllib.parse.unquote(encoded, errors="strict")
        except UnicodeDecodeError:
            return text_reply(400, "bad path")
        path = self.server.folder.resolve(relative)
        if path is None:
            return text_reply(403, "path refused")
        if not os.path.splitext(path)[1] and not os.path.isfile(path):
            # Stored lists name a photo "<base>_XL" without its extension.
            for ext in PHOTO_EXTENSIONS:
                candidate = self.server.folder.resolve(relative + ext)
                if candidate is not None and os.path.isfile(candidate):
                    path = candidate
                    break
        try:
            size = os.stat(path).st_size
        except OSError:
            return text_reply(404, "not found")
        if not os.path.isfile(path):
            return text_reply(404, "not found")
        content_type = CONTENT_TYPES.get(os.path.splitext(path)[1].lower(), "application/octet-stream")
        return Reply(200, content_type, file_path=path, file_size=size)

    # --- sending ----------------------------------------------------------

    def _send(self, reply, plan):
        has_body = self.command != "HEAD" and reply.status not in BODYLESS_STATUSES
        source = None
        if reply.file_path is not None and has_body:
            try:
                source = open(reply.file_path, "rb")
            except OSError:
                reply, source = text_reply(404, "not found"), None
        try:
            self.send_response(reply.status)
            if reply.status not in BODYLESS_STATUSES:
                self.send_header("Content-Type", reply.content_type)
                self.send_header("Content-Length", str(reply.length))
            for name, value in reply.headers:
                self.send_header(name, value)
            if plan.cut_after is not None:
                self.send_header("Connection", "close")
            self.end_headers()
            if has_body:
                self._send_body(reply, source, plan)
        finally:
            if source:
                source.close()

    def _send_body(self, reply, source, plan):
        total = reply.length
        limit = total
        for n in (plan.stall_after, plan.cut_after):
            if n is not None:
                limit = min(limit, n)
        if not plan.shapes_body() and source is not None:
            self.connection.sendfile(source, 0, total)
        else:
            self._send_shaped(reply.body, source, limit, plan.rate)
        if limit < total:
            stall_first = plan.stall_after is not None and (
                plan.cut_after is None or plan.stall_after <= plan.cut_after)
            if stall_first:
                self._wait_for_peer_close()
            else:
                self.close_connection = True

    def _send_shaped(self, body, source, limit, rate):
        piece = STREAM_CHUNK if rate is None else max(1, rate // SLOW_TICKS_PER_SECOND)
        started = time.monotonic()
        sent = 0
        while sent < limit and not stopping.is_set():
            count = min(piece, limit - sent)
            data = source.read(count) if source is not None else body[sent:sent + count]
            if not data:
                break
            self.wfile.write(data)
            sent += len(data)
            if rate is not None:
                delay = started + sent / rate - time.monotonic()
                if delay > 0:
                    stopping.wait(delay)
        if sent < limit:
            self.close_connection = True

    def _wait_for_peer_close(self):
        """Keeps the connection open, sending nothing, until the peer closes or the server stops."""
        self.close_connection = True
        sock = self.connection
        while not stopping.is_set():
            try:
                readable, _, _ = select.select([sock], [], [], POLL_SECONDS)
                if readable and not sock.recv(65536):
                    return
            except (OSError, ValueError):
                return


class PhotoServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, port, folder, request_log, tls=None):
        super().__init__((BIND_ADDRESS, port), Handler)
        self.port = self.server_address[1]
        self.folder = folder
        self.request_log = request_log
        self.tls = tls

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the connection's own thread, so a client that
        # refuses the certificate holds up nobody else.
        if self.tls is not None:
            request.settimeout(10)
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
            request.settimeout(None)
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        if isinstance(error, (ConnectionError, TimeoutError)):
            return
        print("photo_service: error while serving %s: %r" % (client_address, error), file=sys.stderr)


def watch_stdin():
    """Stops the service when stdin reaches its end (the parent that started it has gone)."""
    # The raw descriptor, not sys.stdin: a daemon thread blocked in a buffered
    # read would trip the interpreter's shutdown.
    try:
        while os.read(0, 4096):
            pass
    except (OSError, ValueError):
        pass
    stopping.set()


def main():
    parser = argparse.ArgumentParser(description="Local photo service for tests and demos (127.0.0.1 only).")
    parser.add_argument("--root", required=True, help="photo folder")
    parser.add_argument("--port", type=int, default=0, help="port to listen on; 0 lets the system choose")
    parser.add_argument("--request-log", help="append one JSON object per request to this file")
    parser.add_argument("--tls-cert", help="serve https with this PEM certificate (chain) instead of http")
    parser.add_argument("--tls-key", help="the PEM private key of --tls-cert")
    parser.add_argument("--exit-with-stdin", action="store_true",
                        help="stop when stdin is closed (for a parent that may die without stopping us)")
    args = parser.parse_args()
    if not os.path.isdir(args.root):
        print("photo_service: --root %s is not a folder" % args.root, file=sys.stderr)
        return 2

    tls = None
    if args.tls_cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.tls_cert, args.tls_key)
    signal.signal(signal.SIGTERM, lambda *_: stopping.set())
    signal.signal(signal.SIGINT, lambda *_: stopping.set())
    try:
        server = PhotoServer(args.port, PhotoFolder(args.root), RequestLog(args.request_log), tls)
    except OSError as error:
        print("photo_service: cannot listen: %s" % error, file=sys.stderr)
        return 1
    print("PORT %d" % server.port, flush=True)

    serving = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.02}, daemon=True)
    serving.start()
    if args.exit_with_stdin:
        threading.Thread(target=watch_stdin, daemon=True).start()
    stopping.wait()  # signal handlers still run while the main thread waits here
    server.shutdown()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
