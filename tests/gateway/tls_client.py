#!/usr/bin/python3
"""A chat client over TLS for the gateway tests: with Python's ssl module on
the TLS chat port, and with python3-websockets over WSS on the web port. It
trusts only the test's own certificate and checks the host name.

usage: tls_client.py CERT TLS_CHAT_PORT WEB_PORT ROOM
Exits 0 when both ways registered, joined and chatted."""

import asyncio
import socket
import ssl
import sys


def context(cert):
    ctx = ssl.create_default_context(ssl.Purpose.SERVER_AUTH, cafile=cert)
    ctx.check_hostname = True
    return ctx


REGISTER = ["IRCVERS IRC8 MSN-OCX!9.02.0310.2401", "AUTH GateKeeper I :GKSSP",
            "AUTH GateKeeper S :GKSSP"]


def tls_chat(cert, port, room):
    raw = socket.create_connection(("127.0.0.1", port), timeout=10)
    conn = context(cert).wrap_socket(raw, server_hostname="localhost")
    print("tls version", conn.version(), flush=True)
    buffered = b""

    def send(line):
        conn.sendall(line.encode("cp1252") + b"\r\n")

    def wait_for(needle):
        nonlocal buffered
        while True:
            while b"\n" in buffered:
                line, buffered = buffered.split(b"\n", 1)
                text = line.rstrip(b"\r").decode("cp1252", "replace")
                print("tls <", text, flush=True)
                if needle in text:
                    return text
            chunk = conn.recv(4096)
            if not chunk:
                raise SystemExit("tls: closed while waiting for " + needle)
            buffered += chunk

    for line in REGISTER + ["NICK tlsuser"]:
        send(line)
    wait_for(" 422 tlsuser ")
    send("JOIN " + room)
    wait_for(" 366 tlsuser ")
    send("PRIVMSG " + room + " :hello over tls \xe9")
    wait_for("PRIVMSG " + room + " :hi tlsuser")
    send("QUIT :tls done")
    conn.close()


async def wss_chat(cert, port, room):
    import websockets
    async with websockets.connect("wss://localhost:%d/chat" % port, ssl=context(cert),
                                  subprotocols=["text.ircv3.net"]) as ws:
        print("wss subprotocol", ws.subprotocol, flush=True)

        async def wait_for(needle):
            while True:
                message = await asyncio.wait_for(ws.recv(), 10)
                print("wss <", message, flush=True)
                if needle in message:
                    return message

        for line in REGISTER + ["NICK wssuser"]:
            await ws.send(line)
        await wait_for(" 422 wssuser ")
        await ws.send("JOIN " + room)
        await wait_for(" 366 wssuser ")
        await ws.send("PRIVMSG " + room + " :hello over wss \u00e9")
        await wait_for("PRIVMSG " + room + " :hi wssuser")
        await ws.send("QUIT :wss done")


def main():
    cert, tls_port, web_port, room = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    tls_chat(cert, tls_port, room)
    asyncio.run(wss_chat(cert, web_port, room))
    print("both done", flush=True)


if __name__ == "__main__":
    main()
