// The page: the MSN way in, one step on screen at a time. A nickname, checked
// by signing on to the chat server at once (that connection then waits for
// the room); a category of the directory (LISTCATS) and its rooms
// (LISTROOMS), or a room by name found with FINDS or made with CREATE; then
// the room, in the IRC8 dialect. A lost chat connection is tried again with
// growing pauses and the user put back in the room.

import { LineSocket, signOn } from "./irc.js";
import { actionLines, actionsOn, marksOf, memberFrom, modeChanges, rank, statusInWords } from "./members.js";
import { closingInWords, msnWord, numericInWords, plain, readable } from "./words.js";

const $ = (id) => document.getElementById(id);
const NICK_KEY = "tarvelon.nick";
const RETRY_FIRST_MS = 1000;
const RETRY_LONGEST_MS = 30000;

const state = {
  nick: "",
  category: "",
  room: "",       // the room the user is in, or is being put back in
  topic: "",      // of that room, readable
  roomCategory: "",  // the category the room was entered from, to make it again in
  rooms: new Map(),  // the listed rooms of the category: name -> { members, topic }
  categoryNames: new Map(),  // category id -> its name
  directory: null,
  chat: null,
  members: new Map(),  // nickname -> { owner, host, voice, services, staff }
  menuFor: "",         // the member whose menu is open, and the reason
  menuReason: "",      // typed in it, kept while the list is made again
  closing: "",         // the words of the server's ERROR line before it closed
  joining: "",         // the room of the last JOIN sent, and the topic line
  joinTopic: "",       // the server sent for it
  retries: 0,
  retryTimer: 0,
  session: 0,          // counts the sign-ins; a retry of an earlier one is dropped
};

// --- Showing things ----------------------------------------------------------------

// The line at the top tells what happens; a problem is marked as one.
function status(text, problem = false) {
  $("status").textContent = text;
  $("status").classList.toggle("problem", problem);
}

function problem(text) {
  status(text, true);
}

function show(step) {
  for (const id of ["sign-in", "rooms", "chat"]) $(id).hidden = id !== step;
}

function logLine(kind, who, text, tag = "") {
  const item = document.createElement("li");
  item.className = kind;
  if (tag) item.append(Object.assign(document.createElement("span"), { className: "tag", textContent: tag }), " ");
  if (who) {
    item.append(Object.assign(document.createElement("span"), { className: "who", textContent: who }), " ");
  }
  item.append(plain(text));
  const log = $("log");
  log.append(item);
  while (log.children.length > 500) log.firstElementChild.remove();
  log.scrollTop = log.scrollHeight;
}

function clearRoomView() {
  state.members.clear();
  state.menuFor = "";
  state.menuReason = "";
  $("log").replaceChildren();
  renderMembers();
}

// The list is made again at every change; the focus stays on the same
// control (by its data-focus key) when it is still there.
function renderMembers() {
  const list = $("members");
  const focusKey = list.contains(document.activeElement) ? document.activeElement.dataset.focus : "";
  list.replaceChildren();
  const me = memberOf(state.nick);
  const sorted = [...state.members.entries()].sort(
      ([a, ma], [b, mb]) => rank(ma) - rank(mb) || a.localeCompare(b));
  for (const [nick, member] of sorted) {
    const marks = marksOf(member);
    const item = document.createElement("li");
    item.dataset.nick = nick;
    item.dataset.marks = marks;
    const button = document.createElement("button");
    button.type = "button";
    button.className = "name";
    button.dataset.focus = `${nick} name`;
    button.append(Object.assign(document.createElement("span"), { className: "mark", textContent: marks }), nick);
    button.setAttribute("aria-label", marks ? `${nick} (${marks})` : nick);
    button.disabled = sameNick(nick, state.nick);
    if (!button.disabled && !member.services) {
      button.addEventListener("click", () => {
        $("target").value = `w:${nick}`;
        $("message").focus();
      });
    }
    item.append(button);
    const actions = me && !sameNick(nick, state.nick) ? actionsOn(me, member) : [];
    if (actions.length) item.append(...memberMenu(item, nick, actions));
    list.append(item);
  }
  $("member-count").textContent = String(state.members.size);
  if (focusKey) list.querySelector(`[data-focus="${CSS.escape(focusKey)}"]`)?.focus();
  renderTargets();
}

// An owner's or host's menu for one member: a toggle after the name, and
// when open the reason field and a button per action.
function memberMenu(item, nick, actions) {
  const open = sameNick(state.menuFor, nick);
  const toggle = document.createElement("button");
  toggle.type = "button";
  toggle.className = "menu-toggle";
  toggle.textContent = "\u22ef";
  toggle.dataset.focus = `${nick} toggle`;
  toggle.setAttribute("aria-label", `Actions for ${nick}`);
  toggle.setAttribute("aria-expanded", String(open));
  toggle.addEventListener("click", () => {
    state.menuFor = open ? "" : nick;
    state.menuReason = "";
    renderMembers();
    if (!open) $("members").querySelector(".member-menu button")?.focus();
  });
  if (!open) return [toggle];
  item.classList.add("open");
  const menu = document.createElement("div");
  menu.className = "member-menu";
  menu.setAttribute("role", "group");
  menu.setAttribute("aria-label", `Actions for ${nick}`);
  const reason = Object.assign(document.createElement("input"), {
    className: "reason", maxLength: 200, placeholder: "Reason (optional)", value: state.menuReason });
  reason.dataset.focus = `${nick} reason`;
  reason.setAttribute("aria-label", `Reason for kicking or banning ${nick} (optional)`);
  reason.addEventListener("input", () => { state.menuReason = reason.value; });
  menu.append(reason);
  for (const action of actions) {
    const button = Object.assign(document.createElement("button"), { type: "button", textContent: action.label });
    button.dataset.action = action.id;
    button.dataset.focus = `${nick} ${action.id}`;
    button.addEventListener("click", () => act(action.id, nick));
    menu.append(button);
  }
  menu.addEventListener("keydown", (e) => {
    if (e.key !== "Escape") return;
    state.menuFor = "";
    renderMembers();
    $("members").querySelector(`[data-focus="${CSS.escape(`${nick} toggle`)}"]`)?.focus();
  });
  return [toggle, menu];
}

// A menu entry: its lines go to the server, whose answer (the room's MODE
// or KICK line, or a refusal in the status line) tells how it went.
function act(action, nick) {
  if (!state.chat || !state.room) return problem("Not connected to the chat server.");
  for (const line of actionLines(action, state.room, nick, state.menuReason)) state.chat.send(line);
  state.menuFor = "";
  state.menuReason = "";
  renderMembers();
  $("message").focus();
}

function renderTargets() {
  const select = $("target");
  const chosen = select.value;
  select.replaceChildren(new Option("Everyone in the room", ""));
  for (const nick of [...state.members.keys()].sort()) {
    if (sameNick(nick, state.nick) || state.members.get(nick).services) continue;
    select.append(new Option(`Whisper to ${nick}`, `w:${nick}`));
    select.append(new Option(`Private message to ${nick}`, `p:${nick}`));
  }
  select.value = [...select.options].some((o) => o.value === chosen) ? chosen : "";
}

function showTopic() {
  $("topic-line").textContent = state.topic;
}

function sameNick(a, b) {
  return a.toLowerCase() === b.toLowerCase();
}

function isRoom(target) {
  return target.startsWith("#") || target.startsWith("%#");
}

function roomName(text) {
  const name = text.trim();
  return isRoom(name) ? name : `%#${name}`;
}

// --- The directory ----------------------------------------------------------------------

// The directory connection once it is signed on (callers at the same time
// share one); it is opened again when the server has closed it, as it does
// after a while without lines.
function directory() {
  if (!state.directory || state.directory.closed) {
    const socket = new LineSocket("/directory", {
      onLine: directoryLine,
      onClose: () => { if (state.directory === socket) state.directory = null; },
    });
    state.directory = socket;
    socket.ready = signOnDirectory(socket);
  }
  return state.directory.ready;
}

async function signOnDirectory(socket) {
  try {
    await signOn(socket, state.nick);
    const welcome = await socket.waitFor((m) => /^(376|422|432|433)$/.test(m.command));
    if (welcome.command === "432" || welcome.command === "433") throw new Error(numericInWords(welcome));
    return socket;
  } catch (error) {
    if (state.directory === socket) state.directory = null;
    socket.close();
    throw new Error(`The directory cannot be reached: ${error.message}`);
  }
}

function directoryLine(m) {
  if (m.command !== "NOTICE") return;
  const found = /^(\S+) - (.+)$/.exec(m.params.at(-1) || "");
  if (found) addCategory(found[1], found[2]);
}

function closeDirectory() {
  if (state.directory) state.directory.close();
  state.directory = null;
}

// Sends `line` and waits for the first reply whose command matches.
async function ask(line, answers) {
  const socket = await directory();
  const answer = socket.waitFor((m) => answers.test(m.command));
  socket.send(line);
  return answer;
}

function addCategory(id, name) {
  state.categoryNames.set(id, name);
  const box = $("categories");
  if (box.querySelector(`input[value="${CSS.escape(id)}"]`)) return;
  box.querySelector(".hint")?.remove();
  const input = Object.assign(document.createElement("input"), { type: "radio", name: "category", value: id });
  const label = document.createElement("label");
  label.append(input, `${name} (${id})`);
  box.append(label);
  if (!state.category || state.category === id) {
    input.checked = true;
    state.category = id;
  }
  input.addEventListener("change", () => {
    state.category = id;
    listRooms().catch(showError);
  });
}

async function loadCategories() {
  const box = $("categories");
  box.replaceChildren(Object.assign(document.createElement("legend"), { textContent: "Categories" }),
      Object.assign(document.createElement("p"), { className: "hint", textContent: "Asking the server for its categories\u2026" }));
  const socket = await directory();
  const first = socket.waitFor((m) => m.command === "NOTICE" && / - /.test(m.params.at(-1) || ""), 5000);
  socket.send("LISTCATS");
  try {
    await first;
  } catch {
    box.querySelector(".hint").textContent = "The server has no categories to make rooms in.";
    return;
  }
  const chosen = box.querySelector("input:checked") || box.querySelector("input");
  chosen.checked = true;
  state.category = chosen.value;
  await listRooms();
}

// The rooms of the chosen category, with their member counts and topics.
async function listRooms() {
  if (!state.category) return;
  const category = state.category;
  const list = $("room-list");
  $("room-list-title").textContent = `Rooms in ${state.categoryNames.get(category) || category}`;
  const rooms = new Map();
  const socket = await directory();
  const collect = (m) => {
    if (m.command === "322") rooms.set(m.params[1], { members: Number(m.params[2]) || 0, topic: readable(m.params[3] || "") });
    return /^(323|421|701|908)$/.test(m.command);
  };
  const end = socket.waitFor(collect);
  socket.send(`LISTROOMS ${category}`);
  const answer = await end;
  if (category !== state.category) return;
  state.rooms = rooms;
  list.replaceChildren();
  for (const [name, room] of rooms) {
    const item = document.createElement("li");
    Object.assign(item.dataset, { room: name, members: String(room.members), topic: room.topic });
    const button = document.createElement("button");
    button.type = "button";
    const people = room.members === 1 ? "1 person" : `${room.members} people`;
    button.append(
        Object.assign(document.createElement("span"), { className: "name", textContent: readable(name) }),
        Object.assign(document.createElement("span"), { className: "count", textContent: people }),
        Object.assign(document.createElement("span"), { className: "room-topic", textContent: room.topic }));
    button.setAttribute("aria-label", `${readable(name)}, ${people}${room.topic ? `: ${room.topic}` : ""}`);
    button.addEventListener("click", () => enterRoom(name).catch(showError));
    item.append(button);
    list.append(item);
  }
  $("room-list-empty").hidden = rooms.size > 0;
  const words = {
    323: "No rooms in this category yet; make one below.",
    421: "This server lists no rooms; enter one by name.",
  }[answer.command];
  $("room-list-empty").textContent = words || numericInWords(answer);
}

// The topic of a room of any category the user may see ("" when unlisted).
async function topicOf(room) {
  if (state.rooms.has(room)) return state.rooms.get(room).topic;
  let topic = "";
  const socket = await directory();
  const end = socket.waitFor((m) => {
    if (m.command === "322" && sameNick(m.params[1], room)) topic = readable(m.params[3] || "");
    return /^(323|421|701|908)$/.test(m.command);
  });
  socket.send("LISTROOMS *");
  await end;
  return topic;
}

async function enterRoom(room) {
  $("create-form").hidden = true;
  const answer = await ask(`FINDS ${room}`, /^(613|702|908|461)$/);
  if (answer.command === "613") return joinRoom(room, "", await topicOf(room));
  if (answer.command !== "702") return problem(numericInWords(answer));
  $("create-question").textContent = `There is no room ${readable(room)} yet. Create it in ${state.categoryNames.get(state.category) || state.category}?`;
  $("create-form").hidden = false;
  $("create-form").dataset.room = room;
  $("topic").focus();
}

function ownerKey() {
  const bytes = new Uint8Array(9);
  crypto.getRandomValues(bytes);
  return [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
}

// CREATE in the MSN form: category, name, topic, modes, the user limit, the
// owner key. { key } when made, { refusal } (the numeric) when not.
async function createRoom(room, category, topic) {
  if (!category) throw new Error("Pick a category first.");
  const key = ownerKey();
  const answer = await ask(`CREATE ${category} ${room} ${msnWord(topic || "Chat")} tnl 50 ${key} EN-US 0`,
                           /^(613|461|701|705|706|908|999)$/);
  return answer.command === "613" ? { key } : { refusal: answer };
}

async function createAndJoin(event) {
  event.preventDefault();
  const room = $("create-form").dataset.room;
  const topic = $("topic").value.trim() || "Chat";
  const made = await createRoom(room, state.category, topic);
  if (made.refusal) return problem(numericInWords(made.refusal));
  $("create-form").hidden = true;
  await joinRoom(room, made.key, topic);
}

// --- The chat server ------------------------------------------------------------------------

// A chat connection signed on as `nick`; a refused nickname throws with the
// server's reason in words (and `nickRefused` set).
async function openChat(nick) {
  // Lines of a connection the page has ended are not shown.
  const chat = new LineSocket("/chat", {
    onLine: (m) => { if (state.chat === chat) chatLine(m); },
    onClose: (e) => chatClosed(chat, e),
  });
  state.chat = chat;
  try {
    await signOn(chat, nick);
    const welcome = await chat.waitFor((m) => /^(376|422|432|433)$/.test(m.command));
    if (welcome.command === "376" || welcome.command === "422") {
      chat.signedOn = true;
      return chat;
    }
    const error = new Error(numericInWords(welcome));
    error.nickRefused = welcome.command;
    throw error;
  } catch (error) {
    if (state.chat === chat) state.chat = null;
    chat.close();
    // A refusal line (a full server, say) tells more than the close.
    if (!error.nickRefused && state.closing) {
      error.message = state.closing;
      error.told = true;
    }
    state.closing = "";
    throw error;
  }
}

async function joinRoom(room, key, topic) {
  const chat = state.chat;
  if (!chat) throw new Error("The chat connection is gone; it is being made again.");
  const answer = chat.waitFor((m) => /^(366|403|405|471|474|913|461)$/.test(m.command));
  state.joining = room;
  state.joinTopic = "";
  chat.send(key ? `JOIN ${room} ${key}` : `JOIN ${room}`);
  if ((await answer).command !== "366") {
    state.room = "";
    problem(numericInWords(await answer));
    return false;
  }
  closeDirectory();
  state.room = room;
  // The server's own topic line at the join comes first.
  state.topic = state.joinTopic || topic || "";
  state.roomCategory = state.category;
  $("room-title").textContent = readable(room);
  showTopic();
  show("chat");
  status(`You are in ${readable(room)} as ${state.nick}.`);
  $("message").focus();
  return true;
}

function memberOf(nick) {
  return state.members.get(nick) ||
      [...state.members.entries()].find(([name]) => sameNick(name, nick))?.[1];
}

function setStatus({ nick, status: which, on }) {
  const member = memberOf(nick);
  if (!member) return false;
  member[which] = on;
  return true;
}

function chatLine(m) {
  const [first = "", second = "", third = ""] = m.params;
  const last = m.params.at(-1) || "";
  switch (m.command) {
    case "JOIN": {
      // The log stays: the page may be coming back into the room it was in.
      if (sameNick(m.nick, state.nick)) state.members.clear();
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
      if (!isRoom(first)) break;
      let changed = false;
      for (const change of modeChanges(second, m.params.slice(2))) {
        if (!setStatus(change)) continue;
        changed = true;
        logLine("event", "", statusInWords(change));
      }
      if (changed) renderMembers();
      break;
    }
    case "332":  // the topic at a join: ":server 332 nick room :topic"
      if (sameNick(second, state.joining)) state.joinTopic = readable(last);
      break;
    case "TOPIC":
      state.topic = readable(last);
      showTopic();
      logLine("event", "", `${m.nick} set the topic: ${state.topic}`);
      break;
    case "PART":
      if (sameNick(m.nick, state.nick)) return leftRoom(`You left ${readable(state.room)}.`);
      removeMember(m.nick);
      logLine("event", "", `${m.nick} has left the room.`);
      break;
    case "QUIT":
      removeMember(m.nick);
      logLine("event", "", `${m.nick} has quit${last ? ` (${last})` : ""}.`);
      break;
    case "KICK": {
      // The reason is the kicker's nickname when none was given.
      const reason = third && !sameNick(third, m.nick) ? third : "";
      if (sameNick(second, state.nick)) {
        return leftRoom(`You were kicked from ${readable(first)} by ${m.nick}${reason ? `: ${reason}` : "."}`, true);
      }
      removeMember(second);
      logLine("event", "", `${second} was kicked by ${m.nick}${reason ? ` (${reason})` : ""}.`);
      break;
    }
    case "NICK": {
      const member = state.members.get(m.nick);
      state.members.delete(m.nick);
      if (member) state.members.set(last, member);
      if (sameNick(m.nick, state.nick)) state.nick = last;
      if (sameNick(m.nick, state.menuFor)) state.menuFor = last;
      renderMembers();
      break;
    }
    case "PRIVMSG":
      if (last.startsWith("\u0001ACTION ")) {
        logLine(isRoom(first) ? "message" : "private", "", `* ${m.nick} ${last.slice(8).replace(/\u0001$/, "")}`);
      } else if (!last.startsWith("\u0001")) {
        if (isRoom(first)) logLine("message", `${m.nick}:`, last);
        else logLine("private", `${m.nick} (private):`, last);
      }
      break;
    case "WHISPER":
      logLine("whisper", `From ${m.nick}:`, last, "Whisper");
      break;
    case "NOTICE":
      logLine("notice", m.prefix.includes("!") ? `${m.nick} (notice):` : "Server:", last);
      break;
    case "ERROR":
      state.closing = closingInWords(last);
      break;
    default: {
      // A refusal in the room (of a menu entry, say) is told in the log and
      // the status line.
      const words = numericInWords(m);
      if (words && state.room) {
        logLine("error", "", words);
        problem(words);
      }
    }
  }
}

// The nickname as the list holds it (the server may write it in another case).
function removeMember(nick) {
  const held = [...state.members.keys()].find((name) => sameNick(name, nick));
  if (held) state.members.delete(held);
  if (sameNick(state.menuFor, nick)) state.menuFor = "";
  renderMembers();
}

function leftRoom(text, isProblem = false) {
  state.room = "";
  state.topic = "";
  clearRoomView();
  show("rooms");
  status(text, isProblem);
  $("room").focus();
  listRooms().catch(showError);
}

// The chat connection ended without the user asking for it (their Quit has
// let go of it first; a failed sign-on is openChat's to report): it is made
// again after a pause, and the user put back in the room.
function chatClosed(chat, event) {
  if (state.chat !== chat || !chat.signedOn) return;
  state.chat = null;
  const reason = state.closing || (event.reason ? `The server closed the connection: ${event.reason}` : "");
  state.closing = "";
  closeDirectory();
  state.members.clear();
  renderMembers();
  if (state.room) logLine("error", "", "The connection to the server was lost; making it again\u2026");
  retryLater(reason || "The connection to the server was lost.");
}

// The pauses double up to the longest, each a little shorter or longer at
// random, so that the pages of a restarted server do not all come at once.
function retryLater(why) {
  const pause = Math.min(RETRY_LONGEST_MS, RETRY_FIRST_MS * 2 ** state.retries) *
      (0.8 + 0.4 * Math.random());
  state.retries += 1;
  problem(`${why} Trying again in ${Math.max(1, Math.round(pause / 1000))} s\u2026`);
  clearTimeout(state.retryTimer);
  const session = state.session;
  state.retryTimer = setTimeout(() => reconnect(session).catch((error) => {
    if (session === state.session) retryLater(error.message);
  }), pause);
}

// Back on the chat server, and in the room the user was in. `session` is
// the sign-in this belongs to: once the user has quit or changed nickname,
// a late answer changes nothing.
async function reconnect(session) {
  if (session !== state.session) return;
  status("Connecting to the chat server again\u2026");
  try {
    const chat = await openChat(state.nick);
    if (session !== state.session) {
      // The user quit meanwhile: this late connection must not keep the name.
      if (state.chat === chat) state.chat = null;
      chat.close();
      return;
    }
  } catch (error) {
    if (session !== state.session) return;
    if (error.nickRefused === "432") return endChat("", error.message);
    if (error.nickRefused === "433") {
      throw new Error("Your nickname is still held by the lost connection.");
    }
    throw new Error("The server cannot be reached.");
  }
  state.retries = 0;
  try {
    await backInRoom();
  } catch (error) {
    // The chat connection is back; only the way into the room failed.
    leftRoom(error.message, true);
  }
}

async function backInRoom() {
  if (!state.room) {
    status(`Connected again as ${state.nick}. Pick a room.`);
    return loadCategories();
  }
  const room = state.room;
  const answer = await ask(`FINDS ${room}`, /^(613|702|908|461)$/);
  let key = "";
  if (answer.command === "702") {
    // The room went with the server; it is made again as it was (unless
    // somebody else coming back has just made it).
    const made = await createRoom(room, state.roomCategory || state.category, state.topic);
    if (made.refusal && made.refusal.command !== "705") {
      return leftRoom(`${readable(room)} could not be made again: ${numericInWords(made.refusal)}`, true);
    }
    key = made.key || "";
  } else if (answer.command !== "613") {
    return leftRoom(numericInWords(answer), true);
  }
  if (await joinRoom(room, key, state.topic)) {
    logLine("event", "", "You are back in the room.");
    status(`You are back in ${readable(room)} as ${state.nick}.`);
  } else {
    leftRoom($("status").textContent, true);
  }
}

function stopRetrying() {
  clearTimeout(state.retryTimer);
  state.retries = 0;
  state.session += 1;
}

// --- What the user does -------------------------------------------------------------------

function say(event) {
  event.preventDefault();
  const input = $("message");
  const text = input.value.trim();
  if (!text) return;
  if (!state.chat) return problem("Not connected to the chat server; the page is making the connection again.");
  input.value = "";
  const command = /^\/(\w+)\s*(\S*)\s*(.*)$/.exec(text);
  if (command) return slashCommand(command[1].toLowerCase(), command[2], command[3]);
  const target = $("target").value;
  if (target.startsWith("w:")) whisper(target.slice(2), text);
  else if (target.startsWith("p:")) privateMessage(target.slice(2), text);
  else return sayToRoom(text);
  if (!$("pin").checked) $("target").value = "";
}

function sayToRoom(text) {
  state.chat.send(`PRIVMSG ${state.room} :${text}`);
  logLine("message own", `${state.nick}:`, text);
}

function whisper(nick, text) {
  if (!nick || !text) return logLine("error", "", "Whisper how: /w nick text");
  state.chat.send(`WHISPER ${state.room} ${nick} :${text}`);
  logLine("whisper own", `To ${nick}:`, text, "Whisper");
}

function privateMessage(nick, text) {
  if (!nick || !text) return logLine("error", "", "Send how: /msg nick text");
  state.chat.send(`PRIVMSG ${nick} :${text}`);
  logLine("private own", `You to ${nick} (private):`, text);
}

function slashCommand(name, word, rest) {
  if (name === "w" || name === "whisper") return whisper(word, rest);
  if (name === "msg") return privateMessage(word, rest);
  if (name === "me") {
    const action = [word, rest].join(" ").trim();
    state.chat.send(`PRIVMSG ${state.room} :\u0001ACTION ${action}\u0001`);
    return logLine("message own", "", `* ${state.nick} ${action}`);
  }
  if (name === "kick") {
    if (!word) return logLine("error", "", "Kick how: /kick nick reason");
    for (const line of actionLines("kick", state.room, word, rest)) state.chat.send(line);
    return;
  }
  if (name === "part") return leave();
  if (name === "quit") return quit();
  logLine("error", "", "Known commands: /w nick text, /msg nick text, /me text, /kick nick reason, /part, /quit.");
}

function leave() {
  if (state.chat && state.room) state.chat.send(`PART ${state.room}`);
  else leftRoom("You left the room.");
}

// Ends the chat connection on the user's wish and goes back to the nickname.
function endChat(quitText, words) {
  stopRetrying();
  const chat = state.chat;
  state.chat = null;
  state.room = "";
  state.topic = "";
  closeDirectory();
  if (chat) {
    chat.send(`QUIT :${quitText}`);
    setTimeout(() => chat.close(), 2000);
  }
  clearRoomView();
  show("sign-in");
  status(words);
  $("nick").value = state.nick;
  $("nick").focus();
  $("nick").select();
}

function quit() {
  endChat("Leaving", "You have left the chat.");
}

function changeNick() {
  endChat("Changing nickname", "Pick another nickname.");
}

async function signIn(event) {
  event.preventDefault();
  const nick = $("nick").value.trim();
  stopRetrying();
  if (state.chat) endChat("Changing nickname", "");
  status(`Checking the nickname ${nick}\u2026`);
  $("connect").disabled = true;  // a second Enter would race the first for the name
  try {
    await openChat(nick);
  } catch (error) {
    problem(error.nickRefused || error.told ? error.message : `The server cannot be reached. ${error.message}`);
    $("nick").focus();
    $("nick").select();
    return;
  } finally {
    $("connect").disabled = false;
  }
  state.nick = nick;
  try {
    localStorage.setItem(NICK_KEY, nick);
  } catch {
    // A browser without storage forgets the nickname; nothing else changes.
  }
  $("me").textContent = nick;
  state.rooms = new Map();
  $("room-list").replaceChildren();
  show("rooms");
  status(`Signed in as ${nick}. Pick a category and a room.`);
  $("room").focus();
  await loadCategories();
}

function showError(error) {
  problem(error && error.message ? error.message : String(error));
}

// A field the browser refuses to send: its reason in the page's status too.
for (const input of document.querySelectorAll("input")) {
  input.addEventListener("invalid", () => {
    const label = document.querySelector(`label[for="${input.id}"]`)?.textContent || input.name;
    problem(`${label}: ${input.validity.patternMismatch ? input.title : input.validationMessage}`);
  });
}
$("sign-in-form").addEventListener("submit", (e) => signIn(e).catch(showError));
$("room-form").addEventListener("submit", (e) => {
  e.preventDefault();
  enterRoom(roomName($("room").value)).catch(showError);
});
$("create-form").addEventListener("submit", (e) => createAndJoin(e).catch(showError));
$("create-cancel").addEventListener("click", () => { $("create-form").hidden = true; $("room").focus(); });
$("refresh").addEventListener("click", () => listRooms().catch(showError));
$("change-nick").addEventListener("click", changeNick);
$("say-form").addEventListener("submit", say);
$("part").addEventListener("click", leave);
$("quit").addEventListener("click", quit);
$("message").addEventListener("keydown", (e) => {
  if (e.key === "Escape") $("target").value = "";
});
window.addEventListener("unhandledrejection", (e) => showError(e.reason));
window.addEventListener("error", (e) => showError(e.error || e.message));
try {
  $("nick").value = localStorage.getItem(NICK_KEY) || "";
} catch {
  // No storage: the field starts empty.
}
$("nick").focus();
