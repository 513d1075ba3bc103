#!/usr/bin/python3
"""Opens URL in headless Chromium, lets it run WAIT seconds of real time, and saves a screenshot
as OUT, through the DevTools protocol over --remote-debugging-pipe (descriptors 3 and 4): the
plain --screenshot takes its picture as soon as the page has loaded, before a live page has
drawn anything.
    page_screenshot.py URL OUT WAIT PROFILE_DIR"""
import base64
import json
import os
import subprocess
import sys
import time

url, out, wait, profile = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
to_chrome_r, to_chrome_w = os.pipe()
from_chrome_r, from_chrome_w = os.pipe()


def child():
    a, b = os.dup(to_chrome_r), os.dup(from_chrome_w)
    os.dup2(a, 3)
    os.dup2(b, 4)


cmd = ["chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
       "--disable-background-networking", "--disable-component-update", "--disable-sync",
       f"--user-data-dir={profile}", "--remote-debugging-pipe", "--window-size=1000,1250",
       "--hide-scrollbars", url]
if os.geteuid() == 0:
    cmd.insert(1, "--no-sandbox")  # the sandbox refuses to run as root
proc = subprocess.Popen(cmd, preexec_fn=child, stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL, close_fds=False)
os.close(to_chrome_r)
os.close(from_chrome_w)
buf = b""


def send(msg):
    os.write(to_chrome_w, json.dumps(msg).encode() + b"\0")


def receive(want_id):
    global buf
    while True:
        while b"\0" not in buf:
            chunk = os.read(from_chrome_r, 1 << 20)
            if not chunk: raise SystemExit("chromium went away")
            buf += chunk
        raw, buf = buf.split(b"\0", 1)
        msg = json.loads(raw)
        if msg.get("id") == want_id:
            return msg


time.sleep(wait)
send({"id": 1, "method": "Target.getTargets"})
targets = receive(1)["result"]["targetInfos"]
page = next(t for t in targets if t["type"] == "page")
send({"id": 2, "method": "Target.attachToTarget", "params": {"targetId": page["targetId"], "flatten": True}})
session = receive(2)["result"]["sessionId"]
send({"id": 3, "sessionId": session, "method": "Page.captureScreenshot", "params": {"format": "png"}})
data = receive(3)["result"]["data"]
open(out, "wb").write(base64.b64decode(data))
send({"id": 4, "method": "Browser.close"})
proc.wait(30)
print("saved", out)
