"""A plain IRC client on Debian's python3-irc that also tries the usual IRC
commands.

Usage: python_irc_client.py PORT ROOM

Registers as "pyuser" on 127.0.0.1:PORT, joins ROOM, says "hello from
pyuser", answers CTCP VERSION with "python3-irc test client", sends NAMES,
LIST, TOPIC, PING, WHO and WHOIS and prints "answered NAME" for each one
answered by its own reply (366, 323, 331/332, PONG, 315, 318) or
"unknowncommand NAME" for each 421, and quits with "python done" once another
member said "hi pyuser" and every probe got one or the other. Before the
probes it asks WHOIS of a nickname nobody has and JOIN of a second room,
and prints "shown EVENT ARGUMENTS" for what the library made of their
answers and of a private message; a line it has no event of its own for is
printed as "unhandled TYPE ARGUMENTS". Exits 0 then; 1 on failure or after
15 seconds.
"""

import sys
import time

import irc.client
import irc.events

PROBES = ["NAMES", "LIST", "TOPIC", "PING", "WHO", "WHOIS"]
# The event of each probe's own closing reply.
REPLIES = {"endofnames": "NAMES", "listend": "LIST", "notopic": "TOPIC",
           "currenttopic": "TOPIC", "pong": "PING", "endofwho": "WHO",
           "endofwhois": "WHOIS"}


def main():
    port = int(sys.argv[1])
    room = sys.argv[2]
    state = {"answered": False, "probed": set(), "quit": False,
             "probing": False}
    reactor = (getattr(irc.client, "Reactor", None) or irc.client.IRC)()

    def maybe_quit(connection):
        if state["answered"] and state["probed"] >= set(PROBES) and not state["quit"]:
            state["quit"] = True
            connection.quit("python done")

    def on_welcome(connection, event):
        connection.join(room)

    def on_join(connection, event):
        if event.source.nick == connection.get_nickname():
            connection.privmsg(room, "hello from pyuser")

    def start_probes(connection):
        # After the names list of its own JOIN, so that its 366 is not
        # taken for the answer to NAMES.
        if not state["probing"]:
            state["probing"] = True
            # Answered before the last probe is: the server keeps the order.
            connection.whois(["nobody"])
            connection.join("#second")
            connection.names([room])
            connection.list()
            connection.topic(room)
            connection.ping("probe")
            connection.who(room)
            connection.whois(["pyuser"])

    def on_unknown(connection, event):
        print("unknowncommand", event.arguments[0], flush=True)
        state["probed"].add(event.arguments[0].upper())
        maybe_quit(connection)

    def on_reply(connection, event):
        if not state["probing"]:
            if event.type == "endofnames":
                start_probes(connection)
            return
        probe = REPLIES[event.type]
        print("answered", probe, flush=True)
        state["probed"].add(probe)
        maybe_quit(connection)

    def on_ctcp(connection, event):
        if event.arguments[0] == "VERSION":
            connection.ctcp_reply(event.source.nick, "VERSION python3-irc test client")

    def on_shown(connection, event):
        print("shown", event.type, event.source.nick if event.type == "privmsg" else "",
              " ".join(event.arguments), flush=True)

    def on_any(connection, event):
        if event.type not in irc.events.all and event.type != "all_raw_messages":
            print("unhandled", event.type, " ".join(event.arguments), flush=True)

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
    for event_type in REPLIES:
        reactor.add_global_handler(event_type, on_reply)
    reactor.add_global_handler("ctcp", on_ctcp)
    reactor.add_global_handler("pubmsg", on_message)
    for event_type in ("privmsg", "nosuchnick", "toomanychannels"):
        reactor.add_global_handler(event_type, on_shown)
    reactor.add_global_handler("all_events", on_any)
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline and connection.is_connected():
        reactor.process_once(timeout=0.1)
    if state["quit"]:
        return 0
    print("answered:", state["answered"], "probes:", sorted(state["probed"]))
    return 1


if __name__ == "__main__":
    sys.exit(main())
