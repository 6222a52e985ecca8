"""The port from config.json and the command line, what a start without a display prints, and
the restart through kvsaux.exe."""

import json
import os
import unittest

from korvo_server import (BASE_CONFIG, INDEX_HTML, ProgramFolder, Server, free_port, pid_alive,
                          port_answers, wait_until)

RESTARTING = "   ---   restarting   ---"
CONFIGURED_ERROR_PAGE = "<p>configured error page</p>"


class Port(unittest.TestCase):
    def setUp(self):
        self.config_port = free_port()
        self.folder = ProgramFolder({"port": self.config_port})
        self.server = None

    def tearDown(self):
        if self.server:
            self.server.stop()
        self.folder.remove()

    def serve(self, args, port):
        self.server = Server(self.folder, args=args, port=port)
        self.assertEqual(self.server.get("/index.html").text, INDEX_HTML)

    def test_config_port_without_arguments(self):
        self.serve([], self.config_port)

    def test_command_line_wins_over_config(self):
        self.serve(["8090"], 8090)
        self.assertFalse(port_answers(self.config_port))

    def test_argument_that_is_no_number_gives_8081(self):
        self.serve(["eighty"], 8081)
        self.assertFalse(port_answers(self.config_port))


class HeadlessStart(unittest.TestCase):
    """A start as on a server machine: no display, no login session, no Qt settings."""

    QUIET = ("XDG_RUNTIME_DIR not set", "propagateSizeHints")

    def setUp(self):
        self.folder = ProgramFolder()

    def tearDown(self):
        self.folder.remove()

    def test_qt_prints_only_what_needs_attention(self):
        wrong_runtime = os.path.join(self.folder.root, "runtime")
        os.mkdir(wrong_runtime)
        os.chmod(wrong_runtime, 0o755)
        cases = [
            # environment, what the start still prints
            ({"XDG_RUNTIME_DIR": None}, None),
            # a runtime folder that others may read: Qt's warning stays
            ({"XDG_RUNTIME_DIR": wrong_runtime}, "wrong permissions on runtime directory"),
        ]
        for environment, printed in cases:
            with self.subTest(environment=environment):
                log = self.start_and_stop(dict(environment, QT_QPA_PLATFORM=None))
                for text in self.QUIET:
                    self.assertNotIn(text, log)
                if printed:
                    self.assertIn(printed, log)

    def start_and_stop(self, environment):
        """What the server printed from its start until it served a file."""
        log = os.path.join(self.folder.root, "server.log")
        if os.path.exists(log):
            os.remove(log)
        server = Server(self.folder, environment=environment)
        try:
            self.assertEqual(server.get("/index.html").text, INDEX_HTML)
        finally:
            server.stop()
        return server.log()


class SettingsThatCannotBeApplied(unittest.TestCase):
    """A setting that cannot be applied is reported by name; every other setting applies."""

    def test_the_other_settings_still_apply(self):
        folder = ProgramFolder()
        self.addCleanup(folder.remove)
        # "third" is missing and "port" is no number, both before the others are read
        folder.write("config.json", json.dumps({
            "port": "eighty", "resource": 0, "connectionstring": "", "nightrestart": False,
            "upload_dir": "a/b/c", "errorhtml": CONFIGURED_ERROR_PAGE}))
        server = Server(folder)
        self.addCleanup(server.stop)
        self.assertEqual(server.get("/noexport").text, CONFIGURED_ERROR_PAGE)
        self.assertEqual(server.post("/binfile/kept.bin", b"kept",
                                     {"Content-Type": "application/binary"}).status, 200)
        self.assertEqual(folder.read("a/b/c/kept.bin"), b"kept")
        self.assertIn("[third] property not found", server.log())
        self.assertIn("port: ", server.log())

    def test_a_file_that_is_not_json_is_reported_where_it_stops(self):
        folder = ProgramFolder()
        self.addCleanup(folder.remove)
        # a comma after the last member, as hand edits leave it
        folder.write("config.json", "{\n" + "".join(
            f"  {json.dumps(key)}: {json.dumps(value)},\n"
            for key, value in dict(BASE_CONFIG, errorhtml=CONFIGURED_ERROR_PAGE).items()) + "}\n")
        server = Server(folder)
        self.addCleanup(server.stop)
        # nothing of the file is in force: the built-in error page answers
        self.assertIn("korvo web not exist !", server.get("/noexport").text)
        self.assertIn('config.json is not JSON: line 8, column 1: expected a member name in '
                      'double quotes, found "}"', server.log())
        self.assertIn("every setting keeps its default: port 8081, uploads of up to 60 MB into "
                      "upload/", server.log())
        self.assertNotIn("property not found", server.log())

    def test_an_upload_limit_below_one_megabyte_keeps_the_default(self):
        folder = ProgramFolder({"max_upload_size": 0})
        self.addCleanup(folder.remove)
        server = Server(folder)
        self.addCleanup(server.stop)
        self.assertEqual(server.post("/binfile/kept.bin", b"kept",
                                     {"Content-Type": "application/binary"}).status, 200)
        self.assertEqual(folder.read("upload/kept.bin"), b"kept")
        self.assertIn("max_upload_size: 0 is not a whole number of MB from 1 to 2147483647; "
                      "60 is used", server.log())


class Restart(unittest.TestCase):
    def setUp(self):
        self.folder = ProgramFolder()
        self.server = Server(self.folder)

    def tearDown(self):
        self.server.stop()
        self.folder.remove()  # ends the restarted server as well

    def test_restart_request_starts_the_same_server_anew(self):
        old = self.server.pid
        # only the exact text restarts
        self.assertEqual(self.server.get("/__Restart").status, 404)
        self.assertTrue(self.server.alive())

        response = self.server.get("/__restart")
        self.assertEqual((response.status, response.text), (200, RESTARTING))
        self.assertTrue(wait_until(lambda: not self.server.alive(), 10), "the old server stays")

        def new_server():
            pids = [p for p in self.folder.processes() if p != old]
            return pids[0] if pids and port_answers(self.server.port) else None

        self.assertTrue(wait_until(new_server, 20), "no new server:\n" + self.server.log())
        pid = new_server()
        self.assertEqual(self.folder.processes(), [pid])
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            self.assertEqual(f.read().split(b"\0")[:-1],
                             [self.folder.exe.encode(), str(self.server.port).encode()])
        self.assertEqual(os.readlink(f"/proc/{pid}/cwd"), self.folder.path)
        self.assertEqual(self.server.get("/index.html").text, INDEX_HTML)
        self.assertEqual(self.server.get("/calc.dll?again").text, "calc:again")
        self.assertTrue(pid_alive(pid))


if __name__ == "__main__":
    unittest.main()
