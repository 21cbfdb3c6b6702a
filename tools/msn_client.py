#!/usr/bin/python3
"""A scripted MSN-style chat client: walks the whole MSN path on both servers.

On the directory server (default 127.0.0.1:6667) one client announces itself
with IRCVERS IRC8, passes the GateKeeper handshake (AUTH GateKeeper I and S),
takes a nickname, asks where the room is (FINDS) and creates it in the MSN
syntax (CREATE) when it does not exist yet. On the chat server three clients,
one per MSN dialect (IRC5, IRC7, IRC8), do the same handshake, register with
NICK and JOIN the room; then they talk (PRIVMSG), whisper (WHISPER), ask each
other's client version (CTCP VERSION) and QUIT. Every line sent and received
is printed, so the run doubles as a demo of the dialects.

Usage:
  msn_client.py [--host 127.0.0.1] [--dir-port 6667] [--chat-port PORT]
                [--category GN] [--room %#Demo] [--quiet]

The chat server's port comes from the directory's 613 reply unless
--chat-port is given; the address always comes from --host, so the client
never connects anywhere but the host it was pointed at. The category must
exist on the server (add it in the console's category editor). Exits 0 when
every step got its expected answer, 1 otherwise.
"""

import argparse
import socket
import sys
import time

MSN_CLIENT_TEXT = "MSN-OCX!9.02.0310.2401"
# A GateKeeper client message: signature, version 3, sequence 1.
GATEKEEPER_HELLO = "GKSSP\\0\\0\\0\x03\\0\\0\\0\x01\\0\\0\\0"
GATEKEEPER_ANSWER = "GKSSP\\0\\0\\0\x03\\0\\0\\0\x03\\0\\0\\0" + "0123456789abcdef"
OWNER_KEY = "demokey"


class StepFailed(Exception):
    pass


def printable(text):
    """The line as a terminal can show it: control bytes as \\xNN."""
    return "".join(ch if 32 <= ord(ch) < 127 or ord(ch) >= 160 else "\\x%02x" % ord(ch)
                   for ch in text)


class Connection:
    """One line-based connection; prints what goes each way."""

    def __init__(self, label, host, port, timeout, quiet):
        self.label = label
        self.timeout = timeout
        self.quiet = quiet
        self.buffer = b""
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.show("connected to %s:%d" % (host, port), "==")

    def show(self, text, arrow):
        if not self.quiet:
            print("%-6s %s %s" % (self.label, arrow, printable(text)), flush=True)

    def send(self, line):
        self.show(line, "->")
        self.sock.sendall(line.encode("cp1252", "replace") + b"\r\n")

    def read_line(self, deadline):
        """The next line (LF or CR LF ended), or None at the deadline or close."""
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(4096)
            except socket.timeout:
                return None
            if not data:
                return None
            self.buffer += data
        raw, self.buffer = self.buffer.split(b"\n", 1)
        line = raw.rstrip(b"\r").decode("cp1252", "replace")
        self.show(line, "<-")
        return line

    def expect(self, needle, what):
        """Reads until a line holds `needle`; returns that line."""
        deadline = time.monotonic() + self.timeout
        while True:
            line = self.read_line(deadline)
            if line is None:
                raise StepFailed("%s: no line with %r (%s)" % (self.label, needle, what))
            if needle in line:
                return line

    def expect_any(self, needles, what):
        """Reads until a line holds one of `needles`; returns (needle, line)."""
        deadline = time.monotonic() + self.timeout
        while True:
            line = self.read_line(deadline)
            if line is None:
                raise StepFailed("%s: none of %r (%s)" % (self.label, needles, what))
            for needle in needles:
                if needle in line:
                    return needle, line

    def drain(self, seconds):
        deadline = time.monotonic() + seconds
        while self.read_line(deadline) is not None:
            pass

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def gatekeeper_handshake(conn, success):
    conn.send("AUTH GateKeeper I :" + GATEKEEPER_HELLO)
    conn.expect("AUTH GateKeeper S :GKSSP", "the GateKeeper challenge")
    conn.send("AUTH GateKeeper S :" + GATEKEEPER_ANSWER)
    return conn.expect(success, "the GateKeeper success line")


def directory_part(args):
    """Finds or creates the room; returns (chat port, whether it was created)."""
    conn = Connection("dir", args.host, args.dir_port, args.timeout, args.quiet)
    try:
        conn.send("IRCVERS IRC8 " + MSN_CLIENT_TEXT)  # the directory sends no answer
        gatekeeper_handshake(conn, "@GateKeeper 0")
        conn.expect(" 376 ", "the directory's short welcome")
        conn.send("NICK maker")
        conn.expect(" 376 maker ", "the short welcome for the nickname")
        conn.send("FINDS " + args.room)
        found, line = conn.expect_any([" 613 ", " 702 "], "the FINDS answer")
        created = found == " 702 "
        if created:
            conn.send("CREATE %s %s Demo\\broom tn EN-US 1 %s 0"
                      % (args.category, args.room, OWNER_KEY))
            found, line = conn.expect_any([" 613 ", " 701 ", " 705 ", " 908 ", " 461 "],
                                          "the CREATE answer")
            if found != " 613 ":
                raise StepFailed("CREATE was refused: " + line)
        address, port = line.rsplit(":", 1)[1].split(" ")
        conn.show("the room is on %s port %s" % (address, port), "==")
        conn.send("QUIT :found it")
        conn.expect("ERROR :Closing Link: maker", "the QUIT answer")
        return args.chat_port or int(port), created
    finally:
        conn.close()


def register_chat(args, chat_port, dialect, nick):
    conn = Connection(dialect.lower(), args.host, chat_port, args.timeout, args.quiet)
    conn.send("IRCVERS %s %s" % (dialect, MSN_CLIENT_TEXT))
    conn.expect(" 800 * 1 0 GateKeeper,NTLM,ANON 512 *", "the IRCX status line")
    gatekeeper_handshake(conn, "AUTH GateKeeper * ")
    conn.send("NICK " + nick)
    conn.expect(" 422 %s " % nick, "the short welcome")
    return conn


def chat_part(args, chat_port, created):
    room = args.room
    five = register_chat(args, chat_port, "IRC5", "fiona")
    seven = register_chat(args, chat_port, "IRC7", "sam")
    eight = register_chat(args, chat_port, "IRC8", "ella")
    clients = [five, seven, eight]
    try:
        # The IRC8 client joins first, with the owner key of a room it made,
        # and is announced +q.
        eight.send("JOIN %s %s" % (room, OWNER_KEY) if created else "JOIN " + room)
        eight.expect(" 366 ella ", "the NAMES list")
        if created:
            eight.expect(" MODE %s +q ella" % room, "the owner mode line")
        seven.send("JOIN " + room)
        seven.expect(" 366 sam ", "the NAMES list")
        eight.expect(" JOIN H,U,RXB :" + room, "sam's JOIN in the IRC8 form")
        five.send("JOIN " + room)
        five.expect(" 366 fiona ", "the NAMES list")
        seven.expect(" JOIN H,U,RX :" + room, "fiona's JOIN in the IRC7 form")
        eight.expect(" JOIN H,U,RXB :" + room, "fiona's JOIN in the IRC8 form")

        eight.send("PRIVMSG %s :hello from IRC8" % room)
        for conn in (five, seven):
            conn.expect("PRIVMSG %s :hello from IRC8" % room, "the room message")

        five.send("WHISPER %s sam :a whisper from IRC5" % room)
        seven.expect("WHISPER %s sam :a whisper from IRC5" % room, "the whisper")

        # With version replies on, the server answers for an MSN client; with
        # them off the query reaches the target, which answers itself.
        seven.send("PRIVMSG ella :\x01VERSION\x01")
        if args.server_answers_version:
            answer = seven.expect(" NOTICE sam :\x01VERSION ", "the VERSION answer")
            if not answer.startswith(":ella!"):
                raise StepFailed("the VERSION answer does not come from ella: " + answer)
        else:
            eight.expect("PRIVMSG ella :\x01VERSION\x01", "the relayed VERSION query")
            eight.send("NOTICE sam :\x01VERSION msn_client.py\x01")
            seven.expect(" NOTICE sam :\x01VERSION msn_client.py", "the VERSION answer")

        five.send("QUIT :bye from IRC5")
        five.expect("ERROR :Closing Link: fiona", "the QUIT answer")
        for conn in (seven, eight):
            conn.expect(" QUIT :bye from IRC5", "fiona's QUIT line")
        seven.send("PART " + room)
        eight.expect(" PART " + room, "sam's PART line")
        for conn, nick in ((seven, "sam"), (eight, "ella")):
            conn.send("QUIT")
            conn.expect("ERROR :Closing Link: %s[" % nick, "the QUIT answer")
    finally:
        for conn in clients:
            conn.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--dir-port", type=int, default=6667)
    parser.add_argument("--chat-port", type=int, default=0,
                        help="the chat server's port (default: from the 613 reply)")
    parser.add_argument("--category", default="GN")
    parser.add_argument("--room", default="%#Demo")
    parser.add_argument("--timeout", type=float, default=5.0, help="seconds per answer")
    parser.add_argument("--relayed-version", dest="server_answers_version",
                        action="store_false",
                        help="the server has version replies off: expect the query relayed")
    parser.add_argument("--quiet", action="store_true", help="print only the result")
    args = parser.parse_args()
    try:
        chat_port, created = directory_part(args)
        chat_part(args, chat_port, created)
    except (StepFailed, OSError) as error:
        print("FAILED:", error, flush=True)
        return 1
    print("OK: the MSN path works on both servers", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
