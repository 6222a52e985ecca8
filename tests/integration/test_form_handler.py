"""The form handler over real HTTP: "/cgi-bin/FormHandler" records names in FormHandler.txt and
echoes them in its page."""

import os
import re
import shutil
import unittest

from korvo_server import ServerTestCase

FORM = {"Content-Type": "application/x-www-form-urlencoded"}
BOUNDARY = "----korvoForm"
STATUS_500 = ("<HTML><HEAD><TITLE>500 Internal Server Error</TITLE></HEAD>"
              "<BODY><H1>500 Internal Server Error</H1></BODY></HTML>")
LINE = re.compile(rb"^\d{8} \d{6} (.*)\r\n$")


def page(first, last, address="127.0.0.1"):
    return ("<HTML><HEAD><TITLE>ICS WebServer Form Demo</TITLE></HEAD>\r\n"
            "<BODY><H2>Your data has been recorded:</H2>\r\n"
            f"<P>{first}.{last}@{address}</P>"
            "<A HREF=\"/form.html\">More data entry</A><BR>"
            "<A HREF=\"/FormData.html\">View data file</A><BR>"
            "<A HREF=\"/demo.html\">Back to demo menu</A><BR></BODY></HTML>")


class FormHandler(ServerTestCase):
    def record_file(self):
        return self.folder.file("FormHandler.txt")

    def records(self, data):
        lines = data.split(b"\r\n")
        self.assertEqual(lines[-1], b"")
        return [LINE.match(line + b"\r\n").group(1).decode("utf-8") for line in lines[:-1]]

    def test_records_and_echoes_names(self):
        if os.path.exists(self.record_file()):
            os.remove(self.record_file())
        cases = [
            # body, recorded, echoed
            ("FirstName=Ann&LastName=Lee", "Ann.Lee@127.0.0.1", page("Ann", "Lee")),
            ("lastname=Mary+Jo&FIRSTNAME=O%27Neil", "O'Neil.Mary Jo@127.0.0.1",
             page("O'Neil", "Mary Jo")),
            ("FirstName=%3Cb%3E&LastName=a%26b", "<b>.a&b@127.0.0.1", page("&lt;b&gt;", "a&amp;b")),
            ("FirstName=%E4%B8%AD&LastName=", "中.@127.0.0.1", page("中", "")),
            ("nothing=here", ".@127.0.0.1", page("", "")),
        ]
        for body, recorded, echoed in cases:
            with self.subTest(body=body):
                response = self.server.post("/cgi-bin/FormHandler", body, FORM)
                self.assertEqual(response.status, 200)
                self.assertEqual(response.body.decode("utf-8"), echoed)
        data = self.folder.read("FormHandler.txt")
        self.assertTrue(data.startswith(b"\xef\xbb\xbf"))  # a new file starts with the mark
        self.assertEqual(self.records(data[3:]), [recorded for _, recorded, _ in cases])

    def test_appends_to_a_file_without_byte_order_mark(self):
        self.folder.write("FormHandler.txt", b"earlier line\r\n")
        self.server.post("/cgi-bin/FormHandler", "FirstName=Next&LastName=One", FORM)
        data = self.folder.read("FormHandler.txt")
        self.assertTrue(data.startswith(b"earlier line\r\n"))
        self.assertEqual(self.records(data[len(b"earlier line\r\n"):]), ["Next.One@127.0.0.1"])

    def test_path_ignores_case_and_pieces_are_awaited(self):
        self.folder.write("FormHandler.txt", b"")
        with self.server.connect() as client:
            body = b"FirstName=Piece&LastName=Wise"
            client.send(b"POST /CGI-BIN/formhandler HTTP/1.1\r\nHost: x\r\n"
                        b"Content-Length: %d\r\n\r\n" % len(body) + body[:12])
            self.assertTrue(client.nothing_within(0.2))
            client.send(body[12:])
            self.assertEqual(client.read_response().text, page("Piece", "Wise"))
        self.assertEqual(self.records(self.folder.read("FormHandler.txt")),
                         ["Piece.Wise@127.0.0.1"])

    def test_a_file_that_cannot_be_written_is_answered_500(self):
        # A folder in the file's place: the record cannot be written until it is gone.
        if os.path.exists(self.record_file()):
            os.remove(self.record_file())
        os.mkdir(self.record_file())
        try:
            response = self.server.post("/cgi-bin/FormHandler", "FirstName=A&LastName=B", FORM)
            self.assertEqual((response.status, response.text), (500, STATUS_500))
            self.assertIn("korvo-server: cannot write FormHandler.txt: Is a directory",
                          self.server.log())
        finally:
            os.rmdir(self.record_file())
        response = self.server.post("/cgi-bin/FormHandler", "FirstName=A&LastName=B", FORM)
        self.assertEqual(response.text, page("A", "B"))

    def test_destdir_cannot_take_the_files_place(self):
        if os.path.exists(self.record_file()):
            os.remove(self.record_file())
        self.addCleanup(lambda: os.path.isdir(self.record_file()) and shutil.rmtree(
            self.record_file()))
        upload = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"File\"; "
                  f"filename=\"a.txt\"\r\n\r\ndata\r\n--{BOUNDARY}--\r\n")
        response = self.server.post("/upload", upload, {
            "Content-Type": "multipart/form-data; boundary=" + BOUNDARY,
            "destdir": "FormHandler.txt"})
        self.assertIn("<H2>ERROR:</H2>", response.text)
        self.assertFalse(os.path.exists(self.record_file()))
        response = self.server.post("/cgi-bin/FormHandler", "FirstName=C&LastName=D", FORM)
        self.assertEqual(response.text, page("C", "D"))


if __name__ == "__main__":
    unittest.main()
