// A plain IRC client built on the irc-framework library (npm), typed at like
// a user's client.
//
// Usage: node irc_framework_client.js PORT COMMAND_FIFO [PING_INTERVAL]
//
// Registers as "nodeuser" on 127.0.0.1:PORT with the library's defaults (it
// sends CAP LS 302, NICK and USER, answers the server's PING and CTCP
// VERSION) and then reads what its user types from COMMAND_FIFO, one line
// each: /join ROOM [KEY], /names, /who TARGET, /whois NICK, /list,
// /topic [ROOM] [TEXT], /op NICK, /invite NICK ROOM, /kick ROOM NICK REASON,
// /quit REASON, or a text to say in the room it joined last. PING_INTERVAL
// (seconds, default the library's 30) shortens the keep-alive; its
// ping_timeout is three intervals, so a server that never answers makes the
// library quit with "Ping timeout".
//
// It prints every raw line ("<- " received, "-> " sent) and, as a client's
// window would show it, each event the library made of them:
//   [#room] <nick> text          a room or private ([own nick]) message
//   [#room] names: .owner @host +voice member
//   [#room] mode +o nick by nick, [#room] nick kicked by nick: reason
//   [whois] nick: ident@host or [whois] nick: not_found
//   [error] too_many_channels #room: reason    (any numeric error)
//   [unknown] line               a line the library has no handler for
// Exits 0 after /quit, 1 when the connection ends otherwise or after 60 s.
'use strict';

const fs = require('fs');
const net = require('net');
const readline = require('readline');
const IRC = require('irc-framework');

const port = Number(process.argv[2]);
const commandFifo = process.argv[3];
const pingInterval = process.argv[4] ? Number(process.argv[4]) : undefined;
const client = new IRC.Client();
let room = '';
let quitting = false;

function show(text) {
  console.log(text);
}

// The status marks the server announced in PREFIX (".@+" here).
function statusMarks(modes) {
  const prefixes = client.network.options.PREFIX || [];
  return modes.map((mode) => (prefixes.find((p) => p.mode === mode) || {symbol: ''}).symbol)
      .join('');
}

client.on('raw', (event) => {
  show((event.from_server ? '<- ' : '-> ') + event.line.replace(/\r?\n$/, ''));
});
client.on('registered', () => show('[status] registered as ' + client.user.nick));
client.on('unknown command', (command) => {
  show('[unknown] ' + command.command + ' ' + command.params.join(' '));
});
client.on('irc error', (event) => {
  show('[error] ' + event.error + ' ' + (event.channel || event.nick || '') + ': ' +
       (event.reason || ''));
});
client.on('join', (event) => {
  show('[' + event.channel + '] ' + event.nick + ' has joined');
  if (event.nick === client.user.nick) room = event.channel;
});
client.on('message', (event) => {
  show('[' + event.target + '] <' + event.nick + '> ' + event.message);
});
client.on('userlist', (event) => {
  show('[' + event.channel + '] names: ' +
       event.users.map((user) => statusMarks(user.modes) + user.nick).join(' '));
});
client.on('wholist', (event) => {
  show('[who] ' + event.target + ': ' + event.users.map((user) => user.nick).join(' '));
});
client.on('whois', (event) => {
  show('[whois] ' + event.nick + ': ' +
       (event.error ? event.error : event.ident + '@' + event.hostname));
});
client.on('channel list', (channels) => {
  for (const channel of channels) {
    show('[list] ' + channel.channel + ' ' + channel.num_users + ' ' + channel.topic);
  }
});
client.on('channel list end', () => show('[list] end'));
client.on('topic', (event) => show('[' + event.channel + '] topic: ' + event.topic));
client.on('mode', (event) => {
  for (const mode of event.modes) {
    show('[' + event.target + '] mode ' + mode.mode + (mode.param ? ' ' + mode.param : '') +
         ' by ' + event.nick);
  }
});
client.on('kick', (event) => {
  show('[' + event.channel + '] ' + event.kicked + ' kicked by ' + event.nick + ': ' +
       event.message);
});
client.on('invite', (event) => show('[invite] ' + event.invited + ' to ' + event.channel));
client.on('pong', () => show('[status] keep-alive answered'));
client.on('close', () => process.exit(quitting ? 0 : 1));

// What the user types, as the library's calls.
const commands = {
  join: (args) => client.join(args[0], args[1]),
  names: () => client.raw('NAMES', room),
  who: (args) => client.who(args[0]),
  whois: (args) => client.whois(args[0]),
  list: () => client.list(),
  topic: (args) => {
    const target = /^[#%]/.test(args[0] || '') ? args.shift() : room;
    if (args.length) client.setTopic(target, args.join(' '));
    else client.raw('TOPIC', target);
  },
  op: (args) => client.mode(room, '+o', args[0]),
  invite: (args) => client.invite(args[1], args[0]),
  kick: (args) => client.raw('KICK', args[0], args[1], args.slice(2).join(' ')),
  quit: (args) => {
    quitting = true;
    client.quit(args.join(' '));
  },
};
// Read through the event loop: a read stream would block a pool thread on
// the pipe, and the process could not exit while it waits.
const keyboard = new net.Socket({
  fd: fs.openSync(commandFifo, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK),
  readable: true,
  writable: false,
});
readline.createInterface({input: keyboard}).on('line', (line) => {
  if (!line.startsWith('/')) {
    client.say(room, line);
    return;
  }
  const [name, ...args] = line.slice(1).split(' ');
  if (commands[name]) {
    commands[name](args);
  } else {
    show('[status] no such command: ' + name);
  }
});

setTimeout(() => {
  show('[status] timed out');
  process.exit(1);
}, 60000);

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
