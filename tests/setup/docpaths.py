"""Every file of the repository that README.md and docs/*.md name exists:
docpaths.py SOURCE.

Names are taken from code (`...` and fenced blocks, word by word) and from
links. A name with a slash is a path from the repository's root when its first
part is a folder or file there (`platform/vga.cpp`, `./test.sh`, `docs/`), and
a link's target is relative to its page or the root; other paths (`/usr/games`,
`share/man/`, `build/wobbleweave`: install and build folders) are not the
repository's. A name without one is checked when it ends in a source or data
extension (`scale.cpp`): a file of that name somewhere in the tree. Braces
(`platform/{memdev, web}`) and wildcards (`platform/*/CMakeLists.txt`) name
every path they make; each must exist."""

import fnmatch
import glob
import os
import re
import sys

EXTENSIONS = {".cpp", ".h", ".c", ".S", ".ld", ".py", ".sh", ".mjs", ".html", ".md", ".txt", ".cmake",
              ".in", ".xml", ".desktop", ".gif", ".png", ".1", ".6"}


def ignored_patterns(root):
    try:
        lines = open(os.path.join(root, ".gitignore")).read().splitlines()
    except OSError:
        lines = []
    return [line.strip() for line in lines if line.strip() and not line.startswith("#")]


def ignored(path, patterns):
    """True when git would ignore `path` (relative, '/'-separated) or a folder above it."""
    parts = path.strip("/").split("/")
    for p in patterns:
        anchored = p.startswith("/") or "/" in p.strip("/")
        p = p.strip("/")
        if anchored:
            depth = p.count("/") + 1
            if len(parts) >= depth and fnmatch.fnmatch("/".join(parts[:depth]), p):
                return True
        elif any(fnmatch.fnmatch(part, p) for part in parts):
            return True
    return False


def expand(text):
    """Brace lists expanded, as the shell does: a{b, c}d gives abd and acd."""
    m = re.search(r"([^\s`{}]*)\{([^{}]*,[^{}]*)\}([^\s`{}]*)", text)
    if not m:
        return text
    words = [m.group(1) + w.strip() + m.group(3) for w in m.group(2).split(",")]
    return expand(text[: m.start()] + " ".join(words) + text[m.end() :])


def names(page):
    """(name, is a link) for each word of code and each link target on a page."""
    text = open(page).read()
    code = re.findall(r"^```.*?^```", text, re.S | re.M)
    rest = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
    code += re.findall(r"`([^`\n]+)`", rest)
    for span in code:
        for word in re.split(r"[\s;|&<>()=\"']+", expand(span.strip("`"))):
            yield word, False
    for target in re.findall(r"\]\(([^)\s]+)", rest):
        yield target, True


def main():
    root = os.path.abspath(sys.argv[1])
    patterns = ignored_patterns(root)
    top = {e for e in os.listdir(root) if not e.startswith(".") and not ignored(e, patterns)}
    everywhere = set()
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        rel = "" if rel == "." else rel + "/"
        dirs[:] = [d for d in dirs if d != ".git" and not ignored(rel + d, patterns)]
        everywhere.update(files)
    pages = [os.path.join(root, "README.md")] + sorted(glob.glob(os.path.join(root, "docs", "*.md")))
    missing = []
    for page in pages:
        if not os.path.exists(page):
            continue
        here = os.path.dirname(page)
        for name, link in names(page):
            name = re.sub(r"[#?].*$", "", name) if link else name
            name = re.sub(r"(:\d+)+$", "", name.rstrip(".,:;!"))
            if not name or re.match(r"^[a-z]+:", name) or name[0] in "/~$-":
                continue
            path = name[2:] if name.startswith("./") else name
            if link:
                found = os.path.exists(os.path.join(here, path)) or os.path.exists(os.path.join(root, path))
            elif "/" in path:
                if path.split("/")[0] not in top or ignored(path, patterns):
                    continue
                found = glob.glob(os.path.join(root, path))
            elif os.path.splitext(path)[1] in EXTENSIONS and not path.startswith("."):
                found = path in everywhere or any(fnmatch.fnmatch(f, path) for f in everywhere)
            else:
                continue
            if not found:
                missing.append(f"{os.path.relpath(page, root)}: {name}")
    for m in missing:
        print(f"FAIL: names a file that does not exist: {m}", file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
