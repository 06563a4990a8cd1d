#!/usr/bin/python3
"""Checks that `scripts/install-deps.sh --test` installs everything the tests,
benches and scripts run from outside the build: each program, Qt plugin and
Python module below must come from a package that the list names, or that a
named package depends on. A machine where the package happens to be installed
already still fails here, so a fresh machine's gap shows on any machine.

The table is kept honest by a scan of the C++ tests and benches: a program they
start that the table does not list fails the check too.

Run after install-deps.sh (the dependency closure is read from installed
packages). Exit 1 with the missing package's name on any gap."""

import glob
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
QT_PLUGINS = "/usr/lib/x86_64-linux-gnu/qt6/plugins"

# What the tests, benches and scripts use, and the package that provides it.
# Kinds: prog (a command on the PATH or an absolute path), file (a glob),
# pymod (a module of Debian's /usr/bin/python3).
NEEDED = [
    ("prog", "ffmpeg", "ffmpeg"),
    ("prog", "Xvfb", "xvfb"),
    ("prog", "xauth", "xauth"),
    ("prog", "openbox", "openbox"),
    ("prog", "trayer", "trayer"),
    ("prog", "xdotool", "xdotool"),
    ("prog", "xprop", "x11-utils"),
    ("prog", "xwininfo", "x11-utils"),
    ("prog", "xdpyinfo", "x11-utils"),
    ("prog", "xev", "x11-utils"),
    ("prog", "xmodmap", "x11-xserver-utils"),
    ("prog", "/usr/bin/python3", "python3-minimal"),
    ("prog", "dbus-daemon", "dbus-daemon"),
    ("prog", "dbus-monitor", "dbus-bin"),
    ("prog", "dbus-send", "dbus-bin"),
    ("prog", "playerctl", "playerctl"),
    ("prog", "/usr/libexec/at-spi-bus-launcher", "at-spi2-core"),
    ("prog", "pgrep", "procps"),
    ("prog", "/usr/libexec/xdg-desktop-portal", "xdg-desktop-portal"),
    ("prog", "weston", "weston"),
    ("prog", "Xwayland", "xwayland"),
    ("prog", "icecast2", "icecast2"),
    ("prog", "zzuf", "zzuf"),
    ("prog", "mpcenc", "musepack-tools"),
    ("prog", "pulseaudio", "pulseaudio"),
    ("prog", "pactl", "pulseaudio-utils"),
    ("prog", "parec", "pulseaudio-utils"),
    ("prog", "pacat", "pulseaudio-utils"),
    ("prog", "pipewire", "pipewire-bin"),
    ("prog", "pipewire-pulse", "pipewire-bin"),
    ("prog", "wireplumber", "wireplumber"),
    ("prog", "sox", "sox"),
    ("prog", "hyperfine", "hyperfine"),
    ("prog", "/usr/bin/time", "time"),
    ("prog", "identify", "imagemagick-6.q16"),
    ("prog", "compare", "imagemagick-6.q16"),
    ("prog", "import", "imagemagick-6.q16"),
    ("prog", "rsvg-convert", "librsvg2-bin"),
    ("prog", "desktop-file-validate", "desktop-file-utils"),
    ("prog", "appstreamcli", "appstream"),
    ("prog", "dpkg-shlibdeps", "dpkg-dev"),
    ("prog", "cpack", "cmake"),
    ("prog", "ninja", "ninja-build"),
    ("prog", "ccache", "ccache"),
    ("prog", "clang", "clang"),
    ("file", "/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a", "libclang-rt-14-dev"),
    ("file", QT_PLUGINS + "/platforms/libqxcb.so", "libqt6gui6"),
    ("file", QT_PLUGINS + "/platforms/libqoffscreen.so", "libqt6gui6"),
    ("file", QT_PLUGINS + "/platforms/libqwayland-generic.so", "qt6-wayland"),
    ("pymod", "dbus", "python3-dbus"),
    ("pymod", "gi", "python3-gi"),
    ("pymod", "pyatspi", "python3-pyatspi"),
]

# Always there on Debian: Essential packages' commands (coreutils, util-linux…).
ESSENTIAL_PROGRAMS = {"cut", "stdbuf", "setpriv", "runuser", "sh", "bash", "kill", "sleep",
                      "env", "timeout", "cat", "dpkg-deb", "mktemp"}


def fail(message):
    print(f"check-test-deps: FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def listed_packages():
    out = subprocess.run([os.path.join(ROOT, "scripts/install-deps.sh"), "--list", "--test"],
                         check=True, capture_output=True, text=True).stdout
    return set(out.split())


def installed_closure(roots):
    """The packages `roots` pull in through Depends and Pre-Depends (every
    alternative, and whatever provides a virtual name), plus Essential ones."""
    fields = "${Package}\t${Essential}\t${Depends}, ${Pre-Depends}\t${Provides}\t${db:Status-Abbrev}\n"
    out = subprocess.run(["dpkg-query", "-W", "-f", fields], check=True, capture_output=True,
                         text=True).stdout
    depends, providers, essential = {}, {}, set()
    for line in out.splitlines():
        name, is_essential, deps, provides, status = line.split("\t")
        name = name.split(":")[0]
        if not status.startswith("ii"):
            continue
        if is_essential == "yes":
            essential.add(name)
        depends[name] = {re.split(r"[\s:(]", alt.strip())[0]
                         for dep in deps.split(",") for alt in dep.split("|") if alt.strip()}
        for virtual in provides.split(","):
            if virtual.strip():
                providers.setdefault(re.split(r"[\s(]", virtual.strip())[0], set()).add(name)
    seen, todo = set(), list(roots) + list(essential)
    while todo:
        name = todo.pop()
        if name in seen:
            continue
        seen.add(name)
        todo.extend(depends.get(name, ()))
        todo.extend(providers.get(name, ()))
    return seen


def owner(path):
    result = subprocess.run(["dpkg", "-S", path], capture_output=True, text=True)
    if result.returncode != 0:
        result = subprocess.run(["dpkg", "-S", os.path.realpath(path)], capture_output=True,
                                text=True)
    return result.stdout.split(":")[0] if result.returncode == 0 else None


def locate(kind, name):
    if kind == "prog":
        return shutil.which(name) if not name.startswith("/") else (name if os.path.exists(name) else None)
    if kind == "file":
        found = glob.glob(name)
        return found[0] if found else None
    result = subprocess.run(["/usr/bin/python3", "-c", f"import {name}; print({name}.__file__)"],
                            capture_output=True, text=True)
    return result.stdout.strip() if result.returncode == 0 else None


def started_by_tests():
    """Programs the C++ tests and benches start, from the calls that start them."""
    call = re.compile(r'(?:\b(?:run|shell|system|popen|execlp|execvp)\(|\.start\(|env_ \+ )"([^"]*)"')
    names = set()
    for path in glob.glob(os.path.join(ROOT, "tests/**/*.cpp"), recursive=True) + \
            glob.glob(os.path.join(ROOT, "bench/*.cpp")):
        for command in call.findall(open(path, encoding="utf-8").read()):
            words = [w for w in command.split() if not re.match(r"^[A-Z_]+=", w)]
            if words and not words[0].endswith("="):
                names.add(os.path.basename(words[0]) if words[0].startswith("/usr") else words[0])
    return names


def main():
    listed = listed_packages()
    closure = installed_closure(listed)
    problems = []
    for kind, name, package in NEEDED:
        if package not in closure:
            problems.append(f"{name} comes from {package}, which install-deps.sh --test does not "
                            f"install: add {package}")
            continue
        where = locate(kind, name)
        if where is None:
            problems.append(f"{name} not found: {package} is listed but not installed (run scripts/install-deps.sh --test)")
        elif owner(where) not in (package, None) and owner(where) not in closure:
            problems.append(f"{name} ({where}) belongs to {owner(where)}, not to {package}")
    known = {os.path.basename(n) for kind, n, _ in NEEDED if kind == "prog"} | ESSENTIAL_PROGRAMS
    for name in sorted(started_by_tests() - known):
        problems.append(f"the tests start {name}, which this check does not list: add it and its "
                        f"package to scripts/check-test-deps.py")
    if problems:
        fail("\n  " + "\n  ".join(problems))
    print(f"check-test-deps: {len(NEEDED)} programs, plugins and modules, each from a package "
          f"install-deps.sh --test installs")


if __name__ == "__main__":
    main()
