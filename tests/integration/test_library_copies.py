"""Where the private copies of loaded libraries live. Memory files where the system lets code
run from them: nothing lies on disk, also where the temporary folder is mounted noexec. Where
it does not (vm.memfd_noexec, which holds per PID namespace), a copies folder in the first
temporary folder that lets code run, which a stop by SIGTERM removes; where none does, a page
answers 503 and standard error says why. Copies folders of servers in different PID namespaces
(containers, say) that share one temporary folder: a server starting in one namespace leaves
the copies of a server running in another alone, so both go on loading applications, and it
removes those of a server that ended."""

import contextlib
import os
import select
import shutil
import signal
import subprocess
import tempfile
import unittest

from korvo_server import (SERVER_DIR, ProgramFolder, Server, pid_alive, require_environment,
                          wait_until)

MEMFD_NOEXEC = "/proc/sys/vm/memfd_noexec"
# Makes memory files refuse to hold code in the PID namespace of the shell that runs this.
REFUSE_MEMORY_FILES = f"echo 2 > {MEMFD_NOEXEC}"

# The server runs beside a shell that is the namespace's first process: the first process of a
# namespace ignores a SIGTERM it has no handler for, the others end by it. The shell runs
# `skip` short programs first, so the server is number skip + 2 there and its threads take the
# numbers after it: a server started later with a greater `skip` finds no process bearing the
# number of an earlier one, and the other way round.
# Memory files are refused there, so that the copies go to copies folders.
LAUNCH = REFUSE_MEMORY_FILES + '; skip=$1; shift; ' \
         'while [ "$skip" -gt 0 ]; do /bin/true; skip=$((skip-1)); done; "$@" & wait $!'


def copies_folders(tmp):
    return sorted(name for name in os.listdir(tmp) if name.startswith("korvo-"))


def require_memfd_noexec(test):
    if shutil.which("unshare") is None or shutil.which("nsenter") is None:
        test.skipTest("unshare or nsenter is missing")
    if not os.path.exists(MEMFD_NOEXEC):
        test.skipTest("this kernel lets every memory file hold code")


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
        require_memfd_noexec(self)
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


class MountNamespace:
    """A mount namespace held by a process of its own, with a small file system over each folder
    of `mounts` (folder: mount options); with `refuse_memory_files` also a PID namespace whose
    memory files may not hold code. Servers run inside through nsenter; what its folders hold
    stays readable from here (`listdir`) after they ended."""

    def __init__(self, mounts, refuse_memory_files):
        script = "set -e; " + "".join(
            f'mount -t tmpfs -o {options},size=1g korvo-test "{folder}"; '
            for folder, options in mounts.items())
        if refuse_memory_files:
            script += REFUSE_MEMORY_FILES + "; "
        script += "echo ready; exec sleep 600"
        pid_namespace = ["--pid", "--fork", "--mount-proc"] if refuse_memory_files else []
        self.process = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private"] + pid_namespace +
            ["sh", "-c", script], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        ready, _, _ = select.select([self.process.stdout], [], [], 20)
        said = self.process.stdout.readline() if ready else b"nothing"
        if said != b"ready\n":
            self.close()
            raise RuntimeError(f"the mount namespace was not made: {said!r}")
        self.holder = self.process.pid
        if refuse_memory_files:  # the shell is unshare's child there
            with open(f"/proc/{self.process.pid}/task/{self.process.pid}/children") as f:
                self.holder = int(f.read().split()[0])
        self.launcher = ["nsenter", f"--target={self.holder}", "--mount"] + (
            ["--pid"] if refuse_memory_files else []) + ["--"]

    def listdir(self, folder):
        return sorted(os.listdir(f"/proc/{self.holder}/root{folder}"))

    def close(self):
        for pid in (self.process.pid, getattr(self, "holder", None)):
            if pid and pid_alive(pid):
                os.kill(pid, signal.SIGKILL)
        self.process.wait(10)
        self.process.stdout.close()


class CopiesWhereCodeMayRun(unittest.TestCase):
    """Each case runs a server in a mount namespace whose $TMPDIR and /var/tmp are small file
    systems of their own, mounted noexec or not, with memory files that may hold code or not."""

    def setUp(self):
        require_environment()
        self.folder = ProgramFolder(apps=("calc",))
        self.addCleanup(self.folder.remove)
        shutil.copy2(os.path.join(SERVER_DIR, "apps", "default.dll"), self.folder.file("apps"))
        self.tmp = os.path.join(self.folder.root, "tmp")
        os.mkdir(self.tmp)

    def start(self, cleanups, memory_files, tmp_noexec, var_tmp_noexec):
        """A namespace and a server in it, ended by `cleanups` (an ExitStack)."""
        if not memory_files:
            require_memfd_noexec(self)
        options = {True: "noexec", False: "exec"}
        namespace = MountNamespace({self.tmp: options[tmp_noexec],
                                    "/var/tmp": options[var_tmp_noexec]},
                                   refuse_memory_files=not memory_files)
        cleanups.callback(namespace.close)
        server = Server(self.folder, launcher=namespace.launcher, environment={"TMPDIR": self.tmp})
        cleanups.callback(self.folder.end_processes)
        cleanups.callback(server.stop)
        return namespace, server

    def copies(self, namespace):
        """The copies folders in the namespace's $TMPDIR and /var/tmp, with what they hold."""
        found = {}
        for place in (self.tmp, "/var/tmp"):
            for name in namespace.listdir(place):
                if name.startswith("korvo-"):
                    found[place] = namespace.listdir(os.path.join(place, name))
        return found

    def stop_by_sigterm(self, server):
        """Sends SIGTERM to the server (not to nsenter before it) and waits until it ended."""
        servers = self.folder.processes()
        self.assertEqual(len(servers), 1, servers)
        os.kill(servers[0], signal.SIGTERM)
        self.assertTrue(wait_until(lambda: not pid_alive(servers[0]), 30),
                        "the server does not end by SIGTERM:\n" + server.log())

    def test_copies_go_where_code_may_run_and_no_copy_outlives_the_server(self):
        # memory files may hold code, $TMPDIR noexec, /var/tmp noexec, where the copies are
        cases = [
            ("temporary folder mounted noexec", True, True, True, None),
            ("no memory file may hold code", False, False, True, self.tmp),
            ("nor may the temporary folder", False, True, False, "/var/tmp"),
        ]
        for name, memory_files, tmp_noexec, var_tmp_noexec, place in cases:
            with self.subTest(name), contextlib.ExitStack() as cleanups:
                namespace, server = self.start(cleanups, memory_files, tmp_noexec,
                                               var_tmp_noexec)
                page = server.get("/default")
                self.assertEqual(page.status, 200, f"{name}: {page!r}\n{server.log()}")
                self.assertIn("clientid:", page.text, name)
                direct = server.get("/calc.dll?ping")
                self.assertEqual((direct.status, direct.text), (200, "calc:ping"), name)
                copies = self.copies(namespace)
                self.assertEqual(list(copies), [place] if place else [], name)
                if place:  # the page's library and the control libraries, at least
                    self.assertGreater(len(copies[place]), 1, name)
                self.stop_by_sigterm(server)
                self.assertEqual(self.copies(namespace), {}, name)
                self.assertNotIn("korvo-server:", server.log(), name)

    def test_a_page_that_no_place_lets_run_answers_503_and_says_why(self):
        cleanups = contextlib.ExitStack()
        self.addCleanup(cleanups.close)
        namespace, server = self.start(cleanups, memory_files=False, tmp_noexec=True,
                                       var_tmp_noexec=True)
        page = server.get("/default")
        self.assertEqual(page.status, 503, page)
        self.assertIn("korvo web not exist !", page.text)  # the error page, as it was
        self.assertEqual(server.get("/nosuch").status, 404)
        # The operator reads which library and why, for the page as for the control libraries.
        log = server.log()
        library = self.folder.file("apps/default.dll")
        self.assertIn(f"korvo-server: cannot load the application default: {library}: ", log)
        self.assertIn(f"{self.tmp} is mounted noexec; /var/tmp is mounted noexec", log)
        self.assertIn("korvo-server: cannot load the control library kvtform.dll: ", log)
        self.assertEqual(self.copies(namespace), {})


if __name__ == "__main__":
    unittest.main()
