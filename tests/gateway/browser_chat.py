#!/usr/bin/python3
"""Three users of the web page in headless Chromium and plain TCP clients:
alice finds her first nickname taken, changes it from the room picker and
creates a room; bob (keyboard only) joins it by name; carol (a phone-sized
window) picks rooms from the list, sees an owner's status given by the server,
leaves and quits. They talk, whisper and send a private message. alice, the
room's owner, runs it from her member menu: bob made host gets a menu (a plain
member has none), carol is kicked, bob demoted, carol banned. Then the
server is killed and started again on the same web port (by the test program,
when this script says so) and alice is put back in her room.

usage: browser_chat.py WEB_PORT CHAT_PORT DIRECTORY_PORT SCREENSHOT_DIR
       browser_chat.py --strict WEB_PORT (a server with strict_dialect)
Exits 0 when everything was seen; prints what it did."""

import os
import socket
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

ROOM = "%#WebRoom"
LOBBY = "%#Lobby"
STEPS = ["sign-in", "rooms", "chat"]


def browser(profile, size, phone=False):
    options = webdriver.ChromeOptions()
    if phone:
        # Headless windows have a smallest width; a phone's screen is emulated.
        width, height = (int(n) for n in size.split(","))
        options.add_experimental_option("mobileEmulation", {
            "deviceMetrics": {"width": width, "height": height, "pixelRatio": 1.0, "touch": True}})
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + profile, "--window-size=" + size,
                 "--hide-scrollbars"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def wait(driver, condition, what, timeout=15):
    try:
        return WebDriverWait(driver, timeout, poll_frequency=0.1).until(lambda d: condition(d))
    except Exception:
        raise SystemExit("timed out waiting for " + what + "\nstatus: " + status(driver) +
                         "\nsteps on screen: " + repr(steps(driver)) + "\nlog: " + log_text(driver))


def status(driver):
    return driver.find_element(By.ID, "status").text


def steps(driver):
    """The steps of the page that are on screen."""
    return [step for step in STEPS if driver.find_element(By.ID, step).is_displayed()]


def on_step(driver, step):
    return steps(driver) == [step]


def log_text(driver):
    return driver.execute_script("return document.getElementById('log').innerText")


def members(driver):
    """nickname -> its marks (owner, host, voice, Services, staff)"""
    # Read in one go: the list is rebuilt whenever somebody comes or goes.
    return driver.execute_script(
        "const m = {}; for (const li of document.querySelectorAll('#members li'))"
        " m[li.dataset.nick] = li.dataset.marks; return m;")


def listed_rooms(driver):
    """room -> (members, topic) of the room picker's list"""
    return driver.execute_script(
        "const r = {}; for (const li of document.querySelectorAll('#room-list li'))"
        " r[li.dataset.room] = [li.dataset.members, li.dataset.topic]; return r;")


def menus(driver):
    """the members for whom the page offers its member menu"""
    return set(driver.execute_script(
        "return [...document.querySelectorAll('#members li')]"
        ".filter((li) => li.querySelector('.menu-toggle')).map((li) => li.dataset.nick);"))


def member_row(driver, nick, inside):
    return driver.find_element(By.CSS_SELECTOR, "#members li[data-nick='%s'] %s" % (nick, inside))


def open_menu(driver, nick):
    member_row(driver, nick, ".menu-toggle").click()
    wait(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "#members li[data-nick='%s'] .member-menu" % nick),
         "the menu for " + nick)


def use_menu(driver, nick, action):
    open_menu(driver, nick)
    member_row(driver, nick, "button[data-action='%s']" % action).click()


def in_log(driver, text):
    return text in log_text(driver)


def focused(driver):
    return driver.switch_to.active_element.get_attribute("id")


class TcpClient:
    """An MSN chat control's lines on a plain port (IRC8)."""

    def __init__(self, port, nick, welcome_end="422"):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=15)
        self.buffer = b""
        self.seen = []
        self.nick = nick
        for line in ["IRCVERS IRC8 MSN-OCX!9.02.0310.2401", "AUTH GateKeeper I :GKSSP",
                     "AUTH GateKeeper S :GKSSP", "NICK " + nick]:
            self.send(line)
        self.wait_for(" " + welcome_end + " " + nick + " ")

    def send(self, line):
        self.sock.sendall(line.encode("cp1252") + b"\r\n")

    def wait_for(self, needle):
        deadline = time.time() + 15
        while time.time() < deadline:
            while b"\n" in self.buffer:
                raw, self.buffer = self.buffer.split(b"\n", 1)
                line = raw.rstrip(b"\r").decode("cp1252", "replace")
                self.seen.append(line)
                if needle in line:
                    return line
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            self.buffer += chunk
        raise SystemExit("tcp client: no line with " + repr(needle) + "\n" + "\n".join(self.seen))


def type_into(element, text):
    element.clear()
    element.send_keys(text)


def sign_in(driver, nick):
    type_into(driver.find_element(By.ID, "nick"), nick)
    driver.find_element(By.ID, "connect").click()


def shot(driver, folder, name):
    wait(driver, lambda d: d.execute_script(
        "return document.documentElement.scrollWidth <= window.innerWidth"),
         "a page that fits the window's width in " + name)
    driver.save_screenshot(os.path.join(folder, name))


# NAMES entries and MODE lines as the server may send them, read by the
# page's own module (statuses the server does not give yet are covered too).
MEMBER_CASES = """
const m = await import('./members.js');
const out = {};
for (const entry of ['H,U,RXB,.anna', 'H,U,RXB,@bert', 'H,U,RXB,+cora', '.@dora', 'eve',
                     "H,A,G,.'-Services-", 'H,A,RXB,fred', 'G,U,G,gina']) {
  const [nick, member] = m.memberFrom(entry);
  out[entry] = nick + ':' + m.marksOf(member);
}
out.modes = m.modeChanges('+ov-q+l-v+k', ['anna', 'bert', 'cora', '50', 'dora', 'key'])
    .map((c) => c.nick + (c.on ? '+' : '-') + c.status).join(' ');
out.words = m.statusInWords({nick: 'bert', status: 'voice', on: false});
// The member menu: who may do what to whom, as the server allows it.
const acts = (me, them) => m.actionsOn(m.memberFrom(me)[1], m.memberFrom(them)[1]).map((a) => a.id).join(' ');
out.menus = [['.a', '@b'], ['@a', '.b'], ['@a', '+b'], ['@a', '@b'], ['+a', 'b'], ['.a', 'H,A,RXB,b'],
             ['H,A,G,a', '.b'], ['.a', "H,A,G,.'-Services-"]].map(([me, them]) => acts(me, them));
out.ban = m.actionLines('ban', '%#R', 'troll', 'go\\r\\naway ').join('|');
out.kick = m.actionLines('kick', '%#R', 'troll', ' ').join('|');
return out;
"""
MEMBER_EXPECTED = {
    "H,U,RXB,.anna": "anna:owner", "H,U,RXB,@bert": "bert:host", "H,U,RXB,+cora": "cora:voice",
    ".@dora": "dora:owner", "eve": "eve:", "H,A,G,.'-Services-": "'-Services-:Services",
    "H,A,RXB,fred": "fred:staff", "G,U,G,gina": "gina:staff",
    "modes": "anna+host bert+voice cora-owner dora-voice",
    "words": "bert is no longer a voice of the room.",
    "menus": ["-o +v +q kick ban", "", "+o -v kick ban", "-o +v kick ban", "", "",
              "+o +v -q kick ban", ""],
    "ban": "MODE %#R +b troll!*@*|KICK %#R troll :go away",
    "kick": "KICK %#R troll",
}


def main():
    web_port, chat_port, dir_port = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    shots = sys.argv[4]
    os.makedirs(shots, exist_ok=True)
    page = "http://127.0.0.1:%d/" % web_port

    # A room made the MSN way before anybody opens the page, with one member.
    maker = TcpClient(dir_port, "lobbymaker", welcome_end="376")
    maker.send("CREATE GN " + LOBBY + " Come\\bin tnl 50 lobbykey EN-US 0")
    maker.wait_for(" 613 lobbymaker ")
    lobbyist = TcpClient(chat_port, "lobbyist")
    lobbyist.send("JOIN " + LOBBY)
    lobbyist.wait_for(" 366 lobbyist ")
    tcp = TcpClient(chat_port, "tcpwatch")

    profiles = [tempfile.mkdtemp(prefix="tarvelon-chromium-") for _ in range(3)]
    alice = browser(profiles[0], "1200,800")
    bob = browser(profiles[1], "1000,720")
    carol = browser(profiles[2], "390,844", phone=True)
    drivers = {"alice": alice, "bob": bob, "carol": carol}
    try:
        # alice: the name step alone; a nickname in use is told at once and
        # the name step stays.
        alice.get(page)
        assert on_step(alice, "sign-in"), steps(alice)
        # What the browser refuses to send is told in the page's status too.
        sign_in(alice, "9lives")
        wait(alice, lambda d: status(d).startswith("Nickname: Letters, digits"), "the refused field")
        sign_in(alice, "tcpwatch")
        wait(alice, lambda d: "already using that nickname" in status(d), "the taken nickname")
        assert "problem" in alice.find_element(By.ID, "status").get_attribute("class")
        assert on_step(alice, "sign-in"), steps(alice)
        type_into(alice.find_element(By.ID, "nick"), "alicia")
        shot(alice, shots, "web_name.png")
        alice.find_element(By.ID, "connect").click()
        wait(alice, lambda d: on_step(d, "rooms"), "alice's room picker")
        wait(alice, lambda d: LOBBY in listed_rooms(d), "the rooms of the category")
        assert listed_rooms(alice)[LOBBY] == ["1", "Come in"], listed_rooms(alice)
        # Another nickname from the room picker.
        alice.find_element(By.ID, "change-nick").click()
        wait(alice, lambda d: on_step(d, "sign-in"), "the name step again")
        assert alice.find_element(By.ID, "nick").get_attribute("value") == "alicia"
        type_into(alice.find_element(By.ID, "nick"), "alice")
        alice.find_element(By.ID, "nick").send_keys(Keys.ENTER)
        wait(alice, lambda d: on_step(d, "rooms") and d.find_element(By.ID, "me").text == "alice",
             "alice's room picker under her new name")
        wait(alice, lambda d: LOBBY in listed_rooms(d), "alice's room list")
        shot(alice, shots, "web_rooms.png")
        print("nickname checked when chosen and changed from the room picker", flush=True)

        # alice: a room that is not there yet, CREATE in the MSN form.
        type_into(alice.find_element(By.ID, "room"), ROOM)
        alice.find_element(By.ID, "enter").click()
        wait(alice, lambda d: d.find_element(By.ID, "create-form").is_displayed(),
             "the offer to create the room")
        type_into(alice.find_element(By.ID, "topic"), "Browsers welcome")
        alice.find_element(By.ID, "create").click()
        wait(alice, lambda d: "owner" in (members(d).get("alice") or ""), "alice as the room's owner")
        assert on_step(alice, "chat"), steps(alice)
        assert alice.find_element(By.ID, "topic-line").text == "Browsers welcome"
        print("alice created and joined", ROOM, flush=True)

        tcp.send("JOIN " + ROOM)
        assert "alice" in tcp.wait_for(" 353 tcpwatch ")
        tcp.wait_for(" 366 tcpwatch ")
        wait(alice, lambda d: "tcpwatch" in members(d), "tcpwatch in alice's member list")

        # bob, with the keyboard only: the focus moves to each next field.
        bob.get(page)
        bob.switch_to.active_element.send_keys("bob", Keys.ENTER)
        wait(bob, lambda d: on_step(d, "rooms") and focused(d) == "room",
             "bob's room picker with the focus in the room field")
        wait(bob, lambda d: ROOM in listed_rooms(d), "bob's room list")
        assert listed_rooms(bob)[ROOM] == ["2", "Browsers welcome"], listed_rooms(bob)
        bob.switch_to.active_element.send_keys(ROOM, Keys.ENTER)
        wait(bob, lambda d: focused(d) == "message", "bob in the room with the focus in the message field")
        wait(bob, lambda d: {"alice", "bob", "tcpwatch"} <= set(members(d)), "bob's member list")
        assert bob.find_element(By.ID, "topic-line").text == "Browsers welcome", "bob sees no topic"
        assert members(bob)["'-Services-"] == "Services", members(bob)
        wait(alice, lambda d: "bob" in members(d), "bob in alice's member list")
        tcp.wait_for(":bob!")
        print("bob joined; both see each other and the topic", flush=True)

        # The owner has a menu for every member but herself and Services; a
        # plain member has none, and the server's refusal of a KICK is told.
        wait(alice, lambda d: menus(d) == {"bob", "tcpwatch"}, "alice's member menus")
        assert menus(bob) == set(), menus(bob)
        bob.switch_to.active_element.send_keys("/kick tcpwatch", Keys.ENTER)
        wait(bob, lambda d: status(d) == "Only the room's hosts and owners may do that.", "the 482 at bob")
        assert "problem" in bob.find_element(By.ID, "status").get_attribute("class")
        # alice makes bob host with the keyboard: the menu opens on its first
        # entry; bob gets his menus at once, none for the owner.
        member_row(alice, "bob", ".menu-toggle").send_keys(Keys.ENTER)
        wait(alice, lambda d: d.switch_to.active_element.get_attribute("data-action") == "+o",
             "the focus on Make host")
        alice.switch_to.active_element.send_keys(Keys.ENTER)
        tcp.wait_for("MODE " + ROOM + " +o bob")
        wait(bob, lambda d: members(d).get("bob") == "host" and menus(d) == {"tcpwatch"}, "bob's menus as host")
        wait(alice, lambda d: members(d).get("bob") == "host", "bob as host at alice")
        bob.switch_to.active_element.send_keys("/kick alice", Keys.ENTER)
        wait(bob, lambda d: status(d) == "Only the room's owners may do that.", "the 485 at bob")
        print("member menus for the owner and a host made by her, none for a member", flush=True)

        # carol, on a phone: the room list, an owner's status told to the
        # room by the server, Leave back to the list with the log cleared.
        carol.get(page)
        shot(carol, shots, "web_name_phone.png")
        sign_in(carol, "carol")
        wait(carol, lambda d: {LOBBY, ROOM} <= set(listed_rooms(d)), "carol's room list")
        shot(carol, shots, "web_rooms_phone.png")
        carol.find_element(By.CSS_SELECTOR, "#room-list li[data-room='%#Lobby'] button").click()
        wait(carol, lambda d: on_step(d, "chat") and "lobbyist" in members(d), "carol in the lobby")
        assert carol.find_element(By.ID, "topic-line").text == "Come in"
        owner = TcpClient(chat_port, "lobbyowner")
        owner.send("JOIN " + LOBBY + " lobbykey")
        wait(carol, lambda d: members(d).get("lobbyowner") == "owner", "the owner's status at carol")
        wait(carol, lambda d: in_log(d, "lobbyowner is now an owner of the room."), "the status line")
        cases = carol.execute_script("return (async () => {" + MEMBER_CASES + "})();")
        assert cases == MEMBER_EXPECTED, cases
        carol.find_element(By.ID, "part").click()
        wait(carol, lambda d: on_step(d, "rooms"), "carol back at the room picker")
        assert log_text(carol) == "" and members(carol) == {}, "the old room stays on the page"
        carol.find_element(By.CSS_SELECTOR, "#room-list li[data-room='%#WebRoom'] button").click()
        wait(carol, lambda d: on_step(d, "chat") and "alice" in members(d), "carol in alice's room")
        assert "Come in" not in log_text(carol) and "lobbyist" not in members(carol)
        assert menus(carol) == set(), menus(carol)
        wait(bob, lambda d: "carol" in menus(d), "bob's menu for carol")
        print("statuses, the room list and Leave seen", flush=True)

        # Room messages both ways, across the character sets.
        alice.find_element(By.ID, "message").send_keys("hello from alice caf\u00e9 \u20ac", Keys.ENTER)
        wait(bob, lambda d: in_log(d, "hello from alice caf\u00e9 \u20ac"), "alice's message at bob")
        tcp.wait_for("PRIVMSG " + ROOM + " :hello from alice caf\u00e9 \u20ac")
        bob.switch_to.active_element.send_keys("hi alice, bob here", Keys.ENTER)
        wait(alice, lambda d: in_log(d, "hi alice, bob here"), "bob's message at alice")
        tcp.send("PRIVMSG " + ROOM + " :hi browsers from tcp")
        for name in ["alice", "bob", "carol"]:
            wait(drivers[name], lambda d: in_log(d, "hi browsers from tcp"), "the TCP message at " + name)

        # Whispers are marked lines; the "To" box goes back to the room after
        # one unless it is pinned.
        bob.switch_to.active_element.send_keys("/w alice psst alice", Keys.ENTER)
        wait(alice, lambda d: in_log(d, "From bob: psst alice"), "bob's whisper at alice")
        assert alice.find_elements(By.CSS_SELECTOR, "#log li.whisper .tag")
        alice.find_element(By.CSS_SELECTOR, "#members li[data-nick=bob] button").click()
        target = alice.find_element(By.ID, "target")
        assert target.get_attribute("value") == "w:bob"
        alice.switch_to.active_element.send_keys("psst back", Keys.ENTER)
        wait(bob, lambda d: in_log(d, "From alice: psst back"), "alice's whisper at bob")
        assert target.get_attribute("value") == "", "the To box stayed on the whisper"
        alice.find_element(By.CSS_SELECTOR, "#members li[data-nick=bob] button").click()
        alice.find_element(By.ID, "pin").click()
        for text in ["pinned one", "pinned two"]:
            alice.find_element(By.ID, "message").send_keys(text, Keys.ENTER)
            wait(bob, lambda d: in_log(d, "From alice: " + text), "the pinned whisper " + text)
        assert target.get_attribute("value") == "w:bob", "a pinned To box went back to the room"
        alice.find_element(By.ID, "pin").click()
        # A private message, outside the room.
        bob.switch_to.active_element.send_keys("/msg alice just between us", Keys.ENTER)
        wait(alice, lambda d: in_log(d, "bob (private): just between us"), "bob's private message")
        tcp.send("PRIVMSG " + ROOM + " :after the whispers")
        wait(alice, lambda d: in_log(d, "after the whispers"), "the TCP line after the whispers")
        assert not any("psst" in line or "pinned" in line or "between us" in line for line in tcp.seen), \
            "a whisper or a private message reached the room"
        assert not in_log(carol, "psst"), "carol saw a whisper between others"
        print("room messages, whispers and a private message seen", flush=True)

        open_menu(alice, "carol")
        shot(alice, shots, "web_chat.png")
        shot(carol, shots, "web_chat_phone.png")

        # alice kicks carol with a reason: carol is back at the room picker
        # and told why, and gone from every member list.
        member_row(alice, "carol", ".reason").send_keys("Be nice")
        member_row(alice, "carol", "button[data-action='kick']").click()
        wait(carol, lambda d: on_step(d, "rooms") and
             status(d) == "You were kicked from " + ROOM + " by alice: Be nice", "carol kicked")
        tcp.wait_for("KICK " + ROOM + " carol :Be nice")
        for driver in (alice, bob):
            wait(driver, lambda d: "carol" not in members(d) and in_log(d, "carol was kicked by alice (Be nice)."),
                 "carol gone from the list")
        # bob demoted loses his menus at once.
        use_menu(alice, "bob", "-o")
        wait(bob, lambda d: members(d).get("bob") == "" and menus(d) == set(), "bob's menus gone")
        # carol may come back (a kick is no ban); banned, she may not.
        wait(carol, lambda d: ROOM in listed_rooms(d), "carol's room list after the kick")
        carol.find_element(By.CSS_SELECTOR, "#room-list li[data-room='%#WebRoom'] button").click()
        wait(carol, lambda d: on_step(d, "chat") and "alice" in members(d), "carol back in alice's room")
        wait(alice, lambda d: "carol" in menus(d), "alice's menu for carol again")
        use_menu(alice, "carol", "ban")
        tcp.wait_for("MODE " + ROOM + " +b carol!*@*")
        tcp.wait_for("KICK " + ROOM + " carol :alice")
        wait(carol, lambda d: on_step(d, "rooms") and
             status(d) == "You were kicked from " + ROOM + " by alice.", "carol banned")
        wait(carol, lambda d: ROOM in listed_rooms(d), "carol's room list after the ban")
        carol.find_element(By.CSS_SELECTOR, "#room-list li[data-room='%#WebRoom'] button").click()
        wait(carol, lambda d: status(d) == "You are banned from that room.", "the ban told at carol's JOIN")
        assert on_step(carol, "rooms"), steps(carol)
        print("the owner kicked carol, demoted bob and banned carol", flush=True)
        carol.find_element(By.CSS_SELECTOR, "#room-list li[data-room='%#Lobby'] button").click()
        wait(carol, lambda d: on_step(d, "chat") and "lobbyist" in members(d), "carol in the lobby again")

        # carol quits: back to the name, remembered after a reload.
        carol.find_element(By.ID, "quit").click()
        wait(carol, lambda d: on_step(d, "sign-in") and status(d) == "You have left the chat.",
             "carol signed out")
        assert log_text(carol) == ""
        carol.refresh()
        wait(carol, lambda d: d.find_element(By.ID, "nick").get_attribute("value") == "carol",
             "carol's nickname remembered")
        # bob leaves with the keyboard, and picks a room of the list with it:
        # the list comes just before the room field.
        bob.execute_script("for (const li of document.querySelectorAll('#room-list li'))"
                           " li.dataset.old = 'yes';")
        bob.switch_to.active_element.send_keys("/part", Keys.ENTER)
        wait(bob, lambda d: on_step(d, "rooms") and focused(d) == "room", "bob back at the room picker")
        assert log_text(bob) == ""
        wait(alice, lambda d: "bob" not in members(d), "bob gone from alice's list")
        wait(bob, lambda d: listed_rooms(d) and not d.find_elements(By.CSS_SELECTOR, "#room-list li[data-old]"),
             "bob's room list made again")
        ActionChains(bob).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
        picked = bob.execute_script("return document.activeElement.closest('#room-list li')?.dataset.room")
        assert picked in (ROOM, LOBBY), picked
        bob.switch_to.active_element.send_keys(Keys.ENTER)
        wait(bob, lambda d: on_step(d, "chat") and d.find_element(By.ID, "room-title").text == picked,
             "bob in the room picked with the keyboard")
        bob.switch_to.active_element.send_keys("/part", Keys.ENTER)
        wait(bob, lambda d: on_step(d, "rooms"), "bob at the room picker again")
        print("Quit and Leave seen", flush=True)

        for name, driver in drivers.items():
            severe = [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
            assert not severe, name + ": " + repr(severe)

        # The server goes away and comes back: alice is put back in her room
        # (the room went with the server, so her page makes it again), bob
        # gets his room picker again.
        print("restart the server now", flush=True)
        wait(alice, lambda d: in_log(d, "connection to the server was lost"), "the lost connection", 30)
        print("alice saw the connection go:", status(alice), flush=True)
        wait(alice, lambda d: status(d) == "You are back in " + ROOM + " as alice." and
             "alice" in members(d), "alice back in the room", 60)
        assert on_step(alice, "chat")
        assert "owner" in members(alice)["alice"], members(alice)
        assert alice.find_element(By.ID, "topic-line").text == "Browsers welcome"
        alice.find_element(By.ID, "message").send_keys("back again", Keys.ENTER)
        wait(bob, lambda d: status(d).startswith("Connected again as bob"),
             "bob's room picker after the restart", 60)

        def refreshed(driver):
            if ROOM in listed_rooms(driver):
                return True
            driver.find_element(By.ID, "refresh").click()
            return False
        wait(bob, refreshed, "alice's room made again in bob's list")
        assert listed_rooms(bob)[ROOM][1] == "Browsers welcome", listed_rooms(bob)
        print("the page came back into the room after the restart", flush=True)

        # alice quits with the button.
        alice.find_element(By.ID, "quit").click()
        wait(alice, lambda d: on_step(d, "sign-in") and status(d) == "You have left the chat.",
             "alice signed out")
        assert alice.find_element(By.ID, "nick").get_attribute("value") == "alice"

        for name, driver in drivers.items():
            # The failed attempts while the server was away are the browser's
            # own console lines.
            severe = [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"
                      and "WebSocket connection to" not in entry["message"]]
            assert not severe, name + ": " + repr(severe)
        print("all seen", flush=True)
    finally:
        for driver in drivers.values():
            driver.quit()


def strict_main():
    """With strict_dialect the directory lists no rooms: the page says so,
    and a room by name is still made and entered."""
    page = "http://127.0.0.1:%d/" % int(sys.argv[2])
    driver = browser(tempfile.mkdtemp(prefix="tarvelon-chromium-"), "1000,720")
    try:
        driver.get(page)
        sign_in(driver, "strictuser")
        wait(driver, lambda d: d.find_element(By.ID, "room-list-empty").text ==
             "This server lists no rooms; enter one by name.", "the page without a room list")
        type_into(driver.find_element(By.ID, "room"), "StrictRoom")
        driver.find_element(By.ID, "enter").click()
        wait(driver, lambda d: d.find_element(By.ID, "create-form").is_displayed(), "the offer to create")
        driver.find_element(By.ID, "create").click()
        wait(driver, lambda d: on_step(d, "chat") and "owner" in (members(d).get("strictuser") or ""),
             "strictuser in the room as its owner")
        print("all seen", flush=True)
    finally:
        driver.quit()


if __name__ == "__main__":
    try:
        strict_main() if sys.argv[1] == "--strict" else main()
    except BaseException:
        # The test program waits for either this or the request to restart.
        print("browser test failed", flush=True)
        raise
