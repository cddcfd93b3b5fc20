"""Configure and build with each optional library missing, as on a machine
without it: optional_test.py --source SRC --work DIR.

The tree is configured once with everything this machine has and once for each
case below with its libraries turned off (CMAKE_DISABLE_FIND_PACKAGE_<name>),
all at once. Each case must configure without a warning, say the Debian package
it misses, keep every test whose programs it still builds, and build each of
its programs that, with everything, link the missing library (those are the
ones whose sources or links change; the rest are built as with everything).
CMake's file API tells the targets, their files and what they link."""

import argparse
import glob
import json
import os
import re
import shutil
import subprocess
import sys

# A case: its name, the packages turned off, the Debian package configure must
# name, what the libraries' files look like on a link line, and the tests that
# need the library though the programs they run are built without it (the
# Wayland tests need the demo's window, which SDL2 gives).
CASES = [
    ("png", ["PNG"], "libpng-dev", r"libpng", None),
    ("gif", ["GIF"], "libgif-dev", r"libgif", None),
    ("png+gif", ["PNG", "GIF"], "libpng-dev libgif-dev", r"libpng|libgif", None),
    ("zlib", ["ZLIB"], "zlib1g-dev", r"libz\.|libpng", None),
    ("sdl2", ["SDL2"], "libsdl2-dev", r"SDL2", r"^wayland\."),
    ("x11", ["X11"], "libx11-dev", r"libX11|libXext|-lX11|-lXext", None),
    ("gtest", ["GTest"], "libgtest-dev", r"libgtest", None),
]

failures = []


def fail(what):
    failures.append(what)
    print(f"FAIL: {what}", file=sys.stderr)


def configure(src, build, off):
    """Starts configuring `build` with the packages `off` turned off, asking
    CMake's file API for its targets; its output goes to build/configure.*."""
    shutil.rmtree(build, ignore_errors=True)
    query = os.path.join(build, ".cmake", "api", "v1", "query")
    os.makedirs(query)
    open(os.path.join(query, "codemodel-v2"), "w").close()
    # No optimisation: what is checked is that it builds, not how fast it runs.
    args = ["cmake", "-S", src, "-B", build, "-DCMAKE_BUILD_TYPE=None"]
    args += [f"-DCMAKE_DISABLE_FIND_PACKAGE_{p}=ON" for p in off]
    out = open(os.path.join(build, "configure.out"), "w")
    err = open(os.path.join(build, "configure.err"), "w")
    return subprocess.Popen(args, stdout=out, stderr=err)


def targets(build):
    """{name: (type, [artifact paths], [link libraries])}."""
    reply = os.path.join(build, ".cmake", "api", "v1", "reply")
    index = json.load(open(glob.glob(os.path.join(reply, "index-*.json"))[0]))
    model = next(o for o in index["objects"] if o["kind"] == "codemodel")
    model = json.load(open(os.path.join(reply, model["jsonFile"])))
    found = {}
    for t in model["configurations"][0]["targets"]:
        d = json.load(open(os.path.join(reply, t["jsonFile"])))
        libs = [f["fragment"] for f in d.get("link", {}).get("commandFragments", []) if f["role"] == "libraries"]
        found[d["name"]] = (d["type"], [os.path.join(build, a["path"]) for a in d.get("artifacts", [])], libs)
    return found


def users(model, pattern):
    """The targets whose link line has a library matching `pattern` (a
    program's link line lists what its object libraries need too)."""
    return {n for n, (_, _, libs) in model.items() if any(re.search(pattern, lib) for lib in libs)}


def tests(build):
    """{test name: its command line}; a GoogleTest program's tests are one
    placeholder, PROGRAM_NOT_BUILT, until it is built."""
    out = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], capture_output=True, text=True,
                         check=True).stdout
    return {t["name"]: t.get("command") or [] for t in json.loads(out)["tests"]}


def needs(name, command, model):
    """The targets a test runs or reads: the programs on its command line."""
    got = {t for t, (_, arts, _) in model.items() if any(a in command for a in arts)}
    if name.endswith("_NOT_BUILT"):
        got.add(name[: -len("_NOT_BUILT")])
    return got


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--source", required=True)
    p.add_argument("--work", required=True)
    a = p.parse_args()
    os.makedirs(a.work, exist_ok=True)
    full = os.path.join(a.work, "full")
    runs = {"full": configure(a.source, full, [])}
    for name, off, _, _, _ in CASES:
        runs[name] = configure(a.source, os.path.join(a.work, name), off)
    for name, run in runs.items():
        if run.wait() != 0:
            fail(f"{name}: configure failed:\n" + open(os.path.join(a.work, name, "configure.err")).read())
    if "full" in [f.split(":")[0] for f in failures]:
        return 1
    everything = targets(full)
    alltests = tests(full)
    jobs = str(os.cpu_count() or 2)

    for name, off, package, pattern, needing in CASES:
        build = os.path.join(a.work, name)
        if not os.path.exists(os.path.join(build, "Makefile")):
            continue
        said = open(os.path.join(build, "configure.err")).read()
        lines = [line for line in said.splitlines() if line.strip()]
        if "CMake Warning" in said or "CMake Deprecation Warning" in said:
            fail(f"{name}: configure warned:\n{said}")
        if len(set(lines)) != len(lines):
            fail(f"{name}: configure repeats itself:\n{said}")
        missing = users(everything, pattern)
        # Where this machine has the library, its absence is said.
        if missing and not any("needs" in line and package.split()[0] in line for line in lines):
            fail(f"{name}: configure does not say it needs {package}:\n{said}")

        model = targets(build)
        built = {t for t, (ty, *_) in model.items() if ty != "UTILITY"}
        want = {t for t, command in alltests.items()
                if needs(t, command, everything) <= built and not (needing and re.search(needing, t))}
        have = set(tests(build))
        if have != want:
            fail(f"{name}: tests lost: {sorted(want - have)}; tests not expected: {sorted(have - want)}")

        changed = sorted(t for t in missing & built if model[t][0] == "EXECUTABLE")
        if not changed:
            continue
        log = os.path.join(build, "build.log")
        with open(log, "w") as out:
            done = subprocess.run(["cmake", "--build", build, "-j", jobs, "--target", *changed], stdout=out,
                                  stderr=subprocess.STDOUT)
        if done.returncode != 0:
            fail(f"{name}: building {' '.join(changed)} failed; the end of {log}:\n" +
                 "".join(open(log).readlines()[-30:]))
        else:
            print(f"{name}: configured; built {' '.join(changed)}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
