"""The manager timer of a running server: the UDP announcement on every tick, two servers
sharing the announcement port, and a live page that stops its heartbeat being freed with its
application library and rebuilt by the page's next "onmouseup"."""

import json
import os
import re
import shutil
import time
import unittest

from korvo_server import (ANNOUNCE_PORT, SERVER_DIR, AnnouncementListener, ProgramFolder, Server,
                          announcement_of, require_environment, wait_until)

TICK = 10.0
# How late a busy machine may run the server's timer: well under one tick, so that a missed
# tick still shows.
LATE = 5.0
# The page is loaded with a pooled connection, so the folder gets an SQLite database.
SQLITE = "DriverID=SQLite;Server=;Database=korvo.db;User_Name=;Password=;"
CLIENT_ID = re.compile(r"clientid:(\d+)")


def announcement(server):
    return announcement_of(server.port, server.pid)


def udp_ports(pid):
    """Local ports of the UDP sockets that process `pid` holds."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[len("socket:["):-1])
    ports = []
    with open(f"/proc/{pid}/net/udp") as table:
        next(table)
        for line in table:
            fields = line.split()
            if fields[9] in inodes:
                ports.append(int(fields[1].rsplit(":", 1)[1], 16))
    return ports


def mapped_app_libraries(pid, name):
    """Distinct mapped files of process `pid` whose name ends with `name`: the loader may map
    a copy of the library under another folder and prefix, and remove that copy while it is
    still mapped."""
    paths = set()
    with open(f"/proc/{pid}/maps") as maps:
        for line in maps:
            fields = line.split(maxsplit=5)
            path = fields[5].rstrip("\n").removesuffix(" (deleted)") if len(fields) == 6 else ""
            if path.endswith(name):
                paths.add(path)
    return paths


class Housekeeping(unittest.TestCase):
    """Two servers started together: `paged` serves the sample application with pages that
    live one second, `plain` only announces itself."""

    @classmethod
    def setUpClass(cls):
        require_environment()  # before the listener takes the host's announcement port
        cls.listener = AnnouncementListener()
        cls.folders = []
        cls.servers = []
        try:
            paged_folder = cls.make_folder({"expire": 1, "connectionstring": SQLITE})
            shutil.copy2(os.path.join(SERVER_DIR, "apps", "default.dll"),
                         paged_folder.file("apps/default.dll"))
            plain_folder = cls.make_folder({})
            cls.paged, cls.paged_started = cls.start(paged_folder)
            cls.plain, cls.plain_started = cls.start(plain_folder)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def make_folder(cls, config):
        folder = ProgramFolder(config, apps=())
        cls.folders.append(folder)
        return folder

    @classmethod
    def start(cls, folder):
        server = Server(folder)
        cls.servers.append(server)
        # The manager timer starts as the main window shows, before the server listens: its
        # first tick comes within one tick from now.
        return server, time.monotonic()

    @classmethod
    def tearDownClass(cls):
        for server in cls.servers:
            server.stop()
        for folder in cls.folders:
            folder.remove()
        cls.listener.close()

    def assertAnnounced(self, server, deadline):
        if not self.listener.wait_for(announcement(server), deadline):
            others = [data for data in self.listener.seen if str(server.port).encode() in data]
            self.fail(f"no {announcement(server)!r} by the deadline; datagrams naming the port: "
                      f"{others!r}\n{server.log()}")

    def post(self, server, message):
        response = server.post("/korvo/post", json.dumps(message))
        self.assertEqual(response.status, 200)
        return json.loads(response.body)

    def test_announces_port_and_process_id_within_one_tick(self):
        self.assertAnnounced(self.paged, self.paged_started + TICK + LATE)

    def test_two_servers_share_the_announcement_port(self):
        self.assertNotEqual(self.paged.port, self.plain.port)
        for server in (self.paged, self.plain):
            self.assertTrue(server.alive(), server.log())
            self.assertIn(ANNOUNCE_PORT, udp_ports(server.pid))
        self.assertAnnounced(self.paged, self.paged_started + TICK + LATE)
        self.assertAnnounced(self.plain, self.plain_started + TICK + LATE)

    def test_unrenewed_page_is_freed_and_rebuilt_by_mouseup(self):
        server = self.paged
        page = server.get("/default")
        self.assertEqual(page.status, 200)
        handle = int(CLIENT_ID.search(page.text).group(1))
        self.assertEqual(len(mapped_app_libraries(server.pid, "default.dll")), 1)

        self.assertEqual(self.post(server, {"m": "heart", "i": handle}), {"m": "ok"})
        # The heartbeat renews the page to its (rounded) second plus one; the first tick two
        # seconds later finds it expired and frees it with its application library.
        self.assertTrue(
            wait_until(lambda: not mapped_app_libraries(server.pid, "default.dll"),
                       2.0 + TICK + LATE),
            "the expired page's application library is still loaded")

        self.assertEqual(self.post(server, {"m": "heart", "i": handle}),
                         {"m": "update", "o": "location.reload();"})

        answer = self.post(server, {
            "m": "onmouseup", "i": handle, "os": 1,
            "fullurl": f"http://127.0.0.1:{server.port}/default", "orientation": "0",
            "screenwidth": 1920, "screenheight": 1080, "clientwidth": 1200, "clientheight": 800,
            "innerwidth": 1200, "innerheight": 800, "devicepixelratio": 1})
        self.assertEqual(answer["m"], "recreate")
        self.assertIn("</html>", answer["o"])
        rebuilt = int(CLIENT_ID.search(answer["o"]).group(1))
        self.assertNotEqual(rebuilt, handle)
        self.assertEqual(self.post(server, {"m": "heart", "i": rebuilt}), {"m": "ok"})
        self.assertEqual(len(mapped_app_libraries(server.pid, "default.dll")), 1)


if __name__ == "__main__":
    unittest.main()
