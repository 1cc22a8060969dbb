#!/usr/bin/env python3
"""Lists the C++ tests that ctest skipped, each with the reason it gave, as
pytest's -rs does for the Python tests: usage: list-ctest-skips.py RESULTS,
RESULTS being the JUnit file of ctest's --output-junit.

A GoogleTest case says why it skipped in its output: the line
"file:line: Skipped", then the message, up to "[  SKIPPED ]". A test that
gives no reason (one ctest did not run at all) is listed with ctest's own."""
import re
import sys
import xml.etree.ElementTree as ElementTree

WHERE = re.compile(r"^(\S+:\d+): Skipped$")


def reason(output):
    """(place, message) of a GoogleTest skip in OUTPUT, or None."""
    lines = output.splitlines()
    for index, line in enumerate(lines):
        found = WHERE.match(line.strip())
        if found:
            message = []
            for following in lines[index + 1:]:
                if following.startswith("[  SKIPPED ]"):
                    break
                message.append(following.strip())
            return found.group(1), " ".join(part for part in message if part)
    return None


def skips(path):
    """(test, reason) of every test RESULTS marks skipped, in ctest's order."""
    listed = []
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        skipped = case.find("skipped")
        if skipped is None:
            continue
        output = case.findtext("system-out") or ""
        found = reason(output)
        if found:
            place, message = found
            listed.append((case.get("name"), f"{place}: {message}" if message else place))
        else:
            listed.append((case.get("name"), skipped.get("message") or "no reason given"))
    return listed


def main(path):
    try:
        listed = skips(path)
    except (OSError, ElementTree.ParseError) as error:
        print(f"list-ctest-skips: no results of ctest to read ({error})", file=sys.stderr)
        return 1
    if listed:
        print(f"{' C++ tests skipped (ctest) ':=^80}")
        for name, why in listed:
            print(f"SKIPPED {name}: {why}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.split("\n\n")[0])
    sys.exit(main(sys.argv[1]))
