"""A desktop session of a test's own: Xvfb on a display it picks itself, a
D-Bus session bus, and a home, runtime directory and settings in a scratch
directory. Every process the test starts, and every process those start
(D-Bus activates services that leave their parent), stays below the test,
which makes itself their subreaper; on leaving, the session ends exactly
those processes, by their ids.
"""

import ctypes
import os
import select
import shutil
import signal
import subprocess
import sys
import time

SKIP = 77
PR_SET_CHILD_SUBREAPER = 36


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr, flush=True)
    sys.exit(1)


def require(*programs):
    """Skips the test when a program it runs is not installed."""
    missing = [p for p in programs if shutil.which(p) is None]
    if missing:
        print(f"skipped: not installed: {' '.join(missing)}", flush=True)
        sys.exit(SKIP)


def in_mount_namespace(argv):
    """Runs the test again in a mount namespace of its own, so that a bind
    mount the test makes is seen by its processes alone."""
    if os.environ.get("TOLMARK_DESKTOP_NAMESPACE") == "1":
        return
    require("unshare")
    command = ["unshare", "--mount", "--propagation", "private"]
    if os.getuid() != 0:
        command.append("--map-root-user")
    # A chroot or a container may allow no namespaces: then the test cannot
    # run here, and says why.
    probe = subprocess.run(command + ["true"], capture_output=True, text=True)
    if probe.returncode != 0:
        why = probe.stderr.strip().splitlines()[-1:] or [f"exit {probe.returncode}"]
        print(f"skipped: no mount namespace can be made here ({why[0]})", flush=True)
        sys.exit(SKIP)
    os.environ["TOLMARK_DESKTOP_NAMESPACE"] = "1"
    os.execvp("unshare", command + [sys.executable] + argv)


def make_cases(scratch, fixtures):
    """The files each dialog is opened for, by case name, made by cases.sh
    in SCRATCH-files from the build's FIXTURES."""
    here = os.path.dirname(os.path.abspath(__file__))
    listed = subprocess.run(
        ["bash", "-c", 'source "$0/cases.sh" && make_cases "$1" "$2" && printf "%s\\n" "${cases[@]}"',
         here, scratch + "-files", fixtures], check=True, capture_output=True, text=True).stdout
    return dict(line.split("=", 1) for line in listed.splitlines())


def wait_until(what, predicate, seconds):
    """Polls `predicate` until it gives something true or the deadline
    passes; gives that value."""
    deadline = time.monotonic() + seconds
    delay = 0.02
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            fail(f"gave up after {seconds} s waiting for {what}")
        time.sleep(delay)
        delay = min(delay * 2, 0.2)


def descendants():
    """The ids of every process below this one."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    found, todo = [], [os.getpid()]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


class Session:
    def __init__(self, scratch):
        self.scratch = scratch
        self.logs = os.path.join(scratch, "logs")
        self.env = None

    def __enter__(self):
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            fail("cannot become the subreaper of the test's processes")
        # A signal ends the test through the same cleanup as a normal exit.
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(number, lambda *_: sys.exit(1))
        shutil.rmtree(self.scratch, ignore_errors=True)
        home = os.path.join(self.scratch, "home")
        runtime = os.path.join(self.scratch, "runtime")
        for d in (self.logs, home, runtime):
            os.makedirs(d)
        os.chmod(runtime, 0o700)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("DBUS_", "XDG_", "WAYLAND_", "AT_SPI_")) and k != "DISPLAY"}
        env.update(HOME=home, XDG_RUNTIME_DIR=runtime,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local/share"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   GSETTINGS_BACKEND="memory", LC_ALL="C.UTF-8", NO_AT_BRIDGE="0")
        self.env = env
        os.environ.clear()
        os.environ.update(env)
        self._start_display()
        self._start_bus()
        return self

    def __exit__(self, *_):
        self.stop_all()
        return False

    def _read_line(self, fd, what, seconds=20):
        data = b""
        deadline = time.monotonic() + seconds
        while not data.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                fail(f"no {what} within {seconds} s")
            chunk = os.read(fd, 256)
            if not chunk:
                fail(f"no {what}: the program ended")
            data += chunk
        os.close(fd)
        return data.decode().strip()

    def _start_display(self):
        read_end, write_end = os.pipe()
        self.spawn("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x900x24",
                            "-nolisten", "tcp", "-noreset"], pass_fds=[write_end])
        os.close(write_end)
        display = ":" + self._read_line(read_end, "display from Xvfb")
        self.env["DISPLAY"] = os.environ["DISPLAY"] = display

    def _start_bus(self):
        read_end, write_end = os.pipe()
        bus = os.path.join(self.env["XDG_RUNTIME_DIR"], "bus")
        self.spawn("dbus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                            f"--address=unix:path={bus}", f"--print-address={write_end}"],
                   pass_fds=[write_end])
        os.close(write_end)
        address = self._read_line(read_end, "address from dbus-daemon")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"] = address

    def spawn(self, name, argv, **kwargs):
        log = open(os.path.join(self.logs, name + ".log"), "ab")
        return subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, **kwargs)

    def log(self, name):
        with open(os.path.join(self.logs, name + ".log"), errors="replace") as f:
            return f.read()

    def screenshot(self, path, geometry=None):
        """The screen, or the part of it at `geometry` (WxH+X+Y), as PNG, or
        as raw pixels for comparing where `path` is None."""
        crop = ["-crop", geometry, "+repage"] if geometry else []
        if path is None:
            return subprocess.run(["import", "-window", "root"] + crop + ["rgb:-"], env=self.env,
                                  check=True, timeout=30, capture_output=True).stdout
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run(["import", "-window", "root"] + crop + [path], env=self.env, check=True,
                       timeout=30)
        return None

    def changed_picture(self, before, geometry, seconds=10):
        """Waits until the pixels at `geometry` differ from `before` and hold
        still between two looks: what a click opened is then drawn."""
        last = [before]

        def settled():
            now = self.screenshot(None, geometry)
            done = now != before and now == last[0]
            last[0] = now
            return done
        wait_until("the screen to change and settle", settled, seconds)

    def stop_all(self):
        """Ends every process below the test: politely, then for good."""
        for number, grace in ((signal.SIGTERM, 3.0), (signal.SIGKILL, 3.0)):
            pids = descendants()
            for pid in pids:
                try:
                    os.kill(pid, number)
                except ProcessLookupError:
                    pass
            deadline = time.monotonic() + grace
            while time.monotonic() < deadline:
                try:
                    while os.waitpid(-1, os.WNOHANG)[0] > 0:
                        pass
                except ChildProcessError:
                    break
                if not descendants():
                    break
                time.sleep(0.05)
            if not descendants():
                return
