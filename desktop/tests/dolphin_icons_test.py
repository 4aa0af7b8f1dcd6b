"""A folder of Windows programs in the real Dolphin's icon view, under Xvfb
with a D-Bus session and settings of its own: the thumbnails Dolphin shows
are made by our creator from the build's plugin directory (the settings
enable no other creator, so that kio-extras' own one for these files is
never asked), land in the thumbnail cache, and are the pictures
tolmark-thumbnail makes for the same size; the icon view is kept as a
screenshot for a person to look at.

  dolphin_icons_test.py TOLMARK_THUMBNAIL QT_PLUGINS SCRATCH SHOTS
"""

import hashlib
import os
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_session as ds  # noqa: E402

command, plugins, scratch, shots = map(os.path.abspath, sys.argv[1:5])
ds.require("Xvfb", "dbus-daemon", "dolphin", "import", "compare", "xdotool")

# Dolphin asks KIO's thumbnail worker, which kio-extras installs.
worker = [d for d in ("/usr/lib/x86_64-linux-gnu/qt5/plugins/kf5/kio",
                      "/usr/lib/i386-linux-gnu/qt5/plugins/kf5/kio")
          if os.path.exists(os.path.join(d, "thumbnail.so"))]
if not worker:
    print("skipped: KIO's thumbnail worker is not installed (package kio-extras)", flush=True)
    sys.exit(ds.SKIP)
wine = "/usr/lib/i386-linux-gnu/wine/i386-windows"
programs = ["notepad.exe", "winecfg.exe", "regedit.exe", "winefile.exe", "wordpad.exe"]
if not all(os.path.exists(os.path.join(wine, p)) for p in programs):
    print("skipped: Wine's 32-bit programs are not installed", flush=True)
    sys.exit(ds.SKIP)

# The cache's folders by the side of their pictures: Dolphin asks for a
# preview of 128 pixels at the size the cache keeps above it.
SIZES = {"normal": 128, "large": 256, "x-large": 512, "xx-large": 1024}

with ds.Session(scratch) as session:
    env = session.env
    folder = os.path.join(scratch, "programs")
    os.makedirs(folder)
    for p in programs:
        subprocess.run(["cp", os.path.join(wine, p), folder], check=True)
    config = env["XDG_CONFIG_HOME"]
    os.makedirs(config, exist_ok=True)
    # Only our creator is enabled; previews on in every folder, icons of
    # 128 pixels; no size limit that would leave a program without one.
    preview = ("[PreviewSettings]\nPlugins=tolmark_thumbnail\n"
               "MaximumSize=104857600\nMaximumRemoteSize=0\n")
    with open(os.path.join(config, "kdeglobals"), "w") as f:
        f.write(preview)
    with open(os.path.join(config, "dolphinrc"), "w") as f:
        f.write("[General]\nGlobalViewProps=true\nShowFullPath=true\n"
                "[IconsMode]\nPreviewSize=128\nIconSize=128\n" + preview)
    props = os.path.join(env["XDG_DATA_HOME"], "dolphin", "view_properties", "global")
    os.makedirs(props)
    with open(os.path.join(props, ".directory"), "w") as f:
        f.write("[Dolphin]\nPreviewsShown=true\nViewMode=0\nVersion=4\n")
    env.update(QT_PLUGIN_PATH=plugins, QT_QPA_PLATFORM="xcb",
               QT_LOGGING_RULES="kf.kio.*=true;kf.kio.workers.thumbnail=true")
    os.environ.update(env)

    dolphin = session.spawn("dolphin", ["dolphin", "--new-window", folder])
    cache = os.path.join(env["XDG_CACHE_HOME"], "thumbnails")

    def cached():
        found = []
        for p in programs:
            uri = "file://" + urllib.parse.quote(os.path.join(folder, p))
            digest = hashlib.md5(uri.encode()).hexdigest() + ".png"
            there = [(p, os.path.join(cache, kind, digest), size) for kind, size in SIZES.items()
                     if os.path.exists(os.path.join(cache, kind, digest))]
            if not there:
                return None
            found.append(there[0])
        return found

    def made():
        if dolphin.poll() is not None:
            ds.fail(f"Dolphin ended: {session.log('dolphin')[-2000:]}")
        return cached()

    deadline = time.monotonic() + 90
    while time.monotonic() < deadline and not made():
        time.sleep(0.2)
    thumbnails = cached()
    if not thumbnails:
        ds.fail("no thumbnails of the programs in the cache within 90 s; Dolphin's log:\n"
                + session.log("dolphin")[-3000:])
    # Each is the picture tolmark-thumbnail makes at that size.
    for name, path, size in thumbnails:
        ours = os.path.join(scratch, name + ".png")
        subprocess.run([command, "-s", str(size), os.path.join(folder, name), ours], check=True,
                       timeout=30)
        diff = subprocess.run(["compare", "-metric", "AE", path, ours, "null:"], capture_output=True,
                              text=True, timeout=30).stderr.strip()
        if diff != "0":
            ds.fail(f"{name}: Dolphin's thumbnail differs from tolmark-thumbnail's in {diff} pixels")
    # The view draws them once made: wait until the picture holds still.
    window = ds.wait_until("Dolphin's window", lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--class", "dolphin"], env=env,
        capture_output=True, text=True).stdout.split(), 30)[0]
    subprocess.run(["xdotool", "windowmove", window, "0", "0", "windowsize", window, "900", "560"],
                   env=env, timeout=30)
    # Dolphin run as root warns so above the view: the warning is closed for
    # the picture (its close button at the top right; a click there on a
    # view without it lands on empty space).
    if os.getuid() == 0:
        subprocess.run(["xdotool", "mousemove", "--window", window, "877", "55", "click", "1",
                        "mousemove", "--window", window, "600", "500"], env=env, timeout=30)
    last = [None]

    def still():
        now = session.screenshot(None, "900x560+0+0")
        done = now == last[0]
        last[0] = now
        return done
    time.sleep(1)
    ds.wait_until("the icon view to hold still", still, 30)
    session.screenshot(os.path.join(shots, "dolphin-icons.png"), "900x560+0+0")
    print(f"Dolphin: {len(thumbnails)} thumbnails by our creator in the cache, as "
          f"tolmark-thumbnail makes them; the icon view in {shots}/dolphin-icons.png", flush=True)
