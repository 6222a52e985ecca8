"""A bounded number of small uploads, one after another on one keep-alive connection.

    uploads.py PORT KIND COUNT

KIND "binary" posts COUNT raw bodies to /binfile/bench<n>.bin (application/binary); KIND
"multipart" posts COUNT multipart bodies with a "File" part to /upload. Fails unless every
answer is 200 OK; gives up after 300 s.
"""

import http.client
import sys

BOUNDARY = "korvo-bench-boundary"


def request(kind, n):
    data = b"small uploaded file %d\n" % n
    if kind == "binary":
        return f"/binfile/bench{n}.bin", data, {"Content-Type": "application/binary"}
    body = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"File\"; "
            f"filename=\"bench{n}.txt\"\r\nContent-Type: text/plain\r\n\r\n").encode()
    body += data + f"\r\n--{BOUNDARY}--\r\n".encode()
    return "/upload", body, {"Content-Type": f"multipart/form-data; boundary={BOUNDARY}"}


def main():
    port, kind, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
    for n in range(count):
        path, body, headers = request(kind, n)
        connection.request("POST", path, body=body, headers=headers)
        answer = connection.getresponse()
        data = answer.read()
        if answer.status != 200:
            sys.exit(f"{path}: {answer.status} {data[:200]!r}")


if __name__ == "__main__":
    main()
