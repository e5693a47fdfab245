#!/usr/bin/env python3
"""Power cuts during a real run_folder on a FUSE file system.

syncfs does not reach a FUSE file system's daemon, so there run_folder must
flush each new version and each copied backup before its name points at it,
and each folder whose names it changed. crash_fs (tests/crash/crash_fs.cc)
passes the run's calls through to a backing folder and holds back the bytes
no flush reached; here it crashes the "machine" at many moments of a run over
a few hundred files with backups, once dropping the bytes held back and once
reading them as zeros. Each state the backing folder is left in is checked
(every file old or new byte for byte, a new file's backup whole, nothing
lost), then run_folder runs over it again and must end where one
uninterrupted run ends. One run without a crash must end with nothing held
back: what the summary reports is durable.

usage: fuse_crash_states.py RUN_FOLDER CRASH_FS [--draw N] [--moments N]
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

from crash_tree import RUN_ARGS, before_and_after, check_state, read_tree, run


class Mounted:
    """crash_fs over `backing` at `mount`, for one run."""

    def __init__(self, crash_fs, backing, mount, report, extra):
        self.mount, self.report = mount, report
        self.daemon = subprocess.Popen([crash_fs, backing, mount, "--report", report, *extra],
                                       stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.ismount(mount):
            if self.daemon.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"crash_fs did not mount {mount}")
            time.sleep(0.02)

    def unmount(self):
        subprocess.run(["fusermount3", "-u", self.mount], check=True)
        self.daemon.wait(timeout=30)
        outcome = {"unflushed_folder": []}
        with open(self.report) as lines:
            for key, value in (line.rstrip("\n").split(" ", 1) for line in lines):
                if key == "unflushed_folder":
                    outcome[key].append(value)
                else:
                    outcome[key] = int(value)
        return outcome


def run_until_gone(run_folder, root):
    """A run that may meet a machine gone: its errors are its own business."""
    subprocess.run([run_folder, *RUN_ARGS, root], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=120)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("run_folder")
    parser.add_argument("crash_fs")
    parser.add_argument("--draw", type=int, default=random.SystemRandom().randrange(1 << 32))
    parser.add_argument("--moments", type=int, default=36)
    parser.add_argument("--work", default="/dev/shm" if os.access("/dev/shm", os.W_OK) else None)
    parsed = parser.parse_args()
    print(f"draw {parsed.draw} (rerun with --draw {parsed.draw})")
    rng = random.Random(parsed.draw)

    work = tempfile.mkdtemp(prefix="fuse-crash-", dir=parsed.work)
    mount = os.path.join(work, "mount")
    os.mkdir(mount)
    report = os.path.join(work, "report")
    try:
        pristine = os.path.join(work, "pristine")
        before, after = before_and_after(parsed.run_folder, pristine,
                                         os.path.join(work, "reference"))

        backing = os.path.join(work, "backing")
        shutil.copytree(pristine, backing)
        mounted = Mounted(parsed.crash_fs, backing, mount, report, [])
        try:
            run(parsed.run_folder, mount)
        finally:
            whole = mounted.unmount()
        if read_tree(backing) != after:
            print("FAIL: the run on crash_fs differs from the reference run")
            return 1
        if whole["unflushed_files"] or whole["unflushed_folders"]:
            print(f"FAIL: when the run reports, {whole['unflushed_files']} files and "
                  f"{whole['unflushed_folders']} folders are not durable: "
                  f"{whole['unflushed_folder']}")
            return 1
        total = whole["changes"]
        print(f"{total} changes reached crash_fs; none left unflushed at the end")

        moments = sorted(rng.sample(range(total), min(parsed.moments, total)))
        checked = 0
        for moment in moments:
            for lost_data in ("old", "zeros"):
                where = f"crash after {moment} of {total} changes, lost data {lost_data}"
                shutil.rmtree(backing)
                shutil.copytree(pristine, backing)
                mounted = Mounted(parsed.crash_fs, backing, mount, report,
                                  ["--crash-after", str(moment), f"--lost-data={lost_data}"])
                try:
                    run_until_gone(parsed.run_folder, mount)
                finally:
                    outcome = mounted.unmount()
                # A moment the run never reached would check the run's end
                # state, not a crash: every moment planned must crash.
                if not outcome["crashed"]:
                    print(f"FAIL: {where}: crash_fs never crashed: the run made "
                          f"{outcome['changes']} changes this time")
                    return 1
                state = read_tree(backing)
                wrong = check_state(before, after, state)
                if wrong:
                    print(f"FAIL: {where}: {wrong}")
                    return 1
                run(parsed.run_folder, backing)
                if read_tree(backing) != after:
                    print(f"FAIL: {where}: the next run does not end where one run ends")
                    return 1
                checked += 1
        print(f"{len(moments)} moments, {checked} crashes: all old or new, backups whole, "
              "and the next run converges")
        return 0
    finally:
        if os.path.ismount(mount):
            subprocess.run(["fusermount3", "-u", mount])
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
