#!/usr/bin/python3
"""Two users of the web page in headless Chromium and one plain TCP client in
one room: alice picks a category and creates the room, bob (keyboard only)
finds and joins it, they talk, whisper and see each other in the member list,
and the TCP client sees their messages and they see its.

usage: browser_chat.py WEB_PORT CHAT_PORT SCREENSHOT_DIR
Exits 0 when everything was seen; prints what it did."""

import os
import socket
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

ROOM = "%#WebRoom"


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + profile, "--window-size=1000,720"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def wait(driver, condition, what, timeout=15):
    try:
        return WebDriverWait(driver, timeout).until(lambda d: condition(d))
    except Exception:
        raise SystemExit("timed out waiting for " + what + "\nstatus: " +
                         driver.find_element(By.ID, "status").text + "\nlog: " + log_text(driver))


def log_text(driver):
    return driver.execute_script("return document.getElementById('log').innerText")


def members(driver):
    """nickname -> its marks (owner, host, Services, staff)"""
    # Read in one go: the list is rebuilt whenever somebody comes or goes.
    return driver.execute_script(
        "const m = {}; for (const li of document.querySelectorAll('#members li'))"
        " m[li.dataset.nick] = li.dataset.marks; return m;")


def in_log(driver, text):
    return text in log_text(driver)


class TcpClient:
    """An MSN chat control's lines on the plain chat port (IRC8)."""

    def __init__(self, port, nick):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=15)
        self.buffer = b""
        self.seen = []
        self.nick = nick
        for line in ["IRCVERS IRC8 MSN-OCX!9.02.0310.2401", "AUTH GateKeeper I :GKSSP",
                     "AUTH GateKeeper S :GKSSP", "NICK " + nick]:
            self.send(line)
        self.wait_for(" 422 " + nick + " ")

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


def main():
    web_port, chat_port, shots = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    page = "http://127.0.0.1:%d/" % web_port
    profiles = [tempfile.mkdtemp(prefix="tarvelon-chromium-") for _ in range(2)]
    alice = browser(profiles[0])
    bob = browser(profiles[1])
    try:
        # alice: a category, a room that is not there yet, CREATE in the MSN form.
        alice.get(page)
        type_into(alice.find_element(By.ID, "nick"), "alice")
        alice.find_element(By.ID, "connect").click()
        wait(alice, lambda d: d.find_elements(By.CSS_SELECTOR, "#categories input[value=GN]"),
             "the category list")
        alice.find_element(By.CSS_SELECTOR, "#categories input[value=GN]").click()
        type_into(alice.find_element(By.ID, "room"), ROOM)
        alice.find_element(By.ID, "enter").click()
        wait(alice, lambda d: d.find_element(By.ID, "create-form").is_displayed(),
             "the offer to create the room")
        type_into(alice.find_element(By.ID, "topic"), "Browsers welcome")
        alice.find_element(By.ID, "create").click()
        wait(alice, lambda d: "owner" in (members(d).get("alice") or ""), "alice as the room's owner")
        print("alice's marks:", members(alice), flush=True)
        print("alice created and joined", ROOM, flush=True)

        tcp = TcpClient(chat_port, "tcpwatch")
        tcp.send("JOIN " + ROOM)
        names = tcp.wait_for(" 353 tcpwatch ")
        assert "alice" in names, names
        tcp.wait_for(" 366 tcpwatch ")
        wait(alice, lambda d: "tcpwatch" in members(d), "tcpwatch in alice's member list")

        # bob, with the keyboard only: the focus moves to each next field.
        bob.get(page)
        bob.switch_to.active_element.send_keys("bob", Keys.ENTER)
        wait(bob, lambda d: d.find_elements(By.CSS_SELECTOR, "#categories input[value=GN]"),
             "bob's category list")
        wait(bob, lambda d: d.switch_to.active_element.get_attribute("id") == "room",
             "the focus in the room field")
        bob.switch_to.active_element.send_keys(ROOM, Keys.ENTER)
        wait(bob, lambda d: d.switch_to.active_element.get_attribute("id") == "message",
             "bob in the room with the focus in the message field")
        wait(bob, lambda d: {"alice", "bob", "tcpwatch"} <= set(members(d)), "bob's member list")
        # The owner status is told to the room at the owner's JOIN only; the
        # Services entry of the member list is marked.
        assert members(bob)["'-Services-"] == "Services", members(bob)
        wait(alice, lambda d: "bob" in members(d), "bob in alice's member list")
        tcp.wait_for(":bob!")
        print("bob joined; both see each other", flush=True)

        # Room messages both ways, across the character sets.
        message = alice.find_element(By.ID, "message")
        message.send_keys("hello from alice caf\u00e9 \u20ac", Keys.ENTER)
        wait(bob, lambda d: in_log(d, "hello from alice caf\u00e9 \u20ac"), "alice's message at bob")
        tcp.wait_for("PRIVMSG " + ROOM + " :hello from alice caf\u00e9 \u20ac")
        bob.switch_to.active_element.send_keys("hi alice, bob here", Keys.ENTER)
        wait(alice, lambda d: in_log(d, "hi alice, bob here"), "bob's message at alice")
        tcp.wait_for("PRIVMSG " + ROOM + " :hi alice, bob here")
        tcp.send("PRIVMSG " + ROOM + " :hi browsers from tcp")
        for driver, name in [(alice, "alice"), (bob, "bob")]:
            wait(driver, lambda d: in_log(d, "hi browsers from tcp"), "the TCP message at " + name)

        # A whisper from bob, typed as a command; the member list picks alice's back.
        bob.switch_to.active_element.send_keys("/w alice psst alice", Keys.ENTER)
        wait(alice, lambda d: in_log(d, "bob whispers: psst alice"), "bob's whisper at alice")
        alice.find_element(By.CSS_SELECTOR, "#members li[data-nick=bob] button").click()
        assert alice.find_element(By.ID, "target").get_attribute("value") == "w:bob"
        alice.switch_to.active_element.send_keys("psst back", Keys.ENTER)
        wait(bob, lambda d: in_log(d, "alice whispers: psst back"), "alice's whisper at bob")
        # A private message, outside the room.
        bob.switch_to.active_element.send_keys("/msg alice just between us", Keys.ENTER)
        wait(alice, lambda d: in_log(d, "bob (private): just between us"),
             "bob's private message at alice")
        tcp.send("PRIVMSG " + ROOM + " :after the whispers")
        wait(alice, lambda d: in_log(d, "after the whispers"), "the TCP line after the whispers")
        assert not any("psst" in line or "between us" in line for line in tcp.seen), \
            "a whisper or a private message reached the room"
        print("room messages, whispers and a private message seen", flush=True)

        os.makedirs(shots, exist_ok=True)
        alice.save_screenshot(os.path.join(shots, "web_chat.png"))
        bob.set_window_size(390, 780)
        wait(bob, lambda d: d.execute_script(
            "return document.documentElement.scrollWidth <= window.innerWidth"),
             "a page that fits a phone's width")
        bob.save_screenshot(os.path.join(shots, "web_chat_phone.png"))

        # bob leaves the room with the keyboard, alice quits with the button.
        bob.switch_to.active_element.send_keys("/part", Keys.ENTER)
        wait(alice, lambda d: "bob" not in members(d), "bob gone from alice's list")
        tcp.wait_for(":bob!")
        alice.find_element(By.ID, "quit").click()
        tcp.wait_for(" QUIT :Leaving")
        wait(alice, lambda d: d.find_element(By.ID, "sign-in").is_displayed(), "alice signed out")

        for driver, name in [(alice, "alice"), (bob, "bob")]:
            severe = [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
            assert not severe, name + ": " + repr(severe)
        print("all seen", flush=True)
    finally:
        alice.quit()
        bob.quit()


if __name__ == "__main__":
    main()
