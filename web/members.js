// Room members as the chat server describes them: NAMES entries, JOIN lines
// and MODE changes. Statuses: owner (".", +q), host ("@", +o), voice ("+", +v).

export const SERVICES = "'-Services-";

const PREFIXES = { ".": "owner", "@": "host", "+": "voice" };
const MODE_STATUS = { q: "owner", o: "host", v: "voice" };

function blankMember() {
  return { owner: false, host: false, voice: false, services: false, staff: false };
}

// "H,U,RXB,.nick" (IRC8 and IRC7), ".nick" (IRCX) or "nick": [nickname, member].
export function memberFrom(entry) {
  const parts = entry.split(",");
  let name = parts.at(-1);
  const member = blankMember();
  while (name && PREFIXES[name[0]]) {
    member[PREFIXES[name[0]]] = true;
    name = name.slice(1);
  }
  const level = parts.length >= 3 ? parts[1] : "U";
  const profile = parts.length >= 3 ? parts[2] : "";
  member.services = name === SERVICES;
  member.staff = profile === "G" || level === "A" || level === "S";
  return [name, member];
}

// The member changes of "MODE <room> <modes> <arguments...>": one
// { nick, status, on } for each q, o or v. The other letters that take an
// argument (k always, l when set, b) use theirs up.
export function modeChanges(modes, args) {
  const changes = [];
  let on = true;
  let next = 0;
  for (const letter of modes) {
    if (letter === "+" || letter === "-") {
      on = letter === "+";
    } else if (MODE_STATUS[letter]) {
      const nick = args[next++];
      if (nick) changes.push({ nick, status: MODE_STATUS[letter], on });
    } else if (letter === "k" || letter === "b" || (letter === "l" && on)) {
      next++;
    }
  }
  return changes;
}

// Words for a member's statuses, "" for none.
export function marksOf(member) {
  if (member.services) return "Services";
  const marks = [];
  if (member.owner) marks.push("owner");
  else if (member.host) marks.push("host");
  else if (member.voice) marks.push("voice");
  if (member.staff) marks.push("staff");
  return marks.join(", ");
}

// Services first, then owners, hosts, voices and everybody else.
export function rank(member) {
  if (member.services) return 0;
  if (member.owner) return 1;
  if (member.host) return 2;
  return member.voice ? 3 : 4;
}

// What a status change is called in the room's log.
export function statusInWords({ nick, status, on }) {
  const role = { owner: "an owner", host: "a host", voice: "a voice" }[status];
  return on ? `${nick} is now ${role} of the room.` : `${nick} is no longer ${role} of the room.`;
}

// How far a member's word reaches in the room: staff above owners above hosts.
function power(member) {
  if (member.staff) return 3;
  if (member.owner) return 2;
  return member.host ? 1 : 0;
}

// The member menu's entries for `me` acting on `them`, as the server allows
// them: owners on everyone but staff, hosts on everyone below owner, nobody
// else on anyone. [] means no menu.
export function actionsOn(me, them) {
  const mine = power(me);
  if (!mine || them.services || power(them) > mine || (mine === 1 && them.owner)) return [];
  // The changes of status first, so that the focus of an opened menu is on
  // none of the removals.
  const actions = [
    them.host ? { id: "-o", label: "Remove host" } : { id: "+o", label: "Make host" },
    them.voice ? { id: "-v", label: "Remove voice" } : { id: "+v", label: "Voice" },
  ];
  if (mine >= 2) actions.push(them.owner ? { id: "-q", label: "Remove owner" } : { id: "+q", label: "Make owner" });
  actions.push({ id: "kick", label: "Kick" }, { id: "ban", label: "Ban" });
  return actions;
}

// The lines a menu entry sends. A ban is the nickname's mask (`nick!*@*`),
// then the KICK; a reason loses the line breaks that would end the line.
export function actionLines(action, room, nick, reason = "") {
  const text = reason.replace(/[\u0000-\u001f]+/g, " ").trim();
  const kick = text ? `KICK ${room} ${nick} :${text}` : `KICK ${room} ${nick}`;
  if (action === "kick") return [kick];
  if (action === "ban") return [`MODE ${room} +b ${nick}!*@*`, kick];
  return [`MODE ${room} ${action} ${nick}`];
}
