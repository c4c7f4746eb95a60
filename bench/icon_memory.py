#!/usr/bin/env python3
"""Memory the running launcher holds for the icons of many distinct paths.

    python3 bench/icon_memory.py <program> [--paths N]

Makes a tree of N files (default 100,000) of a few everyday types in groups of 100,
starts the program in browser-shell mode over it with a temporary HOME, waits for
the index, then asks SearchFiles once per group, so that every file is shown once
with its icon. Prints the program's resident memory (VmRSS from /proc) before the
searches, after them, and after the idle release has had its time (35 s without
calls), with the growth per thousand paths.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

EXTENSIONS = [".txt", ".png", ".sh", ".py", ".md", ".json", ".html", ".c", ".jpg", ".csv"]
GROUP = 100


def make_tree(root, paths):
    for g in range((paths + GROUP - 1) // GROUP):
        folder = os.path.join(root, f"d{g:05d}")
        os.makedirs(folder)
        for i in range(min(GROUP, paths - g * GROUP)):
            name = f"g{g:05d}f{i:03d}{EXTENSIONS[i % len(EXTENSIONS)]}"
            with open(os.path.join(folder, name), "w") as f:
                f.write("x")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


class Bridge:
    def __init__(self, url):
        m = re.match(r"(http://127\.0\.0\.1:\d+)/#token=([0-9a-f]+)", url)
        self.origin, self.token = m.group(1), m.group(2)

    def call(self, method, *args):
        req = urllib.request.Request(
            self.origin + "/bridge/call",
            data=json.dumps({"method": method, "args": list(args)}).encode(),
            headers={"Authorization": "Bearer " + self.token, "Content-Type": "application/json"},
        )
        with urllib.request.urlopen(req, timeout=60) as res:
            return json.loads(res.read())["result"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("--paths", type=int, default=100_000)
    opts = ap.parse_args()

    work = tempfile.mkdtemp(prefix="qv-icon-memory-")
    try:
        tree, home = os.path.join(work, "tree"), os.path.join(work, "home")
        os.makedirs(home)
        make_tree(tree, opts.paths)
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "LANG": "en_US.UTF-8",
            "QUORVANE_SHELL": "browser",
            "QUORVANE_VOLUME_ROOT": tree,
            "QUORVANE_SERVICE_URL": "http://127.0.0.1:9",
            "QUORVANE_RATES_URL": "http://127.0.0.1:9",
            "QUORVANE_OPEN_COMMAND": "/bin/true",
        }
        proc = subprocess.Popen([opts.program], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            line = proc.stdout.readline()
            m = re.search(r"Quorvane UI: (\S+)", line)
            if not m:
                sys.exit(f"no UI line: {line!r}")
            bridge = Bridge(m.group(1))
            while not bridge.call("GetIndexStatus").get("ready"):
                time.sleep(0.2)
            # Warm up: the icon theme and the allocator's first arenas.
            for g in range(3):
                bridge.call("SearchFiles", f"g{g:05d}f")
            before = rss_kib(proc.pid)
            shown = 0
            for g in range((opts.paths + GROUP - 1) // GROUP):
                results = bridge.call("SearchFiles", f"g{g:05d}f")
                shown += sum(1 for r in results if r.get("IconData"))
            after = rss_kib(proc.pid)
            time.sleep(35)
            idle = rss_kib(proc.pid)
        finally:
            proc.terminate()
            proc.wait(timeout=30)
        per_k = (after - before) / (opts.paths / 1000)
        print(f"paths {opts.paths}, results with an icon {shown}")
        print(f"VmRSS before {before / 1024:.1f} MiB, after {after / 1024:.1f} MiB "
              f"(+{(after - before) / 1024:.1f} MiB, {per_k:.1f} KiB per 1000 paths), "
              f"after idle {idle / 1024:.1f} MiB (+{(idle - before) / 1024:.1f} MiB)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
