"""The tree that crash tests run run_folder over, and what a crash of the
machine may leave of it."""

import os
import shutil
import subprocess

BACKUP = "备份".encode()
SEARCH, REPLACE = "foo", "bar"
RUN_ARGS = ["--no-undo", "--subfolders", "--search", SEARCH, "--replace", REPLACE]


def write_tree(root):
    """A few hundred files: LF lines (copied backups), CR LF lines (backups as
    second names), files without the text, and older backups replaced."""
    files = {}
    for folder in ("", "one", "one/two", "three"):
        for i in range(80):
            name = os.path.join(folder, f"f{i:03d}." + ("txt", "ini", "bat")[i % 3])
            if i % 4 == 0:
                body = f"line {i} foo\nand foo again\n"
            elif i % 4 == 1:
                body = f"line {i} foo\r\n"
            elif i % 4 == 2:
                body = f"nothing to see {i}\r\n"
            else:
                body = f"foo {i}\r\nlast foo"
            files[name.encode()] = body.encode()
            if i % 10 == 3:
                files[name.encode() + BACKUP] = b"an older backup\r\n"
    for path, body in files.items():
        full = os.path.join(os.fsencode(root), path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as out:
            out.write(body)


def read_tree(root):
    tree = {}
    root_b = os.fsencode(root)
    for folder, _, names in os.walk(root_b):
        for name in names:
            full = os.path.join(folder, name)
            with open(full, "rb") as inp:
                tree[os.path.relpath(full, root_b)] = inp.read()
    return tree


def run(run_folder, root):
    subprocess.run([run_folder, *RUN_ARGS, root], check=True, stdout=subprocess.DEVNULL)


def joined_backups(root):
    """The files whose backup is the file itself under a second name."""
    joined = []
    root_b = os.fsencode(root)
    for folder, _, names in os.walk(root_b):
        for name in names:
            full = os.path.join(folder, name)
            backup = full + BACKUP
            if not name.endswith(BACKUP) and os.path.exists(backup) and \
                    os.path.samefile(full, backup):
                joined.append(os.path.relpath(full, root_b))
    return sorted(joined)


def is_temporary(path):
    return os.path.basename(path).startswith(b".quillane-")


def check_state(before, after, state):
    """What a crash may leave; returns what is wrong, or None."""
    for path, new in after.items():
        if path.endswith(BACKUP) or is_temporary(path):
            continue
        old = before[path]
        if path not in state:
            return f"{path!r} is lost"
        now = state[path]
        if now not in (old, new):
            return f"{path!r} is neither old nor new: {now[:40]!r}"
        backup = path + BACKUP
        if now == new and new != old and backup in after:
            if state.get(backup) != after[backup]:
                return f"{path!r} is new, its backup is lost or not whole: {state.get(backup)!r}"
        elif backup in state:
            if state[backup] not in (before.get(backup), after.get(backup)):
                return f"{backup!r} is neither the older backup nor the new one"
        elif backup in before:
            return f"{backup!r}, there before the run, is lost"
    for path in state:
        if not is_temporary(path) and path not in before and path not in after:
            return f"{path!r} came from nowhere"
    return None


def before_and_after(run_folder, tree, reference):
    """Writes the tree at `tree`, and a copy at `reference` that one
    uninterrupted run rewrites: the files before a run and after it."""
    write_tree(tree)
    before = read_tree(tree)
    shutil.copytree(tree, reference)
    run(run_folder, reference)
    return before, read_tree(reference)
