"""GNOME Files as a person meets it: the real file manager under Xvfb with a
D-Bus session of its own and our extension as its only one, each file's
Properties dialog opened through org.freedesktop.FileManager1, and what the
dialog shows read back through the accessibility bus and compared with the
tool's text for the same file.

  nautilus_test.py TOOL FIXTURES MODULE_DIR SYSTEM_EXTENSION_DIR SCRATCH SHOTS
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_session as ds  # noqa: E402

tool, fixtures, module_dir, system_dir, scratch, shots = map(os.path.abspath, sys.argv[1:7])
ds.require("Xvfb", "dbus-daemon", "nautilus", "import", "convert", "xdotool")
try:
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib
    import pyatspi  # noqa: F401  (only checks that it is there before the namespace)
except (ImportError, ValueError) as error:
    print(f"skipped: {error}")
    sys.exit(ds.SKIP)

# GNOME Files loads extensions from one directory only: in a mount
# namespace of the test's own, that directory is the build's, holding this
# module and no other.
ds.in_mount_namespace(sys.argv)
subprocess.run(["mount", "--bind", module_dir, system_dir], check=True)


def tool_text(path):
    return subprocess.run([tool, path], capture_output=True, text=True).stdout


def flattened(node, out, in_item=False):
    """The dialog's labels in tree order: ("item", name, [labels]) for a
    list row, ("label", text) for a label that stands outside any row."""
    try:
        role, name, count = node.getRoleName(), node.name, node.childCount
    except Exception:  # the window went away while being read
        return out
    if role == "list item" and not in_item:
        labels = []
        collect_labels(node, labels)
        out.append(("item", name, labels))
        return out
    if role == "label":
        out.append(("label", name))
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            return out
        if child is not None:
            flattened(child, out, in_item)
    return out


def collect_labels(node, labels):
    try:
        if node.getRoleName() == "label":
            labels.append(node.name)
        children = [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:
        return
    for child in children:
        if child is not None:
            collect_labels(child, labels)


def shown_text(entries):
    """The report as the dialog shows it, laid out as the tool lays it out:
    the rows of the main page that open a page of their own (a row holding
    its title alone), and on each such page, headed by that title, the
    rows of a name and a value."""
    rows = [e[1] for e in entries if e[0] == "item" and e[2] == [e[1]]]
    sections, current = [], None
    for e in entries:
        if e[0] == "label":
            current = None
            if e[1] in rows:
                current = (e[1], [])
                sections.append(current)
        elif current is not None and len(e[2]) == 2:
            current[1].append(e[2])
    text = []
    for title, fields in sections:
        text.append(("\n" if text else "") + f"[{title}]\n")
        for name, value in fields:
            text.append(f"{name + ':':<18}{value}\n")
    return "".join(text), rows


with ds.Session(scratch) as session:
    cases = ds.make_cases(scratch, fixtures)
    # No sliding pages: a screenshot then shows the page that was opened.
    settings = os.path.join(session.env["XDG_CONFIG_HOME"], "gtk-4.0")
    os.makedirs(settings)
    with open(os.path.join(settings, "settings.ini"), "w") as f:
        f.write("[Settings]\ngtk-enable-animations=false\n")
    started = time.monotonic()
    nautilus = session.spawn("nautilus", ["nautilus", "--gapplication-service"])
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)

    def owner_pid(name):
        try:
            reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                  GLib.Variant("(s)", (name,)), None, 0, 1000, None)
            return reply.unpack()[0]
        except GLib.Error:
            return None

    # Both file managers offer the interface for activation: it must be
    # this GNOME Files that answers.
    ds.wait_until("GNOME Files on the bus",
                  lambda: owner_pid("org.freedesktop.FileManager1") == nautilus.pid, 30)

    def show_properties(path):
        bus.call_sync("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                      "org.freedesktop.FileManager1", "ShowItemProperties",
                      GLib.Variant("(ass)", ([Gio.File.new_for_path(path).get_uri()], "")),
                      None, 0, 10000, None)

    import pyatspi

    def dialog_of(name):
        """The accessible tree of the Properties window of the file `name`,
        once the window shows its main page; None before."""
        for app in pyatspi.Registry.getDesktop(0):
            if app is None or app.name != "org.gnome.Nautilus":
                continue
            for window in app:
                entries = flattened(window, [])
                if ("label", name) in entries and any(
                        e[0] == "item" and e[1] == "Permissions" for e in entries):
                    return window, entries
        return None

    def close(window):
        for node in pyatspi.findAllDescendants(window, lambda n: n.getRoleName() == "push button"
                                               and n.name == "Close"):
            node.queryAction().doAction(0)
            return

    # The files that make no group first, the bad ones among them: GNOME
    # Files must still be there to show the signed ones after.
    order = ["text", "two-bytes", "truncated", "missing", "fifo", "markup",
             "signed-special", "signed-tricky", "signed-plain"]
    for name in order:
        path = cases[name]
        expected = tool_text(path)
        show_properties(path)
        if name == "missing":
            continue  # no dialog for a file that is not there; the next ones show it survived
        base = os.path.basename(path)
        window, entries = ds.wait_until(f"the Properties dialog of {name}",
                                        lambda: dialog_of(base), 30)
        # The main page is complete when it is shown: the groups are made
        # with the dialog.
        text, rows = shown_text(entries)
        if text != expected:
            ds.fail(f"{name}: the dialog shows\n{text}\nthe tool says\n{expected}")
        if nautilus.poll() is not None:
            ds.fail(f"GNOME Files ended after {name}: {session.log('nautilus')[-2000:]}")
        if name == "signed-plain":
            break
        close(window)
        print(f"{name}: {text.count('[')} groups, as the tool's text", flush=True)

    # The pictures: the main page with its groups, then the page of one,
    # opened with a click as a person opens it.
    frame = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    geometry = f"{frame.width}x{frame.height}+{frame.x}+{frame.y}"
    main_page = os.path.join(shots, "nautilus-main.png")
    session.screenshot(main_page, geometry)
    before = session.screenshot(None, geometry)
    row = pyatspi.findDescendant(window, lambda n: n.getRoleName() == "list item"
                                 and n.name == "StringFileInfo")
    extents = row.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(extents.x + extents.width // 2),
                    str(extents.y + extents.height // 2), "click", "1"], env=session.env, check=True)
    session.changed_picture(before, geometry)
    page = os.path.join(shots, "nautilus-page.png")
    session.screenshot(page, geometry)
    subprocess.run(["convert", main_page, page, "+append", os.path.join(shots, "nautilus.png")],
                   check=True, timeout=30)
    if nautilus.poll() is not None:
        ds.fail("GNOME Files ended")
    print(f"signed-plain: as the tool's text; {time.monotonic() - started:.1f} s; "
          f"pictures in {shots}")
