#!/usr/bin/env python3
"""Soak run: keeps a pool of live pages busy for a long time and watches the server.

    soak.py --build BUILD [--duration SECONDS] [--pages 500] [--connections 32] ...

Starts the build's korvo-server in a temporary program folder (pages expire after
--expire seconds, an SQLite database) and drives it over keep-alive connections to
127.0.0.1: page loads of /default and /guestbook, heartbeats, control events (posted
escaped as a whole or plain), small multipart uploads, and heartbeats or events for pages
that stopped beating, whose expiry is thereby checked. About one connection in 100 is cut
on purpose: part of a request is sent, then the socket is closed or reset; or a download
(dist/vue.js from memory, dist/index.js and a file of 8 MB from disk) is read in part, then
the socket is closed or reset.

Every complete request must get a complete answer of the expected kind, with the state the
client expects (a click counter that counts exactly the clicks that reached the page, the
text just typed, the upload alert). Resident memory and open descriptors of the server are
sampled every --sample seconds. After the load the run waits until every page has expired
and compares the descriptors with those before the load. Prints a table of figures and
exits 1 when a check fails (2 when the run cannot start). The temporary folder stays when a
check fails, for a core file or the server's log.

Runs only inside the isolated network namespace: the server broadcasts.
"""

import argparse
import asyncio
import heapq
import json
import os
import random
import re
import resource
import shutil
import signal
import socket
import struct
import sys
import time
from array import array

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)

HEART_INTERVAL = 20.0  # seconds between heartbeats of a beating page (well inside --expire)
TICK = 10.0  # the server frees expired pages once per manager tick
MARGIN = 5.0  # slack for the whole seconds of the expiry and a busy client
IO_TIMEOUT = 15.0  # an answer slower than this counts as lost
IDLE_REOPEN = 5.0  # the server drops connections idle for 10 s: reopen well before
CONNECTION_REQUESTS = (1, 60)  # requests per connection before it is closed and replaced
CLOSE_SHARE = 0.05  # connections that ask for "Connection: close" on their only request
GUESTBOOK_SHARE = 0.1  # live pages of the guestbook (each opens the database)
EXPIRED_EVENT_SHARE = 0.5  # expiry checked by an event (no renewal) rather than a heartbeat
DOWNLOADS = ("dist/vue.js", "dist/index.js", "dist/soak-large.bin")  # read in part, dropped
LARGE_DOWNLOAD_BYTES = 8 * 1024 * 1024
DROP_READS = (1, 16 * 1024, 100 * 1024, 400 * 1024)  # bytes of a download read before the drop

CLIENT_ID = re.compile(rb"clientid:(\d+)")
CHILD_RESET = re.compile(rb"'form2__buttonreset','[^']*','onclick',(\d+)")
CLICKS = re.compile(r'this\.labelcount__cap="Clicked (\d+) times?";')
SAFE = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789@*_+-./")
RELOAD = {"m": "update", "o": "location.reload();"}
UPLOADED = {"m": "update", "o": "this.alert('uploaded!');"}


def js_escape(text):
    """The browser's escape()."""
    out = []
    for ch in text:
        code = ord(ch)
        if code < 128 and code in SAFE:
            out.append(ch)
        elif code < 256:
            out.append(f"%{code:02X}")
        else:
            out.append(f"%u{code:04X}")
    return "".join(out)


def compact(obj):
    return json.dumps(obj, separators=(",", ":"))


# ---------------------------------------------------------------------------------------------
# Requests and answers


class Lost(Exception):
    """A complete request whose answer did not arrive whole."""


class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def json(self):
        try:
            return json.loads(self.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            return None

    def __repr__(self):
        return f"{self.status} {self.body[:160]!r}"


def http_request(method, path, body=b"", headers=(), close=False):
    """The request's bytes and the length of its head."""
    lines = [f"{method} {path} HTTP/1.1", "Host: 127.0.0.1"]
    if method == "POST":
        lines.append(f"Content-Length: {len(body)}")
    lines += [f"{name}: {value}" for name, value in headers]
    if close:
        lines.append("Connection: close")
    head = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
    return head + body, len(head)


class Connection:
    def __init__(self, reader, writer, close):
        self.reader = reader
        self.writer = writer
        self.close_asked = close
        self.used = time.monotonic()
        self.closed_by_server = False

    @classmethod
    async def open(cls, port, close=False):
        reader, writer = await asyncio.wait_for(
            asyncio.open_connection("127.0.0.1", port, limit=1 << 22), IO_TIMEOUT)
        return cls(reader, writer, close)

    def stale(self):
        return time.monotonic() - self.used > IDLE_REOPEN

    async def exchange(self, data):
        self.writer.write(data)
        try:
            await asyncio.wait_for(self.writer.drain(), IO_TIMEOUT)
            answer = await asyncio.wait_for(self._read_answer(), IO_TIMEOUT)
        except (asyncio.TimeoutError, asyncio.IncompleteReadError, ConnectionError,
                asyncio.LimitOverrunError, ValueError) as e:
            raise Lost(f"{type(e).__name__}: {e}") from None
        self.used = time.monotonic()
        if answer.headers.get("connection", "").lower() == "close":
            self.closed_by_server = True
        return answer

    async def _read_answer(self):
        head = await self.reader.readuntil(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1])
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            if name:
                headers[name.strip().lower()] = value.strip()
        if "content-length" not in headers:
            raise ValueError(f"no Content-Length: {lines[0]}")
        body = await self.reader.readexactly(int(headers["content-length"]))
        return Answer(status, headers, body)

    async def cut(self, data, head_length, stage, reset):
        """Sends part of `data` (or all of it, stage "unread") and drops the connection."""
        if stage == "head":
            count = random.randint(1, head_length - 1)
        elif stage == "body" and len(data) > head_length:
            count = random.randint(head_length, len(data) - 1)
        else:
            count = len(data)
        self.writer.write(data[:count])
        try:
            await asyncio.wait_for(self.writer.drain(), IO_TIMEOUT)
            await asyncio.sleep(random.uniform(0, 0.02))  # let the server read the piece
        except (asyncio.TimeoutError, ConnectionError):
            pass
        self.drop(reset)

    async def drop_download(self, path, count, reset):
        """Asks for `path`, reads `count` bytes of the answer and drops the connection while the
        server still sends; False when fewer bytes came."""
        self.writer.write(http_request("GET", path)[0])
        try:
            await asyncio.wait_for(self.reader.readexactly(count), IO_TIMEOUT)
            return True
        except (asyncio.TimeoutError, asyncio.IncompleteReadError, ConnectionError):
            return False
        finally:
            self.drop(reset)

    def drop(self, reset=False):
        if reset:
            sock = self.writer.get_extra_info("socket")
            if sock is not None:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        try:
            self.writer.close()
        except (ConnectionError, OSError):
            pass


# ---------------------------------------------------------------------------------------------
# Pages as the client knows them


class Page:
    def __init__(self, handle, app, child, sent):
        self.handle = handle
        self.app = app
        self.child = child  # the embedded form's handle (default app), whose button resets
        self.state = "beating"  # then "dying" (no more heartbeats), then gone
        self.busy = False
        self.renewed_sent = sent  # send time of the last renewal known to have happened
        self.renewed_latest = sent  # latest time a renewal may have happened
        self.next_beat = sent + HEART_INTERVAL * random.uniform(0.5, 1.0)
        self.clicks = 0  # None: a request that may have changed it was cut
        self.echo = None
        self.checked = True
        self.screen = None
        # The guestbook form's name, message and status (None: unknown after a cut).
        self.gb_name = ""
        self.gb_message = ""
        self.gb_status = "Sign the guestbook with your name and a message."

    def surely_live(self, now, expire):
        return now - self.renewed_sent < expire - MARGIN

    def surely_expired(self, now, expire):
        return now - self.renewed_latest > expire + TICK + MARGIN


class Latency:
    """Answer times: the largest exactly, the percentiles from a uniform sample."""

    KEEP = 200_000

    def __init__(self):
        self.count = 0
        self.largest = 0.0
        self.sample = array("f")

    def add(self, seconds):
        self.count += 1
        self.largest = max(self.largest, seconds)
        if len(self.sample) < self.KEEP:
            self.sample.append(seconds)
        else:
            slot = random.randrange(self.count)
            if slot < self.KEEP:
                self.sample[slot] = seconds

    def percentile(self, share):
        if not self.sample:
            return 0.0
        ordered = sorted(self.sample)
        return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


class Stats:
    KINDS = ("load", "heart", "event", "upload", "expired", "download")

    def __init__(self):
        self.sent = {k: 0 for k in self.KINDS}
        self.good = {k: 0 for k in self.KINDS}
        self.wrong = {k: 0 for k in self.KINDS}
        self.lost = {k: 0 for k in self.KINDS}
        self.unchecked = {k: 0 for k in self.KINDS}
        self.latency = {k: Latency() for k in self.KINDS}
        self.cuts = {}
        self.controls = {}  # answered event messages by control (or message kind)
        self.connections = 0
        self.server_closed = 0  # connections closed after an answer without being asked
        self.connect_errors = 0
        self.late_beats = 0
        self.expired_pages = 0
        self.failures = []

    def fail(self, kind, what, detail):
        getattr(self, what)[kind] += 1
        if len(self.failures) < 30:
            self.failures.append(f"{kind} {what}: {detail}")

    def total(self):
        return sum(self.sent.values())


class Soak:
    def __init__(self, args, port, downloads):
        self.args = args
        self.port = port
        self.downloads = downloads  # (path, size) of the files whose downloads are dropped
        self.expire = args.expire
        self.stats = Stats()
        self.pages = {}
        self.beating = []  # handles of beating pages, for a random pick
        self.beating_index = {}
        self.beats = []  # heap of (next beat, handle)
        self.dying = []  # heap of (check time, handle)
        self.pending_loads = 0
        self.stop = False
        self.next_slot = 0.0
        self.upload_seq = 0
        self.next_upload = 0.0
        self.echo_seq = 0
        # Stop beating at a heartbeat with the chance that keeps the share --dying of the
        # server's pages dying: a page beats HEART_INTERVAL / chance seconds on average, then
        # lives about expire + TICK / 2 more.
        dying_time = self.expire + TICK / 2
        share = min(0.9, max(0.01, args.dying))
        self.retire_chance = min(1.0, HEART_INTERVAL * share / ((1 - share) * dying_time))

    # -- the pool ------------------------------------------------------------------------------

    def add_beating(self, page):
        self.pages[page.handle] = page
        self.beating_index[page.handle] = len(self.beating)
        self.beating.append(page.handle)
        heapq.heappush(self.beats, (page.next_beat, page.handle))

    def retire(self, page):
        index = self.beating_index.pop(page.handle)
        last = self.beating.pop()
        if last != page.handle:
            self.beating[index] = last
            self.beating_index[last] = index
        page.state = "dying"
        self.push_dying(page)

    def push_dying(self, page):
        page.state = "dying"
        self.pages[page.handle] = page
        heapq.heappush(self.dying, (page.renewed_latest + self.expire + TICK + MARGIN, page.handle))

    def pick_beating(self):
        for _ in range(8):
            if not self.beating:
                return None
            page = self.pages[random.choice(self.beating)]
            if not page.busy:
                return page
        return None

    def next_job(self):
        """(kind, page or app) of the next request, by priority: pool refill, due heartbeats,
        expiry checks, an upload when one is due, then a random event."""
        now = time.monotonic()
        if len(self.beating) + self.pending_loads < self.args.pages:
            self.pending_loads += 1
            app = "guestbook" if random.random() < GUESTBOOK_SHARE else "default"
            return "load", app
        while self.beats and self.beats[0][0] <= now:
            _, handle = heapq.heappop(self.beats)
            page = self.pages.get(handle)
            if page is None or page.state != "beating":
                continue
            if page.busy:
                heapq.heappush(self.beats, (now + 0.2, handle))
                continue
            if random.random() < self.retire_chance:
                self.retire(page)
                continue
            return "heart", page
        while self.dying and self.dying[0][0] <= now:
            _, handle = heapq.heappop(self.dying)
            page = self.pages.get(handle)
            if page is None or page.state != "dying":
                continue
            if page.busy or not page.surely_expired(now, self.expire):
                heapq.heappush(self.dying, (now + 1.0, handle))
                continue
            return "expired", page
        if self.args.uploads > 0 and now >= self.next_upload:
            self.next_upload = max(self.next_upload + 1.0 / self.args.uploads, now - 1.0)
            page = self.pick_beating()
            if page is not None:
                return "upload", page
        page = self.pick_beating()
        if page is not None:
            return "event", page
        return None, None

    async def pace(self):
        if self.args.rate <= 0:
            return
        now = time.monotonic()
        slot = max(now, self.next_slot)
        self.next_slot = slot + 1.0 / self.args.rate
        if slot > now:
            await asyncio.sleep(slot - now)

    # -- one request of each kind: (request bytes, head length, check of the answer) ------------

    def load_request(self, app, close):
        data, head = http_request("GET", "/" + app, close=close)
        sent = time.monotonic()

        def check(answer):
            match = CLIENT_ID.search(answer.body)
            if answer.status != 200 or not match or not answer.body.rstrip().endswith(b"</html>"):
                return False, f"GET /{app}: {answer!r}"
            child = CHILD_RESET.search(answer.body)
            page = Page(int(match.group(1)), app, int(child.group(1)) if child else None, sent)
            page.renewed_latest = time.monotonic()
            known = self.pages.get(page.handle)
            if known is not None and known.state == "beating":
                return False, f"GET /{app}: handle {page.handle} of a beating page"
            return True, page

        return data, head, check

    def post(self, message, close, escape_whole=False):
        body = js_escape(compact(message)) if escape_whole else compact(message)
        return http_request("POST", "/korvo/post", body.encode("latin-1"),
                            headers=[("shuntflag", "0"),
                                     ("Content-Type", "application/x-www-form-urlencoded")],
                            close=close)

    def heart_request(self, page, close):
        data, head = self.post({"m": "heart", "i": page.handle}, close)
        sent = time.monotonic()
        live = page.surely_live(sent, self.expire)
        if not live:
            self.stats.late_beats += 1

        def check(answer):
            if answer.json() == {"m": "ok"}:
                page.renewed_sent = sent
                page.renewed_latest = time.monotonic()
                return True, None
            if not live and answer.json() == RELOAD:
                return None, "late heartbeat"
            return False, f"heart {page.handle}: {answer!r}"

        return data, head, check, lambda: self.maybe_renewed(page)

    def maybe_renewed(self, page):
        page.renewed_latest = time.monotonic()

    def event_request(self, page, close):
        """A control event of the page, its message and the answer it must give."""
        if page.app == "guestbook":
            return self.guestbook_event(page, close)
        roll = random.random()
        plain = random.random() < 0.5
        if roll < 0.6:
            message = {"m": "event", "i": page.handle, "c": "buttoncount", "v": "Count",
                       "e": "onclick"}
            before = page.clicks

            def expect(o):
                found = CLICKS.search(o)
                if not found:
                    return False
                if before is not None and int(found.group(1)) != before + 1:
                    return False
                page.clicks = int(found.group(1))
                return True

            undo = lambda: setattr(page, "clicks", None)
        elif roll < 0.65 and page.child:
            message = {"m": "event", "i": page.child, "c": "form2__buttonreset", "v": "Reset",
                       "e": "onclick"}
            before = page.clicks

            def expect(o):
                ok = (o == 'this.labelcount__cap="Clicked 0 times";' if before != 0 else o == "")
                if ok or (before is None and o in ("", 'this.labelcount__cap="Clicked 0 times";')):
                    page.clicks = 0
                    return True
                return False

            undo = lambda: setattr(page, "clicks", None)
        elif roll < 0.80:
            self.echo_seq += 1
            text = f"echo {self.echo_seq}: 100% \"fine\" +/-*"
            message = {"m": "event", "i": page.handle, "c": "editecho", "v": js_escape(text),
                       "e": "onchange"}
            plain = False  # the page escapes the whole message of kvevent
            wanted = "this.labelecho__cap=" + json.dumps("You typed: " + text) + ";"
            expect = lambda o: wanted in o
            undo = lambda: None
        elif roll < 0.85:
            before = page.checked
            checked = random.random() < 0.5 if before is None else not before
            message = {"m": "event", "i": page.handle, "c": "checkboxclock",
                       "v": "true" if checked else "false", "e": "onclick"}

            def expect(o):
                if f"this.checkboxclock__chk={'true' if checked else 'false'};" not in o:
                    if before is not None or (o and not o.startswith("this.labelclock__cap=")):
                        return False
                elif not checked and 'labelclock__cap="Clock paused"' not in o:
                    return False
                page.checked = checked
                return True

            undo = lambda: setattr(page, "checked", None)
        elif roll < 0.95:
            message = {"m": "event", "i": page.handle, "c": "TimerClock"}
            expect = lambda o: o == "" or o.startswith("this.labelclock__cap=")
            undo = lambda: None
        else:
            # The mounted page's report of its screen, or the resize listener's.
            width, height = random.randint(320, 3840), random.randint(240, 2160)
            message = {"m": "event", "i": page.handle, "c": "_screen", "os": 1,
                       "canvasid": "soak", "fullurl": f"http://127.0.0.1:{self.port}/default",
                       "ua": "soak", "orientation": "undefined", "clientwidth": 800,
                       "clientheight": 600, "innerwidth": 800, "innerheight": 600,
                       "availwidth": width, "availheight": height, "bodywidth": 800,
                       "bodyheight": 600, "devicepixelratio": 1, "width": width,
                       "height": height}
            if random.random() < 0.5:
                del message["c"], message["width"], message["height"]
                message.update(m="onmouseup", screenwidth=width, screenheight=height)
            previous = page.screen

            def expect(o):
                want = f'this.labelscreen__cap="Screen: {width} x {height}";'
                if o == want or (o == "" and previous == (width, height)):
                    page.screen = (width, height)
                    return True
                return False

            undo = lambda: setattr(page, "screen", None)
        return self.event_post(page, message, close, not plain, expect, undo)

    def event_post(self, page, message, close, escape_whole, expect, undo):
        data, head = self.post(message, close, escape_whole)
        live = page.surely_live(time.monotonic(), self.expire)
        name = f"{page.app} {message.get('c', message['m'])}"

        def check(answer):
            got = answer.json()
            if isinstance(got, dict) and got.get("m") == "update" and isinstance(
                    got.get("o"), str) and expect(got["o"]):
                self.stats.controls[name] = self.stats.controls.get(name, 0) + 1
                return True, None
            if not live and got == {"m": "update", "o": ""}:
                return None, "page expired under late heartbeats"
            return False, f"event {message.get('c')} on page {page.handle}: {answer!r}"

        return data, head, check, undo

    def guestbook_event(self, page, close):
        """Typing a name or a message, or signing: the answer shows exactly what changed."""
        self.echo_seq += 1
        roll = random.random()
        if roll < 0.4 or (roll < 0.8 and page.gb_name == ""):
            field, text = "name", f"soak{self.echo_seq}"
        elif roll < 0.8:
            field, text = "message", f"hello {self.echo_seq} & \"more\""
        else:
            field, text = None, None
        if field:
            message = {"m": "event", "i": page.handle, "c": "edit" + field,
                       "v": js_escape(text), "e": "onchange"}
            wanted = f"this.edit{field}__txt=" + json.dumps(text) + ";"

            def expect(o):
                if o != wanted:
                    return False
                setattr(page, "gb_" + field, text)
                return True
        else:
            message = {"m": "event", "i": page.handle, "c": "buttonsign", "v": "Sign",
                       "e": "onclick"}
            name, text, status = page.gb_name, page.gb_message, page.gb_status

            def expect(o):
                if "Database error" in o:
                    return False
                if name is None or text is None or status is None:  # after a cut
                    page.gb_name = page.gb_message = page.gb_status = None
                    return True
                if not name or not text:
                    new_status = "Please enter your name and a message."
                    if (status != new_status) != ("this.labelstatus__cap=" in o):
                        return False
                else:
                    new_status = f"Thank you, {name}!"
                    entry = json.dumps(f"  {name}: {text}")[1:-1]
                    if 'this.editmessage__txt="";' not in o or entry not in o:
                        return False
                    page.gb_message = ""
                page.gb_status = new_status
                return True

        def undo():
            page.gb_name = page.gb_message = page.gb_status = None

        return self.event_post(page, message, close, True, expect, undo)

    def upload_request(self, page, close):
        self.upload_seq += 1
        size = random.choice((1, 100, 1000, 10000, 30000))
        content = os.urandom(size)
        name = f"soak-{self.upload_seq}{random.choice(('.txt', '.png', '.bin', ''))}"
        boundary = f"----soak{random.getrandbits(64):016x}"
        body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; "
                f"filename=\"{name}\"\r\nContent-Type: application/octet-stream\r\n\r\n"
                ).encode() + content + f"\r\n--{boundary}--\r\n".encode()
        data, head = http_request("POST", "/upload", body, headers=[
            ("Content-Type", f"multipart/form-data; boundary={boundary}"),
            ("clientid", str(page.handle)), ("destdir", "")], close=close)

        live = page.surely_live(time.monotonic(), self.expire)

        def check(answer):
            if answer.status == 200 and answer.json() == UPLOADED:
                return True, None
            if not live and answer.json() == {"m": "ok"}:
                return None, "page expired under late heartbeats"
            return False, f"upload {name} to {page.handle}: {answer!r}"

        return data, head, check, lambda: None

    def expired_request(self, page, close):
        if page.app == "default" and random.random() < EXPIRED_EVENT_SHARE:
            message = {"m": "event", "i": page.handle, "c": "buttoncount", "v": "Count",
                       "e": "onclick"}
            wanted = {"m": "update", "o": ""}
        else:
            message = {"m": "heart", "i": page.handle}
            wanted = RELOAD
        data, head = self.post(message, close)

        def check(answer):
            if answer.json() == wanted:
                page.state = "gone"
                self.stats.expired_pages += 1
                return True, None
            if message["m"] == "heart" and answer.json() == {"m": "ok"}:
                page.renewed_latest = time.monotonic()  # renewed by this very check
            return False, (f"{message['m']} to page {page.handle}, last renewed "
                           f"{time.monotonic() - page.renewed_latest:.0f} s before: {answer!r}")

        def undo():
            self.maybe_renewed(page)
            self.push_dying(page)

        return data, head, check, undo

    # -- workers -------------------------------------------------------------------------------

    def build(self, kind, target, close):
        if kind == "load":
            data, head, check = self.load_request(target, close)
            return data, head, check, lambda: None
        return getattr(self, kind + "_request")(target, close)

    async def worker(self):
        while not self.stop:
            close = random.random() < CLOSE_SHARE
            lifetime = 1 if close else random.randint(*CONNECTION_REQUESTS)
            cut_at = random.randrange(lifetime) if random.random() < self.args.cut_share else -1
            try:
                conn = await Connection.open(self.port, close)
            except (OSError, asyncio.TimeoutError) as e:
                self.stats.connect_errors += 1
                self.stats.failures.append(f"connect: {e!r}")
                await asyncio.sleep(0.5)
                continue
            self.stats.connections += 1
            try:
                for number in range(lifetime):
                    if self.stop or conn.stale():
                        break
                    if not await self.one_request(conn, number == cut_at, close):
                        break
            finally:
                conn.drop()

    async def one_request(self, conn, cut, close):
        """Runs one job on `conn`; False when the connection is gone afterwards."""
        kind, target = self.next_job()
        if kind is None:
            await asyncio.sleep(0.05)
            return True
        await self.pace()
        page = target if isinstance(target, Page) else None
        if page is not None:
            page.busy = True
        stat = kind
        next_beat = HEART_INTERVAL * random.uniform(0.85, 1.15)
        try:
            data, head, check, undo = self.build(kind, target, close)
            if cut:
                await self.cut(conn, data, head, kind, undo)
                next_beat = 1.0
                return False
            self.stats.sent[stat] += 1
            started = time.monotonic()
            try:
                answer = await conn.exchange(data)
            except Lost as e:
                self.stats.fail(stat, "lost", f"{kind}: {e}")
                undo()
                next_beat = 1.0
                return False
            self.stats.latency[stat].add(time.monotonic() - started)
            ok, result = check(answer)
            if ok is None:
                self.stats.unchecked[stat] += 1
                if kind == "heart":
                    self.retire(page)  # expired under late heartbeats: let it go
            elif not ok:
                self.stats.fail(stat, "wrong", result)
                if kind == "heart":
                    self.retire(page)  # the page is not what the client thinks: forget it
                    page.state = "gone"
            else:
                self.stats.good[stat] += 1
                if kind == "load":
                    self.add_beating(result)
            if conn.closed_by_server:
                self.stats.server_closed += not conn.close_asked
                return False
            return True
        finally:
            if kind == "load":
                self.pending_loads -= 1
            if page is not None:
                page.busy = False
                if kind == "heart" and page.state == "beating":
                    page.next_beat = time.monotonic() + next_beat
                    heapq.heappush(self.beats, (page.next_beat, page.handle))

    async def cut(self, conn, data, head, kind, undo):
        """Cuts the request in `data`, or drops a download in its stead."""
        stages = ("head", "body", "unread", "download") if len(data) > head else (
            "head", "unread", "download")
        stage = random.choice(stages)
        reset = random.random() < 0.5
        name = f"{stage}/{'reset' if reset else 'close'}"
        self.stats.cuts[name] = self.stats.cuts.get(name, 0) + 1
        if stage == "download":
            await self.drop_download(conn, reset)
            return
        if stage == "unread":
            undo()  # the request may have been carried out
        await conn.cut(data, head, stage, reset)

    async def drop_download(self, conn, reset):
        path, size = random.choice(self.downloads)
        count = min(size, random.choice(DROP_READS))
        self.stats.sent["download"] += 1
        started = time.monotonic()
        if await conn.drop_download(path, count, reset):
            self.stats.good["download"] += 1
            self.stats.latency["download"].add(time.monotonic() - started)
        else:
            self.stats.fail("download", "lost", f"GET {path}: fewer than {count} bytes came")

    async def run(self, seconds, on_sample):
        workers = [asyncio.create_task(self.worker()) for _ in range(self.args.connections)]
        deadline = time.monotonic() + seconds
        try:
            while time.monotonic() < deadline and not self.stop:
                await asyncio.sleep(min(self.args.sample, max(0.0, deadline - time.monotonic())))
                if not on_sample():
                    break
        finally:
            self.stop = True
            await asyncio.gather(*workers, return_exceptions=True)
        for task in workers:
            if task.exception() is not None:
                raise task.exception()


# ---------------------------------------------------------------------------------------------
# The server process


def proc_status(pid):
    """VmRSS in kB, open descriptors and threads of the process; None once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
        return {"rss": int(fields["VmRSS"].split()[0]), "hwm": int(fields["VmHWM"].split()[0]),
                "threads": int(fields["Threads"]), "fds": len(os.listdir(f"/proc/{pid}/fd"))}
    except (OSError, KeyError, ValueError):
        return None


def start_server(build, expire):
    os.environ["KORVO_SERVER_DIR"] = os.path.join(build, "server")
    sys.path.insert(0, os.path.join(REPO, "tests", "integration"))
    import korvo_server  # the integration tests' program folder and server process

    folder = korvo_server.ProgramFolder({
        "expire": expire, "nightrestart": False,
        "connectionstring": "DriverID=SQLite;Server=;Database=korvo.db;User_Name=;Password=;",
    }, apps=())
    for app in ("default", "guestbook"):
        shutil.copy2(os.path.join(build, "server", "apps", app + ".dll"),
                     os.path.join(folder.path, "apps", app + ".dll"))
    # A crash leaves a core file in the program folder (the server's working folder).
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    folder.write(DOWNLOADS[2], os.urandom(LARGE_DOWNLOAD_BYTES))
    try:
        return folder, korvo_server.Server(folder)
    except BaseException:
        folder.remove()
        raise


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True, help="build folder holding server/")
    parser.add_argument("--duration", type=float, default=1800, help="seconds of load")
    parser.add_argument("--pages", type=int, default=500, help="beating pages kept live")
    parser.add_argument("--connections", type=int, default=32)
    parser.add_argument("--rate", type=float, default=0,
                        help="requests per second at most (0: as fast as the connections go)")
    parser.add_argument("--expire", type=int, default=60, help="page lifetime (config.json)")
    parser.add_argument("--dying", type=float, default=0.1,
                        help="share of the server's pages that have stopped beating")
    parser.add_argument("--uploads", type=float, default=5, help="uploads per second")
    parser.add_argument("--cut-share", type=float, default=0.01,
                        help="share of connections cut in the middle of a request or download")
    parser.add_argument("--sample", type=float, default=10, help="seconds between samples")
    parser.add_argument("--rss-growth", type=float, default=10,
                        help="allowed VmRSS growth after the first minute, percent")
    parser.add_argument("--fd-slack", type=int, default=8,
                        help="descriptors the drained server may hold beyond those before the load")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--keep", action="store_true",
                        help="keep the temporary folder (server.log, uploads) also after a pass")
    parser.add_argument("--json", help="write the figures to this file as well")
    args = parser.parse_args()

    if os.environ.get("KORVO_ISOLATED") != "1":
        print("soak.py: run inside /work/shared/tools/isolated: the server broadcasts",
              file=sys.stderr)
        return 2
    if not os.path.isfile(os.path.join(args.build, "server", "korvo-server")):
        print(f"soak.py: no {args.build}/server/korvo-server: build first", file=sys.stderr)
        return 2
    seed = args.seed if args.seed is not None else random.randrange(1 << 32)
    random.seed(seed)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(130))

    folder, server = start_server(os.path.abspath(args.build), args.expire)
    keep = False
    try:
        figures, passed = soak(args, server, seed)
        keep = args.keep or not passed
    except BaseException:
        keep = True
        raise
    finally:
        alive = server.alive()
        server.stop()
        if not alive or keep:
            print(f"\nkept for inspection: {folder.root} (server.log, prog/ with any core file)")
            if not alive:
                print(server.log()[-2000:])
        else:
            folder.remove()
    if args.json:
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=1)
    return 0 if passed else 1


def soak(args, server, seed):
    pid = server.pid
    samples = []
    start = proc_status(pid)
    downloads = [("/" + name, os.path.getsize(server.folder.file(name))) for name in DOWNLOADS]
    soak_run = Soak(args, server.port, downloads)
    t0 = time.monotonic()
    last = {"t": t0, "n": 0}
    print(f"soak: pid {pid}, port {server.port}, {args.duration:.0f} s, {args.pages} pages, "
          f"{args.connections} connections, expire {args.expire} s, seed {seed}", flush=True)
    print(f"{'t(s)':>6} {'VmRSS kB':>9} {'fds':>5} {'thr':>4} {'beating':>7} {'dying':>6} "
          f"{'requests':>9} {'req/s':>6} {'cuts':>5} {'lost':>5} {'wrong':>5}", flush=True)

    def on_sample():
        now = time.monotonic()
        status = proc_status(pid)
        if status is None or not server.alive():
            return False
        status["t"] = now - t0
        samples.append(status)
        st = soak_run.stats
        total = st.total()
        rate = (total - last["n"]) / max(1e-9, now - last["t"])
        last.update(t=now, n=total)
        dying = sum(1 for p in soak_run.pages.values() if p.state == "dying")
        print(f"{status['t']:6.0f} {status['rss']:9d} {status['fds']:5d} {status['threads']:4d} "
              f"{len(soak_run.beating):7d} {dying:6d} {total:9d} {rate:6.0f} "
              f"{sum(st.cuts.values()):5d} {sum(st.lost.values()):5d} "
              f"{sum(st.wrong.values()):5d}", flush=True)
        return True

    asyncio.run(soak_run.run(args.duration, on_sample))
    load_seconds = time.monotonic() - t0
    alive_after_load = server.alive()
    end_load = proc_status(pid)

    # Drain: no client left; every page expires within expire + a tick; then the descriptors
    # must be back where they were before the load.
    drained = None
    drain_ok = False
    if alive_after_load:
        deadline = time.monotonic() + args.expire + TICK + MARGIN + 5
        while time.monotonic() < deadline and server.alive():
            time.sleep(1)
        drained = proc_status(pid)
        drain_ok = drained is not None and pages_gone(server, soak_run)
    alive = server.alive()

    st = soak_run.stats
    after_minute = next((s for s in samples if s["t"] >= 60), None)
    last_sample = samples[-1] if samples else None
    growth = None
    if after_minute and last_sample and last_sample is not after_minute:
        growth = (last_sample["rss"] - after_minute["rss"]) * 100.0 / after_minute["rss"]
    fd_growth = (drained["fds"] - start["fds"]) if drained else None
    cuts = sum(st.cuts.values())
    upload_dir = os.path.join(server.folder.path, "upload")
    saved = len(os.listdir(upload_dir)) if os.path.isdir(upload_dir) else 0

    checks = [
        ("server alive to the end", alive, "yes" if alive else "NO: " + exit_text(server)),
        ("no lost answer", sum(st.lost.values()) == 0, str(sum(st.lost.values()))),
        ("no wrong answer", sum(st.wrong.values()) == 0, str(sum(st.wrong.values()))),
        ("VmRSS growth after 1 min <= %g %%" % args.rss_growth,
         growth is not None and growth <= args.rss_growth,
         "n/a" if growth is None else f"{growth:+.1f} %"),
        ("fds after drain <= before + %d" % args.fd_slack,
         fd_growth is not None and fd_growth <= args.fd_slack,
         "n/a" if fd_growth is None else f"{fd_growth:+d}"),
        ("all pages expired after the load", drain_ok, "yes" if drain_ok else "no"),
        ("every upload answered is saved", saved >= st.good["upload"],
         f"{saved} files"),
        ("connections cut", cuts > 0 or args.cut_share == 0, str(cuts)),
        ("pages seen to expire", st.expired_pages > 0 or load_seconds < args.expire + 30,
         str(st.expired_pages)),
    ]
    passed = all(ok for _, ok, _ in checks)

    def row(label, *values):
        print(f"  {label:<40}" + "".join(f"{v:>12}" for v in values))

    print(f"\nsoak of {load_seconds:.0f} s, {st.total()} requests "
          f"({st.total() / max(1.0, load_seconds):.0f}/s) over {st.connections} connections")
    row("requests", "sent", "good", "wrong", "lost", "unchecked", "p50 ms", "p99 ms", "max ms")
    for kind in Stats.KINDS:
        lat = st.latency[kind]
        row("  " + kind, st.sent[kind], st.good[kind], st.wrong[kind], st.lost[kind],
            st.unchecked[kind], f"{lat.percentile(.5) * 1e3:.1f}",
            f"{lat.percentile(.99) * 1e3:.1f}", f"{lat.largest * 1e3:.1f}")
    print()
    row("cut connections", cuts)
    for name in sorted(st.cuts):
        row("  " + name, st.cuts[name])
    row("events answered, by control", "")
    for name in sorted(st.controls):
        row("  " + name, st.controls[name])
    row("connections closed by the server unasked", st.server_closed)
    row("connect errors", st.connect_errors)
    row("late heartbeats (client too slow)", st.late_beats)
    row("pages seen to expire", st.expired_pages)
    print()
    row("server", "VmRSS kB", "fds", "threads")
    for label, s in (("before the load", start), ("after 1 min", after_minute),
                     ("end of the load", end_load), ("drained (pages expired)", drained)):
        if s:
            row(label, s["rss"], s["fds"], s["threads"])
    if samples:
        row("max during the load", max(s["rss"] for s in samples), max(s["fds"] for s in samples),
            max(s["threads"] for s in samples))
        row("VmHWM at the end (kB)", samples[-1]["hwm"])
        trend = rss_trend(samples)
        if trend is not None:
            row("VmRSS trend, 2nd half (kB/min)", f"{trend:+.1f}")
    print()
    row("check", "result", "")
    for label, ok, value in checks:
        row(label, value, "ok" if ok else "FAILED")
    if st.failures:
        print("\nfirst failures:")
        for line in st.failures[:30]:
            print("  " + line)

    figures = {
        "seed": seed, "seconds": load_seconds, "requests": st.total(),
        "sent": st.sent, "good": st.good, "wrong": st.wrong, "lost": st.lost,
        "unchecked": st.unchecked, "cuts": st.cuts, "controls": st.controls,
        "connections": st.connections,
        "expired_pages": st.expired_pages, "late_beats": st.late_beats,
        "samples": samples, "start": start, "after_minute": after_minute, "end": end_load,
        "drained": drained, "rss_growth_percent": growth, "fd_growth": fd_growth,
        "checks": {label: ok for label, ok, _ in checks}, "failures": st.failures,
    }
    return figures, passed


def rss_trend(samples):
    """Least-squares slope of VmRSS over the second half of the samples, kB per minute."""
    half = samples[len(samples) // 2:]
    if len(half) < 3:
        return None
    n = len(half)
    mt = sum(s["t"] for s in half) / n
    mr = sum(s["rss"] for s in half) / n
    var = sum((s["t"] - mt) ** 2 for s in half)
    if var == 0:
        return None
    return sum((s["t"] - mt) * (s["rss"] - mr) for s in half) / var * 60


def exit_text(server):
    code = server.process.poll()
    if code is None:
        return "running"
    if code < 0:
        return f"signal {signal.Signals(-code).name}"
    return f"exit {code}"


def pages_gone(server, soak_run):
    """True when a heartbeat for each of a sample of the run's pages asks for a reload."""
    handles = random.sample(sorted(soak_run.pages), min(20, len(soak_run.pages)))
    try:
        with server.connect() as client:
            for handle in handles:
                answer = client.request("POST", "/korvo/post", compact({"m": "heart", "i": handle}))
                if json.loads(answer.text or "null") != RELOAD:
                    return False
            page = client.request("GET", "/default")
            return page.status == 200 and b"clientid:" in page.body
    except (OSError, ValueError):
        return False


if __name__ == "__main__":
    sys.exit(main())
