"""Dolphin as a person meets it: the real file manager under Xvfb with a
D-Bus session of its own and the build's plugin directory, each file's
Properties dialog opened through org.freedesktop.FileManager1. The plugin
says in Dolphin's log, for each dialog, whether it added the report's tab
and with how many sections, which must be the tool's; the dialog's text
itself is checked in process (dolphin_dialog_test.sh), since neither the
accessibility bus nor OCR reads the tab reliably. The last dialog's tab is
opened from the keyboard for the picture.

  dolphin_test.py TOOL FIXTURES QT_PLUGINS SCRATCH SHOTS
"""

import os
import pathlib
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_session as ds  # noqa: E402

tool, fixtures, plugins, scratch, shots = map(os.path.abspath, sys.argv[1:6])
ds.require("Xvfb", "dbus-daemon", "dbus-send", "dolphin", "import", "xdotool")


def tool_sections(path):
    out = subprocess.run([tool, path], capture_output=True, text=True).stdout
    return len(re.findall(r"^\[", out, re.MULTILINE))


with ds.Session(scratch) as session:
    cases = ds.make_cases(scratch, fixtures)
    session.env.update(QT_PLUGIN_PATH=plugins, QT_QPA_PLATFORM="xcb",
                       QT_LOGGING_RULES="tolmark.properties.debug=true")
    started = time.monotonic()
    dolphin = session.spawn("dolphin", ["dolphin"])

    def run(*argv):
        return subprocess.run(argv, env=session.env, capture_output=True, text=True, timeout=30)

    def owner_pid():
        reply = run("dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                    "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                    "string:org.freedesktop.FileManager1")
        return int(reply.stdout.split()[-1]) if reply.returncode == 0 else None

    # Both file managers offer the interface for activation: it must be
    # this Dolphin that answers.
    ds.wait_until("Dolphin on the bus", lambda: owner_pid() == dolphin.pid, 30)

    def dialogs(name):
        """The visible Properties windows of the file `name`."""
        found = run("xdotool", "search", "--onlyvisible", "--name", "^Properties for ")
        return [w for w in found.stdout.split()
                if run("xdotool", "getwindowname", w).stdout.startswith(f"Properties for {name} ")]

    def alive():
        if dolphin.poll() is not None:
            ds.fail(f"Dolphin ended: {session.log('dolphin')[-2000:]}")

    # The bad files first: Dolphin must still be there for the signed ones.
    order = ["text", "two-bytes", "truncated", "missing", "fifo", "markup",
             "signed-special", "signed-tricky", "signed-plain"]
    for name in order:
        path = cases[name]
        sections = tool_sections(path)
        # Dolphin answers only when the dialog closes: no reply is awaited.
        run("dbus-send", "--session", "--type=method_call", "--dest=org.freedesktop.FileManager1",
            "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItemProperties",
            "array:string:" + pathlib.Path(path).as_uri(), "string:")
        said = (f'tab with {sections} sections for "{path}"' if sections
                else f'no tab for "{path}"')
        ds.wait_until(f"the plugin's word on {name}", lambda: said in session.log("dolphin"), 30)
        window = ds.wait_until(f"the dialog of {name}", lambda: dialogs(os.path.basename(path)),
                               30)[0]
        alive()
        print(f"{name}: {said.split(' for ')[0]}, as the tool's text", flush=True)
        if name != "signed-plain":
            run("xdotool", "windowfocus", "--sync", window, "key", "Escape")
            ds.wait_until(f"the dialog of {name} to close",
                          lambda: not dialogs(os.path.basename(path)), 30)

    # The picture: the dialog made taller, as a person would, and its
    # report's tab opened from the keyboard (the tab's mnemonic).
    run("xdotool", "windowmove", "--sync", window, "0", "0")
    run("xdotool", "windowsize", "--sync", window, "560", "740")
    geometry_text = run("xdotool", "getwindowgeometry", "--shell", window).stdout
    geometry = dict(line.split("=") for line in geometry_text.split())
    crop = f"{geometry['WIDTH']}x{geometry['HEIGHT']}+{geometry['X']}+{geometry['Y']}"
    general = os.path.join(shots, "dolphin-general.png")
    session.changed_picture(b"", crop)
    session.screenshot(general, crop)
    before = session.screenshot(None, crop)
    run("xdotool", "windowfocus", "--sync", window, "key", "alt+e")
    session.changed_picture(before, crop)
    session.screenshot(os.path.join(shots, "dolphin.png"), crop)
    alive()
    print(f"signed-plain: {time.monotonic() - started:.1f} s; pictures in {shots}")
