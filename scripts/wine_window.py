#!/usr/bin/python3
"""The window (tq38tool.exe) and the installer under Wine, driven as a person
would: clicks and keys on Wine's X windows under Xvfb, what the window shows
read from screenshots, what reached the module read from the simulator's log.

Run by scripts/windows.sh, which has built the programs, made the Wine prefix
and exported WINE64, WINESERVER, WINEPREFIX, TQ38_WINE_LOGDIR and
TQ38_WINE_WORK. Subcommands:

  window-stage          the window and the installer; prints PASS/FAIL lines
                        and, last, "window: N passed, N failed"
  map-ports N=DEV ...   maps COM numbers to devices in the prefix (all others
                        unmapped) and waits until Wine has made the links
  same-output [--drop KEY] A B
                        whether two outputs of tq38ctl are the same: JSON is
                        compared parsed (KEY left out wherever it is), other
                        text line by line

Positions of the controls come from the window's form (src/ui/frmMain.ui);
the menu bar above the layout shifts them down by its height, which is read
off the window as it is (its client height less the layout's).
"""
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
FORM = ROOT / "src/ui/frmMain.ui"
MAIN_TITLE = "TQ38 调试软件"
MAIN_TITLE_EN = "TQ38 Test Tool"
BOX_TITLE = "警告"
MISSING_DEVICE = "/dev/tq38-no-such-device"
WINDOW_PORTS = range(1, 101)   # every COM number the window looks at


def ms_now() -> int:
    return time.monotonic_ns() // 1_000_000


def poll(predicate, timeout_ms: int, interval: float = 0.1):
    """The one bounded wait: calls predicate until it returns something true,
    for at most timeout_ms (at least once); returns its last result."""
    deadline = ms_now() + timeout_ms
    while True:
        result = predicate()
        if result or ms_now() >= deadline:
            return result
        time.sleep(interval)


def run(args, **kw) -> subprocess.CompletedProcess:
    return subprocess.run(args, capture_output=True, text=True, **kw)


# --- the form ---------------------------------------------------------------

def _rect(widget):
    for prop in widget.findall("property"):
        if prop.get("name") == "geometry":
            r = prop.find("rect")
            return tuple(int(r.find(k).text) for k in ("x", "y", "width", "height"))
    return None


def _size(widget, name):
    for prop in widget.findall("property"):
        if prop.get("name") == name:
            s = prop.find("size")
            return int(s.find("width").text), int(s.find("height").text)
    return None


# Each named control's rectangle in the layout's coordinates (read_form fills it).
RECTS = {}


def read_form(path: Path = FORM):
    """The centre of each named control in the layout's coordinates, and the
    layout's height. Children's geometry is relative to their parent."""
    root = ET.parse(path).getroot().find("widget")
    layout = root
    central = root.find("widget[@name='centralwidget']")
    if root.get("class") == "QMainWindow" and central is not None:
        layout = central
    size = _size(layout, "minimumSize") or _size(root, "minimumSize")
    if size is None:
        size = _rect(root)[2:]
    centres = {}

    def walk(widget, ox, oy):
        for child in widget.findall("widget"):
            r = _rect(child)
            if r is None:
                walk(child, ox, oy)
                continue
            x, y = ox + r[0], oy + r[1]
            centres[child.get("name")] = (x + r[2] // 2, y + r[3] // 2)
            RECTS[child.get("name")] = (x, y, r[2], r[3])
            walk(child, x, y)

    walk(layout, 0, 0)
    return centres, size[1]


# --- Wine -----------------------------------------------------------------

class Wine:
    def __init__(self):
        self.wine = os.environ["WINE64"]
        self.server = os.environ["WINESERVER"]
        self.prefix = Path(os.environ["WINEPREFIX"])
        self.logdir = Path(os.environ["TQ38_WINE_LOGDIR"])
        self.work = Path(os.environ["TQ38_WINE_WORK"])

    def log(self):
        return open(self.logdir / "wine.log", "a")

    def run(self, *args, timeout=120, env=None):
        with self.log() as log:
            return subprocess.run([self.wine, *args], stdout=log, stderr=log, timeout=timeout,
                                  env={**os.environ, **(env or {})})

    def output(self, *args, env=None) -> str:
        p = run([self.wine, *args], timeout=60, env={**os.environ, **(env or {})})
        return p.stdout.replace("\r", "")

    def start_server(self):
        # Persistent, so that it stays between programs; it daemonizes itself.
        with open(self.logdir / "wineserver.log", "a") as log:
            subprocess.run([self.server, "-p"], stdout=log, stderr=log)

    def stop_server(self):
        subprocess.run([self.server, "-k"], capture_output=True)
        subprocess.run([self.server, "-w"], capture_output=True)

    def map_ports(self, ports: dict):
        """Maps COM numbers to devices (the key emptied first), restarts the
        wineserver so that it takes effect, and checks every link. The first
        program of a new wineserver starts Wine's services, and the mount
        manager among them writes the links on its own, possibly after that
        program has ended: they are awaited for 20 s, three times at most."""
        reg = self.work / "ports.reg"
        lines = ["Windows Registry Editor Version 5.00", "",
                 r"[-HKEY_LOCAL_MACHINE\Software\Wine\Ports]", "",
                 r"[HKEY_LOCAL_MACHINE\Software\Wine\Ports]"]
        lines += [f'"COM{n}"="{dev}"' for n, dev in sorted(ports.items())]
        reg.write_bytes(("\r\n".join(lines) + "\r\n").encode())
        self.start_server()
        self.run("reg", "import", "Z:" + str(reg).replace("/", "\\"))

        def wrong():
            for n, dev in ports.items():
                link = self.prefix / "dosdevices" / f"com{n}"
                target = os.readlink(link) if link.is_symlink() else ""
                if target != dev:
                    return f"COM{n} is mapped to '{target}', not {dev}"
            return ""

        problem = ""
        for attempt in (1, 2, 3):
            self.stop_server()
            self.start_server()
            self.run("cmd", "/c", "exit")
            poll(lambda: not wrong(), 20000, 0.2)
            problem = wrong()
            if not problem:
                return
            with self.log() as log:
                print(f"windows: attempt {attempt}: {problem}", file=log)
        print(f"windows: {problem}: nothing runs", file=sys.stderr)
        print(self.output("reg", "query", r"HKLM\Software\Wine\Ports"), file=sys.stderr)
        raise SystemExit(1)

    def stored_setting(self, name: str) -> str:
        text = self.output("reg", "query", r"HKCU\Software\tq38tool\Config", "/v", name)
        for line in text.splitlines():
            parts = line.split()
            if parts and parts[0] == name:
                return parts[-1]
        return ""


# --- simulated modules ------------------------------------------------------

class Sims:
    """tq38sim processes of this stage; each logs every frame into
    sim-NAME.log (only a request at the module's own rate is answered)."""

    def __init__(self, logdir: Path):
        self.logdir = logdir
        self.procs = []
        self.named = {}
        self.sim = ROOT / "build/bin/tq38sim"

    def command(self, name: str, line: str):
        p = self.named[name]
        p.stdin.write(line + "\n")
        p.stdin.flush()

    def start(self, name: str, *args, commands: bool = False) -> str:
        """Starts NAME; with commands, it takes commands (`in 2 1`) from command()."""
        log = open(self.logdir / f"sim-{name}.log", "w")
        p = subprocess.Popen([str(self.sim), *args], stdin=subprocess.PIPE if commands else subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=log, text=True)
        self.procs.append(p)
        self.named[name] = p
        device = p.stdout.readline().strip()
        if not device.startswith("/dev/"):
            raise SystemExit(f"windows: tq38sim {name} did not start (see {log.name})")
        return device

    def log_text(self, name: str) -> str:
        return (self.logdir / f"sim-{name}.log").read_text(errors="replace")

    def count(self, name: str, pattern: str) -> int:
        return len(re.findall(pattern, self.log_text(name)))

    def said(self, name: str, pattern: str, timeout_ms: int, after: int = 0) -> bool:
        """Whether NAME logged more than `after` frames matching pattern within timeout_ms."""
        return bool(poll(lambda: self.count(name, pattern) > after, timeout_ms))

    def quiet(self, name: str, quiet_ms: int, timeout_ms: int) -> bool:
        """Waits until NAME has logged nothing for quiet_ms, at most timeout_ms."""
        path = self.logdir / f"sim-{name}.log"
        state = {"size": -1, "since": ms_now()}

        def settled():
            size = path.stat().st_size
            if size != state["size"]:
                state["size"], state["since"] = size, ms_now()
            return ms_now() - state["since"] >= quiet_ms
        return bool(poll(settled, timeout_ms))

    def stop(self):
        for p in self.procs:
            p.terminate()
        for p in self.procs:
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        self.procs = []


# --- the display and the window --------------------------------------------

class Display:
    """Xvfb of our own with openbox, as on a desktop: the window manager hands
    the keyboard to the window clicked (without one, Wine's windows never get
    the X input focus)."""

    def __init__(self, wine: Wine):
        self.wine = wine
        self.procs = []

    def start(self):
        r, w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp"], pass_fds=(w,),
                                stderr=open(self.wine.logdir / "xvfb.log", "w"))
        os.close(w)
        self.procs.append(xvfb)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            raise SystemExit("windows: Xvfb did not start")
        os.environ["DISPLAY"] = f":{number}"
        wm = subprocess.Popen(["openbox", "--sm-disable"],
                              stdout=open(self.wine.logdir / "openbox.log", "w"), stderr=subprocess.STDOUT)
        self.procs.append(wm)
        if not poll(lambda: "window id" in run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).stdout, 10000):
            raise SystemExit("windows: openbox did not start")
        # Wine finds the system's fonts through fontconfig; the Song face goes
        # into the prefix's Fonts folder as well, so that GDI lists it.
        fonts = self.wine.prefix / "drive_c/windows/Fonts"
        fonts.mkdir(parents=True, exist_ok=True)
        song = Path("/usr/share/fonts/truetype/arphic/uming.ttc")
        if song.exists():
            shutil.copy(song, fonts)

    def stop(self):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        self.procs = []
        os.environ.pop("DISPLAY", None)

    def shot(self, path: Path, window: str = "root", frame: bool = False):
        args = ["import", "-display", os.environ["DISPLAY"]]
        if frame:
            args.append("-frame")
        run(args + ["-window", window, str(path)])

    def visible_window(self, title: str) -> str:
        ids = run(["xdotool", "search", "--onlyvisible", "--name", title]).stdout.split()
        return ids[0] if ids else ""

    def splash_seen(self) -> bool:
        # The splash: a frameless window of the picture's width (800) with
        # the copyright frame below the picture, untitled.
        tree = run(["xwininfo", "-root", "-tree"]).stdout
        return re.search(r" 80[0-9]x(6[5-9][0-9]|7[0-9][0-9])\+", tree) is not None


class Window:
    """tq38tool.exe under Wine on the display."""

    def __init__(self, wine: Wine, display: Display):
        self.wine = wine
        self.display = display
        self.proc = None
        self.main = ""
        self.box = ""
        self.splash_seen = False
        self.centres, self.layout_height = read_form()
        self.main_menu = None   # (window, the menu bar's height) once measured

    def start(self, exe: str, title: str = MAIN_TITLE) -> bool:
        """Starts the window; waits (60 s at most) for the main window or the
        warning box, whichever comes first."""
        log = open(self.wine.logdir / "window.log", "a")
        self.proc = subprocess.Popen([self.wine.wine, exe], stdout=log, stderr=log)
        self.main = self.box = ""
        self.splash_seen = False

        def up():
            self.splash_seen = self.splash_seen or self.display.splash_seen()
            self.main = self.display.visible_window(title)
            self.box = "" if self.main else self.display.visible_window(BOX_TITLE)
            return self.main or self.box
        return bool(poll(up, 60000, 0.05))

    def wait_main(self, timeout_ms: int, title: str = MAIN_TITLE) -> bool:
        self.main = poll(lambda: self.display.visible_window(title), timeout_ms)
        return bool(self.main)

    def stop(self):
        if self.proc is None:
            return
        self.wine.run("taskkill", "/f", "/im", "tq38tool.exe")
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.proc = None

    def client(self):
        """The client area's origin on the screen and its height."""
        info = run(["xwininfo", "-id", self.main]).stdout
        get = lambda key: int(re.search(key + r":\s*(-?\d+)", info).group(1))
        return get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Height")

    def at(self, name: str):
        """A control's centre on the screen: the layout sits below the menu bar."""
        x, y, _ = self.client()
        cx, cy = self.centres[name]
        return x + cx, y + self.menu_height() + cy

    def menu_height(self) -> int:
        """The menu bar's height above the layout (the status line is below
        it): found on the screen, as the first offset at which the monitor
        box's top edge, a dark line across its width, lies. A window that is
        up may not be painted yet on a loaded machine, so the screen is read
        again until the edge shows (15 s at most)."""
        if self.main_menu is not None and self.main_menu[0] == self.main:
            return self.main_menu[1]
        seen = poll(self.find_menu_height, 15000, 0.25)
        found = seen[0] if seen else None
        if found is None:
            x, y, height = self.client()
            found = height - self.layout_height   # no edge seen: all that is not the layout is above it
            print(f"windows: the monitor box's top edge was not seen; the menu bar taken as {found} px",
                  flush=True)
        self.main_menu = (self.main, found)
        return found

    def find_menu_height(self):
        """One reading of the screen: (the offset,), or None while the edge
        does not show. Seven columns across the monitor box are read top to bottom."""
        x, y, height = self.client()
        mx, my, mw, _ = RECTS["txtMonitor"]
        shot = self.wine.work / "menu.png"
        self.display.shot(shot)
        span = height - self.layout_height + 2
        columns = []
        for k in range(1, 8):
            px = x + mx + mw * k // 8
            pixels = run(["convert", str(shot), "-crop", f"1x{span}+{px}+{y + my - 1}", "+repage",
                          "txt:-"]).stdout
            grey = {}
            for line in pixels.splitlines()[1:]:
                m = re.match(r"(\d+),(\d+):\s*\((\d+),(\d+),(\d+)", line)
                if m:
                    grey[int(m.group(2))] = sum(int(m.group(g)) for g in (3, 4, 5)) // 3
            columns.append(grey)
        for m in range(0, span - 1):
            if all(c.get(m + 1, 255) < 200 and c.get(m, 0) >= 200 for c in columns):
                return (m,)
        return None

    def click(self, name: str):
        x, y = self.at(name)
        run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"])
        time.sleep(0.3)

    def key(self, *keys: str):
        for k in keys:
            run(["xdotool", "key", k])
            time.sleep(0.05)

    def pick(self, name: str, steps: int):
        """Opens a drop-down list with a click and moves its selection steps
        entries down with the keyboard, as a person would."""
        self.click(name)
        self.key(*(["Down"] * steps), "Return")
        time.sleep(0.3)

    def colour(self, name: str) -> str:
        x, y = self.at(name)
        shot = self.wine.work / "c.png"
        self.display.shot(shot)
        return run(["convert", str(shot), "-format", f"%[pixel:p{{{x},{y}}}]", "info:"]).stdout.strip()

    def activate(self, window: str = ""):
        """Brings a window (the main window unless named) to the front with
        the keyboard, as a click on its title would."""
        run(["xdotool", "windowactivate", "--sync", window or self.main])
        time.sleep(0.2)

    def type(self, text: str):
        run(["xdotool", "type", "--delay", "40", text])

    def look(self, name: str) -> bytes:
        """A control's pixels as they are on the screen."""
        x, y, _ = self.client()
        rx, ry, rw, rh = RECTS[name]
        shot = self.wine.work / "look.png"
        self.display.shot(shot)
        return subprocess.run(["convert", str(shot), "-crop", f"{rw}x{rh}+{x + rx}+{y + self.menu_height() + ry}",
                               "+repage", "-depth", "8", "rgb:-"], capture_output=True).stdout

    def look_status_line(self) -> bytes:
        """The status line's pixels: the client area below the layout."""
        x, y, height = self.client()
        width = int(re.search(r"Width:\s*(\d+)", run(["xwininfo", "-id", self.main]).stdout).group(1))
        top = self.menu_height() + self.layout_height
        shot = self.wine.work / "look.png"
        self.display.shot(shot)
        return subprocess.run(["convert", str(shot), "-crop", f"{width}x{max(1, height - top)}+{x}+{y + top}",
                               "+repage", "-depth", "8", "rgb:-"], capture_output=True).stdout

    def steady(self, look, quiet_ms: int, timeout_ms: int) -> bool:
        """Waits until look() has given the same pixels for quiet_ms, at most timeout_ms."""
        state = {"seen": None, "since": ms_now()}

        def settled():
            now = look()
            if now != state["seen"]:
                state["seen"], state["since"] = now, ms_now()
            return ms_now() - state["since"] >= quiet_ms
        return bool(poll(settled, timeout_ms))

    def look_change(self, name: str, before: bytes, timeout_ms: int) -> bool:
        """Whether a control looks different from before within timeout_ms
        (a button enabled or disabled)."""
        return bool(poll(lambda: self.look(name) != before, timeout_ms, 0.2))

    def colour_change(self, name: str, before: str, timeout_ms: int) -> str:
        """The colour at a control's centre once it differs from before (or
        as it is after timeout_ms)."""
        state = {}

        def differs():
            state["c"] = self.colour(name)
            return state["c"] != before
        poll(differs, timeout_ms)
        return state["c"]


# --- pictures ---------------------------------------------------------------

class Picture:
    """A screenshot's pixels (RGB, 8 bits each)."""

    def __init__(self, path: Path):
        data = subprocess.run(["convert", str(path), "-depth", "8", "ppm:-"], capture_output=True).stdout
        magic, size, depth, self.data = data.split(b"\n", 3) if data.startswith(b"P6\n") else (b"", b"0 0", b"", b"")
        self.width, self.height = (int(v) for v in size.split())

    def row(self, y: int) -> bytes:
        return self.data[y * self.width * 3:(y + 1) * self.width * 3]

    def pixel(self, x: int, y: int):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])


class TimelineTraces:
    """The traces of the timeline window read off a screenshot of it: the plot
    is the rectangle its grey frame (160,160,160) draws; channel c (IN1..IN4,
    RY1..RY6) has a tenth of its height, with the on level's fill (pink, red
    at an edge) across the middle row of its band."""
    FRAME = bytes((160, 160, 160))
    SPAN_MS = 60000   # the window shows a minute across

    def __init__(self, picture: Picture):
        self.picture = picture
        self.plot = None   # left, top, right, bottom
        wide = self.FRAME * 300
        rows = []
        for y in range(picture.height):
            row = picture.row(y)
            i = row.find(wide)
            while i >= 0 and i % 3:
                i = row.find(wide, i + 1)
            if i >= 0:
                right = i // 3
                while right + 1 < picture.width and picture.pixel(right + 1, y) == (160, 160, 160):
                    right += 1
                rows.append((y, i // 3, right))
        if len(rows) >= 2:
            (top, left, right), bottom = rows[0], rows[-1][0]
            self.plot = (left, top, right, bottom)

    def ms_per_px(self) -> float:
        left, _, right, _ = self.plot
        return self.SPAN_MS / (right - left + 1)

    def levels(self, channel: int) -> str:
        """The middle row of a channel's band, inside the frame: "1" where the
        trace is on, "0" elsewhere."""
        left, top, right, bottom = self.plot
        height = bottom - top + 1
        band_top, band_bottom = top + height * channel // 10, top + height * (channel + 1) // 10 - 1
        band = band_bottom - band_top + 1
        y = (band_top + band // 5 + band_bottom - band // 5) // 2
        on = lambda p: p[0] >= 200 and p[0] - p[1] >= 40 and p[0] - p[2] >= 40
        return "".join("1" if on(self.picture.pixel(x, y)) else "0" for x in range(left + 1, right))

    @staticmethod
    def runs(levels: str):
        """The on runs of levels: (first, last) columns."""
        return [(m.start(), m.end() - 1) for m in re.finditer("1+", levels)]


# --- the stage --------------------------------------------------------------

class Stage:
    def __init__(self):
        self.wine = Wine()
        self.logdir = self.wine.logdir
        self.display = Display(self.wine)
        self.sims = Sims(self.logdir)
        self.window = Window(self.wine, self.display)
        self.passed = 0
        self.failed = 0
        self.exe = str(ROOT / "build-win/bin/tq38tool.exe")

    def ok(self, what: str):
        self.passed += 1
        print(f"PASS window: {what}", flush=True)

    def fail(self, what: str):
        self.failed += 1
        print(f"FAIL window: {what} (screenshots and logs in {self.logdir})", flush=True)
        self.shot("fail-" + re.sub(r"[^A-Za-z0-9]", "_", what)[:40])

    def check(self, good: bool, what: str, otherwise: str):
        self.ok(what) if good else self.fail(otherwise)

    def shot(self, name: str):
        self.display.shot(self.logdir / f"{name}.png")

    def map_window_ports(self, ports: dict):
        """Every COM number the window looks at is mapped: to a module, or to
        a device that does not exist."""
        self.wine.map_ports({n: ports.get(n, MISSING_DEVICE) for n in WINDOW_PORTS})

    def no_port(self):
        """No COM port: the splash, the main window, the "未发现串口!" box."""
        self.map_window_ports({})
        w = self.window
        if w.start(self.exe) and w.box:
            self.check(w.splash_seen, "the splash came first", "no splash before the box")
            self.shot("window-no-port")
            self.ok("no COM port: the warning box")
            w.key("Return")
            self.check(w.wait_main(10000), "the main window is up with its title once the box is closed",
                       "no main window after the box")
        else:
            self.fail("no COM port: no warning box within 60 s")
        w.stop()

    def module(self, ports: dict):
        """A module on COM3 at 19200, inputs 1 and 3 on: 打开, 读取所有, a relay."""
        self.map_window_ports(ports)
        self.wine.run("reg", "delete", r"HKCU\Software\tq38tool", "/f")
        w = self.window
        if not (w.start(self.exe) and w.main):
            self.fail("no main window with a module on COM3")
            return False
        print(f"windows: the menu bar is {w.menu_height()} px high above the layout", flush=True)
        # The port list holds COM2, COM3, COM4; the rate list starts at 300
        # and 19200 is its 7th entry.
        w.pick("ComboPort", 1)
        w.pick("Combt", 6)
        w.click("cmdOpenPort")
        in_before, ry_before = w.colour("IN1"), w.colour("RY1")
        w.click("Command12")
        self.check(self.sims.said("win19200", r"TX 00 03 02 00 05", 3000),
                   "读取所有 reached the module on COM3 at 19200",
                   "读取所有 did not reach the module on COM3 at 19200")
        in1 = w.colour_change("IN1", in_before, 3000)
        in2, in3 = w.colour("IN2"), w.colour("IN3")
        self.check(in1 == in3 and in1 != in2 and in1 != in_before,
                   "the input indicators show inputs 1 and 3 on",
                   f"input indicators: IN1 {in1}, IN2 {in2}, IN3 {in3} (before the read: {in_before})")
        w.click("Command3")
        self.check(self.sims.said("win19200", r"TX 00 06 00 3C 00 01", 3000),
                   "打开1 reached the module", "打开1 did not reach the module")
        w.click("Command28")
        ry_after = w.colour_change("RY1", ry_before, 3000)
        self.check(ry_after != ry_before, f"RY1 changed colour after 读取1 ({ry_before} -> {ry_after})",
                   f"RY1 did not change colour ({ry_before})")
        self.shot("window-module")
        self.live()
        # The main window in its frame, as in docs/screenshot-wine.png.
        self.display.shot(self.logdir / "screenshot-wine.png", w.main, frame=True)
        self.timeline()
        w.click("cmdClosePort")
        port, rate = self.wine.stored_setting("ComPort"), self.wine.stored_setting("Baudrate")
        self.check(port == "1" and rate == "6", "COM3 and 19200 stored in HKCU\\Software\\tq38tool",
                   f"stored settings: ComPort '{port}', Baudrate '{rate}' (expected 1 and 6)")
        w.stop()
        return True

    def live(self):
        """实时读取 (F5) with the port open: the module's input 2 goes on and
        off, and IN2 follows without a click; F5 again stops the polling."""
        w = self.window
        before = w.colour("IN2")
        w.key("F5")
        self.sims.command("win19200", "in 2 1")
        lit = w.colour_change("IN2", before, 5000)
        self.shot("window-live")
        self.check(lit != before, f"实时读取 (F5): IN2 lit when the module's input 2 went on ({before} -> {lit})",
                   f"实时读取 (F5): IN2 stayed {before} after the module's input 2 went on")
        self.sims.command("win19200", "in 2 0")
        dark = w.colour_change("IN2", lit, 5000)
        self.check(dark == before, "实时读取: IN2 went dark again with the input",
                   f"实时读取: IN2 is {dark} after the input went off (expected {before})")
        w.key("F5")
        reads = r"RX 00 03 00 00 00 01"
        self.sims.quiet("win19200", 1000, 5000)
        polled = self.sims.count("win19200", reads)
        time.sleep(1.0)
        self.check(self.sims.count("win19200", reads) == polled, "F5 again stopped the polling",
                   "the module was still polled a second after F5 stopped live reading")

    # Input 4's flips while the timeline window is open: (ms after the first, level).
    FLIPS = ((0, 1), (2000, 0), (3500, 1), (5500, 0))
    FLIP_SLACK_MS = 400   # a run's length on the screen against the flips' (polls, pixels, load)

    def timeline(self):
        """工具 → 时间线 (Alt+T T) with live reading on: input 4 flips on the
        module at known times; once the last flip shows, the timeline window is
        screenshot (timeline-wine.png) and its traces read: IN4 has two on runs
        as long as the flips and the gap between them, IN1 and IN3 stay on and
        IN2 off meanwhile."""
        t = ms_now()
        w = self.window
        w.key("F5")
        w.key("alt+t", "t")
        window = poll(lambda: self.display.visible_window("时间线"), 10000)
        self.check(bool(window), "工具 → 时间线 (Alt+T T): the timeline window is up with its title",
                   "工具 → 时间线 (Alt+T T) gave no window titled 时间线")
        if not window:
            w.activate()
            w.key("F5")
            return
        sent = []
        start = ms_now()
        for at, level in self.FLIPS:
            time.sleep(max(0.0, (start + at - ms_now()) / 1000))   # the flips' own pacing
            sent.append(ms_now())
            self.sims.command("win19200", f"in 4 {level}")
        shot = self.wine.work / "timeline.png"
        state = {}

        def shown():
            # The last flip is on the screen: two runs, and IN4 off again at the right.
            self.display.shot(shot, window)
            traces = TimelineTraces(Picture(shot))
            state["traces"] = traces
            if traces.plot is None:
                return False
            levels = traces.levels(3)
            return len(traces.runs(levels)) == 2 and levels.endswith("0" * 5)
        poll(shown, 10000, 0.25)
        self.display.shot(self.logdir / "timeline-wine.png", window, frame=True)
        traces = state["traces"]
        if traces.plot is None:
            self.fail("timeline: no plot (its grey frame) in the timeline window")
        else:
            in4 = traces.runs(traces.levels(3))
            px = traces.ms_per_px()
            want = [sent[1] - sent[0], sent[2] - sent[1], sent[3] - sent[2]]   # on, off, on
            got = [(in4[0][1] - in4[0][0] + 1) * px, (in4[1][0] - in4[0][1] - 1) * px,
                   (in4[1][1] - in4[1][0] + 1) * px] if len(in4) == 2 else []
            near = len(got) == 3 and all(abs(g - x) <= self.FLIP_SLACK_MS for g, x in zip(got, want))
            self.check(near, "timeline: IN4 drawn on, off and on again as long as the flips "
                       f"({', '.join(f'{g:.0f}' for g in got)} ms; flips {', '.join(map(str, want))} ms)",
                       f"timeline: IN4's on runs {in4} ({px:.0f} ms a pixel), flips on, off, on {want} ms")
            if in4:
                span = slice(in4[0][0], len(traces.levels(3)) - 3)   # from the first flip to the present
                others = {c: traces.levels(c)[span] for c in (0, 1, 2)}
                steady = set(others[0]) == {"1"} and set(others[2]) == {"1"} and set(others[1]) == {"0"}
                self.check(steady, "timeline: IN1 and IN3 on, IN2 off throughout the flips",
                           "timeline: during the flips " + ", ".join(
                               f"IN{c + 1} on in {others[c].count('1')} of {len(others[c])} columns" for c in others))
        w.activate(window)
        w.key("alt+F4")
        gone = poll(lambda: not self.display.visible_window("时间线"), 5000)
        w.activate()
        w.key("F5")
        if not gone:
            self.fail("timeline: the window did not close with Alt+F4")
        print(f"windows: the timeline case took {ms_now() - t} ms", flush=True)

    def restart(self):
        """After a restart: the same port and rate, 打开 and 读取所有 reach the module."""
        before = self.sims.count("win19200", r"TX 00 03 02 00 05")
        w = self.window
        if w.start(self.exe) and w.main:
            w.click("cmdOpenPort")
            w.click("Command12")
            self.check(self.sims.said("win19200", r"TX 00 03 02 00 05", 3000, after=before),
                       "after a restart COM3 at 19200 is selected again",
                       "after a restart 读取所有 did not reach COM3 at 19200")
            w.click("cmdClosePort")
        else:
            self.fail("no main window at the restart")
        w.stop()

    def english(self):
        """The language kept in the settings is English: the window starts in
        English, its title and texts translated (a screenshot to look at)."""
        key = r"HKCU\Software\tq38tool\Config"
        self.wine.run("reg", "add", key, "/v", "Language", "/t", "REG_SZ", "/d", "en", "/f")
        w = self.window
        up = w.start(self.exe, MAIN_TITLE_EN) and w.main
        if up:
            time.sleep(1.0)   # the first paint
            self.display.shot(self.logdir / "screenshot-wine-en.png", w.main, frame=True)
        self.check(bool(up),
                   "with English kept in the settings the window starts in English",
                   "no English main window with English kept in the settings")
        w.stop()
        self.wine.run("reg", "delete", key, "/v", "Language", "/f")

    def search(self, ports: dict):
        """自动查找: the module at 38400 on COM4, an echoing adapter without a
        module on COM2, nothing on COM1 and COM3."""
        self.map_window_ports(ports)
        w = self.window
        if not (w.start(self.exe) and w.main):
            self.fail("no main window for the search")
            w.stop()
            return
        w.click("Command1")
        # The search ends with the module's answer to its probe (ten bytes of
        # registers 0 to 4), and the module hears nothing more from it. Then
        # 打开 and 读取所有: the module answers the read only at its own rate,
        # 38400, which nothing but the search selected (the stored rate is 19200).
        if self.sims.said("winsearch", r"TX 00 03 0A", 120000):
            self.sims.quiet("winsearch", 1000, 10000)
            w.click("cmdOpenPort")
            w.click("Command12")
            heard = self.sims.said("winsearch", r"TX 00 03 02", 3000)
            self.shot("window-search")
            self.check(heard, "自动查找 selected COM4 at 38400",
                       "after 自动查找, 读取所有 did not reach COM4 at 38400")
            w.click("cmdClosePort")
        else:
            self.fail("自动查找 never probed COM4 at 38400")
        w.stop()

    # The installer's Start-menu entries in each language: (folder, entries).
    MENU = {
        "zh_CN.UTF-8": ("TQ38 调试软件", {"TQ38 调试软件", "TQ38 模拟模块", "说明 (README)", "手册",
                                          "卸载 TQ38 调试软件"}),
        "en_US.UTF-8": ("TQ38 Tool", {"TQ38 Tool", "TQ38 Simulated module", "Read me", "Manual pages",
                                      "Uninstall TQ38 Tool"}),
    }
    UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TQ38Tool"
    ENVIRONMENT_KEY = r"HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment"

    def locales(self) -> Path:
        """The two locales, made into the build tree (Wine takes a process's
        language from its C library locale; the machine may have neither)."""
        where = ROOT / "build-win/locale"
        for name in self.MENU:
            if not (where / name).is_dir():
                where.mkdir(parents=True, exist_ok=True)
                lang, charset = name.split(".")
                run(["localedef", "-i", lang, "-f", "UTF-8", str(where / name)])
        return where

    def installer(self):
        """A silent install (with /PATH) and uninstall in each language: the
        files, the Start-menu entries in that language, the PATH, the
        installed-programs entry; the installed window starts; the simulated
        module's entry starts tq38sim.exe, which the installed tq38ctl.exe reaches."""
        setups = sorted((ROOT / "build-win").glob("TQ38Tool-*-setup.exe"))
        if not setups:
            self.fail("no installer in build-win")
            return
        setup = setups[0]
        version = re.sub(r"TQ38Tool-(.*)-setup.exe", r"\1", setup.name)
        folder = self.wine.prefix / "drive_c/Program Files/TQ38 Tool"
        programs = self.wine.prefix / "drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
        locpath = str(self.locales())
        # Wine's own dialogs (its file browser) draw Chinese in the Song face:
        # in a Chinese locale their faces stand for SimSun, which Wine lacks.
        for face in ("Tahoma", "Microsoft Sans Serif", "MS Shell Dlg", "MS Shell Dlg 2", "SimSun"):
            self.wine.run("reg", "add", r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink",
                          "/v", face, "/t", "REG_MULTI_SZ", "/d", "uming.ttc,AR PL UMing CN", "/f")
        # Read as Wine's processes start: its desktop process too, started with the window.
        self.wine.stop_server()
        self.wine.start_server()
        first = True
        for lang, (menu_name, entries) in self.MENU.items():
            env = {"LANG": lang, "LC_ALL": lang, "LOCPATH": locpath}
            short = lang.split(".")[0]
            self.wine.run(str(setup), "/S", "/PATH", env=env)
            menu = programs / menu_name
            made = {p.stem for p in menu.glob("*.lnk")}
            entry = self.wine.output("reg", "query", self.UNINSTALL_KEY, "/v", "DisplayVersion")
            path = self.wine.output("reg", "query", self.ENVIRONMENT_KEY, "/v", "Path")
            files = ("tq38tool.exe", "tq38ctl.exe", "tq38sim.exe", "Uninstall.exe", "README.txt", "LICENSE.txt",
                     "docs/tq38tool.txt", "docs/tq38ctl.txt", "docs/tq38sim.txt")
            complete = all((folder / f).is_file() for f in files) and version in entry
            self.check(complete, f"{short}: silent install: programs, documents, installed-programs entry with the "
                       "version", f"{short}: silent install incomplete")
            self.check(made == entries, f"{short}: Start-menu entries in {menu_name}: {', '.join(sorted(made))}",
                       f"{short}: Start-menu entries {sorted(made)} in {menu}, expected {sorted(entries)}")
            self.check(r"C:\Program Files\TQ38 Tool" in path, f"{short}: /PATH put the folder on the PATH",
                       f"{short}: the PATH lacks the folder: {path.strip()}")
            # The entries as Wine's file browser shows them.
            browser = subprocess.Popen([self.wine.wine, "explorer", menu_windows(menu_name)],
                                       env={**os.environ, **env}, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            shown = poll(lambda: self.display.visible_window(menu_name), 20000)
            time.sleep(1)   # the list is filled after the window maps
            if shown:
                self.display.shot(self.logdir / f"startmenu-{short}.png", shown, frame=True)
            self.check(bool(shown), f"{short}: the Start-menu folder shown (startmenu-{short}.png)",
                       f"{short}: Wine's file browser did not show {menu_name}")
            self.wine.run("taskkill", "/f", "/im", "explorer.exe")
            browser.wait(10)
            if first:
                self.installed_programs(menu, lang)
                first = False
            # The uninstaller runs a copy of itself from the temporary folder and
            # returns at once: its work is awaited.
            self.wine.run(str(folder / "Uninstall.exe"), "/S", env=env)
            gone = poll(lambda: not folder.exists() and not menu.exists(), 30000, 0.2)
            entry_left = run([self.wine.wine, "reg", "query", self.UNINSTALL_KEY]).returncode == 0
            path = self.wine.output("reg", "query", self.ENVIRONMENT_KEY, "/v", "Path")
            left = " ".join(p.name for p in folder.iterdir()) if folder.exists() else ""
            self.check(gone and not entry_left, f"{short}: silent uninstall removed the files, the Start-menu "
                       "entries and the entry", f"{short}: silent uninstall left {left} {menu.exists()}")
            self.check("TQ38 Tool" not in path and "system32" in path, f"{short}: the uninstaller took the folder "
                       "off the PATH", f"{short}: the PATH after uninstalling: {path.strip()}")

    INSTALLED_TOOL = r"C:\Program Files\TQ38 Tool\tq38tool.exe"

    INSTALLED_SIM = r"C:\Program Files\TQ38 Tool\tq38sim.exe"

    def installed_programs(self, menu: Path, lang: str):
        """The installed window starts; the simulated module's Start-menu entry
        (a console with tq38sim.exe --tcp 5020) is reached by tq38ctl.exe, and
        the window works it (window_tcp); then the window works a module
        behind tq38sim.exe's gateway (window_gateway)."""
        w = self.window
        self.check(w.start(self.INSTALLED_TOOL), "the installed window starts",
                   "the installed window did not start")
        if port_free(5020):
            self.start_menu_module(menu, lang)
        else:
            print("windows: port 5020 is taken on this machine; the simulated module's entry is not started")
        self.window_gateway()
        w.stop()

    def start_menu_module(self, menu: Path, lang: str):
        """The simulated module's Start-menu entry, reached by tq38ctl.exe and
        worked by the window; its console is closed at the end."""
        w = self.window
        sim_link = next(p for p in menu.glob("*.lnk") if "模拟" in p.stem or "Simulated" in p.stem)
        env = {"LANG": lang, "LC_ALL": lang, "LOCPATH": str(ROOT / "build-win/locale")}

        def start_entry():
            return subprocess.Popen([self.wine.wine, "start", "/wait", menu_windows(menu.name) + "\\" + sim_link.name],
                                    env={**os.environ, **env}, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        console = start_entry()
        ctl = r"C:\Program Files\TQ38 Tool\tq38ctl.exe"
        answered = poll(lambda: "inputs:" in self.wine.output(ctl, "--port", "tcp://127.0.0.1:5020", "input", "all"),
                        30000, 0.5)
        relay = self.wine.output(ctl, "--port", "tcp://127.0.0.1:5020", "relay", "1", "on") if answered else ""
        self.check(answered and "relay 1 switched on" in relay,
                   "the simulated module's Start-menu entry runs tq38sim.exe --tcp 5020; tq38ctl.exe reaches it",
                   f"tq38ctl.exe --port tcp://127.0.0.1:5020 got no answer from the Start-menu entry ({relay.strip()})")
        if answered and self.window_tcp():
            console = self.tcp_reconnect(start_entry, console)
            w.key("F5")
            w.click("cmdClosePort")
        self.wine.run("taskkill", "/f", "/im", "tq38sim.exe")
        self.wine.run("taskkill", "/f", "/im", "cmd.exe")
        try:
            console.wait(10)
        except subprocess.TimeoutExpired:
            console.kill()

    # The simulated module's console window (cmd /k tq38sim.exe --tcp 5020), by its title.
    SIM_CONSOLE = r"cmd\.exe"

    def console_command(self, *lines: str) -> bool:
        """Types command lines into the simulated module's console window, as
        its user would, then brings the main window back to the front."""
        console = poll(lambda: self.display.visible_window(self.SIM_CONSOLE), 20000)
        if not console:
            return False
        w = self.window
        w.activate(console)
        for line in lines:
            w.type(line)
            w.key("Return")
        w.activate()
        return True

    def main_window(self, tag: str) -> bool:
        """The main window up and in front, the warning box (no COM port)
        closed first if it is up."""
        w = self.window
        if w.box:
            w.activate(w.box)
            w.key("Return")
            w.box = ""
        if not (w.main or w.wait_main(10000)):
            self.fail(f"{tag}: no main window")
            return False
        w.activate()
        return True

    # The kinds of 连接设置…'s list, by their place in it.
    KIND_DEVICE_SERVER = 1
    KIND_GATEWAY = 2

    def connection_dialog(self, kind: int, host: str, port: int, station: int) -> str:
        """文件 → 连接设置… with the keyboard, as its user would: the kind list
        has the focus (Home, then down to the kind's place), Tab to the host,
        the port and the station (Tab selects a field's text: typing replaces
        it), Return for OK. "" once the dialog has closed, else what went wrong."""
        w = self.window
        w.key("alt+f", "c")
        if not poll(lambda: self.display.visible_window("连接设置"), 10000):
            return "文件 → 连接设置… gave no dialog"
        w.key("Home", *["Down"] * kind, "Tab")
        for i, text in enumerate((host, str(port), str(station))):
            if i:
                w.key("Tab")
            w.type(text)
        w.key("Return")
        if poll(lambda: not self.display.visible_window("连接设置"), 5000):
            return ""
        return "文件 → 连接设置… did not close with Return (OK)"

    def work_endpoint(self, tag: str, kind: int, host: str, port: int, station: int, on: tuple, source: str):
        """连接设置… (connection_dialog), 打开, 读取所有: the inputs in `on` lit
        and the others not; 打开1 and 读取1: RY1 lit. None when the dialog
        failed; else the colours: IN1..IN4 after the read, "before" (the
        first input of `on` before it) and "lit" (its colour after)."""
        w = self.window
        url = f"{'modbus-tcp' if kind == self.KIND_GATEWAY else 'tcp'}://{host}:{port}"
        problem = self.connection_dialog(kind, host, port, station)
        if problem:
            self.fail(f"{tag}: {problem}")
            return None
        closed = w.look("cmdClosePort")
        w.click("cmdOpenPort")
        # Connected once 关闭 is enabled.
        connected = w.look_change("cmdClosePort", closed, 10000)
        first = f"IN{on[0]}"
        before = w.colour(first)
        w.click("Command12")
        lit = w.colour_change(first, before, 5000)
        colours = {f"IN{n}": w.colour(f"IN{n}") for n in range(1, 5)}
        right = all((colours[f"IN{n}"] == lit) == (n in on) for n in range(1, 5))
        names = " and ".join(f"IN{n}" for n in on)
        at = f" at station {station}" if station else ""
        self.check(connected and right and lit != before,
                   f"{tag}: 连接设置… {url}{at}, 打开, 读取所有: {names} lit, {source}",
                   f"{tag}: 读取所有 through {url}{at}: connected {connected}, "
                   + ", ".join(f"{k} {v}" for k, v in colours.items()) + f" ({first} before {before})")
        ry_before = w.colour("RY1")
        w.click("Command3")
        w.click("Command28")
        ry1 = w.colour_change("RY1", ry_before, 5000)
        self.check(ry1 == lit and ry1 != ry_before, f"{tag}: 打开1, 读取1: RY1 lit ({ry_before} -> {ry1})",
                   f"{tag}: RY1 is {ry1} after 打开1 and 读取1 (before {ry_before})")
        return {**colours, "before": before, "lit": lit}

    def window_tcp(self) -> bool:
        """The installed window works the Start-menu entry's simulated module
        through its device server, as a Windows user would: 文件 → 连接设置…
        (串口服务器, 127.0.0.1, 5020) with the keyboard, 打开, 读取所有, a
        relay, and live reading following an input set on the module's console.
        True when the window is left reading live through the endpoint."""
        t = ms_now()
        w = self.window
        if not self.main_window("tcp"):
            return False
        # Inputs 1 and 3 on and relay 1 off (tq38ctl.exe switched it on).
        if not self.console_command("in 1 1", "in 3 1", "relay 1 0"):
            self.fail("tcp: no console window of the simulated module")
            return False
        colours = self.work_endpoint("tcp", self.KIND_DEVICE_SERVER, "127.0.0.1", 5020, 0, (1, 3),
                                     "as set on the module's console")
        if colours is None:
            return False
        in_before, lit = colours["before"], colours["lit"]
        w.key("F5")
        self.console_command("in 2 1")
        in2 = w.colour_change("IN2", colours["IN2"], 5000)
        self.check(in2 == lit, "tcp: 实时读取 (F5): IN2 lit when input 2 was set on the module's console",
                   f"tcp: 实时读取: IN2 stayed {in2} after input 2 was set on the module's console")
        self.display.shot(self.logdir / "window-tcp.png", w.main, frame=True)
        self.tcp_unread = in_before
        print(f"windows: the window through tcp://127.0.0.1:5020 took {ms_now() - t} ms", flush=True)
        return True

    # The module behind tq38sim.exe's gateway: its station and the inputs it starts with.
    GATEWAY_STATION = 5
    GATEWAY_INPUTS = (1, 4)

    def window_gateway(self):
        """The installed window works a module at station 5 behind a gateway of
        tq38sim.exe's own (a free port; inputs 1 and 4 on, unlike the device
        server's module): 连接设置… (Modbus TCP 网关, 127.0.0.1, its port,
        station 5), 打开, 读取所有, 打开1, 读取1. The simulator's log shows that
        every request went to unit 5 and that the module at station 5 answered
        the read and the relay's write on the gateway's line; the status line
        is in window-gateway.png."""
        t = ms_now()
        w = self.window
        name, station = "window-gateway", self.GATEWAY_STATION
        inputs = sum(1 << (n - 1) for n in self.GATEWAY_INPUTS)
        sim = subprocess.Popen([self.wine.wine, self.INSTALLED_SIM, "--modbus-tcp", "0", "--address", str(station),
                                "--inputs", f"0x{inputs:X}"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=open(self.logdir / f"sim-{name}.log", "w"), text=True)
        try:
            if not self.main_window("gateway"):
                return
            # Its first line is its address.
            said = poll(lambda: select.select([sim.stdout], [], [], 0)[0] or sim.poll() is not None, 30000)
            address = re.search(r"modbus-tcp://127\.0\.0\.1:(\d+)", sim.stdout.readline() if said else "")
            if not address:
                self.fail(f"gateway: tq38sim.exe --modbus-tcp 0 gave no address (see sim-{name}.log)")
                return
            colours = self.work_endpoint("gateway", self.KIND_GATEWAY, "127.0.0.1", int(address.group(1)), station,
                                         self.GATEWAY_INPUTS, "as the module behind the gateway started")
            if colours is None:
                return
            # The module's answers on the gateway's line: 读取所有, 打开1, 读取1 (relay 1 on).
            unit = f"{station:02X}"
            answers = {"读取所有": f"modbus-tcp TX {unit} 03 02 00 {inputs:02X}",
                       "打开1": f"modbus-tcp TX {unit} 06 00 3C 00 01",
                       "读取1": f"modbus-tcp TX {unit} 03 02 00 01"}
            self.sims.said(name, answers["读取1"], 3000)
            heard = {k: self.sims.count(name, v) for k, v in answers.items()}
            requests = self.sims.count(name, r"MBAP RX ")
            to_unit = self.sims.count(name, rf"MBAP RX (?:[0-9A-F]{{2}} ){{6}}{unit} ")
            # The last answer counted in the status line (without live reading
            # the window takes it when its reply timer ends), then the picture.
            w.steady(w.look_status_line, 600, 3000)
            self.display.shot(self.logdir / "window-gateway.png", w.main, frame=True)
            self.check(all(heard.values()) and requests > 0 and to_unit == requests,
                       f"gateway: all {requests} requests went to unit {station}; the module at station {station} "
                       "answered 读取所有, 打开1 and 读取1 on the gateway's line (window-gateway.png)",
                       f"gateway: {to_unit} of {requests} requests to unit {station}; answers on the gateway's line: "
                       + ", ".join(f"{k} {n}" for k, n in heard.items()) + f" (see sim-{name}.log)")
            w.click("cmdClosePort")
        finally:
            # Ctrl+C (the console's Ctrl+C event under Wine) ends it.
            sim.send_signal(signal.SIGINT)
            try:
                sim.wait(10)
            except subprocess.TimeoutExpired:
                sim.kill()
                sim.wait(5)
            print(f"windows: the window through tq38sim.exe's gateway took {ms_now() - t} ms", flush=True)

    def tcp_reconnect(self, start_entry, console):
        """With live reading on, tq38sim.exe is killed (its console closed) and
        started again from its Start-menu entry on the same port: meanwhile
        IN1 shows unread, never its old state; then the window re-opens the
        endpoint by itself and live reading follows the fresh module (IN1 off)
        and an input set on its new console (IN2). Returns the new console."""
        t = ms_now()
        w = self.window
        lit = w.colour("IN1")
        self.wine.run("taskkill", "/f", "/im", "tq38sim.exe")
        self.wine.run("taskkill", "/f", "/im", "cmd.exe")
        away = w.colour_change("IN1", lit, 10000)
        try:
            console.wait(10)
        except subprocess.TimeoutExpired:
            console.kill()
        poll(lambda: not self.display.visible_window(self.SIM_CONSOLE), 10000)
        console = start_entry()
        # The new console comes up in front; the window is brought back over it.
        poll(lambda: self.display.visible_window(self.SIM_CONSOLE), 20000)
        w.activate()
        back = w.colour_change("IN1", away, 30000)
        self.check(away == self.tcp_unread and back not in (away, lit),
                   f"tcp: tq38sim.exe killed and started again: IN1 unread meanwhile ({lit} -> {away}), "
                   f"then read off by itself ({back}) in {ms_now() - t} ms",
                   f"tcp: after tq38sim.exe was killed IN1 went {lit} -> {away} (unread {self.tcp_unread}), "
                   f"then {back}")
        self.console_command("in 2 1")
        in2 = w.colour_change("IN2", back, 5000)
        self.check(in2 == lit, "tcp: after the restart live reading follows input 2 set on the new console",
                   f"tcp: after the restart IN2 stayed {in2} once input 2 was set on the new console")
        self.display.shot(self.logdir / "window-tcp-reconnect.png", w.main, frame=True)
        print(f"windows: the reconnect through tcp://127.0.0.1:5020 took {ms_now() - t} ms", flush=True)
        return console

    def run(self):
        t = ms_now()
        self.display.start()
        try:
            self.no_port()
            ports = {
                3: self.sims.start("win19200", "--baud", "19200", "--inputs", "0x5", commands=True),
                4: self.sims.start("winsearch", "--baud", "38400"),
                2: self.sims.start("winecho", "--echo", "--mute"),
            }
            if self.module(ports):
                self.restart()
                self.english()
            self.search({2: ports[2], 4: ports[4]})
            self.installer()
        finally:
            self.window.stop()
            self.sims.stop()
            self.display.stop()
        print(f"windows: the window and the installer under Wine took {ms_now() - t} ms")
        print(f"window: {self.passed} passed, {self.failed} failed", flush=True)
        return 0 if self.failed == 0 else 1


def port_free(port: int) -> bool:
    """Whether nothing listens on 127.0.0.1:PORT (it can be listened on)."""
    import socket
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def menu_windows(name: str) -> str:
    """The Windows path of the common Start-menu folder NAME."""
    return "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\" + name


# --- comparing outputs ------------------------------------------------------

def _drop(value, key):
    if isinstance(value, dict):
        return {k: _drop(v, key) for k, v in value.items() if k != key}
    if isinstance(value, list):
        return [_drop(v, key) for v in value]
    return value


def same_output(a: str, b: str, drop: str = "") -> bool:
    """Two outputs alike: both JSON and equal once `drop` is left out, or
    the same text."""
    try:
        ja, jb = json.loads(a), json.loads(b)
    except ValueError:
        return a == b
    if drop:
        ja, jb = _drop(ja, drop), _drop(jb, drop)
    return ja == jb


def main(argv) -> int:
    if not argv:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    command, args = argv[0], argv[1:]
    if command == "window-stage":
        return Stage().run()
    if command == "map-ports":
        ports = {}
        for a in args:
            n, _, dev = a.partition("=")
            ports[int(n)] = dev
        Wine().map_ports(ports)
        return 0
    if command == "same-output":
        drop = ""
        if args and args[0] == "--drop":
            drop, args = args[1], args[2:]
        a, b = (Path(p).read_text(errors="replace") for p in args)
        return 0 if same_output(a, b, drop) else 1
    print(f"wine_window.py: unknown command {command!r}", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
