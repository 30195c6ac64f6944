# SPDX-License-Identifier: MIT
"""Steps through a page of tools/watchlib/page.py in a real browser.

    python3 browser.py CHROMIUM PAGE STORY PICTURES

drives headless Chromium through its DevTools protocol (on the pipe of
--remote-debugging-pipe: it reads commands on fd 3, answers on fd 4, each
message JSON ended by a NUL) with the keys and clicks a learner uses, and
holds what it shows to tools/watch's storyboard STORY and the pictures in
PICTURES: the fragment chooses the step, and the page opens there with its
heading and its buttons in view; one step is visible at a time; Previous,
Next, the arrow keys and the slider's own keys move one step and stop at
the ends, First and Last go to them, Alt with an arrow (the browser's back
and forward) does not step; the slider and the fragment follow; the status
line that announces each step is a live region, and counts as the headings
do, from step 0; each step shows its own
text and picture; no two elements share an id; nothing is fetched, and
the page's Content-Security-Policy refuses what a script of the page would
fetch, from its own origin too (the page is served over HTTP for that);
and without JavaScript every step is shown and no button, which would do
nothing. Prints what it held; fails (status 1) on the first fault, saying
what it saw.
"""

import http.server
import json
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time
from urllib.parse import quote

TIMEOUT = 30


class Fault(Exception):
    """What the page did wrong."""


class Browser:
    """One headless Chromium, one page, spoken to over the pipe."""

    def __init__(self, chromium, profile, log):
        to_browser, self.out = os.pipe()
        self.inp, from_browser = os.pipe()
        flags = [
            "--headless",
            "--disable-gpu",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--user-data-dir=" + profile,
            "--remote-debugging-pipe",
            # A laptop's window, wide enough for the picture and the text side by side.
            "--window-size=1400,900",
        ]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")

        def pipes():
            # Moved out of the way first, in case either is already 3 or 4.
            reading, writing = os.dup(to_browser), os.dup(from_browser)
            os.dup2(reading, 3)
            os.dup2(writing, 4)

        self.process = subprocess.Popen(
            [chromium] + flags + ["about:blank"],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=log,
            preexec_fn=pipes,
            # A group of its own, so that close() can end every process of it.
            start_new_session=True,
            pass_fds=(3, 4),
        )
        os.close(to_browser)
        os.close(from_browser)
        self.buffer = b""
        self.last_id = 0
        self.events = []
        self.requests, self.errors = [], []
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target, flatten=True)[
            "sessionId"
        ]
        for domain in ("Page", "Network", "Runtime", "Log"):
            self.call(domain + ".enable", session=True)

    def close(self):
        """Asks the browser to close, then ends whatever of it is left: the
        processes it started write in its profile until they end."""
        try:
            os.write(self.out, json.dumps({"id": 0, "method": "Browser.close"}).encode() + b"\0")
            self.process.wait(timeout=TIMEOUT)
        except (OSError, subprocess.TimeoutExpired):
            pass
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()
        os.close(self.out)
        os.close(self.inp)

    def message(self):
        deadline = time.monotonic() + TIMEOUT
        while b"\0" not in self.buffer:
            if time.monotonic() > deadline:
                raise Fault("the browser did not answer in %d s" % TIMEOUT)
            if not select.select([self.inp], [], [], 1)[0]:
                continue
            chunk = os.read(self.inp, 65536)
            if not chunk:
                raise Fault("the browser closed its pipe (see chromium.log)")
            self.buffer += chunk
        raw, self.buffer = self.buffer.split(b"\0", 1)
        message = json.loads(raw)
        method = message.get("method")
        if method == "Network.requestWillBeSent":
            self.requests.append(message["params"]["request"]["url"])
        elif method == "Runtime.exceptionThrown":
            details = message["params"]["exceptionDetails"]
            self.errors.append(details.get("exception", {}).get("description", details["text"]))
        elif method == "Log.entryAdded" and message["params"]["entry"]["level"] == "error":
            # A request the page's Content-Security-Policy refused shows here.
            self.errors.append(message["params"]["entry"]["text"])
        return message

    def call(self, method, session=False, **params):
        self.last_id += 1
        command = {"id": self.last_id, "method": method, "params": params}
        if session:
            command["sessionId"] = self.session
        os.write(self.out, json.dumps(command).encode() + b"\0")
        while True:
            answer = self.message()
            if answer.get("id") == self.last_id:
                if "error" in answer:
                    raise Fault("%s: %s" % (method, answer["error"]))
                return answer["result"]
            self.events.append(answer)

    def wait_for(self, method):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            for n, event in enumerate(self.events):
                if event.get("method") == method:
                    del self.events[: n + 1]
                    return event
            self.events.append(self.message())
        raise Fault("no %s in %d s" % (method, TIMEOUT))

    def evaluate(self, expression):
        result = self.call(
            "Runtime.evaluate", session=True, expression=expression, returnByValue=True
        )
        if "exceptionDetails" in result:
            raise Fault("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def load(self, url):
        """Loads url anew: from about:blank, since a change of fragment alone
        would not load the page again."""
        for address in ("about:blank", url):
            self.events.clear()
            self.call("Page.navigate", session=True, url=address)
            self.wait_for("Page.loadEventFired")

    def key(self, name, code, modifiers=0):
        """A key pressed and let go; modifiers: 1 Alt, 2 Ctrl, 4 Meta, 8 Shift."""
        for kind in ("keyDown", "keyUp"):
            self.call(
                "Input.dispatchKeyEvent",
                session=True,
                type=kind,
                key=name,
                code=name,
                windowsVirtualKeyCode=code,
                nativeVirtualKeyCode=code,
                modifiers=modifiers,
            )

    def click(self, selector):
        box = self.evaluate(
            "(function () { var r = document.querySelector(%s).getBoundingClientRect();"
            " return [r.left + r.width / 2, r.top + r.height / 2, r.width,"
            " r.top >= 0 && r.bottom <= innerHeight]; })()"
            % json.dumps(selector)
        )
        if not box[2] or not box[3]:
            raise Fault("%s is not in view, so it cannot be clicked" % selector)
        for kind in ("mousePressed", "mouseReleased"):
            self.call(
                "Input.dispatchMouseEvent",
                session=True,
                type=kind,
                x=box[0],
                y=box[1],
                button="left",
                clickCount=1,
            )


# What the page shows: the numbers of the steps visible, the fragment, the
# status line, and the visible step's heading, text and picture's title.
SHOWN = """(function () {
  var seen = function (e) { return e.getClientRects().length > 0; };
  var steps = Array.prototype.slice.call(document.querySelectorAll("section"));
  var shown = steps.filter(seen);
  var one = shown.length === 1 ? shown[0] : null;
  var title = one && one.querySelector("svg > title");
  var status = document.querySelector("[aria-live]");
  var slider = document.querySelector("input[type=range]");
  // In the window, and not under anything else (the buttons' bar, say).
  var inView = function (e) {
    var r = e && e.getBoundingClientRect();
    if (!r || !r.width || r.top < 0 || r.bottom > innerHeight) return false;
    var top = document.elementFromPoint(r.left + Math.min(r.width / 2, 20), r.top + r.height / 2);
    return !!top && (e === top || e.contains(top));
  };
  return {
    visible: shown.map(function (s) { return s.getAttribute("data-step"); }),
    fragment: location.hash,
    status: status ? status.textContent : null,
    heading: one && one.querySelector("h2").textContent,
    text: one && one.querySelector("pre").textContent,
    title: title && title.textContent,
    svgs: one ? one.querySelectorAll("svg").length : 0,
    slider: slider ? [slider.value, slider.min, slider.max] : null,
    live: status ? status.getAttribute("aria-live") : null,
    headingInView: inView(one && one.querySelector("h2")),
    buttonsInView: ["#first", "#previous", "#next", "#last"].every(function (b) {
      return inView(document.querySelector(b));
    })
  };
})()"""

# The ids that more than one element has.
REPEATED_IDS = """(function () {
  var seen = {}, twice = [];
  document.querySelectorAll("[id]").forEach(function (e) {
    if (seen[e.id] && twice.indexOf(e.id) < 0) twice.push(e.id);
    seen[e.id] = true;
  });
  return twice;
})()"""

# What a script of the page would fetch from the page's own origin: an
# image, a style sheet and a fetch(), each a file the server has.
PROBE = """(function () {
  var image = new Image();
  image.src = "probe.png?image";
  document.body.appendChild(image);
  var style = document.createElement("link");
  style.rel = "stylesheet";
  style.href = "probe.png?style";
  document.head.appendChild(style);
  fetch("probe.png?fetch").catch(function () {});
  return true;
})()"""

# Every reference in the page that would make the browser fetch: attributes
# that name a resource, other than a fragment of the page itself, and url()
# or @import in its style.
EXTERNAL = """(function () {
  var found = [];
  document.querySelectorAll("*").forEach(function (e) {
    ["src", "href", "xlink:href", "srcset", "data", "poster", "action"].forEach(function (a) {
      var v = e.getAttribute(a);
      if (v !== null && v.charAt(0) !== "#") found.push(e.tagName + " " + a + "=" + v);
    });
  });
  document.querySelectorAll("style").forEach(function (s) {
    var m = s.textContent.match(/@import|url\\(\\s*['"]?[^#'")\\s]/g);
    if (m) found.push("style: " + m.join(", "));
  });
  return found;
})()"""


def expected_steps(story, pictures):
    """{number: (heading, text, title)} from the storyboard and the pictures."""
    steps, number = {}, None
    for line in open(story, encoding="utf-8").read().splitlines():
        match = re.match(r"Step (\d+): ", line)
        if match:
            number = match.group(1)
            steps[number] = [line, []]
        elif line.startswith("Pictures of the "):
            number = None
        elif number is not None:
            steps[number][1].append(line)
    for number, (heading, lines) in steps.items():
        svgs = [n for n in os.listdir(pictures) if re.match(r"%s(-.*)?\.svg$" % number, n)]
        if len(svgs) != 1:
            raise Fault("%s: not one picture of step %s: %s" % (pictures, number, svgs))
        svg = open(os.path.join(pictures, svgs[0]), encoding="utf-8").read()
        title = re.search(r"<title>([^<]*)</title>", svg)
        steps[number] = (heading, "\n".join(lines).strip("\n"), title and title.group(1))
    return steps


class Served(http.server.ThreadingHTTPServer):
    """The page's directory on a port of 127.0.0.1, every path asked for kept."""

    def __init__(self, directory):
        self.asked = []
        served = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *arguments, **keywords):
                super().__init__(*arguments, directory=directory, **keywords)

            def do_GET(self):
                served.asked.append(self.path)
                super().do_GET()

            def log_message(self, *arguments):
                pass

        super().__init__(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.shutdown()
        self.server_close()


def main(chromium, page, story, pictures):
    steps = expected_steps(story, pictures)
    if len(steps) < 3:
        raise Fault("%s: %d steps, too few to step through" % (story, len(steps)))
    url = "file://" + quote(os.path.abspath(page))
    directory = os.path.dirname(os.path.abspath(page))
    with tempfile.TemporaryDirectory(prefix="browser.") as profile:
        with open(os.path.join(directory, "chromium.log"), "w") as log:
            browser = Browser(chromium, profile, log)
            try:
                step_through(browser, url, steps)
                refuses(browser, page, directory)
            finally:
                browser.close()


def refuses(browser, page, directory):
    """The page, served from its own origin, lets no script of it fetch from there."""
    with open(os.path.join(directory, "probe.png"), "wb") as probe:
        probe.write(b"\x89PNG\r\n\x1a\n")
    server = Served(directory)
    try:
        address = "http://127.0.0.1:%d/%s" % (server.server_address[1],
                                              quote(os.path.basename(page)))
        browser.call("Emulation.setScriptExecutionDisabled", session=True, value=False)
        browser.load(address + "#0")
        browser.evaluate(PROBE)
        time.sleep(1)
        asked = [p for p in server.asked if "probe" in p]
    finally:
        server.close()
        os.unlink(os.path.join(directory, "probe.png"))
    if asked:
        raise Fault("served from its own origin, the page let a script fetch %s: its"
                    " Content-Security-Policy allows that origin" % " ".join(asked))
    print("served over HTTP: an image, a style sheet and a fetch() from its own origin, refused")


def step_through(browser, url, steps):
    numbers = list(steps)
    first, last = numbers[0], numbers[-1]
    middle = numbers[len(numbers) // 2]
    after = numbers[numbers.index(middle) + 1]

    def shows(number, doing):
        seen = browser.evaluate(SHOWN)
        heading, text, title = steps[number]
        where = "%s: " % doing
        if seen["visible"] != [number]:
            raise Fault(where + "steps %s visible, not step %s alone" % (seen["visible"], number))
        if seen["fragment"] != "#" + number:
            raise Fault(where + "the fragment is %r, not #%s" % (seen["fragment"], number))
        if seen["heading"] != heading:
            raise Fault(where + "the heading is %r, not %r" % (seen["heading"], heading))
        if seen["text"].strip("\n") != text:
            raise Fault(where + "the text is\n%s\nnot the storyboard's\n%s" % (seen["text"], text))
        if seen["svgs"] != 1 or not title or seen["title"] != title:
            raise Fault(where + "the picture's title is %r, not %r" % (seen["title"], title))
        if title != heading.rstrip() and not title.startswith(heading.rstrip() + ". "):
            raise Fault(where + "the picture's title %r is not of %r" % (title, heading))
        # The status counts as the headings do, from step 0.
        status = "%s (of steps %s to %s)" % (heading, first, last)
        if seen["status"] != status or seen["live"] not in ("polite", "assertive"):
            raise Fault(where + "the live status (aria-live=%r) says %r, not %r"
                        % (seen["live"], seen["status"], status))
        index = numbers.index(number)
        if seen["slider"] != [str(index), "0", str(len(numbers) - 1)]:
            raise Fault(where + "the slider (value, min, max) is %s, not [%d, 0, %d]"
                        % (seen["slider"], index, len(numbers) - 1))
        print("%s: step %s alone, its picture %r" % (doing, number, title))
        return seen

    def opens(number):
        """The page loaded at #number: that step, its heading and the buttons in view."""
        browser.load(url + "#" + number)
        seen = shows(number, "#%s" % number)
        if not seen["headingInView"] or not seen["buttonsInView"]:
            raise Fault("#%s: the page opened with %s out of view, or under something else"
                        % (number, " and ".join(
                            [n for n, shown in (("its step's heading", seen["headingInView"]),
                                                ("its buttons", seen["buttonsInView"]))
                             if not shown])))

    opens(middle)
    # In a narrow window, where the text goes under the picture.
    browser.call(
        "Emulation.setDeviceMetricsOverride",
        session=True,
        width=700,
        height=900,
        deviceScaleFactor=1,
        mobile=False,
    )
    shows(middle, "#%s in a narrow window" % middle)
    browser.call("Emulation.clearDeviceMetricsOverride", session=True)
    browser.key("ArrowRight", 39)
    shows(after, "the right arrow from step %s" % middle)
    browser.key("ArrowLeft", 37)
    shows(middle, "the left arrow from step %s" % after)
    browser.click("#next")
    shows(after, "Next from step %s" % middle)
    browser.click("#previous")
    shows(middle, "Previous from step %s" % after)
    browser.evaluate("location.hash = '#%s'" % last)
    shows(last, "the fragment changed to #%s" % last)
    browser.click("#first")
    shows(first, "First from step %s" % last)
    browser.click("#last")
    shows(last, "Last from step %s" % first)
    # Alt with an arrow is the browser's back and forward: the page leaves it be.
    opens(middle)
    browser.key("ArrowRight", 39, modifiers=1)
    shows(middle, "Alt+right arrow at step %s" % middle)
    browser.key("ArrowLeft", 37, modifiers=1)
    shows(middle, "Alt+left arrow at step %s" % middle)
    # The slider, by its own keys: one step, then either end.
    browser.evaluate("document.querySelector('input[type=range]').focus()")
    browser.key("ArrowRight", 39)
    shows(after, "the slider's right arrow from step %s" % middle)
    browser.key("Home", 36)
    shows(first, "the slider's Home key")
    browser.key("End", 35)
    shows(last, "the slider's End key")
    twice = browser.evaluate(REPEATED_IDS)
    if twice:
        raise Fault("ids that more than one element has: %s" % " ".join(twice[:10]))

    # Every step in turn, both ways, by the buttons and by the keys, and no
    # further at either end.
    ways = (
        ("Next", lambda: browser.click("#next"), "Previous", lambda: browser.click("#previous")),
        ("the right arrow", lambda: browser.key("ArrowRight", 39),
         "the left arrow", lambda: browser.key("ArrowLeft", 37)),
    )
    for forward_name, forward, back_name, back in ways:
        browser.load(url + "#" + first)
        shows(first, "#%s" % first)
        for step in numbers[1:]:
            forward()
            shows(step, "%s to step %s" % (forward_name, step))
        forward()
        shows(last, "%s at the last step" % forward_name)
        for step in reversed(numbers[:-1]):
            back()
            shows(step, "%s to step %s" % (back_name, step))
        back()
        shows(first, "%s at the first step" % back_name)
    # At either end, the buttons that would leave it are disabled.
    disabled = "['%s', '%s'].every(s => document.querySelector(s).disabled)"
    if not browser.evaluate(disabled % ("#first", "#previous")):
        raise Fault("First and Previous are not disabled at the first step")
    browser.load(url + "#" + last)
    if not browser.evaluate(disabled % ("#next", "#last")):
        raise Fault("Next and Last are not disabled at the last step")

    buttons = ("['#first', '#next', '#previous', '#last']"
               ".every(s => document.querySelector(s).tagName === 'BUTTON')")
    if not browser.evaluate(buttons):
        raise Fault("First, Previous, Next and Last are not buttons")
    found = browser.evaluate(EXTERNAL)
    if found:
        raise Fault("the page refers to what is not in it: %s" % "; ".join(found))

    # Without JavaScript, every step one after another.
    browser.call("Emulation.setScriptExecutionDisabled", session=True, value=True)
    browser.load(url + "#" + middle)
    seen = browser.evaluate(SHOWN)
    if seen["visible"] != numbers:
        raise Fault("without JavaScript, steps %s visible, not %s" % (seen["visible"], numbers))
    controls = browser.evaluate(
        "Array.prototype.slice.call(document.querySelectorAll('button, input'))"
        ".filter(e => e.getClientRects().length > 0).map(e => e.id || e.tagName)")
    if controls:
        raise Fault("without JavaScript, controls that do nothing are shown: %s"
                    % " ".join(controls))
    print("without JavaScript: steps %s, one after another, and no button" % " ".join(numbers))

    # The page itself (a file: URL has no fragment) and nothing else.
    fetched = sorted(set(browser.requests) - {url})
    if fetched:
        raise Fault("the page made requests: %s" % " ".join(fetched))
    if browser.errors:
        raise Fault("the browser logged an error: %s" % browser.errors[0])
    print("requests: the page itself alone, %d times; no error logged" % len(browser.requests))


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.stderr.write(__doc__)
        sys.exit(2)
    try:
        main(*sys.argv[1:])
    except Fault as fault:
        sys.stderr.write("browser: %s\n" % fault)
        sys.exit(1)
