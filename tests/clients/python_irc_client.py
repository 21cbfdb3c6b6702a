"""A plain IRC client on Debian's python3-irc that also tries the usual IRC
commands the chat server's dialect does not have.

Usage: python_irc_client.py PORT ROOM

Registers as "pyuser" on 127.0.0.1:PORT, joins ROOM, says "hello from
pyuser", answers CTCP VERSION with "python3-irc test client", sends NAMES,
LIST, TOPIC, PING, WHO and WHOIS and prints "unknowncommand NAME" for each 421
answer, and quits with "python done" once another member said "hi pyuser" and
every probe was answered. Exits 0 then; 1 on failure or after 15 seconds.
"""

import sys
import time

import irc.client

PROBES = ["NAMES", "LIST", "TOPIC", "PING", "WHO", "WHOIS"]


def main():
    port = int(sys.argv[1])
    room = sys.argv[2]
    state = {"answered": False, "unknown": set(), "quit": False}
    reactor = (getattr(irc.client, "Reactor", None) or irc.client.IRC)()

    def maybe_quit(connection):
        if state["answered"] and state["unknown"] >= set(PROBES) and not state["quit"]:
            state["quit"] = True
            connection.quit("python done")

    def on_welcome(connection, event):
        connection.join(room)

    def on_join(connection, event):
        if event.source.nick == connection.get_nickname():
            connection.privmsg(room, "hello from pyuser")
            connection.names([room])
            connection.list()
            connection.topic(room)
            connection.ping("probe")
            connection.who(room)
            connection.whois(["pyuser"])

    def on_unknown(connection, event):
        print("unknowncommand", event.arguments[0], flush=True)
        state["unknown"].add(event.arguments[0].upper())
        maybe_quit(connection)

    def on_ctcp(connection, event):
        if event.arguments[0] == "VERSION":
            connection.ctcp_reply(event.source.nick, "VERSION python3-irc test client")

    def on_message(connection, event):
        if event.arguments[0] == "hi pyuser":
            state["answered"] = True
            maybe_quit(connection)

    try:
        connection = reactor.server().connect("127.0.0.1", port, "pyuser",
                                              username="pyuser", ircname="Py User")
    except irc.client.ServerConnectionError as error:
        print("connect failed:", error)
        return 1
    reactor.add_global_handler("welcome", on_welcome)
    reactor.add_global_handler("join", on_join)
    reactor.add_global_handler("unknowncommand", on_unknown)
    reactor.add_global_handler("ctcp", on_ctcp)
    reactor.add_global_handler("pubmsg", on_message)
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline and connection.is_connected():
        reactor.process_once(timeout=0.1)
    if state["quit"]:
        return 0
    print("answered:", state["answered"], "unknown:", sorted(state["unknown"]))
    return 1


if __name__ == "__main__":
    sys.exit(main())
