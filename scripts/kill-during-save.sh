#!/usr/bin/env bash
# Crash-safe saves: starts the player on a 100,000-entry playlist, asks it to
# save and quit (SIGTERM) and kills it with SIGKILL at a random moment of the
# save, [N] times (default 1000). After every kill tarvena.list and
# tarvena.ini must each be byte for byte the old or the new version, and
# temporary files of killed saves must not pile up (the next save removes them).
#   scripts/kill-during-save.sh [N]     TARVENA_EXE=path/to/tarvena (default build/tarvena)
# Needs an X display; starts its own (scripts/x-env.sh) when DISPLAY is unset.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
runs=${1:-1000}
exe=${TARVENA_EXE:-$root/build/tarvena}
[ -x "$exe" ] || { echo "no program at $exe (build it, or set TARVENA_EXE)" >&2; exit 2; }

work=$(mktemp -d /tmp/kill-during-save.XXXXXX)
cleanup() {
    set +e
    [ -n "${rounds:-}" ] && kill -TERM "$rounds" 2>/dev/null && wait "$rounds"
    # The X environment keeps its state under $work: stop it first.
    [ -n "${own_x:-}" ] && "$here/x-env.sh" stop
    rm -rf "$work"
    return 0
}
trap cleanup EXIT
trap 'exit 1' TERM INT HUP
if [ -z "${DISPLAY:-}" ]; then
    export TARVENA_XENV=$work/xenv
    eval "$("$here/x-env.sh" start)"
    own_x=1
fi
cp "$exe" "$work/tarvena"
cd "$work"
export SDL_AUDIODRIVER=dummy TARVENA_STARTUP_PROBE=1 TARVENA_ERROR_LOG=$work/errors.log
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0

python3 - "$runs" <<'PY' &
import glob, os, random, shutil, signal, subprocess, sys, time

runs = int(sys.argv[1])
# The old versions: a UTF-8 list (the program writes UTF-16) and a settings
# file without most keys (the program adds them).
with open("old.list", "w", encoding="utf-8", newline="\n") as f:
    for i in range(100000):
        f.write(f"/home/user/Música/Artist {i % 97}/Album {i % 13}/{i:06d} - Track.mp3\n")
with open("old.ini", "w", newline="\n") as f:
    f.write("; kept by every save\n[main]\nfont=Tahoma\n[other]\nunknown=1\n")

def stamps():
    out = {}
    with open("stderr.log") as f:
        for line in f:
            p = line.split()
            if len(p) == 3 and p[0] == "tarvena-probe": out[p[1]] = int(p[2])
    return out

running = []  # the program of the current round, killed if this script is stopped

def stopped(*_):
    for p in running:
        p.kill()
    sys.exit(1)

signal.signal(signal.SIGTERM, stopped)
signal.signal(signal.SIGINT, stopped)
signal.signal(signal.SIGHUP, stopped)

def start():
    """Starts the program on the old files; returns it once its window is up."""
    shutil.copy("old.list", "tarvena.list")
    shutil.copy("old.ini", "tarvena.ini")
    proc = subprocess.Popen(["./tarvena"], stderr=open("stderr.log", "w"))
    running[:] = [proc]
    deadline = time.monotonic() + 60
    while "mapped" not in stamps():
        if proc.poll() is not None or time.monotonic() > deadline:
            proc.kill()
            sys.exit("the program did not come up:\n" + open("stderr.log").read())
        time.sleep(0.05)
    # Let the window manager settle the frame first, so that every complete
    # save writes the same geometry.
    time.sleep(1.0)
    return proc

def temp_files():
    return len(glob.glob("tarvena.*.tmp-*"))

# The new versions, from a save that is not interrupted, and when it ends.
proc = start()
sent = time.monotonic_ns()
proc.send_signal(signal.SIGTERM)
proc.wait(60)
s = stamps()
if "saved" not in s: sys.exit("no save on SIGTERM:\n" + open("stderr.log").read())
window_ns = s["saved"] - sent
shutil.copy("tarvena.list", "new.list")
shutil.copy("tarvena.ini", "new.ini")
versions = {f: (open(f"old.{f}", "rb").read(), open(f"new.{f}", "rb").read()) for f in ("list", "ini")}
if any(old == new for old, new in versions.values()):
    sys.exit("the save did not change the files: nothing to tell apart")
print(f"the save takes {(s['saved'] - s['saving']) / 1e6:.1f} ms, {window_ns / 1e6:.1f} ms after "
      f"SIGTERM; kills fall at random within that, {runs} times", flush=True)

counts = {"old": 0, "new": 0, "partial": 0}
during = most_temps = 0
for run in range(1, runs + 1):
    proc = start()
    delay = random.uniform(0, window_ns * 1.1) / 1e9
    sent = time.monotonic_ns()
    proc.send_signal(signal.SIGTERM)
    time.sleep(delay)
    proc.kill()
    proc.wait(60)
    killed = sent + int(delay * 1e9)
    s = stamps()
    if "saving" in s and s.get("saved", killed + 1) > killed: during += 1
    for f, (old, new) in versions.items():
        now = open(f"tarvena.{f}", "rb").read()
        kind = "new" if now == new else "old" if now == old else "partial"
        counts[kind] += 1
        if kind == "partial":
            shutil.copy(f"tarvena.{f}", f"/tmp/kill-during-save-partial-{run}.{f}")
            print(f"run {run}: tarvena.{f} is neither the old nor the new version "
                  f"({len(now)} bytes, killed {delay * 1e3:.1f} ms after SIGTERM)", flush=True)
    temps = temp_files()
    most_temps = max(most_temps, temps)
    # One per file at most, the kill's own: the next save removes earlier ones.
    if temps > 2:
        counts["partial"] += 1
        print(f"run {run}: {temps} temporary files beside the files", flush=True)
    if run % 100 == 0: print(f"... {run} kills", flush=True)

print(f"kills: {runs} ({during} inside the save); files old: {counts['old']}, new: {counts['new']}, "
      f"partial: {counts['partial']}; temporary files: at most {most_temps} at once, "
      f"{temp_files()} at the end", flush=True)
sys.exit(1 if counts["partial"] else 0)
PY
rounds=$!
status=0
wait "$rounds" || status=$?
rounds=
exit "$status"
