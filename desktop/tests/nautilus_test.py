"""GNOME Files as a person meets it: the real file manager under Xvfb with a
D-Bus session of its own and our extension as its only one, each file's
Properties dialog opened through org.freedesktop.FileManager1, its
"Executable Properties" row clicked as a person clicks it, and the page it
opens read back through the accessibility bus: only rows that are showing
and lie inside the dialog count. What the page shows must be what
panel_probe makes of the same file.

Then, with every read of one file slowed (an LD_PRELOAD shim given to GNOME
Files), the dialog must be there, and GNOME Files answer on the bus, before
one slowed read could have ended; and the memory GNOME Files holds after
many openings is printed.

  nautilus_test.py PANEL_PROBE FIXTURES MODULE_DIR SYSTEM_EXTENSION_DIR SCRATCH SHOTS
                   SLOW_READS VERIFY_MODULE LOCALES TOLMARK_THUMBNAIL THUMBNAILER_ENTRY
With TOLMARK_OPENINGS=N the dialog is opened N more times and GNOME Files'
resident memory printed.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_session as ds  # noqa: E402

(panel_probe, fixtures, module_dir, system_dir, scratch, shots, slow_reads, verify,
 locales, thumbnail_command, thumbnailer) = map(os.path.abspath, sys.argv[1:12])
openings = int(os.environ.get("TOLMARK_OPENINGS", "0"))
ds.require("Xvfb", "dbus-daemon", "nautilus", "import", "convert", "xdotool", "osslsigncode")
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
# The thumbnailer runs in GNOME's sandbox, which sees the system's
# directories only: our command is shown at /usr/local/bin, on a tmpfs of
# the namespace's own.
subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/usr/local"], check=True)
os.makedirs("/usr/local/bin")
subprocess.run(["cp", thumbnail_command, "/usr/local/bin/tolmark-thumbnail"], check=True)

TITLE = "Executable Properties"
SLOW_MS = 1500


def expected_rows(path):
    """(label, value) rows as panel_probe makes them, times as None."""
    text = subprocess.run([panel_probe, path], capture_output=True, text=True,
                          env=dict(os.environ, TOLMARK_DESKTOP_VERIFY_MODULE=verify)).stdout
    if text.strip() == "-":
        return None
    rows = []
    for line in text.splitlines():
        if not line or line.startswith("["):
            continue
        label, value = line.split(":", 1)
        rows.append((label, None if label.startswith("Valid ") else value.strip()))
    return rows


def role(node):
    try:
        return node.getRoleName()
    except Exception:
        return ""


def showing(node):
    """GTK 4 marks a widget that is shown VISIBLE (it does not set
    SHOWING); a widget on a page not in front has no extents."""
    try:
        states = node.getState()
        return states.contains(pyatspi.STATE_VISIBLE) or states.contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def inside(node, frame):
    try:
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except Exception:
        return False
    return (e.width > 0 and e.height > 0 and e.x >= frame.x and e.y >= frame.y and
            e.x + e.width <= frame.x + frame.width and e.y + e.height <= frame.y + frame.height)


def descend(node, visit):
    try:
        children = [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:
        return
    for child in children:
        if child is not None and visit(child):
            descend(child, visit)


def visible_rows(window):
    """The list rows that are showing inside the window: each a list of the
    texts of its showing labels."""
    frame = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    rows = []

    def visit(node):
        if role(node) == "list item":
            if showing(node) and inside(node, frame):
                labels = []

                def label(n):
                    if role(n) == "label" and showing(n) and inside(n, frame):
                        labels.append(n.name)
                    return True
                descend(node, label)
                rows.append((node, labels))
            return False
        return True
    descend(window, visit)
    return rows


with ds.Session(scratch) as session:
    cases = ds.make_cases(scratch, fixtures)
    slow_dir = os.path.join(scratch, "slow")
    os.makedirs(slow_dir)
    slow_file = os.path.join(slow_dir, "slow-signed.exe")
    subprocess.run(["cp", cases["signed-plain"], slow_file], check=True)
    # No sliding pages: a screenshot then shows the page that was opened.
    settings = os.path.join(session.env["XDG_CONFIG_HOME"], "gtk-4.0")
    os.makedirs(settings)
    with open(os.path.join(settings, "settings.ini"), "w") as f:
        f.write("[Settings]\ngtk-enable-animations=false\n")
    entries = os.path.join(session.env["XDG_DATA_HOME"], "thumbnailers")
    os.makedirs(entries)
    subprocess.run(["cp", thumbnailer, entries], check=True)
    session.env.update(TOLMARK_DESKTOP_VERIFY_MODULE=verify, TOLMARK_LOCALE_DIR=locales,
                       TZ="UTC", LD_PRELOAD=slow_reads, TOLMARK_SLOW_PREFIX=slow_dir + "/",
                       TOLMARK_SLOW_MS=str(SLOW_MS))
    nautilus = session.spawn("nautilus", ["nautilus", "--gapplication-service"])
    for key in ("LD_PRELOAD", "TOLMARK_SLOW_PREFIX"):
        del session.env[key]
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
                  lambda: owner_pid("org.freedesktop.FileManager1") == nautilus.pid, 60)

    def show_properties(path):
        bus.call_sync("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                      "org.freedesktop.FileManager1", "ShowItemProperties",
                      GLib.Variant("(ass)", ([Gio.File.new_for_path(path).get_uri()], "")),
                      None, 0, 10000, None)

    def ping_ms():
        """How long GNOME Files' main loop takes to answer on the bus."""
        started = time.monotonic()
        bus.call_sync("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                      "org.freedesktop.DBus.Peer", "Ping", None, None, 0, 30000, None)
        return (time.monotonic() - started) * 1000

    import pyatspi

    def dialog_of(name):
        """The Properties window of the file `name` once it shows its main
        page (the Permissions row is there); None before."""
        for app in pyatspi.Registry.getDesktop(0):
            if app is None or app.name != "org.gnome.Nautilus":
                continue
            for window in app:
                found = {"name": False, "permissions": False}

                def visit(n):
                    if role(n) == "label" and n.name == name:
                        found["name"] = True
                    if role(n) == "list item" and n.name == "Permissions":
                        found["permissions"] = True
                    return True
                descend(window, visit)
                if found["name"] and found["permissions"]:
                    return window
        return None

    def click(node):
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(e.x + e.width // 2), str(e.y + e.height // 2),
                        "click", "1"], env=session.env, check=True, timeout=30)

    def close(window):
        def visit(n):
            if role(n) == "push button" and n.name == "Close":
                n.queryAction().doAction(0)
                return False
            return True
        descend(window, visit)

    main_rows = set()

    def open_page(window, row):
        """Clicks the row as a person does, once the main page's rows are
        known, and waits for the picture to change and settle."""
        main_rows.clear()
        main_rows.update(tuple(labels) for _, labels in visible_rows(window))
        frame = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        geometry = f"{frame.width}x{frame.height}+{frame.x}+{frame.y}"
        before = session.screenshot(None, geometry)
        click(row)
        session.changed_picture(before, geometry, 30)

    def all_page_rows(window):
        """The page's rows from top to bottom, scrolled through with the
        mouse wheel as a person reads a page longer than the dialog."""
        frame = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        geometry = f"{frame.width}x{frame.height}+{frame.x}+{frame.y}"
        seen = list(ds.wait_until("the page filled", lambda: page_rows(window), 60))
        for _ in range(20):
            before = session.screenshot(None, geometry)
            subprocess.run(["xdotool", "mousemove", str(frame.x + frame.width // 2),
                            str(frame.y + frame.height // 2), "click", "--repeat", "3", "5"],
                           env=session.env, check=True, timeout=30)
            deadline = time.monotonic() + 3
            while session.screenshot(None, geometry) == before and time.monotonic() < deadline:
                time.sleep(0.1)
            if session.screenshot(None, geometry) == before:
                break  # the end of the page
            time.sleep(0.3)
            for row in page_rows(window) or []:
                if row not in seen:
                    seen.append(row)
        return seen

    def title_row(window):
        for node, labels in visible_rows(window):
            if labels == [TITLE]:
                return node
        return None

    def page_rows(window):
        """The executable page's (label, value) rows once it is filled."""
        visible = visible_rows(window)
        # GTK 4 keeps the extents of the main page's rows once it has slid
        # away: its rows, known from before the click, are left out. The
        # page's own rows have extents only once it has been laid out in
        # front.
        rows = [tuple(labels) for node, labels in visible
                if len(labels) == 2 and tuple(labels) not in main_rows]
        reading = any(labels == ["Reading…"] for _, labels in visible)
        return None if reading or not rows else rows

    # The files that make no row first, the bad ones among them: GNOME
    # Files must still be there to show the signed ones after.
    order = ["text", "fifo", "missing", "two-bytes", "truncated", "markup", "signed-special",
             "signed-tricky", "long-name", "signed-plain"]
    for name in order:
        path = cases[name]
        expected = expected_rows(path)
        show_properties(path)
        if name == "missing":
            continue  # no dialog for a file that is not there; the next ones show it survived
        base = os.path.basename(path)
        window = ds.wait_until(f"the Properties dialog of {name}", lambda: dialog_of(base), 30)
        row = title_row(window)
        if name in ("text", "fifo"):
            if row is not None:
                ds.fail(f"{name}: a row for a file GNOME Files does not type as an executable")
            close(window)
            print(f"{name}: no row", flush=True)
            continue
        if row is None:
            frame = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            seen = []

            def dump(n):
                if role(n) in ("list item", "label"):
                    e = n.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                    seen.append((role(n), n.name, [str(x) for x in n.getState().getStates()], (e.x, e.y, e.width, e.height)))
                return True
            descend(window, dump)
            ds.fail(f"{name}: no visible '{TITLE}' row on the main page "
                    f"({frame.x},{frame.y},{frame.width},{frame.height}): {seen}")
        if name == "signed-plain":
            frame = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            geometry = f"{frame.width}x{frame.height}+{frame.x}+{frame.y}"
            session.screenshot(os.path.join(shots, "nautilus-main.png"), geometry)
        open_page(window, row)
        if name == "signed-plain":
            ds.wait_until("the page filled", lambda: page_rows(window), 60)
            session.screenshot(os.path.join(shots, "nautilus-page.png"), geometry)
        rows = all_page_rows(window)
        if expected is None:
            if rows[0][0] != "Not described":
                ds.fail(f"{name}: {rows}")
        else:
            shown = [(label, None if label.startswith("Valid ") else value) for label, value in rows]
            if shown != expected:
                ds.fail(f"{name}: the page shows\n{shown}\npanel_probe says\n{expected}")
            for label, value in rows:
                if label.startswith("Valid ") and not value:
                    ds.fail(f"{name}: an empty {label}")
        if nautilus.poll() is not None:
            ds.fail(f"GNOME Files ended after {name}: {session.log('nautilus')[-2000:]}")
        if name == "signed-plain":
            break
        close(window)
        print(f"{name}: {len(rows)} rows, as panel_probe says", flush=True)

    subprocess.run(["convert", os.path.join(shots, "nautilus-main.png"),
                    os.path.join(shots, "nautilus-page.png"), "+append",
                    os.path.join(shots, "nautilus.png")], check=True, timeout=30)
    close(window)

    # Slowed reads: the dialog and the main loop before one read could end.
    started = time.monotonic()
    show_properties(slow_file)
    window = ds.wait_until("the slowed dialog", lambda: dialog_of(os.path.basename(slow_file)), 30)
    appeared_ms = (time.monotonic() - started) * 1000
    answer_ms = ping_ms()
    row = title_row(window)
    if row is None:
        ds.fail("slowed: no row")
    open_page(window, row)
    still_reading = page_rows(window) is None
    rows = ds.wait_until("the slowed page filled", lambda: page_rows(window), 120)
    filled_ms = (time.monotonic() - started) * 1000
    if appeared_ms >= SLOW_MS * 4 or answer_ms >= SLOW_MS:
        ds.fail(f"with each read slowed to {SLOW_MS} ms the dialog took {appeared_ms:.0f} ms "
                f"and the bus answer {answer_ms:.0f} ms")
    if not still_reading and filled_ms < SLOW_MS:
        ds.fail("the slowed page was filled before a slowed read could end: the shim did not act")
    print(f"slowed reads ({SLOW_MS} ms each): dialog in {appeared_ms:.0f} ms, main loop answered "
          f"in {answer_ms:.0f} ms, page filled after {filled_ms:.0f} ms", flush=True)
    close(window)

    def rss_kib():
        with open(f"/proc/{nautilus.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    if openings:
        path = cases["signed-plain"]
        base = os.path.basename(path)
        before = rss_kib()
        for i in range(openings):
            show_properties(path)
            window = ds.wait_until("a dialog", lambda: dialog_of(base), 30)
            close(window)
            ds.wait_until("the dialog closed", lambda: dialog_of(base) is None, 30)
            if i == 9:
                after_ten = rss_kib()
        print(f"RSS of GNOME Files: {before} KiB before, {after_ten} KiB after 10 openings, "
              f"{rss_kib()} KiB after {openings}", flush=True)
    # Thumbnails: a folder of Wine's programs in GNOME Files' icon view, the
    # icons made by our thumbnailer entry into the thumbnail cache.
    wine = "/usr/lib/i386-linux-gnu/wine/i386-windows"
    programs = ["notepad.exe", "winecfg.exe", "regedit.exe", "winefile.exe", "wordpad.exe"]
    if all(os.path.exists(os.path.join(wine, p)) for p in programs):
        folder = os.path.join(scratch, "programs")
        os.makedirs(folder)
        for p in programs:
            subprocess.run(["cp", os.path.join(wine, p), folder], check=True)
        cache = os.path.join(session.env["XDG_CACHE_HOME"], "thumbnails")

        def thumbnails():
            import hashlib
            found = []
            for p in programs:
                uri = Gio.File.new_for_path(os.path.join(folder, p)).get_uri()
                digest = hashlib.md5(uri.encode()).hexdigest() + ".png"
                for kind in ("normal", "large", "x-large", "xx-large"):
                    if os.path.exists(os.path.join(cache, kind, digest)):
                        found.append(os.path.join(cache, kind, digest))
                        break
            return found if len(found) == len(programs) else None

        bus.call_sync("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                      "org.freedesktop.FileManager1", "ShowFolders",
                      GLib.Variant("(ass)", ([Gio.File.new_for_path(folder).get_uri()], "")),
                      None, 0, 10000, None)
        made = ds.wait_until("the thumbnails in the cache", thumbnails, 60)
        for path in made:
            with open(path, "rb") as f:
                if f.read(8) != b"\x89PNG\r\n\x1a\n":
                    ds.fail(f"{path} is no PNG")
        # The view draws them once made: the picture settles.
        time.sleep(2)
        session.screenshot(os.path.join(shots, "nautilus-icons.png"), "900x640+0+0")
        print(f"thumbnails: {len(made)} in the cache, the icon view in "
              f"{os.path.join(shots, 'nautilus-icons.png')}", flush=True)
    if nautilus.poll() is not None:
        ds.fail("GNOME Files ended")
    print(f"GNOME Files: every page as panel_probe says; pictures in {shots}")
