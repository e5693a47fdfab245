#!/usr/bin/env python3
"""Counts the wineserver requests of one Windows program, by request, from a
wineserver log (WINEDEBUG=+server): every round trip a program makes to the
server, which under Wine is where most of a file's cost goes.

    wine_server_requests.py LOG MARKER [TOP]

The program is the process whose thread first opens a file whose path holds
MARKER (the tree it works on; a launcher names it only in a command line); its threads are those that thread and its
threads created in their own process.
"""
import collections
import re
import sys


def main():
    log_path, marker = sys.argv[1], sys.argv[2]
    top = int(sys.argv[3]) if len(sys.argv) > 3 else 12
    with open(log_path, errors="replace") as log:
        lines = log.read().splitlines()
    request = re.compile(r"([0-9a-f]{4}): ([a-z_]+)\( ")
    first = next((m.group(1) for line in lines if marker in line
                  for m in [request.match(line)] if m and m.group(2) == "create_file"), None)
    if first is None:
        sys.exit(f"no request names {marker}")
    # A thread's creation is a new_thread request, answered with the new tid;
    # process=ffffffff is the creator's own process.
    threads = {first}
    own_process = {}
    for line in lines:
        m = re.match(r"([0-9a-f]{4}): new_thread\( process=(\w+)", line)
        if m:
            own_process[m.group(1)] = m.group(2) == "ffffffff"
        m = re.match(r"([0-9a-f]{4}): new_thread\(\) = 0 \{ tid=([0-9a-f]{4})", line)
        if m and m.group(1) in threads and own_process.get(m.group(1)):
            threads.add(m.group(2))
    counts = collections.Counter(
        m.group(2) for line in lines for m in [request.match(line)] if m and m.group(1) in threads)
    print(f"{sum(counts.values())} requests from {len(threads)} threads")
    for name, count in counts.most_common(top):
        print(f"{count:8} {name}")


if __name__ == "__main__":
    main()
