// The server's numeric replies and closing lines, told to the user in words.

const NUMERICS = {
  "401": (p) => `There is nobody and no room called ${p.at(-2) || ""} here.`,
  "403": (p) => `There is no room called ${p.at(-2) || ""}.`,
  "405": () => "You are already in a room; leave it first.",
  "421": (p) => `The server does not know the command ${p.at(-2) || ""}.`,
  "432": () => "That nickname is not allowed. Use letters and digits, starting with a letter.",
  "433": () => "Somebody is already using that nickname. Pick another one.",
  "440": () => "The Services are down. Try again later.",
  "404": () => "You cannot speak in this room now (it is moderated, or you are banned).",
  "441": (p) => `${p[1] || "They"} is not in the room.`,
  "442": () => "You are not in that room.",
  "471": () => "That room is full.",
  "472": (p) => `The server does not know the room mode ${p[1] || ""}.`,
  "474": () => "You are banned from that room.",
  "478": () => "The room's ban list is full.",
  "482": () => "Only the room's hosts and owners may do that.",
  "485": () => "Only the room's owners may do that.",
  "923": () => "Whispers are turned off in this room.",
  "461": () => "Something was missing from what the page sent.",
  "701": () => "That category does not exist.",
  "702": () => "There is no room of that name.",
  "705": () => "A room of that name exists already.",
  "706": () => "That room name is not valid: it must start with %# (or #).",
  "908": () => "You may not do that.",
  "910": () => "The server did not accept the sign-on.",
  "913": () => "You may not enter that room (it needs a key or an invitation).",
  "999": () => "The server has no room for another room now.",
};

// Words for a numeric reply, or null when it needs none.
export function numericInWords(message) {
  const say = NUMERICS[message.command];
  return say ? say(message.params) : null;
}

// Words for the ERROR line the server sends before it closes.
export function closingInWords(text) {
  if (/003 Server has reached the maximum number of clients/.test(text)) {
    return "The server is full. Try again in a while.";
  }
  if (/unauthorized means/.test(text)) return "The server refused this way of signing on.";
  if (/internal error/.test(text)) return "The server had a problem with this connection.";
  return `The server closed the connection: ${text}`;
}

// MSN's escapes in room names and topics (\b a space, \c a comma, \\ a
// backslash, \r, \n and \t) turned into the characters they stand for.
const ESCAPES = { b: " ", c: ",", "\\": "\\", r: " ", n: " ", t: " ", 0: "" };
export function readable(text) {
  return text.replace(/\\([bc\\rnt0])/g, (_, letter) => ESCAPES[letter]);
}

// A topic typed by the user in MSN's form: one word with the escapes.
export function msnWord(text) {
  return text.trim().replaceAll("\\", "\\\\").replaceAll(",", "\\c").replace(/\s+/g, "\\b");
}

// Control characters of the chat formats are not shown.
export function plain(text) {
  return text.replace(/[\u0000-\u001f]/g, "");
}
