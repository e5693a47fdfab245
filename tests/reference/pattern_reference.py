#!/usr/bin/env python3
"""run_folder --regex against Python's re on the decoded lines.

Each case is a pattern, a replacement template and lines. For every case one
folder gets the lines as a file in each encoding (code page 936, UTF-8 with
and without its mark, UTF-16 LE and BE) with LF and with CR LF breaks; one
run of run_folder rewrites them all, and each file must come back as the
reference says: every line through re.sub (with the template's $0, $1..$99,
${name} and $$ expanded from the match), CR LF after every line, the mark
kept; a file whose encoding cannot hold the replacement stays as it was.
"""
import os
import re
import subprocess
import sys
import tempfile

# Every file starts with this line, so that code page 936 and UTF-8 files
# without a mark are told apart by their first bytes.
HEADER = "中文"

ENCODINGS = [
    # name, Python codec, byte order mark
    ("cp936", "gbk", b""),
    ("utf8", "utf-8", b""),
    ("utf8bom", "utf-8", b"\xef\xbb\xbf"),
    ("utf16le", "utf-16-le", b"\xff\xfe"),
    ("utf16be", "utf-16-be", b"\xfe\xff"),
]

# pattern, replacement, flags ("i": ignore case, "w": whole words), lines
CASES = [
    (r"f(o+)", "b$1r", "", ["foo fooo fo", "中文foo", "none"]),
    (r"[0-9]+", "#", "", ["a1b22c333", "中文12"]),
    (r"\d", "D", "", ["１２3 中"]),
    (r"^a|b$", "X", "", ["aab", "bab", "中a"]),
    (r"foo(?=bar)", "X", "", ["foobar foobaz"]),
    (r"(?<=中)文", "X", "", ["中文中文 文"]),
    (r"x*", "-", "", ["abxd", "中文", ""]),
    (r"(?P<y>\d{4})-(?P<m>\d\d)", "${m}/${y}", "", ["2024-05 and 1999-12"]),
    (r"\w+", "[$0]$$", "", ["ab 中文 c"]),
    (r"(a)|(b)", "<$1|$2>", "", ["abc"]),
    (r".", "<$0>", "", ["中文字a"]),
    (r"中.", "X", "", ["中文中字中"]),
    (r"σ|д|ａ", "X", "i", ["ΣσДдＡａ 中"]),
    (r"foo", "bar", "i", ["FOO Foo foo 中"]),
    (r"foo", "X", "w", ["foo foobar _foo 中foo foo1 (foo)"]),
    (r"(\w)\1", "<$1>", "", ["aabbc 中中"]),
    (r"\s+$", "", "", ["trailing   ", "中 文 "]),
    (r"a", "😀", "", ["a中a"]),
    (r"😀+", "E", "", ["x😀😀y"]),
    (r"(?i:Ab)|cd", "_", "", ["AB ab CD cd 中"]),
    (r"\bfoo\b", "$0$0", "", ["foo afoo foo_ 中foo"]),
    # Lines without a byte every match needs are passed over: a letter that
    # alternatives hold in two cases, and caseless parts that match the
    # Kelvin sign and the long s, are no such byte.
    (r"a|Ab", "", "", ["Ab", "b中", "aa"]),
    (r"(?i)k|(?i:s)t", "x", "", ["\u212a 中", "\u017ft", "K st"]),
    (r"ks", "x", "i", ["\u212a\u017f", "KS"]),
    # Lines without the text every match holds are passed over: the text
    # runs through groups, stops at what is optional or repeated, and in
    # code page 936 is only its ASCII part.
    (r"f(o)o", "b$1r", "", ["foo", "fo o", "xfoox 中foo"]),
    (r"colou?r", "C", "", ["color", "colour", "colr"]),
    (r"ab(cd)*ef", "_", "", ["abef", "abcdcdef", "abcef"]),
    (r"中(文)+x", "<$1>", "", ["中文文x", "中x", "文x"]),
    (r"task", "T", "i", ["TA\u017fK", "ta\u017f\u212a", "tas"]),
]


def expand(template, match):
    out = []
    i = 0
    while i < len(template):
        c = template[i]
        if c != "$":
            out.append(c)
            i += 1
            continue
        rest = template[i + 1:]
        if rest.startswith("$"):
            out.append("$")
            i += 2
            continue
        digits = re.match(r"\d{1,2}", rest)
        named = re.match(r"\{(\w+)\}", rest)
        if digits:
            group = int(digits.group(0))
            i += 1 + len(digits.group(0))
        elif named:
            name = named.group(1)
            group = int(name) if name.isdigit() else name
            i += 1 + len(named.group(0))
        else:
            out.append("$")
            i += 1
            continue
        out.append(match.group(group) or "")
    return "".join(out)


def reference(pattern, replacement, flags, lines):
    if "w" in flags:
        pattern = r"(?<![A-Za-z0-9_])(?:" + pattern + r")(?![A-Za-z0-9_])"
    compiled = re.compile(pattern, re.IGNORECASE if "i" in flags else 0)
    return [compiled.sub(lambda m: expand(replacement, m), line) for line in lines]


def encodable(text, codec):
    try:
        text.encode(codec)
        return True
    except UnicodeEncodeError:
        return False


def main():
    run_folder = sys.argv[1]
    failures = 0
    for number, (pattern, replacement, flags, lines) in enumerate(CASES):
        lines = [HEADER] + lines
        expected_lines = reference(pattern, replacement, flags, lines)
        with tempfile.TemporaryDirectory() as folder:
            expected = {}
            for name, codec, mark in ENCODINGS:
                if not all(encodable(line, codec) for line in lines):
                    continue
                for eol in ("\n", "\r\n"):
                    old = mark + "".join(line + eol for line in lines).encode(codec)
                    path = os.path.join(folder, f"{name}-{len(eol)}.txt")
                    with open(path, "wb") as f:
                        f.write(old)
                    if all(encodable(line, codec) for line in expected_lines):
                        new = mark + "".join(line + "\r\n" for line in expected_lines).encode(codec)
                    else:
                        new = old
                    expected[path] = new
            command = [run_folder, "--regex", "--no-backup", "--search", pattern,
                       "--replace", replacement, folder]
            if "i" in flags:
                command.insert(1, "--ignore-case")
            if "w" in flags:
                command.insert(1, "--whole-words")
            result = subprocess.run(command, capture_output=True, timeout=120)
            if result.returncode != 0:
                print(f"case {number} {pattern!r}: exit {result.returncode}: "
                      f"{result.stderr.decode(errors='replace')}")
                failures += 1
                continue
            for path, new in sorted(expected.items()):
                with open(path, "rb") as f:
                    got = f.read()
                if got != new:
                    print(f"case {number} {pattern!r} -> {replacement!r}, "
                          f"{os.path.basename(path)}:\n  got      {got!r}\n  expected {new!r}")
                    failures += 1
    print(f"pattern reference: {failures} mismatches")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
