#!/usr/bin/env python3
"""Soak run of the built tarvelond with the real _services, on loopback only.

    tests/soak/soak.py [--minutes N] [--clients N] [--bin DIR]

Runs a copy of the programs in a temporary folder on the fixed ports (6667,
6668, 1665, 1666; nothing else may hold them). Clients of the four dialects
create rooms, join, talk, change nicknames, part, quit or drop their TCP
connection abruptly, while the script kills _services with SIGKILL and
starts it again, sends a 10 MB line without a line end, keeps idle
connections that never send and one client that never reads. A hostile
phase adds a connection flood from one address, a client that floods a
room as fast as it can, a directory connection without a nickname that
sends 300 CREATEs in one write, clients with 60,000-letter nicknames;
silent sockets from one address to the web port (8080) and the TLS chat
port (6697, when openssl can make a certificate), a WebSocket client that
floods a room, and WebSocket clients that close but keep TCP open. The
server's descriptors are counted after a round of every way in (what the
server makes on first use is then there) and again after the run and after
the same round once more, with Services linked each time. It prints the
figures and exits non-zero when a check fails. Bounded: the run lasts
--minutes, plus at most two minutes of setup, drain and the counts. Clients connect from many loopback addresses (127.0.1.x), so that the
limit of connections per address applies to loopback as on a public address.
As root, the server's reverse lookups go to a stub resolver of the script's
own (a mount namespace with its own resolv.conf), so no DNS query leaves the
machine and none waits for a resolver's time-out.
"""
import argparse, asyncio, base64, os, random, shutil, signal, socket, struct, subprocess, sys
import tempfile, threading, time

DIALECTS = ["IRC8", "IRC7", "IRC5", "IRCX"]
ROOMS = 40
PER_ADDRESS = 50          # connections_per_address of the soak
FLOOD_ADDRESS = "127.0.0.9"
FLOOD_CONNECTIONS = 120
CREATE_FLOOD_ADDRESS = "127.0.0.13"
CREATE_FLOOD_LINES = 300
ROOMS_PER_ADDRESS = 5     # rooms_per_address as the product has it
LONG_NICKS = 5
WEB_FLOOD_ADDRESS = "127.0.0.10"   # silent sockets to the web port
TLS_FLOOD_ADDRESS = "127.0.0.12"   # silent sockets to the TLS chat port
TLS_VISIT_ADDRESS = "127.0.0.15"   # a TLS client of the round of every path
WS_ADDRESS = "127.0.0.11"          # the WebSocket flooder and ghosts
GHOSTS = 20
# The limits as the product has them, with the timeouts shortened so that
# the idle sockets and the flooder are dealt with within a short run.
SETTINGS = f"""limit_loopback = true
connections_per_address = {PER_ADDRESS}
registration_timeout = 20
directory_idle_timeout = 30
flood_grace = 10
"""


STUB_DNS = "127.0.0.77"   # answers NXDOMAIN to every query; no DNS query leaves the machine


def start_stub_dns():
    """The server's reverse lookups go to this resolver (its resolv.conf, in a
    mount namespace of its own), so the soak makes no DNS query per client and
    a lookup never waits for a resolver's time-out."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((STUB_DNS, 53))

    def serve():
        while True:
            data, peer = sock.recvfrom(4096)
            if len(data) < 12:
                continue
            flags = struct.unpack(">H", data[2:4])[0]
            # A response with the query's opcode and RD bit, RA set, NXDOMAIN.
            reply_flags = 0x8000 | (flags & 0x7900) | 0x0080 | 3
            end = 12
            while end < len(data) and data[end] != 0:
                end += data[end] + 1
            sock.sendto(data[:2] + struct.pack(">HHHHH", reply_flags, 1, 0, 0, 0) +
                        data[12:end + 5], peer)

    threading.Thread(target=serve, daemon=True).start()


def server_command(folder):
    """tarvelond, with /etc/resolv.conf naming the stub resolver when the soak
    may make a mount namespace (as root); the PID stays tarvelond's."""
    program = os.path.join(folder, "tarvelond")
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        print("note: not root, so the server's reverse lookups use the system resolver",
              file=sys.stderr)
        return [program]
    start_stub_dns()
    resolv = os.path.join(folder, "resolv.conf")
    with open(resolv, "w") as f:
        f.write(f"nameserver {STUB_DNS}\noptions timeout:1 attempts:1\n")
    return ["unshare", "-m", "sh", "-c",
            f"mount --make-rprivate / && mount --bind {resolv} /etc/resolv.conf && exec {program}"]


def s16(text):
    data = text.encode("latin-1")
    return struct.pack("<H", len(data)) + data


def write_settings(folder, max_clients):
    """options.dat and server.dat by hand; the category as an operator adds one."""
    flags = b"".join(struct.pack("<h", -1) for _ in range(9))
    options = struct.pack("<hhh", max_clients, max_clients, 200) + s16("tarvelonServer soak") + \
        s16("dir.soak") + s16("chat.soak") + flags
    settings = SETTINGS
    # A certificate for the TLS chat port, when openssl is there.
    if subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                       "-subj", "/CN=localhost", "-keyout", os.path.join(folder, "soak.key"),
                       "-out", os.path.join(folder, "soak.pem")],
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
        settings += 'tls_certificate = "soak.pem"\ntls_key = "soak.key"\n'
    for name, data in (("options.dat", options), ("server.dat", struct.pack("<h", 0)),
                       ("tarvelon.toml", settings.encode())):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    subprocess.run([os.path.join(folder, "tarvelond"), "--add-category", "GN", "General"],
                   cwd=folder, check=True, stdout=subprocess.DEVNULL)


TCP_STATES = ["", "ESTABLISHED", "SYN_SENT", "SYN_RECV", "FIN_WAIT1", "FIN_WAIT2", "TIME_WAIT",
              "CLOSE", "CLOSE_WAIT", "LAST_ACK", "LISTEN", "CLOSING"]


def unlisted_socket_kind(pid, fd):
    """What a socket that no table of /proc/PID/net lists is: a copy of the
    descriptor (pidfd_getfd, as root) is asked. A TCP socket its peer reset
    is in state CLOSE, which the tables leave out, until the server closes it."""
    import ctypes
    try:
        pidfd = os.pidfd_open(pid)
        try:
            copy = ctypes.CDLL(None, use_errno=True).syscall(438, pidfd, int(fd), 0)
        finally:
            os.close(pidfd)
        if copy < 0:
            return "other"
    except OSError:
        return "other"
    try:
        sock = socket.socket(fileno=copy)
    except OSError:
        os.close(copy)
        return "other"
    try:
        kind = {socket.SOCK_STREAM: "stream", socket.SOCK_DGRAM: "datagram"}.get(sock.type, "other")
        if sock.family in (socket.AF_INET, socket.AF_INET6) and kind == "stream":
            state = sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1)[0]
            return "tcp " + (TCP_STATES[state] if state < len(TCP_STATES) else str(state))
        return f"{sock.family.name} {kind} (unbound)"
    except OSError:
        return "other"
    finally:
        sock.detach()
        os.close(copy)


def socket_protocols(pid):
    """The process's sockets counted by the table of /proc/PID/net that holds
    each one (tcp, udp, unix, netlink, ...), for a leftover descriptor."""
    inodes = {}
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes[target[8:-1]] = fd
    counts = {}
    for table in ("tcp", "tcp6", "udp", "udp6", "unix", "netlink", "raw"):
        try:
            rows = open(f"/proc/{pid}/net/{table}").read().split("\n")[1:]
        except OSError:
            continue
        found = {word for row in rows for word in row.split() if word in inodes}
        if found:
            counts[table] = len(found)
            for inode in found:
                del inodes[inode]
    for fd in inodes.values():
        kind = "unlisted " + unlisted_socket_kind(pid, fd)
        counts[kind] = counts.get(kind, 0) + 1
    return counts


def descriptors(pid):
    """The process's descriptors: number -> what it points at."""
    found = {}
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            found[fd] = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            pass
    return found


def socket_rows(pid, inode):
    """The rows of /proc/PID/net that name a socket's inode."""
    rows = []
    for table in ("tcp", "tcp6", "udp", "udp6", "unix", "netlink", "raw", "packet"):
        try:
            for row in open(f"/proc/{pid}/net/{table}").read().split("\n")[1:]:
                if inode in row.split():
                    rows.append(f"{table}: {row.strip()}")
        except OSError:
            pass
    return rows


def proc_figures(pid):
    rss = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return rss, len(os.listdir(f"/proc/{pid}/fd"))


def services_pids(folder):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == os.path.join(folder, "_services"):
                    found.append(int(entry))
            except OSError:
                pass
    return found


class Stats:
    def __init__(self):
        self.c = {}

    def add(self, key, n=1):
        self.c[key] = self.c.get(key, 0) + n


async def read_until(reader, needles, timeout):
    """Reads lines until one holds one of the needles; returns it or None."""
    end = time.monotonic() + timeout
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return None
        try:
            line = await asyncio.wait_for(reader.readline(), left)
        except (asyncio.TimeoutError, ConnectionError):
            return None
        if not line:
            return None
        text = line.decode("latin-1")
        for needle in needles:
            if needle in text:
                return text


async def open_conn(port, source="127.0.0.1"):
    return await asyncio.wait_for(
        asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0)), 10)


def client_address(index):
    """Ten clients share an address, well within the limit per address."""
    return f"127.0.1.{index % 50 + 1}"


def drop_abruptly(writer):
    sock = writer.get_extra_info("socket")
    if sock is not None:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    writer.transport.abort()


async def directory_visit(stats, nick, room, source="127.0.0.1"):
    reader, writer = await open_conn(6667, source)
    writer.write(f"NICK {nick}\r\nCREATE GN {room} soak tn 0 okey hkey x\r\n"
                 f"FINDS {room}\r\n".encode())
    await writer.drain()
    got = await read_until(reader, [" 613 ", " 702 ", " 705 ", " 999 "], 10)
    stats.add("dir.reply" if got else "dir.noreply")
    writer.close()


async def chat_session(stats, index, deadline):
    dialect = DIALECTS[index % 4]
    nick = f"s{index}x{random.randrange(10000)}"
    room = f"%#soak{random.randrange(ROOMS)}"
    await directory_visit(stats, "d" + nick, room, client_address(index))
    reader, writer = await open_conn(6668, client_address(index))
    if dialect == "IRCX":
        writer.write(f"NICK {nick}\r\nUSER {nick} h s :Soak\r\nPONG :1\r\n".encode())
    else:
        writer.write(f"IRCVERS {dialect} MSN-OCX!9.02.0310.2401\r\nAUTH GateKeeper I :GKSSP\r\n"
                     f"AUTH GateKeeper S :GKSSP\r\nNICK {nick}\r\n".encode())
    writer.write(f"JOIN {room}\r\n".encode())
    await writer.drain()
    got = await read_until(reader, [" 366 ", " 403 ", " 913 "], 10)
    stats.add("join.reply" if got else "join.noreply")
    for _ in range(random.randrange(1, 6)):
        if time.monotonic() > deadline:
            break
        writer.write(f"PRIVMSG {room} :hello from {nick}\r\n".encode())
        if random.random() < 0.3:
            nick = f"n{index}x{random.randrange(10000)}"
            writer.write(f"NICK {nick}\r\n".encode())
        writer.write(b"PING :soak\r\n")
        await writer.drain()
        await asyncio.sleep(random.uniform(0.2, 1.5))
    end = random.random()
    if end < 0.4:
        writer.write(f"PART {room}\r\nQUIT :bye\r\n".encode())
        await writer.drain()
        got = await read_until(reader, ["ERROR"], 10)
        stats.add("quit.reply" if got else "quit.noreply")
        writer.close()
    elif end < 0.7:
        writer.write(b"QUIT :bye\r\n")
        await writer.drain()
        writer.close()
    else:
        drop_abruptly(writer)
        stats.add("abrupt")


async def client_loop(stats, index, deadline):
    while time.monotonic() < deadline:
        try:
            await chat_session(stats, index, deadline)
        except (OSError, asyncio.TimeoutError) as error:
            stats.add("client.error")
            stats.add("error." + type(error).__name__)
        await asyncio.sleep(random.uniform(0, 0.5))


async def slow_reader(stats):
    """Registers in a busy room and never reads."""
    reader, writer = await open_conn(6668)
    sock = writer.get_extra_info("socket")
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    writer.transport.pause_reading()
    writer.write(b"NICK slowpoke\r\nUSER slowpoke h s :Slow\r\nPONG :1\r\nJOIN %#soak0\r\n")
    await writer.drain()
    return writer


async def busy_room(talkers=100):
    """Keeps %#soak0 busy so that the slow reader's queue fills: many talkers,
    each within its flood budget (the server cuts long messages, so it takes
    many lines, not long ones)."""
    writers = []
    for i in range(talkers):
        reader, writer = await open_conn(6668, f"127.0.2.{i + 1}")
        writer.write(f"NICK busy{i}\r\nUSER f h s :F\r\nPONG :1\r\nJOIN %#soak0\r\n".encode())
        writers.append((reader, writer))
    return writers


async def connection_flood(stats):
    """One address opens connections as fast as it can: the limit holds."""
    held = []
    for _ in range(FLOOD_CONNECTIONS):
        try:
            reader, writer = await open_conn(6668, FLOOD_ADDRESS)
        except OSError:
            stats.add("connflood.error")
            continue
        held.append((reader, writer))
    async def answer(reader):
        got = await read_until(reader, ["Too many connections from your address"], 3)
        stats.add("connflood.refused" if got else "connflood.accepted")
    await asyncio.gather(*(answer(reader) for reader, _ in held))
    return held


async def descriptor_flood(stats, port, source, label):
    """Silent sockets from one address to a port that reads before it gives a
    slot (HTTP, TLS): the limit per address holds from the accept."""
    held = []
    for _ in range(FLOOD_CONNECTIONS):
        try:
            held.append(await open_conn(port, source))
        except OSError:
            stats.add(label + ".error")
    async def fate(reader):
        try:
            await asyncio.wait_for(reader.read(1), 2)
            stats.add(label + ".closed")
        except asyncio.TimeoutError:
            stats.add(label + ".held")
        except (OSError, ConnectionError):
            stats.add(label + ".closed")
    await asyncio.gather(*(fate(reader) for reader, _ in held))
    for _, writer in held:
        writer.close()


def ws_frame(payload, opcode=1):
    """A masked client frame."""
    mask = os.urandom(4)
    n = len(payload)
    if n < 126:
        head = bytes([0x80 | opcode, 0x80 | n])
    else:
        head = bytes([0x80 | opcode, 0x80 | 126]) + struct.pack(">H", n)
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


async def ws_until(reader, needle, timeout):
    """Reads the server's frames until a text holds `needle`; True when one did."""
    end = time.monotonic() + timeout
    try:
        while True:
            head = await asyncio.wait_for(reader.readexactly(2), max(0.01, end - time.monotonic()))
            n = head[1] & 0x7F
            if n == 126:
                n = struct.unpack(">H", await reader.readexactly(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", await reader.readexactly(8))[0]
            data = await reader.readexactly(n)
            if head[0] & 0x0F == 8:
                return False
            if needle in data.decode("utf-8", "replace"):
                return True
    except (asyncio.TimeoutError, asyncio.IncompleteReadError, OSError, ConnectionError):
        return False


async def ws_chat_user(nick, room):
    """A browser's chat slot on the web port, registered and in `room`."""
    reader, writer = await open_conn(8080, WS_ADDRESS)
    key = base64.b64encode(os.urandom(16)).decode()
    writer.write(f"GET /chat HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUpgrade: websocket\r\n"
                 f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                 f"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: text.ircv3.net\r\n\r\n"
                 .encode())
    answer = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 10)
    if b" 101 " not in answer.split(b"\r\n")[0] + b" ":
        raise OSError("no upgrade")
    for line in ("IRCVERS IRC8 MSN-OCX!9.02.0310.2401", "AUTH GateKeeper I :GKSSP",
                 "AUTH GateKeeper S :GKSSP", "NICK " + nick):
        writer.write(ws_frame(line.encode()))
    if not await ws_until(reader, f" 422 {nick} ", 10):
        raise OSError("not registered")
    writer.write(ws_frame(f"JOIN {room}".encode()))
    if not await ws_until(reader, f" 366 {nick} ", 10):
        raise OSError("not joined")
    return reader, writer


async def ws_flooder(stats):
    """A browser that floods a room as fast as it can: Excess Flood, as on TCP."""
    try:
        reader, writer = await ws_chat_user("wsflooder", "%#wsroom")
    except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError):
        stats.add("wsflood.error")
        return
    payload = ws_frame(b"PRIVMSG %#wsroom :flood") * 200
    end = time.monotonic() + 60
    try:
        while time.monotonic() < end and not reader.at_eof():
            writer.write(payload)
            try:
                await asyncio.wait_for(writer.drain(), 0.5)
            except asyncio.TimeoutError:
                pass
            try:
                if not await asyncio.wait_for(reader.read(1 << 16), 0.01):
                    break
            except asyncio.TimeoutError:
                pass
    except (OSError, ConnectionError):
        pass
    writer.transport.abort()


async def ws_ghost(stats, index):
    """A browser that sends its close frame but keeps TCP open: the server
    releases the slot and ends TCP at once."""
    try:
        reader, writer = await ws_chat_user(f"ghost{index}", "%#wsroom")
    except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError):
        stats.add("ghost.error")
        return
    writer.write(ws_frame(struct.pack(">H", 1000), opcode=8))
    try:
        await asyncio.wait_for(reader.read(), 5)  # to the server's end of TCP
        stats.add("ghost.closed")
    except asyncio.TimeoutError:
        stats.add("ghost.kept")
    except (OSError, ConnectionError):
        stats.add("ghost.closed")
    writer.transport.abort()


async def idle_socket(stats, port, source):
    """Connects and never sends; the server should close it at its timeout."""
    reader, writer = await open_conn(port, source)
    got = await read_until(reader, ["Registration timed out", "Idle timeout"], 45)
    stats.add("idle.closed" if got else "idle.kept")
    writer.close()


async def room_flooder(stats):
    """A registered client that floods a room as fast as it can."""
    await directory_visit(stats, "dflooder", "%#hostile", "127.0.0.8")
    reader, writer = await open_conn(6668, "127.0.0.8")
    writer.write(b"NICK flooder\r\nUSER f h s :F\r\nPONG :1\r\nJOIN %#hostile\r\n")
    payload = b"PRIVMSG %#hostile :flood\r\n" * 200
    end = time.monotonic() + 60
    try:
        while time.monotonic() < end:
            writer.write(payload)
            try:
                await asyncio.wait_for(writer.drain(), 0.5)
            except asyncio.TimeoutError:
                pass  # the server stopped reading: its buffers are full
            try:
                data = await asyncio.wait_for(reader.read(1 << 16), 0.01)
            except asyncio.TimeoutError:
                continue
            if not data:
                break
    except (OSError, ConnectionError):
        pass
    writer.transport.abort()


async def create_flood(stats):
    """A directory connection without a nickname sends 300 CREATEs in one
    write: the budget and the rooms per address hold it, and another user's
    CREATE is still served."""
    reader, writer = await open_conn(6667, CREATE_FLOOD_ADDRESS)
    writer.write("".join(f"CREATE GN %#cflood{i} t nt 0 0 0 k\r\n"
                         for i in range(CREATE_FLOOD_LINES)).encode())
    await writer.drain()
    while True:
        line = await read_until(reader, [" 613 ", " 999 ", "ERROR"], 60)
        if line is None or "ERROR" in line:
            stats.add("createflood.excess" if line and "Excess Flood" in line
                      else "createflood.notclosed")
            break
        stats.add("createflood.made" if " 613 " in line else "createflood.refused")
    writer.transport.abort()
    reader, writer = await open_conn(6667, "127.0.0.14")
    writer.write(b"NICK other\r\nCREATE GN %#cfother t nt 0 0 0 k\r\n")
    await writer.drain()
    got = await read_until(reader, [" 613 ", " 999 "], 10)
    stats.add("createflood.other.made" if got and " 613 " in got else "createflood.other.refused")
    writer.close()


async def long_nicknames(stats):
    """Clients whose nickname is 60,000 letters: each is refused, or welcomed,
    or dropped (its welcome alone can pass the SendQ limit), never left
    hanging; the rooms stay served (the soak's other checks)."""
    async def one(i):
        writer = None
        try:
            reader, writer = await open_conn(6668, f"127.0.3.{i + 1}")
            nick = chr(ord("a") + i) * 60000
            writer.write(f"NICK {nick}\r\nUSER l h s :Long\r\nPONG :1\r\nJOIN %#soak2\r\n"
                         "PRIVMSG %#soak2 :long name\r\n".encode())
            await writer.drain()
            # Raw reads: a reply that names the nickname twice is longer than
            # a stream reader's line.
            refusals, welcomes = (b" 432 ", b" 417 ", b"ERROR"), (b" 001 ", b"PING")
            seen, end = b"", time.monotonic() + 20
            while not any(n in seen for n in refusals + welcomes):
                chunk = await asyncio.wait_for(reader.read(1 << 16), end - time.monotonic())
                if not chunk:
                    break
                seen += chunk
            stats.add("longnick.refused" if any(n in seen for n in refusals) else
                      "longnick.welcomed" if any(n in seen for n in welcomes) else
                      "longnick.dropped")
            writer.write(b"QUIT :done\r\n")
            await writer.drain()
        except ConnectionError:
            stats.add("longnick.dropped")  # reset by the server's close
        except (OSError, ValueError, asyncio.TimeoutError) as error:
            stats.add("longnick.error." + type(error).__name__)
        finally:
            if writer is not None:
                writer.close()
    await asyncio.gather(*(one(i) for i in range(LONG_NICKS)))


async def tls_visit(stats):
    """A TLS handshake on the chat port, one line, and a close."""
    import ssl
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    try:
        reader, writer = await asyncio.wait_for(asyncio.open_connection(
            "127.0.0.1", 6697, ssl=context, local_addr=(TLS_VISIT_ADDRESS, 0)), 10)
        writer.write(b"QUIT :bye\r\n")
        await writer.drain()
        stats.add("tls.visit")
        writer.close()
    except (OSError, asyncio.TimeoutError, ssl.SSLError):
        stats.add("tls.error")


async def every_path_once(tls):
    """One of each way in (the directory, a chat client of every dialect, a
    WebSocket browser that closes, a TLS client, a silent web socket), so
    that what the server makes on first use (the gateway's reverse-lookup
    thread among them) is there before a count is taken. Its own figures."""
    stats = Stats()
    deadline = time.monotonic() + 3
    await directory_visit(stats, "dwarm", "%#wsroom", WS_ADDRESS)
    await asyncio.gather(*(chat_session(stats, i, deadline) for i in range(4)))
    await ws_ghost(stats, 0)
    if tls:
        await tls_visit(stats)
    reader, writer = await open_conn(8080, WEB_FLOOD_ADDRESS)
    writer.close()
    return stats


def round_served(stats, tls):
    """Every way in of the round answered."""
    c = stats.c
    return (c.get("dir.reply", 0) == 5 and c.get("join.reply", 0) == 4 and
            c.get("ghost.closed", 0) == 1 and (not tls or c.get("tls.visit", 0) == 1))


def print_new_descriptors(pid, baseline_fds):
    """What the process holds beyond the baseline's descriptors."""
    kinds = {}
    for target in descriptors(pid).values():
        kinds[target.split(":")[0]] = kinds.get(target.split(":")[0], 0) + 1
    print(f"  descriptors left open, by kind: {kinds}")
    print(f"  sockets by protocol: {socket_protocols(pid)}")
    for fd, target in sorted(descriptors(pid).items(), key=lambda item: int(item[0])):
        if baseline_fds.get(fd) != target:
            print(f"  new descriptor {fd} -> {target}")
            if target.startswith("socket:["):
                rows = socket_rows(pid, target[8:-1])
                for row in rows or ["in no table: " + unlisted_socket_kind(pid, fd)]:
                    print(f"    {row}")
    sys.stdout.flush()
    os.system(f"ss -tanp 2>/dev/null | grep 'pid={pid},' | sort | uniq -c | sort -rn | head -20")


def services_linked(pid):
    """Both Services links (127.0.0.1:1665 and :1666) are connected."""
    rows = open(f"/proc/{pid}/net/tcp").read().split("\n")[1:]
    linked = {row.split()[1] for row in rows if len(row.split()) > 3 and row.split()[3] == "01"}
    return {"0100007F:0681", "0100007F:0682"} <= linked


def wait_for_services(pid, seconds=30):
    """Counts are taken with Services linked, as it is at the start."""
    end = time.monotonic() + seconds
    while not services_linked(pid) and time.monotonic() < end:
        time.sleep(0.2)


def settled_descriptors(pid, floor, seconds, baseline_fds=None):
    """The descriptor count once it is at most `floor`, or the lowest within
    `seconds`. A connection whose reading the server holds (the last 10 MB
    line's, past its flood budget) does not see its peer's reset and keeps
    its descriptor to its registration timeout; a reverse lookup on its way
    holds a socket for a moment. What was there beyond the baseline at the
    first count is printed."""
    lowest, start = None, time.monotonic()
    while True:
        count = proc_figures(pid)[1]
        if lowest is None and count > floor and baseline_fds is not None:
            print(f"  {count} descriptors at the first count, beyond the baseline:")
            print_new_descriptors(pid, baseline_fds)
        lowest = count if lowest is None else min(lowest, count)
        if lowest <= floor or time.monotonic() > start + seconds:
            if baseline_fds is not None and time.monotonic() > start + 0.1:
                print(f"  descriptors settled to {lowest} in {time.monotonic() - start:.1f} s")
            return lowest
        time.sleep(0.2)


async def main_async(args, pid, folder, stats):
    deadline = time.monotonic() + args.minutes * 60
    # Make sure the room of the slow reader exists before it joins.
    await directory_visit(stats, "dsetup", "%#soak0")
    floods = await busy_room()
    slow = await slow_reader(stats)
    idle = [asyncio.create_task(idle_socket(stats, 6668, "127.0.0.1")) for _ in range(20)] + \
        [asyncio.create_task(idle_socket(stats, 6667, "127.0.0.1")) for _ in range(10)]
    tasks = [asyncio.create_task(client_loop(stats, i, deadline)) for i in range(args.clients)]

    async def flood_pump():
        # Two lines a second per talker: the steady rate of the flood budget.
        payload = ("PRIVMSG %#soak0 :" + "x" * 400 + "\r\n").encode() * 2
        while time.monotonic() < deadline:
            for reader, writer in floods:
                writer.write(payload)
            await asyncio.sleep(1.0)

    async def discard(reader):
        try:
            while await reader.read(1 << 16):
                pass
        except (OSError, ConnectionError):
            pass
    readers = [asyncio.create_task(discard(reader)) for reader, _ in floods]

    async def hostile():
        await asyncio.sleep(min(30, args.minutes * 60 / 4))
        served = ("join.reply", "join.noreply", "dir.noreply")
        before, started = [stats.c.get(k, 0) for k in served], time.monotonic()
        stats.flood_held = await connection_flood(stats)
        await descriptor_flood(stats, 8080, WEB_FLOOD_ADDRESS, "webflood")
        if stats.tls:
            await descriptor_flood(stats, 6697, TLS_FLOOD_ADDRESS, "tlsflood")
        await room_flooder(stats)
        await create_flood(stats)
        await long_nicknames(stats)
        await directory_visit(stats, "dwsroom", "%#wsroom", WS_ADDRESS)
        await asyncio.gather(ws_flooder(stats), *(ws_ghost(stats, i) for i in range(GHOSTS)))
        # The other clients, during the hostile phase: JOINs answered, none missed.
        stats.during_hostile = (time.monotonic() - started,
                                *(stats.c.get(k, 0) - b for k, b in zip(served, before)))

    async def faults():
        period = max(20, args.minutes * 60 / 6)
        while time.monotonic() + period < deadline:
            await asyncio.sleep(period)
            for victim in services_pids(folder):
                os.kill(victim, signal.SIGKILL)
                stats.add("services.killed")
            await asyncio.sleep(2)
            subprocess.Popen([os.path.join(folder, "_services"), "/auto"], cwd=folder,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            stats.add("services.restarted")
            # A 10 MB line without a line end on the chat server; the
            # connection is dropped whatever became of it.
            writer = None
            try:
                reader, writer = await open_conn(6668)
                writer.write(b"PRIVMSG %#soak1 :" + b"A" * (10 << 20))
                await asyncio.wait_for(writer.drain(), 10)
                stats.add("bigline.sent")
            except asyncio.TimeoutError:
                # Its pieces pass the flood budget of a connection without a
                # nickname: the server holds them and stops reading.
                stats.add("bigline.held")
            except ConnectionError:
                stats.add("bigline.closedbyserver")
            except OSError:
                stats.add("bigline.error")
            finally:
                if writer is not None:
                    drop_abruptly(writer)

    async def sampler():
        await asyncio.sleep(min(60, args.minutes * 60 / 5))
        stats.warm = proc_figures(pid)
        while time.monotonic() < deadline:
            stats.peak = max(getattr(stats, "peak", 0), proc_figures(pid)[0])
            await asyncio.sleep(5)

    helpers = [asyncio.create_task(h()) for h in (flood_pump, faults, sampler)]
    hostile_phase = asyncio.create_task(hostile())
    await asyncio.gather(*tasks)
    await asyncio.gather(*idle)
    await hostile_phase
    for h in helpers + readers:
        h.cancel()
    for reader, writer in floods:
        writer.close()
    slow.close()
    for reader, writer in getattr(stats, "flood_held", []):
        writer.close()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--clients", type=int, default=500)
    parser.add_argument("--bin", default=os.path.join(here, "..", "..", "build", "bin"))
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="tarvelon-soak-")
    for program in ("tarvelond", "_services"):
        shutil.copy2(os.path.join(args.bin, program), folder)
    # Room for the clients, the busy room, the idle sockets and the floods.
    write_settings(folder, args.clients + 250)
    stderr = open(os.path.join(folder, "stderr.log"), "w")
    server = subprocess.Popen(server_command(folder), cwd=folder, stderr=stderr)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", 6668), 1).close()
            break
        except OSError:
            time.sleep(0.1)
    time.sleep(1)
    start_rss = proc_figures(server.pid)[0]
    tls = os.path.exists(os.path.join(folder, "soak.pem"))
    # The descriptors are counted after a round of every path, and again
    # after the same round once the run is over: the count may not grow.
    warm_round = asyncio.run(every_path_once(tls))
    time.sleep(2)
    wait_for_services(server.pid)
    baseline = (start_rss, settled_descriptors(server.pid, 0, 3))
    baseline_fds = descriptors(server.pid)
    stats = Stats()
    stats.tls = tls
    asyncio.run(main_async(args, server.pid, folder, stats))
    time.sleep(5)  # the server notices the closes
    alive = server.poll() is None
    if alive:
        wait_for_services(server.pid)
    # 30 s: beyond the registration timeout of SETTINGS.
    after = (proc_figures(server.pid)[0], settled_descriptors(server.pid, baseline[1], 30, baseline_fds)) \
        if alive else (0, 0)

    # Every emptied room is gone: FINDS finds none of them.
    async def rooms_left():
        left = 0
        for k in range(ROOMS):
            reader, writer = await open_conn(6667)
            writer.write(f"NICK check{k}\r\nFINDS %#soak{k}\r\n".encode())
            await writer.drain()
            got = await read_until(reader, [" 613 ", " 702 "], 10)
            left += 1 if got and " 613 " in got else 0
            writer.close()
        return left
    remaining = asyncio.run(rooms_left()) if alive else -1
    alerts = open(os.path.join(folder, "alerts.log"), encoding="latin-1").read()
    sendq = alerts.count("SendQ exceeded")
    limit_alerts = alerts.count("Too many connections from " + FLOOD_ADDRESS + " ")
    # Counted from the alerts: the server closes a flooder whose bytes it has
    # not read, so the kernel may reset the connection before the ERROR line.
    excess = alerts.count("of the chat server was disconnected: Excess Flood")
    dir_excess = alerts.count("of the directory server was disconnected: Excess Flood")
    freed = alerts.count(" was freed: nobody joined it within ")
    if alive and after[1] > baseline[1]:
        print_new_descriptors(server.pid, baseline_fds)
    # The same round of every path once more: the count stays.
    again, again_round = 0, Stats()
    if alive:
        again_round = asyncio.run(every_path_once(tls))
        time.sleep(2)
        wait_for_services(server.pid)
        again = settled_descriptors(server.pid, baseline[1], 30, baseline_fds)
    if alive and again > baseline[1]:
        print_new_descriptors(server.pid, baseline_fds)
    warm = getattr(stats, "warm", baseline)

    server.send_signal(signal.SIGTERM)
    try:
        code = server.wait(15)
    except subprocess.TimeoutExpired:
        server.kill()
        code = -9
    for victim in services_pids(folder):
        os.kill(victim, signal.SIGKILL)

    c = stats.c
    print(f"minutes={args.minutes} clients={args.clients}")
    for key in sorted(c):
        print(f"  {key}: {c[key]}")
    print(f"  server alive at end: {alive}; exit status after SIGTERM: {code}")
    print(f"  VmRSS kB: start {baseline[0]}, after warm-up {warm[0]}, "
          f"peak {getattr(stats, 'peak', 0)}, after clients left {after[0]}")
    print(f"  open descriptors: after a round of every path {baseline[1]}, after the clients "
          f"left {after[1]}, after the same round again {again}")
    hostile = getattr(stats, "during_hostile", (0, 0, 0, 0))
    print(f"  during the hostile phase ({hostile[0]:.0f} s): JOINs answered {hostile[1]}, "
          f"JOINs unanswered {hostile[2]}, directory requests unanswered {hostile[3]}")
    print(f"  rooms still found after everyone left: {remaining}")
    print(f"  SendQ exceeded alerts: {sendq}")
    print(f"  per-address refusal alerts for {FLOOD_ADDRESS}: {limit_alerts}")
    print(f"  Excess Flood alerts: chat {excess}, directory {dir_excess}")
    print(f"  rooms freed because nobody joined them: {freed}")
    print(f"  folder: {folder}")
    checks = {
        "server never stopped": alive,
        "every JOIN answered": c.get("join.noreply", 0) == 0,
        "every directory request answered": c.get("dir.noreply", 0) == 0,
        "memory back within 10% of warm-up": alive and after[0] <= warm[0] * 1.10,
        "descriptors back to baseline": alive and after[1] <= baseline[1],
        "descriptors the same after a second round of every path": alive and again <= baseline[1],
        "the round of every path served, before and after":
            round_served(warm_round, tls) and round_served(again_round, tls),
        "the other clients served during the hostile phase":
            hostile[1] > 0 and hostile[2] == 0 and hostile[3] == 0,
        "emptied rooms cleared": remaining == 0,
        "slow reader dropped with SendQ": sendq >= 1,
        "connection flood held at the limit per address":
            c.get("connflood.accepted", 0) == PER_ADDRESS and
            c.get("connflood.refused", 0) == FLOOD_CONNECTIONS - PER_ADDRESS,
        "one alert for the flooding address": limit_alerts == 1,
        "idle sockets closed at their timeout": c.get("idle.closed", 0) == 30,
                "CREATE flood made at most its rooms per address": 0 < c.get("createflood.made", 0)
            <= ROOMS_PER_ADDRESS,
        "CREATE flooder closed with Excess Flood": dir_excess == 1,
        "another user's CREATE served after the CREATE flood":
            c.get("createflood.other.made", 0) == 1,
        "the CREATE flood's rooms freed, nobody having joined them":
            freed >= c.get("createflood.made", 0) + 1,
        "every long-nickname client refused, welcomed or dropped by the server":
            sum(c.get("longnick." + k, 0) for k in ("refused", "welcomed", "dropped"))
            == LONG_NICKS,
        "room flooder and WebSocket flooder closed with Excess Flood": excess == 2,
        "silent web sockets held at the limit per address":
            c.get("webflood.held", 0) == PER_ADDRESS and
            c.get("webflood.closed", 0) == FLOOD_CONNECTIONS - PER_ADDRESS,
        "silent TLS sockets held at the limit per address": not stats.tls or (
            c.get("tlsflood.held", 0) == PER_ADDRESS and
            c.get("tlsflood.closed", 0) == FLOOD_CONNECTIONS - PER_ADDRESS),
        "WebSocket ghosts released and closed at once": c.get("ghost.closed", 0) == GHOSTS,
    }
    for name, ok in checks.items():
        print(f"  [{'ok' if ok else 'FAIL'}] {name}")
    return 0 if all(checks.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
