#!/usr/bin/python3
# The host's text as Linux reads it through Wine, byte by byte: UTF-8 (the
# degree sign as C2 B0, never a lone B0) with lines ending in LF alone, on
# the standard output and error, each to a pipe and to a file; and UTF-8 on
# a console (Wine's, on a terminal that script(1) gives it), whose line ends
# are the console's own.
#
#   text_bytes.py <wine-run> <wine prefix> <panelhost.exe> <scratch dir>
import fcntl
import os
import re
import shlex
import shutil
import subprocess
import sys

wine_run, prefix, panelhost, scratch = sys.argv[1:5]
shutil.rmtree(scratch, ignore_errors=True)
os.makedirs(scratch)
# Held while panelhost runs, as test-run holds it for the test programs.
in_use = open(os.path.realpath(prefix) + ".in-use", "w")
fcntl.flock(in_use, fcntl.LOCK_SH)

sheet = ["sheet", "--out", "Z:" + os.path.join(os.path.abspath(scratch), "sheet.png"), "--cells"]
# What a run writes, where it goes, and text it must hold (a line of it,
# LF included, so a CR before the LF shows).
CASES = [
    ("the sheet's cells on a pipe", sheet, "out", "pipe", "°C, units 0 (°F)\n"),
    ("the sheet's cells in a file", sheet, "out", "file", "°C, units 0 (°F)\n"),
    ("a usage error on a pipe", ["check"], "err", "pipe", "error: check needs a module file or a folder of them\n"),
    ("a usage error in a file", ["check"], "err", "file", "usage:\n"),
    ("a file name on a console", ["check", "Z:/no such folder/é°.gau"], "out", "console", "\\é°.gau"),
]


def run(args, stream, where):
    if where == "console":
        done = subprocess.run(["script", "-qec", shlex.join([wine_run, prefix, panelhost, *args]), "/dev/null"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        # What the console draws, without its cursor moves and modes.
        return re.sub(rb"\x1b\[[?0-9;]*[A-Za-z]", b"", done.stdout)
    path = os.path.join(scratch, "stream")
    target = open(path, "wb") if where == "file" else subprocess.PIPE
    pipes = {"stdout": target if stream == "out" else subprocess.DEVNULL,
             "stderr": target if stream == "err" else subprocess.DEVNULL}
    done = subprocess.run([wine_run, prefix, panelhost, *args], stdin=subprocess.DEVNULL, timeout=120, **pipes)
    if where == "file":
        target.close()
        return open(path, "rb").read()
    return done.stdout if stream == "out" else done.stderr


failures = []
for name, args, stream, where, line in CASES:
    data = run(args, stream, where)
    wrong = []
    if b"\r" in data and where != "console":
        wrong.append("a CR at byte %d" % data.index(b"\r"))
    try:
        if "\ufffd" in data.decode("utf-8", errors="strict"):
            wrong.append("a character the console could not read (U+FFFD)")
    except UnicodeDecodeError as e:
        wrong.append(f"not UTF-8 at byte {e.start}: {data[max(0, e.start - 20):e.start + 4]!r}")
    if line.encode("utf-8") not in data:
        wrong.append(f"no {line.encode('utf-8')!r} in {data[:200]!r}")
    failures += [f"{name}: {w}" for w in wrong]

for f in failures:
    print("FAIL", f)
passed = len(CASES) - len({f.split(":")[0] for f in failures})
print(f"text bytes: {passed} of {len(CASES)} cases passed")
if not failures:
    print(f"text bytes: all {len(CASES)} cases passed")
sys.exit(1 if failures else 0)
