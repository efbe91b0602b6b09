"""keptoractl serve end to end: who the status page lets in, over plain HTTP,
and the page itself in a headless browser while the real engine backs up
to the reference server."""

import http.client
import ipaddress
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))

import png_image  # noqa: E402
from backup_demo import Engine, engine_environment, make_sample_tree, wait_until  # noqa: E402
from server_case import BINARY, NOBODY, ServerCase  # noqa: E402

try:
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException, WebDriverException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
except ImportError:
    webdriver = None

KEPTORACTL = os.environ.get("KEPTORACTL_BINARY", "")
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"

# A name that is no UTF-8 reaches the page as U+DC00 plus each stray byte:
# shown as it is, but a lone surrogate is no text the driver can hand back,
# so what a test reads has them replaced (the page's own text is untouched).
WELL_FORMED = "const wellFormed = t => t.toWellFormed();"
SERVING = re.compile(r"Serving the status page at (http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))\n")
POLICY = ("default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
          "base-uri 'none'; form-action 'none'; frame-ancestors 'none'")
# Headers every answer carries, whatever its status.
EVERY_ANSWER = {"Content-Security-Policy": POLICY, "X-Content-Type-Options": "nosniff",
                "Referrer-Policy": "no-referrer", "Cache-Control": "no-store"}

# The page's numbers (data-value) and what keptoractl status --json calls them.
NUMBERS = {"files-backed-up": "filesBackedUp", "files-known": "filesKnown", "files-queued": "filesQueued",
           "failures-count": "failures", "bytes-backed-up": "bytesBackedUp", "bytes-to-back-up": "bytesToBackUp",
           "watched-count": "watchedFolders", "unwatched-count": "unwatchedFolders"}
GROUPS = ("documents", "media", "other")

# Names that become markup when a page writes them as HTML. A file name
# holds no "/": the folder's name ends where the closing tag begins, so the
# path reads <script>alert(1)</script>.txt whole.
SCRIPT_FOLDER, SCRIPT_FILE = "<script>alert(1)<", "script>.txt"
MARKUP_FILE = '<img src=x onerror="alert(2)"><b>bold &amp; more.txt'


def browser_missing():
    """Why the browser tests cannot run here, or None."""
    if webdriver is None:
        return "Selenium is not installed (Debian: python3-selenium)"
    for program, package in ((CHROMIUM, "chromium"), (CHROMEDRIVER, "chromium-driver")):
        if not os.access(program, os.X_OK):
            return "%s is missing (Debian: %s)" % (program, package)
    return None


_artefacts = []


def artefact_folder():
    """Where the screenshots go: $KEPTORA_ARTEFACTS, else a folder of this
    run's own that is kept (and named once in the output)."""
    if not _artefacts:
        folder = os.environ.get("KEPTORA_ARTEFACTS") or tempfile.mkdtemp(prefix="keptora-status-page-")
        os.makedirs(folder, exist_ok=True)
        sys.stderr.write("\nscreenshots of the status page in %s\n" % folder)
        _artefacts.append(folder)
    return _artefacts[0]


def as_user(user):
    return {"user": user, "group": user, "extra_groups": []} if user is not None else {}


class Serve:
    """keptoractl serve in the background, and the address it printed."""

    def __init__(self, work, sockets=None, user=None, env=None, extra=()):
        self.errors_path = os.path.join(work, "serve-errors.txt")
        self.lines = []
        with open(self.errors_path, "wb") as errors:
            self.process = subprocess.Popen(
                [KEPTORACTL, *(["--sockets", sockets] if sockets else []), "serve", "--port", "0", *extra],
                env=engine_environment(work, env), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=errors,
                **as_user(user))
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        wait_until(lambda: self.lines or self.process.poll() is not None, 60)
        match = SERVING.fullmatch(self.lines[0]) if self.lines else None
        if match is None:
            self.stop()
            raise AssertionError("keptoractl serve printed %r; its errors: %s" % (self.lines, self.errors()))
        self.url, self.port, self.token = match.group(1), int(match.group(2)), match.group(3)
        self.host = "127.0.0.1:%d" % self.port
        self.page = "http://%s/" % self.host

    def _read(self):
        for raw in self.process.stdout:
            self.lines.append(raw.decode("utf-8", "replace"))

    def errors(self):
        with open(self.errors_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self):
        """Ends it as a terminal or the service manager would; its exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.reader.join(timeout=10)
        self.process.stdout.close()
        return self.process.returncode


def ask(port, method, path, headers=(), body=None, host=None, address="127.0.0.1"):
    """One request with exactly the headers given (Host too: None sends
    none). (status, headers, body)."""
    connection = http.client.HTTPConnection(address, port, timeout=30)
    try:
        connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        if host is not None:
            connection.putheader("Host", host)
        for name, value in headers:
            connection.putheader(name, value)
        if body is not None:
            connection.putheader("Content-Length", str(len(body)))
        connection.endheaders(body)
        response = connection.getresponse()
        return response.status, response.headers, response.read()
    finally:
        connection.close()


def has_loopback_ipv6():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as probe:
            probe.bind(("::1", 0))
        return True
    except OSError:
        return False


def addresses_besides_loopback():
    """This machine's addresses a program bound to every address would
    answer on but one bound to loopback would not: 127.0.0.2, the address
    of the route outwards, and every IPv6 address that is not loopback."""
    found = {"127.0.0.2"}
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            # A datagram socket's connect only picks the route; nothing is sent.
            probe.connect(("192.0.2.1", 9))
            found.add(probe.getsockname()[0])
    except OSError:
        pass
    try:
        with open("/proc/net/if_inet6") as f:
            for line in f:
                fields = line.split()
                if len(fields) >= 6 and fields[5] != "lo":
                    found.add(str(ipaddress.IPv6Address(bytes.fromhex(fields[0]))))
    except OSError:
        pass
    return sorted(a for a in found if a == "127.0.0.2" or not ipaddress.ip_address(a).is_loopback)


def connects(address, port):
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    target = (address, port, 0, socket.if_nametoindex(address.split("%")[1])) if "%" in address else (address, port)
    with socket.socket(family, socket.SOCK_STREAM) as probe:
        probe.settimeout(5)
        try:
            probe.connect(target)
            return True
        except OSError:
            return False


class StatusPageCase(ServerCase):
    prefix = "keptora-e2e-page-"

    def ctl(self, *args, user=None, env=None):
        done = subprocess.run([KEPTORACTL, *args], env=engine_environment(self.work, env), capture_output=True,
                              timeout=90, **as_user(user))
        self.assertEqual(done.returncode, 0, (args, done.stdout, done.stderr, self.log()[-2000:]))
        return done.stdout.decode("utf-8", "surrogateescape")

    def status(self, **how):
        return json.loads(self.ctl("status", "--json", **how))

    def start_engine(self, **how):
        engine = Engine(BINARY, self.data, self.sample, self.work, **how)
        self.addCleanup(self.stop_engine, engine)
        command = os.path.join(self.work, "run", "keptora", "KeptoraBackupServicePipe20")
        self.assertTrue(wait_until(lambda: os.path.exists(command) or engine.process.poll() is not None, 60),
                        "".join(engine.lines[-20:]))
        self.assertIsNone(engine.process.poll(), "".join(engine.lines[-40:]))
        return engine

    @staticmethod
    def stop_engine(engine):
        if engine.process.poll() is None:
            engine.stop()

    def serve(self, **how):
        serve = Serve(self.work, **how)
        self.addCleanup(serve.stop)
        return serve


class AccessRules(StatusPageCase):
    """Plain HTTP against the served port: what a page of another site, a
    program of another user or a host name that points at loopback gets."""

    def test_open_hands_the_address_to_the_browser_alone(self):
        """--open gives the printed address to xdg-open, which inherits none
        of the page's sockets (a browser it starts would keep the port)."""
        make_sample_tree(self.sample, files=2)
        self.start_engine()
        opened = os.path.join(self.work, "opened")
        bin_folder = os.path.join(self.work, "bin")
        os.makedirs(bin_folder)
        with open(os.path.join(bin_folder, "xdg-open"), "w") as f:
            f.write('#!/bin/sh\nls -l /proc/$$/fd > "$OPENED.fds"\nprintf "%s" "$1" > "$OPENED"\n')
        os.chmod(os.path.join(bin_folder, "xdg-open"), 0o755)
        serve = self.serve(env={"PATH": bin_folder + ":" + os.environ["PATH"], "OPENED": opened}, extra=["--open"])
        self.assertTrue(wait_until(lambda: os.path.exists(opened) and os.path.getsize(opened) > 0, 30), serve.errors())
        with open(opened) as f:
            self.assertEqual(f.read(), serve.url)
        with open(opened + ".fds") as f:
            self.assertNotIn("socket:", f.read())

    def test_only_a_token_holder_of_this_host_and_origin_gets_in(self):
        make_sample_tree(self.sample, files=2)
        self.start_engine()
        serve = self.serve()
        port, token, right = serve.port, serve.token, serve.host
        other = "%064x" % (int(token, 16) ^ 1)
        cookie = ("Cookie", "keptora_token=" + token)

        def check_every_answer(what, headers):
            for name, value in EVERY_ANSWER.items():
                self.assertEqual(headers.get(name), value, "%s: %s" % (what, name))

        # (what, path, headers, Host, status)
        cases = [
            ("no cookie", "/", [], right, 403),
            ("no cookie, an API", "/api/status", [], right, 403),
            ("another token's cookie", "/api/status", [("Cookie", "keptora_token=" + other)], right, 403),
            ("the cookie under another name", "/api/status", [("Cookie", "token=" + token)], right, 403),
            ("another token to trade", "/?token=" + other, [], right, 403),
            ("the token on another path", "/api/status?token=" + token, [], right, 403),
            ("another host name", "/", [cookie], "evil.example:%d" % port, 421),
            ("another port", "/", [cookie], "127.0.0.1:1", 421),
            ("loopback without its port", "/", [cookie], "127.0.0.1", 421),
            ("no host", "/", [cookie], None, 421),
            ("the token, for another host", "/?token=" + token, [], "evil.example:%d" % port, 421),
            ("the page", "/", [cookie], right, 200),
            ("the script", "/app.js", [cookie], right, 200),
            ("the style", "/style.css", [cookie], right, 200),
            ("the status, by the name localhost", "/api/status", [cookie], "localhost:%d" % port, 200),
        ]
        for what, path, headers, host, expected in cases:
            with self.subTest(what):
                status, answer_headers, body = ask(port, "GET", path, headers, host=host)
                self.assertEqual(status, expected, body[:300])
                check_every_answer(what, answer_headers)
                self.assertIsNone(answer_headers.get("Set-Cookie"))
                if expected == 403:
                    self.assertEqual(body.strip(), b"forbidden")
                if path == "/" and expected == 200:
                    self.assertIn('content="%s"' % token, body.decode("utf-8"), "the page learns the token")
                    self.assertNotIn(b"@TOKEN@", body)
        if has_loopback_ipv6():
            status, _, _ = ask(port, "GET", "/api/status", [cookie], host="[::1]:%d" % port, address="::1")
            self.assertEqual(status, 200, "served on ::1 too")

        # The address printed trades the token for a cookie no script reads
        # and no other site's request carries.
        status, headers, _ = ask(port, "GET", "/?token=" + token, host=right)
        self.assertEqual(status, 303)
        check_every_answer("the token traded", headers)
        self.assertEqual(urllib.parse.urljoin(serve.page, headers.get("Location", "")), serve.page)
        cookies = headers.get_all("Set-Cookie") or []
        self.assertEqual(len(cookies), 1, cookies)
        parts = [part.strip() for part in cookies[0].split(";")]
        self.assertEqual(parts[0], "keptora_token=" + token)
        self.assertLessEqual({"httponly", "samesite=strict", "path=/"}, {part.lower() for part in parts[1:]})

        # Changes come only from the page itself: with the cookie, the token
        # in a header of its own, its origin and a JSON body.
        suspend = json.dumps({"command": "suspend"}).encode()
        good = {"Cookie": cookie[1], "X-Keptora-Token": token, "Origin": "http://" + right,
                "Content-Type": "application/json"}

        def post(changes, host=right, body=suspend):
            headers = {**good, **changes}
            return ask(port, "POST", "/api/control", [(k, v) for k, v in headers.items() if v is not None],
                       body=body, host=host)

        oversized = b'{"command": "suspend", "pad": "' + b"x" * 17000 + b'"}'
        # (what, headers changed, Host, status, body)
        refused = [
            ("no cookie", {"Cookie": None}, right, 403, suspend),
            ("no token header", {"X-Keptora-Token": None}, right, 403, suspend),
            ("another token in the header", {"X-Keptora-Token": other}, right, 403, suspend),
            ("no origin", {"Origin": None}, right, 403, suspend),
            ("another site's origin", {"Origin": "http://evil.example"}, right, 403, suspend),
            ("another port's origin", {"Origin": "http://127.0.0.1:1"}, right, 403, suspend),
            ("an opaque origin", {"Origin": "null"}, right, 403, suspend),
            ("a form's body", {"Content-Type": "application/x-www-form-urlencoded"}, right, 403, suspend),
            ("a plain text body", {"Content-Type": "text/plain"}, right, 403, suspend),
            ("a host name that points here", {"Origin": "http://evil.example:%d" % port},
             "evil.example:%d" % port, 421, suspend),
            ("a body above 16 KiB", {}, right, 413, oversized),
        ]
        for what, changes, host, expected, body in refused:
            with self.subTest(what):
                status, headers, answer = post(changes, host, body)
                self.assertEqual(status, expected, answer[:300])
                check_every_answer(what, headers)
        # Each asked to suspend: had any got through, the engine would stay so.
        self.assertTrue(self.status()["active"], "a refused request suspended the engine nevertheless")
        status, _, body = post({}, body=b'{"command": "frobnicate"}')
        self.assertIn(status, (400, 422), body)
        self.assertIn("error", json.loads(body))

        # The same request with everything in place is carried out.
        status, _, body = post({})
        self.assertEqual(status, 200, body)
        self.assertIn("suspended", json.loads(body)["message"])
        self.assertFalse(self.status()["active"])
        status, _, body = post({}, body=b'{"command": "resume"}')
        self.assertEqual(status, 200, body)
        self.assertTrue(self.status()["active"])

        # Only loopback answers.
        for address in addresses_besides_loopback():
            with self.subTest(address=address):
                self.assertFalse(connects(address, port), "keptoractl serve answers on " + address)

        self.assertEqual(serve.stop(), 0, serve.errors())
        self.assertEqual(len(serve.lines), 1, serve.lines)


# Reads the page's numbers and bars at one moment.
SNAPSHOT = """
const numbers = {}, bars = {};
for (const id of arguments[0]) {
  const element = document.getElementById(id);
  numbers[id] = element ? element.dataset.value : null;
}
for (const id of arguments[1]) {
  const element = document.getElementById(id);
  bars[id] = element ? [element.value, element.max] : null;
}
return {numbers: numbers, bars: bars, updated: (document.getElementById("last-update") || {}).textContent};
"""

BARS = ["files-progress", "bytes-progress"] + ["group-" + name for name in GROUPS]


@unittest.skipIf(browser_missing(), browser_missing() or "")
class StatusPageInABrowser(StatusPageCase):
    """The page as a person sees it, in headless Chromium, beside what
    keptoractl reports."""

    def browser(self):
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                         "--window-size=1280,1400", "--no-first-run", "--no-default-browser-check",
                         "--user-data-dir=" + os.path.join(self.work, "browser-profile")):
            options.add_argument(argument)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        service = Service(CHROMEDRIVER, log_path=os.path.join(self.work, "chromedriver.log"))
        driver = webdriver.Chrome(service=service, options=options)
        self.addCleanup(self.close_browser, driver, service)
        driver.set_page_load_timeout(60)
        self.driver = driver
        return driver

    @staticmethod
    def close_browser(driver, service):
        try:
            driver.quit()
        except WebDriverException:
            pass
        finally:
            # The driver's own process, should quit have failed half-way.
            process = getattr(service, "process", None)
            if process is not None and process.poll() is None:
                process.kill()
                process.wait()

    def open_page(self, serve):
        driver = self.driver
        driver.get(serve.url)
        # The token became a cookie; the address bar holds no secret.
        self.assertEqual(driver.current_url, serve.page)
        cookie = driver.get_cookie("keptora_token")
        self.assertIsNotNone(cookie)
        self.assertEqual(cookie["value"], serve.token)
        self.assertTrue(cookie["httpOnly"])
        self.assertEqual(cookie.get("sameSite"), "Strict")
        self.assertEqual(driver.execute_script("return document.cookie"), "")
        self.wait_for(lambda: driver.find_element(By.TAG_NAME, "body").get_attribute("data-loaded") == "true",
                      30, "the first status poll")

    def wait_for(self, condition, timeout, what):
        self.assertTrue(wait_until(condition, timeout, step=0.25),
                        "%s did not come within %d s; the page says:\n%s\nserve's errors: %s"
                        % (what, timeout, self.page_text(), self.served.errors()))

    def page_text(self):
        try:
            return self.driver.execute_script(WELL_FORMED + "return wellFormed(document.body.innerText);")[:3000]
        except WebDriverException as error:
            return "(unreadable: %s)" % error

    def text(self, element_id):
        return self.driver.execute_script(
            WELL_FORMED + "return wellFormed(document.getElementById(arguments[0]).innerText);", element_id)

    def texts(self, selector):
        """The shown text of every element `selector` finds, read in one go:
        the page rebuilds a list when its data changes, which would leave
        elements found one by one stale."""
        return self.driver.execute_script(
            WELL_FORMED + "return Array.from(document.querySelectorAll(arguments[0]), e => wellFormed(e.innerText));",
            selector)

    def attribute(self, element_id, name):
        return self.driver.find_element(By.ID, element_id).get_attribute(name)

    def snapshot(self):
        return self.driver.execute_script(SNAPSHOT, list(NUMBERS), BARS)

    @staticmethod
    def differences(page, status):
        """What the page shows otherwise than `status` (empty when it agrees)."""
        wrong = []
        for element_id, key in NUMBERS.items():
            if page["numbers"][element_id] in (None, "") or float(page["numbers"][element_id]) != status[key]:
                wrong.append("#%s %r, %s %r" % (element_id, page["numbers"][element_id], key, status[key]))
        expected = {"files-progress": (status["filesBackedUp"], status["filesKnown"])}
        for group in status["groups"]:
            expected["group-" + group["name"]] = (group["backedUp"], group["files"])
        for element_id, (value, total) in expected.items():
            shown = page["bars"][element_id]
            # A bar of nothing shows as empty, whatever its max.
            if shown is None or float(shown[0]) != value or (total and float(shown[1]) != total):
                wrong.append("#%s %r, status %r" % (element_id, shown, (value, total)))
        return wrong

    def wait_for_the_same_numbers(self, **how):
        """Until the page shows what keptoractl reports, with the engine
        standing still between two reports."""
        seen = {}

        def shown(status):
            return [status[key] for key in NUMBERS.values()] + [status["groups"]]

        def same():
            before = self.status(**how)
            page = self.snapshot()
            after = self.status(**how)
            seen["last"] = (self.differences(page, after), after)
            return shown(before) == shown(after) and not seen["last"][0]
        if not wait_until(same, 45, step=0.25):
            self.fail("the page never showed keptoractl's numbers; at the last look it differed in %s from %s"
                      % seen["last"])

    def wait_for_new_polls(self, count):
        for _ in range(count):
            shown = self.snapshot()["updated"]
            self.wait_for(lambda: self.snapshot()["updated"] != shown, 15, "a new status poll")

    def confirm(self, button, yes=True):
        """Clicks `button`, answers its dialog, and returns the engine's
        answer as the page shows it (None when told no)."""
        driver = self.driver
        before = self.text("answer")
        clicked = driver.find_element(By.ID, button) if isinstance(button, str) else button
        what = button if isinstance(button, str) else clicked.text
        clicked.click()
        self.wait_for(lambda: driver.execute_script("return document.getElementById('confirm-dialog').open"), 10,
                      "the dialog of " + what)
        self.assertNotEqual(self.text("confirm-text").strip(), "")
        driver.find_element(By.ID, "confirm-yes" if yes else "confirm-no").click()
        self.wait_for(lambda: not driver.execute_script("return document.getElementById('confirm-dialog').open"),
                      10, "the dialog to close")
        if not yes:
            return None
        self.wait_for(lambda: self.text("answer") not in ("", before), 60, "the engine's answer to " + what)
        self.assertEqual(self.attribute("answer", "data-ok"), "true", self.text("answer"))
        return self.text("answer")

    def search(self, path):
        driver = self.driver
        box = driver.find_element(By.ID, "search-input")
        box.clear()
        box.send_keys(path)
        before = self.text("search-result")
        driver.find_element(By.ID, "search-button").click()
        self.wait_for(lambda: self.text("search-result") not in ("", before), 30, "the answer about " + path)
        return self.attribute("search-result", "data-state"), self.text("search-result")

    def failure_paths(self):
        return self.texts("#failures-table tbody td.path")

    def screenshot(self, name):
        """Saves the window as NAME.png among the artefacts, after checking
        that it shows something: many colours, and much that is not the
        background."""
        path = os.path.join(artefact_folder(), name + ".png")
        self.assertTrue(self.driver.save_screenshot(path))
        with open(path, "rb") as f:
            data = f.read()
        counts = png_image.colour_counts(data)
        pixels = sum(counts.values())
        background = counts.most_common(1)[0][1]
        self.assertGreaterEqual(len(counts), 32, "%s: a nearly blank screenshot (%d colours)" % (path, len(counts)))
        self.assertGreater(pixels - background, pixels // 50, "%s: nearly all background" % path)
        return path, data

    def test_the_page_follows_and_steers_a_backup(self):
        make_sample_tree(self.sample, files=20)
        excluded = os.path.join(self.sample, "Documents", "draft.tmp")
        with open(excluded, "wb") as f:
            f.write(b"scratch")
        # A slow server: the backup takes a while to watch.
        slow = self.server.admin.fault("slow", ms=1000)
        self.start_engine()
        self.served = self.serve()
        driver = self.browser()
        self.open_page(self.served)
        self.screenshot("loaded")

        # Files go up and the bar follows them; the file being sent shows.
        first = self.snapshot()["bars"]["files-progress"]
        self.assertIsNotNone(first)
        self.wait_for(lambda: float(self.snapshot()["bars"]["files-progress"][0]) > float(first[0]), 90,
                      "the files' bar to move from %r" % (first,))
        page = self.snapshot()
        self.assertEqual(float(page["bars"]["files-progress"][0]), float(page["numbers"]["files-backed-up"]))
        self.assertEqual(float(page["bars"]["files-progress"][1]), float(page["numbers"]["files-known"]))
        self.wait_for(lambda: self.text("flight-path").startswith(self.sample), 60, "a file in flight")
        _, backing_up = self.screenshot("backing-up")
        if os.environ.get("KEPTORA_README_SCREENSHOT"):
            with open(os.environ["KEPTORA_README_SCREENSHOT"], "wb") as f:
                f.write(backing_up)
        # While the numbers move, each is between keptoractl's before and after.
        before = self.status()
        self.wait_for_new_polls(2)
        page = self.snapshot()
        after = self.status()
        for element_id in ("files-backed-up", "bytes-backed-up"):
            key = NUMBERS[element_id]
            self.assertLessEqual(before[key], float(page["numbers"][element_id]), element_id)
            self.assertLessEqual(float(page["numbers"][element_id]), after[key], element_id)
        self.assertEqual(self.text("engine-state"), "running")

        # Suspended through the page: the engine says so, and the page shows
        # exactly its numbers once they stand still.
        self.assertIn("suspended", self.confirm("suspend"))
        self.assertFalse(self.status()["active"])
        self.wait_for(lambda: self.text("engine-state") == "suspended", 15, "the page to show the backup suspended")
        self.wait_for_the_same_numbers()
        self.screenshot("suspended")
        # Told no, the page sends nothing.
        self.assertIsNone(self.confirm("resume", yes=False))
        self.assertFalse(self.status()["active"])
        self.confirm("resume")
        self.assertTrue(self.status()["active"])
        self.wait_for(lambda: self.text("engine-state") == "running", 15, "the page to show the backup running")

        # A file the selection leaves out, and why, as keptoractl tells it.
        state, shown = self.search(excluded)
        self.assertEqual(state, "not selected")
        self.assertIn(json.loads(self.ctl("info", "--json", excluded))["why"], shown)
        self.screenshot("search-answer")

        # Names that would be markup fail to go up and are listed as text.
        self.server.admin.delete("faults", id=slow)
        refusing = self.server.admin.fault("refuse_segments")
        os.makedirs(os.path.join(self.sample, SCRIPT_FOLDER))
        hostile = [os.path.join(self.sample, SCRIPT_FOLDER, SCRIPT_FILE), os.path.join(self.sample, MARKUP_FILE)]
        for path in hostile:
            with open(path, "wb") as f:
                f.write(b"a name, not markup")
        self.assertTrue(hostile[0].endswith("/<script>alert(1)</script>.txt"))

        def engine_lists_them():
            failures = json.loads(self.ctl("history", "show", "0", "--json"))["failures"]
            return set(hostile) <= {failure["path"] for failure in failures}
        self.assertTrue(wait_until(engine_lists_them, 120), self.ctl("history", "show", "0") + self.log()[-2000:])
        self.wait_for(lambda: set(hostile) <= set(self.failure_paths()), 45, "the failing files in the list")
        self.assertEqual(driver.find_elements(By.CSS_SELECTOR, "script:not([src]), img[src=x], [onerror], "
                                                                "#failures-table b, #failures-table script"), [])
        with self.assertRaises(NoAlertPresentException):
            driver.switch_to.alert.text
        table = driver.find_element(By.ID, "failures-table")
        driver.execute_script("arguments[0].scrollIntoView()", table)
        self.screenshot("script-name")

        # Back up now: a new cycle, and the files go this time.
        self.server.admin.delete("faults", id=refusing)
        self.confirm("backup-now")
        self.assertTrue(wait_until(lambda: set(hostile) <= set(self.server.files()), 120), self.log()[-3000:])
        self.wait_for(lambda: not set(hostile) & set(self.failure_paths()), 45, "the list without the sent files")
        history = json.loads(self.ctl("history", "20", "--json"))
        self.wait_for(lambda: len(driver.find_elements(By.CSS_SELECTOR, "#history-table tbody tr")) == len(history),
                      45, "a row per cycle of %r" % (history,))

        # A folder added and removed through the page, as config does it.
        extra = os.path.join(self.work, "more")
        os.makedirs(extra)

        def folders():
            return json.loads(self.ctl("config", "show", "--json"))["foldersToBackup"]

        def listed():
            return self.texts("#folders-list li .path")
        driver.find_element(By.ID, "folder-input").send_keys(extra)
        self.assertIn("applied", self.confirm("folder-add"))
        self.assertIn(extra, folders())
        self.wait_for(lambda: extra in listed(), 30, "the added folder in the list")
        remove = driver.execute_script(
            "return Array.from(document.querySelectorAll('#folders-list li'))"
            ".find(li => li.querySelector('.path').innerText === arguments[0]).querySelector('button.remove')", extra)
        self.confirm(remove)
        self.assertTrue(wait_until(lambda: extra not in folders(), 60), folders())
        self.wait_for(lambda: extra not in listed(), 30, "the list without the removed folder")
        self.assertIn(self.sample, listed())

        # Nothing the page does runs into its own security policy.
        refused = [entry["message"] for entry in driver.get_log("browser")
                   if "Content Security Policy" in entry["message"] or "Uncaught" in entry["message"]]
        self.assertEqual(refused, [])

    @unittest.skipUnless(os.geteuid() == 0, "needs root's file in an ordinary account's tree")
    def test_a_file_the_engine_may_not_read_shows_as_trouble_and_failing(self):
        make_sample_tree(self.sample, files=4)
        self.hand_to_account()
        secret = os.path.join(self.sample, "Documents", "root's only.txt")
        with open(secret, "wb") as f:
            f.write(b"not for the account")
        os.chmod(secret, 0o600)
        account = {"user": NOBODY, "env": {"HOME": self.work}}
        self.start_engine(**account)
        # The page runs as the engine's user, as that user's own keptoractl.
        self.served = self.serve(**account)
        self.browser()
        self.open_page(self.served)

        self.assertTrue(wait_until(lambda: self.status(**account)["unreadable"]["lastPath"] == secret, 90),
                        self.log()[-2000:])
        self.wait_for(lambda: any(secret in line for line in self.texts("#trouble li")), 30,
                      "the unreadable file among the trouble")
        self.wait_for(lambda: int(self.attribute("failures-count", "data-value") or 0) >= 1, 30,
                      "a failing file counted")
        # And listed with the failing files, with why it is not backed up.
        self.wait_for(lambda: secret in self.failure_paths(), 30, "the unreadable file among the failing files")
        self.wait_for_the_same_numbers(**account)
        # Everything it may read is sent: nothing is in flight any more.
        self.assertTrue(wait_until(lambda: self.status(**account)["filesQueued"] == 0, 60), self.log()[-2000:])
        self.wait_for(lambda: self.text("flight-path") == "none", 30, "no file in flight once all is sent")
        self.screenshot("failing-file")


if __name__ == "__main__":
    unittest.main()
