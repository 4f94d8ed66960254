#!/usr/bin/python3
"""The window as a screen reader sees it, through the AT-SPI bus.

Run inside its own D-Bus session (ctest does); it starts an Xvfb display of
its own (-displayfd: a free display, and ready once it is named):
    dbus-run-session -- /usr/bin/python3 test_atspi.py BIN_DIR [zh_CN|en]

Starts tq38sim (input 2 on) and tq38tool with accessibility on, walks the
window's accessible tree and checks that every control has its name, once;
reads the state of every indicator; opens the port and reads input 2 through
the buttons' actions, and checks that the indicator's new state is read back
and was announced (a description-change event).
"""
import os
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import GLib  # noqa: E402
import pyatspi  # noqa: E402

NAMES = {
    "zh_CN": {
        "monitor": "监视记录", "clear": "清除监视记录", "port": "串口", "rate": "串口波特率",
        "close": "关闭串口", "open": "打开串口", "search": "自动查找",
        "read_inputs": ["读取输入%d" % n for n in range(1, 5)], "read_all": "读取所有输入",
        "inputs": ["输入%d" % n for n in range(1, 5)],
        "relay_on": ["继电器%d 打开" % n for n in range(1, 7)], "relay_off": ["继电器%d 关闭" % n for n in range(1, 7)],
        "read_relays": ["读取继电器%d" % n for n in range(1, 7)], "relays": ["继电器%d" % n for n in range(1, 7)],
        "all_on": "所有继电器打开", "all_off": "所有继电器关闭",
        "set_address": "设置站地址", "address": "站地址", "read_address": "读取站地址",
        "set_baud": "设置模块波特率", "baud": "模块波特率", "read_baud": "读取模块波特率",
        "unread": "未读取", "on": "开", "off": "关",
    },
    "en": {
        "monitor": "Monitor", "clear": "Clear monitor", "port": "Port", "rate": "Port baud rate",
        "close": "Close port", "open": "Open port", "search": "Search",
        "read_inputs": ["Read input %d" % n for n in range(1, 5)], "read_all": "Read all inputs",
        "inputs": ["Input %d" % n for n in range(1, 5)],
        "relay_on": ["Relay %d on" % n for n in range(1, 7)], "relay_off": ["Relay %d off" % n for n in range(1, 7)],
        "read_relays": ["Read relay %d" % n for n in range(1, 7)], "relays": ["Relay %d" % n for n in range(1, 7)],
        "all_on": "All relays on", "all_off": "All relays off",
        "set_address": "Set station address", "address": "Station address", "read_address": "Read station address",
        "set_baud": "Set module baud rate", "baud": "Module baud rate", "read_baud": "Read module baud rate",
        "unread": "not read", "on": "on", "off": "off",
    },
}

# Roles a control may have on the bus (Qt's mapping of its widgets).
CONTROL_ROLES = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY}

failures = []


def check(cond, what):
    print(("ok:   " if cond else "FAIL: ") + what, flush=True)
    if not cond:
        failures.append(what)


def pump(seconds):
    """Lets AT-SPI events arrive for a while."""
    end = time.monotonic() + seconds
    ctx = GLib.MainContext.default()
    while time.monotonic() < end:
        while ctx.iteration(False):
            pass
        time.sleep(0.02)


def wait_for(cond, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            if cond():
                return True
        except Exception:  # an object that went away while the tree changed
            pass
        pump(0.1)
    return False


def walk(node, out):
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None:
            continue
        out.append(child)
        walk(child, out)
    return out


def find_app(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None


def main_window(app, caption_start):
    for i in range(app.childCount):
        w = app.getChildAtIndex(i)
        if w is not None and w.name.startswith(caption_start):
            return w
    return None


def spoken_name(node):
    """What a screen reader says a control is: a list is named by its label
    (Qt names it by its current entry), everything else by its own name."""
    if node.getRole() == pyatspi.ROLE_COMBO_BOX:
        for rel in node.getRelationSet():
            if rel.getRelationType() == pyatspi.RELATION_LABELLED_BY and rel.getNTargets() > 0:
                return rel.getTarget(0).name
        return ""
    return node.name


def state_of(node):
    desc = node.description
    value = None
    try:
        value = node.queryValue().currentValue
    except NotImplementedError:
        pass
    return desc, value


def main():
    bin_dir = sys.argv[1]
    lang = sys.argv[2] if len(sys.argv) > 2 else "zh_CN"
    names = NAMES[lang]
    tmp = tempfile.mkdtemp(prefix="tq38-atspi-")
    link = os.path.join(tmp, "com1")
    sim = subprocess.Popen([os.path.join(bin_dir, "tq38sim"), "--link", link, "--baud", "9600", "--inputs", "2",
                            "--quiet"], stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    tool = None
    try:
        if not wait_for(lambda: os.path.islink(link), 10):
            check(False, "tq38sim made its link")
            return
        with open(os.path.join(tmp, "tq38tool.conf"), "w") as f:
            f.write("[Config]\nComPort=0\nBaudrate=5\nLanguage=%s\n" % lang)
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb", TQ38_PORTS=link,
                   XDG_CONFIG_HOME=tmp)
        env.pop("QT_ACCESSIBILITY", None)
        tool = subprocess.Popen([os.path.join(bin_dir, "tq38tool")], env=env, stdin=subprocess.DEVNULL)

        app = None

        def app_up():
            nonlocal app
            app = find_app(tool.pid)
            return app is not None

        check(wait_for(app_up, 20), "tq38tool is on the accessibility bus")
        if app is None:
            return
        caption = "TQ38 调试软件" if lang == "zh_CN" else "TQ38 Test Tool"
        win = None

        def window_up():
            nonlocal win
            win = main_window(app, caption)
            return win is not None

        check(wait_for(window_up, 20), "the main window is on the bus")
        if win is None:
            return

        nodes = walk(win, [])
        if os.environ.get("TQ38_ATSPI_DUMP"):
            for n in nodes:
                print("  %s %r %r" % (n.getRoleName(), n.name, n.description))
        controls = {}
        lamp_names = names["inputs"] + names["relays"]
        for n in nodes:
            if n.getRole() in CONTROL_ROLES:
                controls.setdefault(spoken_name(n), []).append(n)
            elif n.name in lamp_names and n.getState().contains(pyatspi.STATE_SHOWING):
                controls.setdefault(n.name, []).append(n)
        expected = [names[k] for k in ("monitor", "clear", "port", "rate", "close", "open", "search", "read_all",
                                       "all_on", "all_off", "set_address", "address", "read_address", "set_baud",
                                       "baud", "read_baud")]
        for k in ("read_inputs", "inputs", "relay_on", "relay_off", "read_relays", "relays"):
            expected += names[k]
        for name in expected:
            check(len(controls.get(name, [])) == 1, "one control named %r (found %d)" % (name, len(controls.get(name, []))))
        unnamed = [n.getRoleName() for n in nodes if n.getRole() in CONTROL_ROLES and not spoken_name(n)]
        check(not unnamed, "no control without a name %s" % unnamed)
        check(len(controls) == len(expected), "%d named controls, %d expected" % (len(controls), len(expected)))

        lamps = {name: controls[name][0] for name in names["inputs"] + names["relays"] if name in controls}
        for name, lamp in lamps.items():
            desc, value = state_of(lamp)
            check(desc == names["unread"], "%s reads %r before any read (%r)" % (name, names["unread"], desc))

        announced = []

        def on_change(event):
            if event.source is not None and event.source.name == names["inputs"][1]:
                announced.append(event.source.description)

        pyatspi.Registry.registerEventListener(on_change, "object:property-change:accessible-description")

        def press(name):
            button = controls[name][0]
            action = button.queryAction()
            action.doAction(0)

        press(names["open"])
        check(wait_for(lambda: not controls[names["open"]][0].getState().contains(pyatspi.STATE_ENABLED), 5),
              "the port opened (open button disabled)")
        press(names["read_inputs"][1])
        in2 = lamps[names["inputs"][1]]
        check(wait_for(lambda: state_of(in2)[0] == names["on"], 5),
              "%s reads %r after its read button (%r)" % (names["inputs"][1], names["on"], state_of(in2)))
        check(state_of(in2)[1] == 1.0, "%s has the value 1 (%r)" % (names["inputs"][1], state_of(in2)[1]))
        press(names["read_inputs"][0])
        in1 = lamps[names["inputs"][0]]
        check(wait_for(lambda: state_of(in1)[0] == names["off"], 5),
              "%s reads %r after its read button (%r)" % (names["inputs"][0], names["off"], state_of(in1)))
        pump(0.5)
        check(names["on"] in announced, "the change of %s was announced (%r)" % (names["inputs"][1], announced))
        pyatspi.Registry.deregisterEventListener(on_change, "object:property-change:accessible-description")
    finally:
        if tool is not None:
            tool.terminate()
            try:
                tool.wait(10)
            except subprocess.TimeoutExpired:
                tool.kill()
        sim.terminate()
        try:
            sim.wait(10)
        except subprocess.TimeoutExpired:
            sim.kill()


def own_display():
    """An Xvfb of its own; DISPLAY set to it. None when it did not start."""
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        number = f.readline().strip()
    if not number:
        xvfb.kill()
        return None
    os.environ["DISPLAY"] = ":" + number
    return xvfb


if __name__ == "__main__":
    xvfb = own_display()
    check(xvfb is not None, "an Xvfb display of its own started")
    try:
        if xvfb is not None:
            main()
    finally:
        if xvfb is not None:
            xvfb.terminate()
            xvfb.wait(10)
    print("%d failure(s)" % len(failures))
    sys.exit(1 if failures else 0)
