"""The night restart of a running server: with the local clock in the night, a server without a
live page restarts once, and the server that the restart program starts, or that a restart
request starts after it, serves on without restarting again that night."""

import time
import unittest

from korvo_server import (INDEX_HTML, AnnouncementListener, ProgramFolder, Server,
                          announcement_of, wait_until)

TICK = 10.0
# How late a busy machine may run the server's timer, start it or end it.
LATE = 10.0
NIGHT_MINUTE = 2 * 60 + 30  # 02:30, far from either end of the night (01:00 to 04:59)
RESTARTING = "   ---   restarting   ---"


def night_zone():
    """A POSIX time zone in which the local time is now about 02:30."""
    utc = time.gmtime()
    offset = (NIGHT_MINUTE - (utc.tm_hour * 60 + utc.tm_min)) % (24 * 60)
    # POSIX counts the offset westwards: "-2:00" is two hours east of UTC.
    return f"KVT-{offset // 60}:{offset % 60:02d}"


class NightRestart(unittest.TestCase):
    def setUp(self):
        self.folder = ProgramFolder({"nightrestart": True})
        self.addCleanup(self.folder.remove)  # ends the restarted servers as well
        self.config = self.folder.read("config.json")
        self.listener = AnnouncementListener()
        self.addCleanup(self.listener.close)
        self.server = Server(self.folder, environment={"TZ": night_zone()})
        self.addCleanup(self.server.stop)

    def successor(self, before):
        """The one server of the folder whose id is not in `before`, once it has announced
        itself (and so listens). A process that merely runs the executable may still be on its
        way to the restart program, while the server before it still answers."""
        self.listener.drain()
        pids = [pid for pid in self.folder.processes() if pid not in before and
                announcement_of(self.server.port, pid) in self.listener.seen]
        return pids[0] if len(pids) == 1 else None

    def probe(self):
        """"ok" when a GET of the index answers it now, else what happened."""
        try:
            response = self.server.get("/index.html")
        except OSError as error:
            return repr(error)
        return "ok" if (response.status, response.text) == (200, INDEX_HTML) else repr(response)

    def watch(self, pid, ticks):
        """Probes the port until server `pid` has announced itself on `ticks` ticks (each tick
        may restart it); the probes that failed, by second."""
        datagram = announcement_of(self.server.port, pid)
        self.listener.drain()
        counted = self.listener.seen.count(datagram)
        start = time.monotonic()
        failed = []
        while (self.listener.seen.count(datagram) < counted + ticks and
               time.monotonic() < start + ticks * TICK + LATE):
            answer = self.probe()
            if answer != "ok":
                failed.append((round(time.monotonic() - start, 1), answer))
            self.listener.read(0.2)  # also the pace of the probes
            self.listener.drain()
        announced = self.listener.seen.count(datagram) - counted
        self.assertEqual((announced, failed[:5], len(failed)), (ticks, [], 0),
                         "announcements of the server, the probes that failed\n" +
                         self.server.log())
        self.assertEqual(self.folder.processes(), [pid], "the server restarted again")
        self.assertEqual(self.folder.restarters(), [])

    def test_restarts_once_and_the_restarted_server_serves_on(self):
        first = self.server.pid
        # The first tick comes one tick after the window shows, before the server listens.
        self.assertTrue(wait_until(lambda: not self.server.alive(), TICK + LATE),
                        "no night restart:\n" + self.server.log())
        self.assertTrue(wait_until(lambda: self.successor([first]), TICK + 2 * LATE),
                        "no one new server that announced itself and runs on "
                        "(restarted again?):\n" + self.server.log())
        second = self.successor([first])
        self.watch(second, ticks=6)  # the following minute

        # Restarted by request, it still knows that tonight's restart is done.
        response = self.server.get("/__restart")
        self.assertEqual((response.status, response.text), (200, RESTARTING))
        self.assertTrue(wait_until(lambda: self.successor([first, second]), TICK + 2 * LATE),
                        "no one new server that announced itself and runs on "
                        "(restarted again?):\n" + self.server.log())
        self.watch(self.successor([first, second]), ticks=2)
        self.assertEqual(self.folder.read("config.json"), self.config)


if __name__ == "__main__":
    unittest.main()
