"""A plain IRC client built on the python3-irc library.

Usage: irc_library_client.py PORT ROOM

Registers as "pyuser" on 127.0.0.1:PORT (NICK, USER, then the library answers
the server's PING with PONG), joins ROOM once the welcome arrived, says
"hello from python" when the names list ends, and exits 0 when another member
answers "hi python" in the room. Exits 1 on any failure or after 20 seconds.
"""

import sys
import time

import irc.client


def main():
    port = int(sys.argv[1])
    room = sys.argv[2]
    state = {"welcome": False, "answered": False, "error": None}

    # Older releases call the reactor IRC.
    reactor_class = getattr(irc.client, "Reactor", None) or irc.client.IRC
    reactor = reactor_class()

    def on_welcome(connection, event):
        state["welcome"] = True
        connection.join(room)

    def on_endofnames(connection, event):
        connection.privmsg(room, "hello from python")

    def on_pubmsg(connection, event):
        if event.target.lower() == room.lower() and event.arguments[0] == "hi python":
            state["answered"] = True
            connection.quit("done")

    def on_disconnect(connection, event):
        if not state["answered"]:
            state["error"] = "disconnected early"

    try:
        connection = reactor.server().connect("127.0.0.1", port, "pyuser",
                                              username="pyuser", ircname="Py User")
    except irc.client.ServerConnectionError as error:
        print("connect failed:", error)
        return 1
    reactor.add_global_handler("welcome", on_welcome)
    reactor.add_global_handler("endofnames", on_endofnames)
    reactor.add_global_handler("pubmsg", on_pubmsg)
    # The library takes only "#&+!" for channel marks, so a "%#" room
    # arrives as a private message addressed to the room.
    reactor.add_global_handler("privmsg", on_pubmsg)
    reactor.add_global_handler("disconnect", on_disconnect)

    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and not state["answered"] and not state["error"]:
        reactor.process_once(timeout=0.1)
    if state["answered"]:
        return 0
    print("welcome seen:", state["welcome"], "error:", state["error"])
    return 1


if __name__ == "__main__":
    sys.exit(main())
