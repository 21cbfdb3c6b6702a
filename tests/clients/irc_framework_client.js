// A plain IRC client built on the irc-framework library (npm).
//
// Usage: node irc_framework_client.js PORT ROOM [PING_INTERVAL]
//
// Registers as "nodeuser" on 127.0.0.1:PORT with the library's defaults (it
// sends CAP LS 302, NICK and USER and answers the server's PING), joins ROOM
// once registered, says "hello from node" after its own JOIN, answers CTCP
// VERSION through the library, and quits with "node done" when another
// member has said "hi node" and two of its keep-alive PINGs were answered
// with PONG. PING_INTERVAL (seconds, default the library's 30) shortens the
// keep-alive; its ping_timeout is three intervals, so a server that never
// answers makes the library quit with "Ping timeout". Prints every raw line.
// Exits 0 on success, 1 on failure or after 20 s.
'use strict';

const IRC = require('irc-framework');

const port = Number(process.argv[2]);
const room = process.argv[3];
const pingInterval = process.argv[4] ? Number(process.argv[4]) : undefined;
const client = new IRC.Client();
let answered = false;
let pongs = 0;
let quitting = false;

function maybeQuit() {
  if (answered && pongs >= 2 && !quitting) {
    quitting = true;
    client.quit('node done');
  }
}

client.on('raw', (event) => {
  const line = event.line.replace(/\r?\n$/, '');
  console.log((event.from_server ? '<- ' : '-> ') + line);
  if (event.from_server && / PONG /.test(line)) {
    pongs += 1;
    maybeQuit();
  }
});
client.on('registered', () => client.join(room));
client.on('join', (event) => {
  if (event.nick === client.user.nick) client.say(room, 'hello from node');
});
client.on('message', (event) => {
  if (event.message === 'hi node') {
    answered = true;
    maybeQuit();
  }
});
client.on('close', () => process.exit(quitting ? 0 : 1));
setTimeout(() => {
  console.log('timed out; answered:', answered, 'pongs:', pongs);
  process.exit(1);
}, 20000);

const options = {
  host: '127.0.0.1',
  port: port,
  nick: 'nodeuser',
  username: 'nodeuser',
  gecos: 'Node User',
  version: 'irc-framework test client',
  auto_reconnect: false,
};
if (pingInterval) {
  options.ping_interval = pingInterval;
  options.ping_timeout = pingInterval * 3;
}
client.connect(options);
