// One IRC line per WebSocket message (text.ircv3.net), and the parsing of a
// line into prefix, command and parameters.

export function parseLine(line) {
  let rest = line;
  let prefix = "";
  if (rest.startsWith(":")) {
    const space = rest.indexOf(" ");
    prefix = space < 0 ? rest.slice(1) : rest.slice(1, space);
    rest = space < 0 ? "" : rest.slice(space + 1);
  }
  const params = [];
  while (rest.length) {
    if (rest.startsWith(":")) {
      params.push(rest.slice(1));
      break;
    }
    const space = rest.indexOf(" ");
    if (space < 0) {
      params.push(rest);
      break;
    }
    if (space > 0) params.push(rest.slice(0, space));
    rest = rest.slice(space + 1);
  }
  const command = (params.shift() || "").toUpperCase();
  const bang = prefix.indexOf("!");
  const nick = bang < 0 ? prefix : prefix.slice(0, bang);
  return { line, prefix, nick, command, params };
}

// The WebSocket URL of an endpoint on the server that served this page.
export function endpointUrl(path) {
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  return `${scheme}//${location.host}${path}`;
}

// A line connection: `onLine(parsed)` for every line, `onClose(event)` once.
export class LineSocket {
  constructor(path, { onLine, onClose }) {
    this.onLine = onLine;
    this.onClose = onClose;
    this.waiters = [];
    this.closed = false;
    this.socket = new WebSocket(endpointUrl(path), ["text.ircv3.net"]);
    this.opened = new Promise((resolve, reject) => {
      this.socket.addEventListener("open", () => resolve());
      this.socket.addEventListener("error", () => reject(new Error("The connection failed.")));
    });
    this.socket.addEventListener("message", (event) => this.receive(String(event.data)));
    this.socket.addEventListener("close", (event) => {
      this.closed = true;
      for (const waiter of this.waiters) waiter.reject(new Error("The server closed the connection."));
      this.waiters = [];
      this.onClose(event);
    });
  }

  receive(line) {
    const message = parseLine(line);
    if (message.command === "PING") this.send(`PONG :${message.params[0] || ""}`);
    this.waiters = this.waiters.filter((waiter) => {
      if (!waiter.match(message)) return true;
      waiter.resolve(message);
      return false;
    });
    this.onLine(message);
  }

  send(line) {
    if (!this.closed && this.socket.readyState === WebSocket.OPEN) this.socket.send(line);
  }

  // The next line for which `match` holds; rejected after `ms` or at close.
  waitFor(match, ms = 15000) {
    return new Promise((resolve, reject) => {
      const waiter = { match, resolve, reject };
      this.waiters.push(waiter);
      setTimeout(() => {
        if (!this.waiters.includes(waiter)) return;
        this.waiters = this.waiters.filter((w) => w !== waiter);
        reject(new Error("The server did not answer in time."));
      }, ms);
    });
  }

  close() {
    this.closed = true;
    this.socket.close(1000);
  }
}

// The MSN client's way in on both servers: the dialect, then the emulated
// GateKeeper handshake (the server accepts any answer), then the nickname.
export async function signOn(socket, nick) {
  await socket.opened;
  socket.send("IRCVERS IRC8 MSN-OCX!9.02.0310.2401");
  socket.send("AUTH GateKeeper I :GKSSP\\0\\0\\0\\3\\0\\0\\0\\1\\0\\0\\0");
  const first = await socket.waitFor((m) => m.command === "AUTH");
  if (first.params[1] === "S") {
    socket.send("AUTH GateKeeper S :GKSSP\\0\\0\\0\\3\\0\\0\\0\\3\\0\\0\\0tarvelonwebpage!");
    await socket.waitFor((m) => m.command === "AUTH" && m.params.includes("*"));
  }
  socket.send(`NICK ${nick}`);
}
