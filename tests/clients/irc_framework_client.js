// A plain IRC client built on the irc-framework library (npm).
//
// Usage: node irc_framework_client.js PORT ROOM
//
// Registers as "nodeuser" on 127.0.0.1:PORT (the library sends CAP LS 302,
// NICK and USER and answers the server's PING), joins ROOM once registered,
// says "hello from node" after its own JOIN, answers CTCP VERSION through the
// library, and quits with "node done" when another member says "hi node".
// Prints every raw line. Exits 0 on success, 1 on failure or after 20 s.
'use strict';

const IRC = require('irc-framework');

const port = Number(process.argv[2]);
const room = process.argv[3];
const client = new IRC.Client();
let answered = false;

client.on('raw', (event) => {
  console.log((event.from_server ? '<- ' : '-> ') + event.line.replace(/\r?\n$/, ''));
});
client.on('registered', () => client.join(room));
client.on('join', (event) => {
  if (event.nick === client.user.nick) client.say(room, 'hello from node');
});
client.on('message', (event) => {
  if (event.message === 'hi node') {
    answered = true;
    client.quit('node done');
  }
});
client.on('close', () => process.exit(answered ? 0 : 1));
setTimeout(() => {
  console.log('timed out; answered:', answered);
  process.exit(1);
}, 20000);

client.connect({
  host: '127.0.0.1',
  port: port,
  nick: 'nodeuser',
  username: 'nodeuser',
  gecos: 'Node User',
  version: 'irc-framework test client',
  auto_reconnect: false,
});
