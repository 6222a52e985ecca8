"""Private library copies of servers in different PID namespaces (containers, say) that share
one temporary folder: a server starting in one namespace leaves the copies of a server running
in another alone, so both go on loading applications, and it removes those of a server that
ended."""

import os
import shutil
import tempfile
import unittest

from korvo_server import SERVER_DIR, ProgramFolder, Server, require_environment

# The server runs beside a shell that is the namespace's first process: the first process of a
# namespace ignores a SIGTERM it has no handler for, the others end by it. The shell runs
# `skip` short programs first, so the server is number skip + 2 there and its threads take the
# numbers after it: a server started later with a greater `skip` finds no process bearing the
# number of an earlier one, and the other way round.
LAUNCH = 'skip=$1; shift; while [ "$skip" -gt 0 ]; do /bin/true; skip=$((skip-1)); done; ' \
         '"$@" & wait $!'


def copies_folders(tmp):
    return sorted(name for name in os.listdir(tmp) if name.startswith("korvo-"))


class NamespacedServer(Server):
    """A server in a PID namespace of its own, numbered `skip` + 2 there; the namespace ends
    with it (and with this process)."""

    def __init__(self, folder, tmp, skip):
        launcher = ["unshare", "--pid", "--fork", "--mount-proc", "--kill-child",
                    "/bin/sh", "-c", LAUNCH, "sh", str(skip)]
        super().__init__(folder, launcher=launcher, environment={"TMPDIR": tmp})

    def stop(self):
        # The server by its own id: unshare passes no SIGTERM on.
        self.folder.end_processes()
        super().stop()


class CopiesAcrossPidNamespaces(unittest.TestCase):
    def setUp(self):
        require_environment()
        if shutil.which("unshare") is None:
            self.skipTest("unshare is missing")
        self.tmp = tempfile.mkdtemp(prefix="korvo-shared-tmp-")
        self.servers = []
        self.folders = [self.make_folder(), self.make_folder()]

    def tearDown(self):
        for server in self.servers:
            server.stop()
        for folder in self.folders:
            folder.remove()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def make_folder(self):
        folder = ProgramFolder(apps=("calc",))
        shutil.copy2(os.path.join(SERVER_DIR, "apps", "default.dll"), folder.file("apps"))
        return folder

    def start(self, folder, skip):
        server = NamespacedServer(folder, self.tmp, skip)
        self.servers.append(server)
        return server

    def assertLoadsApplications(self, server, name):
        # The page keeps its library loaded; the direct call loads a fresh copy each time.
        page = server.get("/default")
        self.assertEqual(page.status, 200, f"{name}: {page!r}\n{server.log()}")
        self.assertIn("clientid:", page.text)
        direct = server.get("/calc.dll?ping")
        self.assertEqual((direct.status, direct.text), (200, "calc:ping"),
                         f"{name}\n{server.log()}")

    def test_each_server_loads_applications_after_the_other_started(self):
        first = self.start(self.folders[0], skip=0)
        second = self.start(self.folders[1], skip=1)
        self.assertLoadsApplications(first, "the first server, after the second started")
        self.assertLoadsApplications(second, "the second server")
        self.assertEqual(len(copies_folders(self.tmp)), 2, copies_folders(self.tmp))

        # Whatever the first server left, its successor removes, and it leaves the second
        # server's copies alone.
        first.stop()
        again = self.start(self.folders[0], skip=2)
        self.assertLoadsApplications(second, "the second server, after the first restarted")
        self.assertLoadsApplications(again, "the restarted server")
        self.assertEqual(len(copies_folders(self.tmp)), 2, copies_folders(self.tmp))


if __name__ == "__main__":
    unittest.main()
