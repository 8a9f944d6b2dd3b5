#!/usr/bin/env python3
"""Checks the manual: README.md, docs/*.md and the source folders' README.md.

- Every relative link and picture leads to a file (or folder) of the source tree; a link with
  #anchor leads to a heading of that Markdown file (GitHub's anchors: lower case, punctuation and
  symbols dropped, Chinese kept, each blank a "-", "-1", "-2" ... for repeated headings).
- Every path into the tree shown as code (in code blocks and `code` spans) exists: scripts/...,
  .ci/..., docs/..., src/..., tests/... as files or folders (a "*" in it must match a file);
  build/DIR/NAME as a program or library that DIR's CMake files declare (add_executable or
  add_library NAME; for build/tests, in tests/*.cmake), since the build folder itself is made by
  the build. Paths with placeholders (<...>, …, $VAR) and folders the build makes (build/.../) are
  left alone.

  python3 tests/docs_links.py [SOURCE_DIR] [FILE.md ...]

Prints one line per fault and ends with status 1 when there is any.
"""
import glob
import os
import re
import sys
import unicodedata

FENCE = re.compile(r"^\s*(```|~~~)")
LINK = re.compile(r"(!?)\[((?:[^\[\]]|\[[^\]]*\])*)\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
TREE_PATH = re.compile(r"(?<![\w/.~-])(?:\./)?((?:scripts|\.ci|docs|tests|bench|fuzz|src|packaging|translations|demo|build)/"
                       r"[^\s`'\"()\[\],;|]*)")


def slug(heading):
    """GitHub's anchor of a heading's text."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading.strip())  # a link counts by its text
    text = text.lower()
    kept = []
    for ch in text:
        category = unicodedata.category(ch)
        if ch in "-_" or ch == " ":
            kept.append(ch)
        elif category[0] in "PS" or category[0] == "C":
            continue
        else:
            kept.append(ch)
    return "".join(kept).replace(" ", "-")


def split_code(lines):
    """(line number, text, in a fenced block) for every line."""
    fenced = False
    for number, line in enumerate(lines, 1):
        if FENCE.match(line):
            fenced = not fenced
            yield number, line, True
            continue
        yield number, line, fenced


def anchors(path, cache={}):
    if path not in cache:
        found, seen = set(), {}
        with open(path, encoding="utf-8") as f:
            for _, line, fenced in split_code(f.read().split("\n")):
                m = None if fenced else re.match(r"^ {0,3}#{1,6}\s+(.*?)\s*#*\s*$", line)
                if not m:
                    continue
                base = slug(m.group(1))
                n = seen.get(base, 0)
                seen[base] = n + 1
                found.add(base if n == 0 else f"{base}-{n}")
        cache[path] = found
    return cache[path]


def declared_targets(source, folder):
    """Names of add_executable/add_library in a source folder's CMake files."""
    files = glob.glob(os.path.join(source, folder, "CMakeLists.txt"))
    if folder == "tests":
        files += glob.glob(os.path.join(source, "tests", "*.cmake"))
    names = set()
    for name in files:
        with open(name, encoding="utf-8") as f:
            names.update(re.findall(r"add_(?:executable|library)\(\s*([\w.+-]+)", f.read()))
    return names


def check_tree_path(source, token):
    """Why `token` (a path shown as code) does not exist; None when it does or is not checked."""
    token = token.rstrip(".:")
    if any(mark in token for mark in ("<", ">", "…", "...", "$", "{")) or token.endswith("/") and token.startswith("build/"):
        return None
    if token.startswith("build/"):
        folder, _, name = token[len("build/"):].rpartition("/")
        if "*" in name:
            return None
        if not os.path.isdir(os.path.join(source, folder)):
            return f"{token}: no source folder {folder}/ builds it"
        if name in declared_targets(source, folder) or os.path.exists(os.path.join(source, folder, name)):
            return None
        return f"{token}: {folder}/ declares no program or library {name}"
    if "*" in token:
        return None if glob.glob(os.path.join(source, token)) else f"{token}: matches no file"
    return None if os.path.exists(os.path.join(source, token)) else f"{token}: no such file or folder"


# Research notes that quote other projects' source paths: their links are checked, their code is not.
QUOTES_OTHER_TREES = {"docs/reader-profiles-sources.md"}


def check_file(source, md):
    faults = []
    where = os.path.relpath(md, source)
    with open(md, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for number, line, fenced in split_code(lines):
        code = [line] if fenced else [m.group(2) for m in CODE_SPAN.finditer(line)]
        if where in QUOTES_OTHER_TREES:
            code = []
        for text in code:
            for token in TREE_PATH.findall(text):
                fault = check_tree_path(source, token)
                if fault:
                    faults.append(f"{where}:{number}: {fault}")
        if fenced:
            continue
        prose = CODE_SPAN.sub(lambda m: " " * len(m.group(0)), line)
        for image, _, target in LINK.findall(prose):
            if not target or re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:", target):
                continue  # a web address or mail
            path, _, anchor = target.partition("#")
            resolved = os.path.normpath(os.path.join(os.path.dirname(md), path)) if path else md
            if not os.path.exists(resolved):
                faults.append(f"{where}:{number}: {'picture' if image else 'link'} {target}: no such file")
                continue
            if image and not os.path.isfile(resolved):
                faults.append(f"{where}:{number}: picture {target}: not a file")
            if anchor:
                if not resolved.endswith(".md"):
                    faults.append(f"{where}:{number}: link {target}: an anchor into a file that is not Markdown")
                elif anchor not in anchors(resolved):
                    faults.append(f"{where}:{number}: link {target}: {os.path.relpath(resolved, source)} "
                                  f"has no heading #{anchor}")
    return faults


def main(argv):
    source = os.path.abspath(argv[1]) if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    files = [os.path.abspath(f) for f in argv[2:]] or \
        [os.path.join(source, "README.md")] + sorted(glob.glob(os.path.join(source, "docs", "*.md"))) + \
        sorted(glob.glob(os.path.join(source, "src", "**", "README.md"), recursive=True))
    faults = []
    for md in files:
        faults += check_file(source, md)
    for fault in faults:
        print(fault)
    print(f"{len(files)} files checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
