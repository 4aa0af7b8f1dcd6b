"""Dolphin as a person meets it: the real file manager under Xvfb with a
D-Bus session of its own and the build's plugin directory, each file's
Properties dialog opened through org.freedesktop.FileManager1. The plugin
says in Dolphin's log, for each dialog, whether it added the executable's
tab and, once its worker is done, how many groups it filled in, which must
be panel_probe's; the dialog's text itself is checked in process
(dolphin_dialog_test.sh). The last dialog's tab is opened from the keyboard
for the picture, and its labels are read over the accessibility bus where
Qt offers them there.

  dolphin_test.py PANEL_PROBE FIXTURES QT_PLUGINS SCRATCH SHOTS VERIFY_MODULE
"""

import os
import pathlib
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_session as ds  # noqa: E402

panel_probe, fixtures, plugins, scratch, shots, verify = map(os.path.abspath, sys.argv[1:7])
ds.require("Xvfb", "dbus-daemon", "dbus-send", "dolphin", "import", "xdotool")


def panel_groups(path):
    out = subprocess.run([panel_probe, path], capture_output=True, text=True,
                         env=dict(os.environ, TOLMARK_DESKTOP_VERIFY_MODULE=verify)).stdout
    return len(re.findall(r"^\[", out, re.MULTILINE))


# The files Dolphin types as executables (a file that is gone, by its name).
WITH_TAB = {"signed-plain", "signed-tricky", "signed-special", "markup", "truncated",
            "two-bytes", "missing", "long-name"}


with ds.Session(scratch) as session:
    cases = ds.make_cases(scratch, fixtures)
    session.env.update(QT_PLUGIN_PATH=plugins, QT_QPA_PLATFORM="xcb",
                       QT_LOGGING_RULES="tolmark.properties.debug=true",
                       TOLMARK_DESKTOP_VERIFY_MODULE=verify, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    # Accessibility on, as a screen reader turns it on: Qt offers its widgets
    # on the accessibility bus only then.
    subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                    "/org/a11y/bus", "--method", "org.freedesktop.DBus.Properties.Set",
                    "org.a11y.Status", "IsEnabled", "<true>"], env=session.env,
                   capture_output=True, timeout=30)
    # The accessibility bus and its registry, started before Dolphin asks.
    try:
        import pyatspi
        pyatspi.Registry.getDesktop(0)
    except ImportError:
        pass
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

    def accessible_labels():
        """The labels showing in the Properties dialog, over the
        accessibility bus, and what the dialog offers there in all."""
        try:
            import pyatspi
        except ImportError:
            return None, "no pyatspi"
        labels, offered = [], []

        def walk(node, depth=0):
            if node is None or depth > 40:
                return
            try:
                showing = node.getState().contains(pyatspi.STATE_SHOWING)
                if node.name:
                    offered.append(f"{node.getRoleName()} '{node.name}'")
                if node.getRoleName() == "label" and showing and node.name:
                    labels.append(node.name.replace("\u200b", ""))
                children = [node.getChildAtIndex(i) for i in range(node.childCount)]
            except Exception:
                return
            for child in children:
                walk(child, depth + 1)
        for app in pyatspi.Registry.getDesktop(0):
            if app is None or not app.name.lower().startswith("dolphin"):
                continue
            for i in range(app.childCount):
                window = app.getChildAtIndex(i)
                if window is not None and window.getRoleName() == "dialog":
                    walk(window)
        return labels or None, ", ".join(offered) or "nothing"

    def alive():
        if dolphin.poll() is not None:
            ds.fail(f"Dolphin ended: {session.log('dolphin')[-2000:]}")

    # The bad files first: Dolphin must still be there for the signed ones.
    order = ["text", "two-bytes", "truncated", "fifo", "markup",
             "signed-special", "signed-tricky", "long-name", "signed-plain"]
    for name in order:
        path = cases[name]
        groups = panel_groups(path)
        # Dolphin answers only when the dialog closes: no reply is awaited.
        run("dbus-send", "--session", "--type=method_call", "--dest=org.freedesktop.FileManager1",
            "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItemProperties",
            "array:string:" + pathlib.Path(path).as_uri(), "string:")
        said = (f'tab with {groups} groups for "{path}"' if name in WITH_TAB
                else f'no tab for "{path}"')
        ds.wait_until(f"the plugin's word on {name}", lambda: said in session.log("dolphin"), 30)
        window = ds.wait_until(f"the dialog of {name}", lambda: dialogs(os.path.basename(path)),
                               30)[0]
        alive()
        print(f"{name}: {said.split(' for ')[0]}, as panel_probe says", flush=True)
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
    labels, offered = accessible_labels()
    if labels is None:
        # Dolphin 22.12 with Qt 5.15 offers the dialog, its buttons and empty
        # panes there, and no widget of its pages: the tab's text is checked
        # in process by desktop.dolphin_dialog.
        print(f"accessibility bus: the Properties dialog offers {offered} and no label of its "
              "pages", flush=True)
    else:
        for want in ("Product name:", "Signed by:", "intact — signer not checked against "
                     "trusted roots"):
            if not any(want in label for label in labels):
                ds.fail(f"the tab read over the accessibility bus has no '{want}': {labels}")
        print(f"accessibility bus: {len(labels)} labels of the tab read", flush=True)
    print(f"signed-plain: {time.monotonic() - started:.1f} s; pictures in {shots}")
