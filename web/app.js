// The page: the MSN way in. A nickname; the categories from the directory
// (LISTCATS); a room found with FINDS or made with CREATE; then the chat
// server in the IRC8 dialect.

import { LineSocket, signOn } from "./irc.js";
import { closingInWords, numericInWords, plain, readableTopic } from "./words.js";

const $ = (id) => document.getElementById(id);
const state = {
  nick: "",
  category: "",
  room: "",
  topic: "",  // of a room this page created
  directory: null,
  chat: null,
  members: new Map(),  // nickname -> { owner, host, services, staff }
  leaving: false,
};

// --- Showing things ----------------------------------------------------------------

function status(text) {
  $("status").textContent = text;
}

function show(section) {
  for (const id of ["sign-in", "rooms", "chat"]) $(id).hidden = id !== section;
}

function logLine(kind, who, text) {
  const item = document.createElement("li");
  item.className = kind;
  if (who) {
    const name = document.createElement("span");
    name.className = "who";
    name.textContent = who;
    item.append(name, " ");
  }
  item.append(plain(text));
  const log = $("log");
  log.append(item);
  while (log.children.length > 500) log.firstElementChild.remove();
  log.scrollTop = log.scrollHeight;
}

function marksOf(member) {
  if (member.services) return "Services";
  const marks = [];
  if (member.owner) marks.push("owner");
  else if (member.host) marks.push("host");
  if (member.staff) marks.push("staff");
  return marks.join(", ");
}

function rank(member) {
  return member.services ? 0 : member.owner ? 1 : member.host ? 2 : 3;
}

function renderMembers() {
  const list = $("members");
  list.replaceChildren();
  const sorted = [...state.members.entries()].sort(
      ([a, ma], [b, mb]) => rank(ma) - rank(mb) || a.localeCompare(b));
  for (const [nick, member] of sorted) {
    const item = document.createElement("li");
    item.dataset.nick = nick;
    item.dataset.marks = marksOf(member);
    const button = document.createElement("button");
    button.type = "button";
    const mark = document.createElement("span");
    mark.className = "mark";
    mark.textContent = marksOf(member);
    button.append(mark, nick);
    const marks = marksOf(member);
    button.setAttribute("aria-label", marks ? `${nick} (${marks})` : nick);
    if (nick !== state.nick && !member.services) {
      button.addEventListener("click", () => {
        $("target").value = `w:${nick}`;
        $("message").focus();
      });
    } else {
      button.disabled = nick === state.nick;
    }
    item.append(button);
    list.append(item);
  }
  $("member-count").textContent = String(state.members.size);
  renderTargets();
}

function renderTargets() {
  const select = $("target");
  const chosen = select.value;
  select.replaceChildren(new Option("Everyone in the room", ""));
  for (const nick of [...state.members.keys()].sort()) {
    if (nick === state.nick || state.members.get(nick).services) continue;
    select.append(new Option(`Whisper to ${nick}`, `w:${nick}`));
    select.append(new Option(`Private message to ${nick}`, `p:${nick}`));
  }
  select.value = [...select.options].some((o) => o.value === chosen) ? chosen : "";
}

// --- Members from the IRC8 lines ----------------------------------------------------

// "H,U,RXB,nick" (a NAMES entry or a JOIN's first parameter with the nick).
function memberFrom(entry) {
  const parts = entry.split(",");
  let name = parts.at(-1);
  const member = { owner: false, host: false, services: false, staff: false };
  while (name && ".@+".includes(name[0])) {
    if (name[0] === ".") member.owner = true;
    if (name[0] === "@") member.host = true;
    name = name.slice(1);
  }
  const level = parts.length >= 3 ? parts[1] : "U";
  const profile = parts.length >= 3 ? parts[2] : "";
  member.services = name === "'-Services-";
  member.staff = profile === "G" || level === "A" || level === "S";
  return [name, member];
}

function sameNick(a, b) {
  return a.toLowerCase() === b.toLowerCase();
}

function isRoom(target) {
  return target.startsWith("#") || target.startsWith("%#");
}

// --- The directory ----------------------------------------------------------------------

function categoryChoices() {
  const box = $("categories");
  box.replaceChildren(Object.assign(document.createElement("legend"), { textContent: "Categories" }));
  return box;
}

function addCategory(id, name) {
  const box = $("categories");
  const label = document.createElement("label");
  const input = Object.assign(document.createElement("input"), {
    type: "radio", name: "category", value: id, required: true,
  });
  input.checked = id === state.category || !box.querySelector("input");
  if (input.checked) state.category = id;
  input.addEventListener("change", () => { state.category = id; });
  label.append(input, `${name} (${id})`);
  box.append(label);
}

async function openDirectory() {
  closeDirectory();
  categoryChoices();
  const directory = new LineSocket("/directory", {
    onLine: (m) => {
      const words = numericInWords(m);
      if (m.command === "NOTICE") {
        const found = /^(\S+) - (.+)$/.exec(m.params.at(-1) || "");
        if (found) addCategory(found[1], found[2]);
      } else if (m.command === "ERROR") {
        status(closingInWords(m.params.at(-1) || ""));
      } else if (words && !["702"].includes(m.command)) {
        status(words);
      }
    },
    onClose: () => { if (state.directory === directory) state.directory = null; },
  });
  state.directory = directory;
  status("Connecting to the directory\u2026");
  await signOn(directory, state.nick);
  await directory.waitFor((m) => ["376", "422"].includes(m.command) ||
                                 ["432", "433"].includes(m.command));
  directory.send("LISTCATS");
  status(`Signed in as ${state.nick}. Pick a category and a room.`);
}

function closeDirectory() {
  if (state.directory) state.directory.close();
  state.directory = null;
}

function roomName(text) {
  const name = text.trim();
  return isRoom(name) ? name : `%#${name}`;
}

async function enterRoom(event) {
  event.preventDefault();
  const room = roomName($("room").value);
  if (!state.directory) await openDirectory();
  const directory = state.directory;
  directory.send(`FINDS ${room}`);
  const answer = await directory.waitFor((m) => /^(613|702|908|461)$/.test(m.command));
  state.topic = "";
  if (answer.command === "613") return joinRoom(room, "");
  if (answer.command === "702") {
    $("create-question").textContent =
        `There is no room ${room} yet. Create it in the category ${state.category}?`;
    $("create-form").hidden = false;
    $("create-form").dataset.room = room;
    $("topic").focus();
    return;
  }
  status(numericInWords(answer));
}

function ownerKey() {
  const bytes = new Uint8Array(9);
  crypto.getRandomValues(bytes);
  return [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
}

async function createRoom(event) {
  event.preventDefault();
  const room = $("create-form").dataset.room;
  if (!state.category) return status("Pick a category first.");
  const topic = ($("topic").value.trim() || "Chat").replace(/\s+/g, "\\b");
  const key = ownerKey();
  // The MSN form: category, name, topic, modes, the user limit, the owner key.
  state.directory.send(`CREATE ${state.category} ${room} ${topic} tnl 50 ${key} EN-US 0`);
  const answer = await state.directory.waitFor((m) => /^(613|461|701|705|706|908|999)$/.test(m.command));
  if (answer.command !== "613") return status(numericInWords(answer));
  $("create-form").hidden = true;
  state.topic = readableTopic(topic);
  return joinRoom(room, key);
}

// --- The chat server ------------------------------------------------------------------------

async function openChat() {
  const chat = new LineSocket("/chat", { onLine: chatLine, onClose: (e) => chatClosed(chat, e) });
  state.chat = chat;
  status("Connecting to the chat server\u2026");
  await signOn(chat, state.nick);
  const welcome = await chat.waitFor((m) => /^(376|422|432|433)$/.test(m.command));
  if (welcome.command === "432" || welcome.command === "433") {
    state.chat = null;
    chat.close();
    throw new Error(numericInWords(welcome));
  }
}

async function joinRoom(room, key) {
  try {
    if (!state.chat) await openChat();
    state.room = room;
    state.chat.send(key ? `JOIN ${room} ${key}` : `JOIN ${room}`);
    const answer = await state.chat.waitFor((m) => /^(366|403|405|913|461)$/.test(m.command));
    if (answer.command !== "366") {
      state.room = "";
      return status(numericInWords(answer));
    }
    closeDirectory();
    $("room-title").textContent = room;
    $("topic-line").textContent = state.topic;
    show("chat");
    status(`You are in ${room} as ${state.nick}.`);
    $("message").focus();
  } catch (error) {
    status(error.message);
    show("sign-in");
    $("nick").focus();
  }
}

function chatLine(m) {
  const [first = "", second = "", third = ""] = m.params;
  const last = m.params.at(-1) || "";
  switch (m.command) {
    case "JOIN": {
      const room = last;
      if (sameNick(m.nick, state.nick)) {
        state.members.clear();
        state.room = room;
        $("log").replaceChildren();
      }
      const [nick, member] = memberFrom(m.params.length > 1 ? `${first},${m.nick}` : m.nick);
      state.members.set(nick, member);
      renderMembers();
      if (!sameNick(m.nick, state.nick)) logLine("event", "", `${m.nick} has joined the room.`);
      break;
    }
    case "353":
      for (const entry of last.split(" ").filter(Boolean)) {
        const [nick, member] = memberFrom(entry);
        state.members.set(nick, member);
      }
      renderMembers();
      break;
    case "MODE": {
      const member = state.members.get(third);
      if (member && (second === "+q" || second === "+o")) {
        if (second === "+q") member.owner = true; else member.host = true;
        renderMembers();
        logLine("event", "", `${third} is now ${second === "+q" ? "an owner" : "a host"} of the room.`);
      }
      break;
    }
    case "PART":
      if (sameNick(m.nick, state.nick)) return leftRoom("You left the room.");
      state.members.delete(m.nick);
      renderMembers();
      logLine("event", "", `${m.nick} has left the room.`);
      break;
    case "QUIT":
      state.members.delete(m.nick);
      renderMembers();
      logLine("event", "", `${m.nick} has quit${last ? ` (${last})` : ""}.`);
      break;
    case "KICK":
      if (sameNick(second, state.nick)) return leftRoom(`You were removed from the room: ${third}`);
      state.members.delete(second);
      renderMembers();
      logLine("event", "", `${second} was removed from the room.`);
      break;
    case "NICK": {
      const member = state.members.get(m.nick);
      state.members.delete(m.nick);
      if (member) state.members.set(last, member);
      if (sameNick(m.nick, state.nick)) state.nick = last;
      renderMembers();
      break;
    }
    case "PRIVMSG":
      if (last.startsWith("\u0001ACTION ")) {
        logLine(isRoom(first) ? "message" : "private", "", `* ${m.nick} ${last.slice(8, -1)}`);
      } else if (!last.startsWith("\u0001")) {
        if (isRoom(first)) logLine("message", `${m.nick}:`, last);
        else logLine("private", `${m.nick} (private):`, last);
      }
      break;
    case "WHISPER":
      logLine("whisper", `${m.nick} whispers:`, last);
      break;
    case "NOTICE":
      logLine("notice", m.prefix.includes("!") ? `${m.nick} (notice):` : "Server:", last);
      break;
    case "ERROR":
      status(closingInWords(last));
      break;
    default: {
      const words = numericInWords(m);
      if (words) logLine("error", "", words);
    }
  }
}

function leftRoom(text) {
  state.room = "";
  state.members.clear();
  renderMembers();
  show("rooms");
  status(text);
  $("room").focus();
  openDirectory().catch((error) => status(error.message));
}

function chatClosed(chat, event) {
  if (state.chat !== chat) return;
  state.chat = null;
  state.room = "";
  state.members.clear();
  closeDirectory();
  show("sign-in");
  $("nick").focus();
  if (!state.leaving) {
    status($("status").textContent.startsWith("The server")
        ? $("status").textContent
        : `Disconnected from the chat server${event.reason ? `: ${event.reason}` : "."}`);
  }
  state.leaving = false;
}

// --- What the user does -------------------------------------------------------------------

function say(event) {
  event.preventDefault();
  const input = $("message");
  const text = input.value.trim();
  if (!text || !state.chat) return;
  input.value = "";
  const command = /^\/(\w+)\s*(\S*)\s*(.*)$/.exec(text);
  if (command) return slashCommand(command[1].toLowerCase(), command[2], command[3]);
  const target = $("target").value;
  if (target.startsWith("w:")) return whisper(target.slice(2), text);
  if (target.startsWith("p:")) return privateMessage(target.slice(2), text);
  state.chat.send(`PRIVMSG ${state.room} :${text}`);
  logLine("message own", `${state.nick}:`, text);
}

function whisper(nick, text) {
  state.chat.send(`WHISPER ${state.room} ${nick} :${text}`);
  logLine("whisper own", `You whisper to ${nick}:`, text);
}

function privateMessage(nick, text) {
  state.chat.send(`PRIVMSG ${nick} :${text}`);
  logLine("private own", `You to ${nick} (private):`, text);
}

function slashCommand(name, word, rest) {
  if (name === "w" || name === "whisper") return whisper(word, rest);
  if (name === "msg") return privateMessage(word, rest);
  if (name === "me") {
    state.chat.send(`PRIVMSG ${state.room} :\u0001ACTION ${[word, rest].join(" ").trim()}\u0001`);
    return logLine("message own", "", `* ${state.nick} ${[word, rest].join(" ").trim()}`);
  }
  if (name === "part") return state.chat.send(`PART ${state.room}`);
  if (name === "quit") return quit();
  logLine("error", "", "Known commands: /w nick text, /msg nick text, /me text, /part, /quit.");
}

function quit() {
  if (!state.chat) return;
  state.leaving = true;
  state.chat.send("QUIT :Leaving");
  status("You have quit.");
}

async function signIn(event) {
  event.preventDefault();
  state.nick = $("nick").value.trim();
  try {
    await openDirectory();
    show("rooms");
    $("room").focus();
  } catch (error) {
    status(error.message);
  }
}

$("sign-in-form").addEventListener("submit", signIn);
$("room-form").addEventListener("submit", (e) => enterRoom(e).catch((err) => status(err.message)));
$("create-form").addEventListener("submit", (e) => createRoom(e).catch((err) => status(err.message)));
$("create-cancel").addEventListener("click", () => { $("create-form").hidden = true; $("room").focus(); });
$("say-form").addEventListener("submit", say);
$("part").addEventListener("click", () => state.chat && state.chat.send(`PART ${state.room}`));
$("quit").addEventListener("click", quit);
$("message").addEventListener("keydown", (e) => {
  if (e.key === "Escape") $("target").value = "";
});
$("nick").focus();
