#!/usr/bin/env python3
"""Every relative link in the project's tracked Markdown files resolves: to a file or folder that
exists and, where the link names a heading (#...), to a heading of that Markdown file, named the
way the repository host names headings (lower case, punctuation dropped, blanks as hyphens, -1,
-2... for repeats). Links with a scheme (https:, mailto:) are not followed. Text in code spans
and code blocks is not a link.

    doc_links_test.py <source folder>

Before the project's files, the checker is tried on a small fixture of its own, so that a
checker that finds nothing cannot pass for a project without broken links.
"""

import os
import re
import subprocess
import sys
import tempfile

LINK = re.compile(r"(?<!\\)!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")
HEADING = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s{0,3}(```|~~~)")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def slug(heading):
    text = re.sub(r"`([^`]*)`", r"\1", heading)
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = text.strip().lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


def prose_lines(path):
    """The lines of a Markdown file outside code blocks, with their numbers."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    fenced = None
    for number, line in enumerate(lines, 1):
        fence = FENCE.match(line)
        if fenced:
            if fence and fence.group(1) == fenced:
                fenced = None
            continue
        if fence:
            fenced = fence.group(1)
            continue
        if line.startswith("    ") or line.startswith("\t"):
            continue  # an indented code block (the project's files start no list item so deep)
        yield number, line


def broken_links(root, files):
    """(file, line, target, why) of every link in `files` (paths relative to root) that does not
    resolve."""
    broken = []
    for name in files:
        path = os.path.join(root, name)
        for number, line in prose_lines(path):
            line = re.sub(r"`[^`]*`", "``", line)  # a code span holds no link
            targets = [m.group(1) for m in LINK.finditer(line)]
            reference = REFERENCE.match(line)
            if reference:
                targets.append(reference.group(1))
            for target in targets:
                if not target or SCHEME.match(target):
                    continue
                file_part, _, fragment = target.partition("#")
                resolved = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
                if not os.path.exists(resolved):
                    broken.append((name, number, target, "no such file"))
                    continue
                if fragment:
                    if not resolved.endswith(".md") or os.path.isdir(resolved):
                        broken.append((name, number, target, "a heading named in a file that is not Markdown"))
                    elif fragment not in heading_anchors(resolved):
                        broken.append((name, number, target, "no such heading"))
    return broken


def heading_anchors(path, cache={}):
    if path not in cache:
        seen = {}
        names = set()
        for _, line in prose_lines(path):
            heading = HEADING.match(line)
            if not heading:
                continue
            name = slug(heading.group(2))
            count = seen.get(name, 0)
            seen[name] = count + 1
            names.add(name if count == 0 else f"{name}-{count}")
        cache[path] = names
    return cache[path]


def self_test():
    """The checker on a fixture whose broken links are known."""
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "docs"))
        os.makedirs(os.path.join(root, "bench"))
        fixture = {
            "README.md": "\n".join([
                "# Morvat",
                "## Quick start (fresh Debian 12 machine)",
                "## Updates (`src/shell/services/updater`)",
                "## Notes",
                "## Notes",
                "[ok](docs/a.md) [ok](docs/a.md#the-heading) [ok](#quick-start-fresh-debian-12-machine)",
                "[ok](#updates-srcshellservicesupdater) [ok](#notes-1) [ok](bench/) [ok](https://example.org/x)",
                "[gone](docs/missing.md) [no heading](docs/a.md#elsewhere) [no heading](#notes-2)",
                "![gone picture](icons/none.png) `[code](docs/missing.md)`",
                "    [indented code](docs/missing.md)",
                "```",
                "[fenced](docs/missing.md)",
                "```",
                "[ref]: docs/nowhere.md",
            ]),
            "docs/a.md": "# The heading\n[up](../README.md#morvat) [wrong up](../README.md#morvat-1)\n",
            "bench/README.md": "[ok](../docs/a.md) [not markdown](../docs#x)\n",
        }
        for name, text in fixture.items():
            with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                f.write(text)
        got = sorted((f, n, t) for f, n, t, _ in broken_links(root, sorted(fixture)))
        want = sorted([
            ("README.md", 8, "docs/missing.md"), ("README.md", 8, "docs/a.md#elsewhere"),
            ("README.md", 8, "#notes-2"), ("README.md", 9, "icons/none.png"),
            ("README.md", 14, "docs/nowhere.md"), ("docs/a.md", 2, "../README.md#morvat-1"),
            ("bench/README.md", 1, "../docs#x"),
        ])
        if got != want:
            print("the link checker is wrong on its own fixture:")
            print("  want", want)
            print("  got ", got)
            return False
    return True


def main():
    root = os.path.abspath(sys.argv[1])
    if not self_test():
        return 1
    try:
        listed = subprocess.run(["git", "-C", root, "ls-files", "-z", "*.md"], check=True,
                                capture_output=True).stdout.decode().split("\0")
        files = [f for f in listed if f and os.path.exists(os.path.join(root, f))]
    except (OSError, subprocess.CalledProcessError):
        files = [os.path.relpath(os.path.join(d, f), root)
                 for d, dirs, names in os.walk(root)
                 for f in names if f.endswith(".md")
                 if "node_modules" not in d and not os.path.relpath(d, root).startswith(("build", "."))]
    broken = broken_links(root, sorted(files))
    for name, number, target, why in broken:
        print(f"{name}:{number}: {target}: {why}")
    if broken:
        return 1
    print(f"doc links: every relative link of {len(files)} Markdown files resolves")
    return 0


if __name__ == "__main__":
    sys.exit(main())
