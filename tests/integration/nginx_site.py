"""nginx running the site file docs/korvo-nginx.conf with only its addresses, ports and
certificate paths replaced, in front of two instances given by their ports.

Imported by test_behind_nginx.py. Run as a program (by the browser tests), it starts nginx in
front of the two ports given, prints {"http": port, "https": port, "cert": path, "log": path}
as one line
and stops nginx when its standard input closes or it gets SIGTERM."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

from korvo_server import free_port, log_tail, port_answers, wait_until

SITE_CONF = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs",
                         "korvo-nginx.conf")
SITE_PORTS = (8101, 8102)  # the instances' ports that the site file names
START_TIMEOUT = 20.0


def nginx_binary():
    found = shutil.which("nginx") or shutil.which("nginx", path="/usr/sbin:/sbin")
    if not found:
        raise RuntimeError("nginx is missing: run scripts/deps.sh")
    return found


def replace_exactly(text, old, new, count):
    """`text` with `old` replaced, which must stand there `count` times: a changed site file
    fails here rather than being run half-adapted."""
    if text.count(old) != count:
        raise AssertionError(f"{SITE_CONF} holds {old!r} {text.count(old)} times, not {count}")
    return text.replace(old, new)


def make_certificate(folder):
    """A self-signed certificate for 127.0.0.1 made as docs/deploy.md says: (cert, key)."""
    cert, key = os.path.join(folder, "korvo.crt"), os.path.join(folder, "korvo.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert], check=True, capture_output=True, timeout=30)
    return cert, key


class Nginx:
    """nginx run as the current user, everything it writes in `folder`. Two worker processes,
    as on any machine with more than one core: the site file must spread page loads across
    workers too."""

    def __init__(self, folder, upstream_ports, http_port, https_port):
        self.folder = folder
        self.http_port, self.https_port = http_port, https_port
        self.cert, key = make_certificate(folder)
        with open(SITE_CONF) as f:
            site = f.read()
        for port, instance_port in zip(SITE_PORTS, upstream_ports):
            site = replace_exactly(site, f"127.0.0.1:{port};", f"127.0.0.1:{instance_port};", 3)
        site = replace_exactly(site, "listen 80;", f"listen 127.0.0.1:{http_port};", 1)
        site = replace_exactly(site, "listen 443 ", f"listen 127.0.0.1:{https_port} ", 1)
        site = replace_exactly(site, "/etc/ssl/korvo/korvo.crt", self.cert, 1)
        site = replace_exactly(site, "/etc/ssl/korvo/korvo.key", key, 1)
        with open(os.path.join(folder, "korvo.conf"), "w") as f:
            f.write(site)
        temp = os.path.join(folder, "temp")
        os.mkdir(temp)
        # Started by root, nginx would run its worker as nobody, who cannot enter this folder.
        user = "user root;" if os.getuid() == 0 else ""
        paths = "".join(f"    {kind}_temp_path {temp}/{kind};\n"
                        for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        self.conf = os.path.join(folder, "nginx.conf")
        self.log = os.path.join(folder, "error.log")
        with open(self.conf, "w") as f:
            f.write(f"{user}\nworker_processes 2;\ndaemon off;\npid {folder}/nginx.pid;\n"
                    f"error_log {self.log};\nevents {{ worker_connections 256; }}\n"
                    f"http {{\n    access_log off;\n{paths}"
                    f"    include {folder}/korvo.conf;\n}}\n")
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen(
                [nginx_binary(), "-p", folder, "-c", self.conf, "-e", self.log],
                stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        if not wait_until(lambda: self.process.poll() is not None or
                          (port_answers(https_port) and port_answers(http_port)), START_TIMEOUT):
            self.stop()
        if self.process.poll() is not None:
            raise RuntimeError("nginx did not start:\n" + log_tail(self.log))

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGQUIT)  # the master ends its workers first
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)


def main(ports):
    work = tempfile.mkdtemp(prefix="korvo-nginx-")
    nginx = None
    # SIGTERM ends the wait below as a closed input does; the cleanup runs either way.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        nginx = Nginx(work, ports, free_port(), free_port())
        print(json.dumps({"http": nginx.http_port, "https": nginx.https_port,
                          "cert": nginx.cert, "log": nginx.log}), flush=True)
        sys.stdin.read()
    finally:
        if nginx:
            nginx.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main([int(port) for port in sys.argv[1:3]])
