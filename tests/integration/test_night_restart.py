"""The night restart of a running server: with the local clock in the night, a server without a
live page restarts once, and the server that the restart program starts serves on without
restarting again that night."""

import time
import unittest

from korvo_server import INDEX_HTML, ProgramFolder, Server, port_answers, wait_until

TICK = 10.0
# How late a busy machine may run the server's timer, start it or end it.
LATE = 10.0
# How long the restarted server is watched: several of its ticks.
WATCH = 60.0
NIGHT_MINUTE = 2 * 60 + 30  # 02:30, far from either end of the night (01:00 to 04:59)


def night_zone():
    """A POSIX time zone in which the local time is now about 02:30."""
    utc = time.gmtime()
    offset = (NIGHT_MINUTE - (utc.tm_hour * 60 + utc.tm_min)) % (24 * 60)
    # POSIX counts the offset westwards: "-2:00" is two hours east of UTC.
    return f"KVT-{offset // 60}:{offset % 60:02d}"


class NightRestart(unittest.TestCase):
    def setUp(self):
        self.folder = ProgramFolder({"nightrestart": True})
        self.config = self.folder.read("config.json")
        self.server = Server(self.folder, environment={"TZ": night_zone()})

    def tearDown(self):
        self.server.stop()
        self.folder.remove()  # ends the restarted server as well

    def successor(self):
        """The one server of the folder that is not the first, once it answers."""
        pids = [pid for pid in self.folder.processes() if pid != self.server.pid]
        return pids[0] if len(pids) == 1 and port_answers(self.server.port) else None

    def probe(self):
        """What a GET of the index answers now, or why it did not."""
        try:
            response = self.server.get("/index.html")
        except OSError as error:
            return repr(error)
        return "ok" if (response.status, response.text) == (200, INDEX_HTML) else repr(response)

    def test_restarts_once_and_the_restarted_server_serves_on(self):
        # The first tick comes one tick after the window shows, before the server listens.
        self.assertTrue(wait_until(lambda: not self.server.alive(), TICK + LATE),
                        "no night restart:\n" + self.server.log())
        self.assertTrue(wait_until(self.successor, LATE), "no new server:\n" + self.server.log())
        pid = self.successor()

        failed = []
        deadline = time.monotonic() + WATCH
        while time.monotonic() < deadline:
            answer = self.probe()
            if answer != "ok":
                failed.append((round(WATCH - (deadline - time.monotonic()), 1), answer))
            time.sleep(0.2)  # the pace of the probes

        self.assertEqual(failed, [], "probes that failed, by second:\n" + self.server.log())
        self.assertEqual(self.folder.processes(), [pid], "the server restarted again")
        self.assertEqual(self.folder.restarters(), [])
        self.assertEqual(self.folder.read("config.json"), self.config)


if __name__ == "__main__":
    unittest.main()
