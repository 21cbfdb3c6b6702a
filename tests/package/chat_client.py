"""A client of the installed server: registers on the chat port, logs in as
an operator through the Services program, and fetches the web page.

Usage: chat_client.py OPERATOR PASSWORD
Exits 0 when all three worked, 1 with the reason on stderr otherwise.
"""

import socket
import sys
import time
import urllib.request

HOST = "127.0.0.1"


def read_until(sock, buffer, marker, deadline):
    """Reads lines until one holds `marker`, answering PINGs (registration
    waits for the answer); returns the line and the rest."""
    while True:
        while b"\n" in buffer:
            line, buffer = buffer.split(b"\n", 1)
            text = line.decode("cp1252", "replace").rstrip("\r")
            if text.startswith("PING "):
                sock.sendall(b"PONG " + text[5:].encode("cp1252") + b"\r\n")
            elif marker in text:
                return text, buffer
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise TimeoutError(f"no line with {marker!r}")
        sock.settimeout(remaining)
        data = sock.recv(4096)
        if not data:
            raise ConnectionError(f"closed before a line with {marker!r}")
        buffer += data


def main():
    operator, password = sys.argv[1], sys.argv[2]
    deadline = time.monotonic() + 20
    with socket.create_connection((HOST, 6668), timeout=10) as sock:
        sock.sendall(b"NICK packaged\r\nUSER packaged 0 * :Package test\r\n")
        welcome, rest = read_until(sock, b"", " 001 ", deadline)
        print("welcome:", welcome)
        sock.sendall(f"OPER {operator} {password}\r\n".encode())
        granted, rest = read_until(sock, rest, " 381 ", deadline)
        print("operator:", granted)
        sock.sendall(b"QUIT :done\r\n")
    direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with direct.open(f"http://{HOST}:8080/", timeout=10) as page:
        body = page.read().decode("utf-8", "replace")
    if page.status != 200 or "<html" not in body.lower():
        raise RuntimeError(f"the web page answered {page.status}: {body[:200]!r}")
    print("web page:", page.status, len(body), "bytes")


if __name__ == "__main__":
    try:
        main()
    except Exception as error:  # the reason goes to the test's log
        print(f"chat_client: {type(error).__name__}: {error}", file=sys.stderr)
        sys.exit(1)
