#!/usr/bin/env python3
"""Prints one line for each test that ctest skipped, with the reason the test
gave: skips.py JUNIT... (the files of ctest --output-junit). The reason is a
test's last "SKIP: ..." or "SKIPPED: ..." line, or GoogleTest's skip message."""

import os
import re
import sys
import xml.etree.ElementTree as ET


def reason(output):
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    for line in reversed(lines):
        m = re.match(r"SKIP(?:PED)?:\s*(.*)", line)
        if m:
            return m.group(1)
    for i, line in enumerate(lines[:-1]):
        if line.endswith(": Skipped") and not lines[i + 1].startswith("["):
            return lines[i + 1]
    return "no reason given"


skipped = 0
for path in sys.argv[1:]:
    if not os.path.exists(path):
        continue
    where = os.path.basename(os.path.dirname(os.path.abspath(path)))
    for case in ET.parse(path).getroot().iter("testcase"):
        if case.find("skipped") is None:
            continue
        skipped += 1
        name = case.get("name") if where == "build" else f"{case.get('name')} ({where})"
        print(f"skipped: {name}: {reason(case.findtext('system-out') or '')}")
if not skipped:
    print("no test skipped")
