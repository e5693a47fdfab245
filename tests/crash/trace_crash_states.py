#!/usr/bin/env python3
"""Power cuts during a real run_folder, replayed from its system calls.

Runs run_folder under strace over a tree of a few hundred files with backups,
then replays the recorded calls into the states a crash of the machine may
leave at many moments of the run, on a journaled file system (names survive
in the order made, data not made durable is lost) and on one without a
journal (any subset of the names made since the last syncfs or fsync
survives, data not made durable reads as zeros). Each state is written out
and checked: every file old or new byte for byte, a new file's backup whole,
nothing lost; then run_folder runs over it again and must end where one
uninterrupted run ends.

usage: trace_crash_states.py RUN_FOLDER [--draw N] [--moments N]
"""

import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

from crash_tree import (BACKUP, RUN_ARGS, before_and_after, check_state, joined_backups,
                        read_tree, run)

def unescape(text):
    """strace's escapes (\\ooo, \\n, \\") back to bytes."""
    return text.encode("latin-1").decode("unicode_escape").encode("latin-1")


LINE = re.compile(r"^(\d+) +(\w+)\((.*)\) += (-?\d+)(?:<(.*)>)?")
FD = re.compile(r"(-?\d+|AT_FDCWD)<((?:[^>\\]|\\.)*)>")
STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')


def parse_trace(path, root):
    """The calls that change names, data or durability, in completion order:
    (call, args) with paths relative to `root`."""
    root_b = os.fsencode(root)
    pending = {}
    calls = []

    def rel(p):
        p = unescape(p)
        if p.endswith(b"(deleted)"):
            p = p[: -len(b"(deleted)")]
        return os.path.relpath(p, root_b) if p.startswith(root_b) else None

    with open(path, encoding="latin-1") as trace:
        for line in trace:
            line = line.rstrip("\n")
            pid = line.split(" ", 1)[0]  # padded with spaces
            if line.endswith("<unfinished ...>"):
                pending[pid] = line[: -len("<unfinished ...>")].rstrip()
                continue
            resumed = re.match(r"^(\d+) +<\.\.\. \w+ resumed>(.*)$", line)
            if resumed:
                line = pending.pop(pid, "") + resumed.group(2)
            match = LINE.match(line)
            if not match or int(match.group(4)) < 0:
                continue
            call, args, result_path = match.group(2), match.group(3), match.group(5)
            fds = [rel(p) for _, p in FD.findall(args)]
            strings = [unescape(s) for s in STRING.findall(args)]
            if call == "openat" and "O_CREAT" in args and result_path:
                calls.append(("create", rel(result_path)))
            elif call in ("write", "pwrite64") and fds and fds[0] is not None:
                calls.append(("write", fds[0]))
            elif call == "linkat" and len(fds) >= 2 and len(strings) >= 2:
                calls.append(("link", os.path.join(fds[0], strings[0]),
                              os.path.join(fds[1], strings[1])))
            elif call in ("renameat", "renameat2") and len(fds) >= 2 and len(strings) >= 2:
                calls.append(("rename", os.path.join(fds[0], strings[0]),
                              os.path.join(fds[1], strings[1])))
            elif call == "unlinkat" and fds and strings:
                calls.append(("unlink", os.path.join(fds[0], strings[0])))
            elif call == "syncfs":
                calls.append(("barrier",))
            elif call in ("fsync", "fdatasync") and fds and fds[0] is not None:
                calls.append(("fsync", fds[0]))
    return [c for c in calls if all(part is not None for part in c[1:])]


def norm(p):
    return os.path.normpath(p)


class Replay:
    """The names and data of the run as a file system may keep them."""

    def __init__(self, before, after, calls):
        self.before, self.after, self.calls = before, after, calls
        # Inodes: each initial file one, each file created one more.
        self.content = {}
        names = {}
        for number, (path, body) in enumerate(sorted(before.items())):
            names[path] = number
            self.content[number] = body
        self.initial = dict(names)
        self.next_inode = len(names)
        # What each inode holds in the end: a new version or backup holds what
        # its name holds after the run; a temporary never put in place, junk.
        self.ops = []
        for call in calls:
            self.ops.append(self.resolve(call, names))
        for path, inode in names.items():
            if path in after:
                self.content[inode] = after[path]
        for inode in range(self.next_inode):
            self.content.setdefault(inode, b"never put in place")
        self.last_write = {}
        for index, op in enumerate(self.ops):
            if op[0] == "data":
                self.last_write[op[1]] = index

    def resolve(self, call, names):
        """One call as a name or data operation on inodes, applied to `names`."""
        kind = call[0]
        if kind == "create":
            inode, self.next_inode = self.next_inode, self.next_inode + 1
            names[norm(call[1])] = inode
            return ("name", norm(call[1]), None, inode)
        if kind == "link":
            inode = names.get(norm(call[1]))
            names[norm(call[2])] = inode
            return ("name", norm(call[2]), None, inode)
        if kind == "rename":
            inode = names.pop(norm(call[1]), None)
            names[norm(call[2])] = inode
            return ("name", norm(call[2]), norm(call[1]), inode)
        if kind == "unlink":
            inode = names.pop(norm(call[1]), None)
            return ("unlink", norm(call[1]), None, inode)
        if kind == "write":
            return ("data", names.get(norm(call[1])))
        if kind == "fsync":
            return ("fsync", names.get(norm(call[1])), norm(call[1]))
        return ("barrier",)

    @staticmethod
    def apply(op, names):
        kind, path, source, inode = op
        if kind == "unlink":
            if names.get(path) == inode:
                del names[path]
            return
        if source is not None:
            if names.get(source) != inode:
                return  # the name moved never reached the disk
            del names[source]
        names[path] = inode

    @staticmethod
    def is_folder_flush(op):
        return op[0] == "fsync" and op[1] is None

    def pass_folder_flush(self, folder, pending, durable_names):
        """A folder's fsync makes the names made in it durable: they leave
        `pending` for `durable_names`."""
        def in_folder(path):
            return norm(os.path.dirname(path)) == norm(folder)

        still = []
        for op in pending:
            _, path, source, _ = op
            if in_folder(path) and (source is None or in_folder(source)):
                self.apply(op, durable_names)
            else:
                still.append(op)
        return still

    def names_since_barrier(self, moment):
        """The names made before `moment` that no barrier has made durable."""
        pending = []
        for op in self.ops[:moment]:
            if op[0] == "barrier":
                pending = []
            elif op[0] in ("name", "unlink"):
                pending.append(op)
            elif self.is_folder_flush(op):
                pending = self.pass_folder_flush(op[2], pending, {})
        return len(pending)

    def crash(self, moment, ordered, kept):
        names = dict(self.initial)
        durable_names = dict(self.initial)
        written_at = {}  # inode: its last write so far
        durable_after = {inode: -1 for inode in self.initial.values()}  # inode: flushed then
        pending = []
        for index, op in enumerate(self.ops[:moment]):
            if op[0] in ("name", "unlink"):
                self.apply(op, names)
                pending.append(op)
                if op[3] not in durable_after:  # a file created: empty so far
                    written_at.setdefault(op[3], index)
            elif op[0] == "data":
                written_at[op[1]] = index
            elif self.is_folder_flush(op):
                pending = self.pass_folder_flush(op[2], pending, durable_names)
            elif op[0] == "fsync":
                durable_after[op[1]] = index
            else:
                durable_names = dict(names)
                for inode in set(names.values()) | set(written_at):
                    durable_after[inode] = index
                pending = []
        for index, op in enumerate(pending):
            if ordered or kept[index]:
                self.apply(op, durable_names)
        state, inodes = {}, {}
        for path, inode in durable_names.items():
            if inode is None:
                continue
            body = self.content[inode]
            complete = self.last_write.get(inode, -1) < moment
            durable = durable_after.get(inode, -2) >= written_at.get(inode, -1)
            if not (complete and durable):
                # Lost on a journaled file system, zeros on one without.
                body = b"" if ordered else bytes(len(body))
            state[path] = body
            inodes[path] = inode
        return state, inodes


def materialize(state, inodes, root):
    """Writes `state` out, the names of one inode as links of one file."""
    shutil.rmtree(root, ignore_errors=True)
    first_name = {}
    for path, body in sorted(state.items()):
        full = os.path.join(os.fsencode(root), path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if inodes[path] in first_name:
            os.link(first_name[inodes[path]], full)
            continue
        first_name[inodes[path]] = full
        with open(full, "wb") as out:
            out.write(body)
    for folder in (b"one/two", b"three"):  # folders exist whatever a crash kept
        os.makedirs(os.path.join(os.fsencode(root), folder), exist_ok=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("run_folder")
    parser.add_argument("--draw", type=int, default=random.SystemRandom().randrange(1 << 32))
    parser.add_argument("--moments", type=int, default=40)
    parser.add_argument("--subsets", type=int, default=4)
    # The states are written out and run again hundreds of times: in memory
    # (tmpfs, where syncfs is honoured as on a disk) no flush waits for the
    # other programs' writes. The calls recorded are the same on any file
    # system that honours syncfs.
    parser.add_argument("--work", default="/dev/shm" if os.access("/dev/shm", os.W_OK) else None)
    parsed = parser.parse_args()
    print(f"draw {parsed.draw} (rerun with --draw {parsed.draw})")
    rng = random.Random(parsed.draw)

    work = tempfile.mkdtemp(prefix="crash-states-", dir=parsed.work)
    try:
        top = os.path.join(work, "top")
        before, after = before_and_after(parsed.run_folder, top, os.path.join(work, "reference"))

        trace = os.path.join(work, "trace")
        subprocess.run(
            ["strace", "-f", "-qq", "-y", "-s", "0", "-o", trace, "-e",
             "trace=openat,write,pwrite64,linkat,renameat,renameat2,unlinkat,syncfs,fsync,"
             "fdatasync", parsed.run_folder, *RUN_ARGS, top],
            check=True, stdout=subprocess.DEVNULL)
        if read_tree(top) != after:
            print("FAIL: the traced run differs from the reference run")
            return 1
        calls = parse_trace(trace, top)
        replay = Replay(before, after, calls)
        total = len(replay.ops)
        barriers = [i for i, op in enumerate(replay.ops)
                    if op[0] == "barrier" or Replay.is_folder_flush(op)]
        print(f"{total} operations recorded, {len(barriers)} barriers, "
              f"{sum(1 for op in replay.ops if op[0] != 'data')} names and flushes")
        if replay.names_since_barrier(total) != 0:
            print("FAIL: names not durable when the run reports its summary")
            return 1

        moments = set(rng.sample(range(total + 1), min(parsed.moments, total + 1)))
        for b in barriers:  # just before and after each barrier
            moments |= {b, b + 1}
        moments.add(total)
        crashed_root = os.path.join(work, "crashed")
        seen, checked = set(), 0
        for moment in sorted(moments):
            names = replay.names_since_barrier(moment)
            tries = [("ordered", True, None)]
            subsets = [[True] * names, [False] * names]
            subsets += [[rng.random() < 0.5 for _ in range(names)] for _ in range(parsed.subsets)]
            tries += [("unordered", False, kept) for kept in subsets]
            for model, ordered, kept in tries:
                state, inodes = replay.crash(moment, ordered, kept)
                # The same bytes, with a backup as its file's second name or not.
                joined = tuple(sorted(p for p in state if p + BACKUP in inodes and
                                      inodes[p + BACKUP] == inodes[p]))
                key = (tuple(sorted(state.items())), joined)
                if key in seen:
                    continue
                seen.add(key)
                checked += 1
                where = f"{model} crash after {moment} of {total} operations"
                wrong = check_state(before, after, state)
                if wrong:
                    print(f"FAIL: {where}: {wrong}")
                    return 1
                materialize(state, inodes, crashed_root)
                run(parsed.run_folder, crashed_root)
                if read_tree(crashed_root) != after:
                    diff = [p for p in set(after) | set(read_tree(crashed_root))
                            if read_tree(crashed_root).get(p) != after.get(p)]
                    print(f"FAIL: {where}: the next run does not end where one run ends: "
                          f"{sorted(diff)[:5]!r}")
                    return 1
                if joined_backups(crashed_root):
                    print(f"FAIL: {where}: the next run leaves backups that are their files: "
                          f"{joined_backups(crashed_root)[:5]!r}")
                    return 1
        print(f"{len(moments)} moments, {checked} distinct crash states: all old or new, "
              "backups whole, and the next run converges, every backup a file of its own")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
