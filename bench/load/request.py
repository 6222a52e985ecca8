"""One HTTP request to 127.0.0.1; prints the answer's body and fails unless it is 200 OK.

    request.py PORT PATH [BODY]

With BODY the request is a POST of that text, else a GET. Waits at most 5 s.
"""

import http.client
import sys


def main():
    port, path = int(sys.argv[1]), sys.argv[2]
    body = sys.argv[3].encode() if len(sys.argv) > 3 else None
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    connection.request("POST" if body is not None else "GET", path, body=body)
    answer = connection.getresponse()
    data = answer.read()
    if answer.status != 200:
        sys.exit(f"{path}: {answer.status} {data[:200]!r}")
    sys.stdout.buffer.write(data)


if __name__ == "__main__":
    main()
