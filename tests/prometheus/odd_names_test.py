#!/usr/bin/env python3
"""A machine whose interfaces, mount points, sensor label and os-release are named with bytes that
are not UTF-8: its /metrics, served over the tree, is strict UTF-8 and passes promtool, which
Prometheus's own parser backs (one such label value marks the whole target down).
Usage: odd_names_test.py PATH_TO_FIXTURE_SERVER PATH_TO_PROMTOOL TREE"""
import subprocess
import sys
import urllib.request

import peers

check = peers.Checks()


def main():
    server, promtool, tree = sys.argv[1:4]
    with peers.Peers() as started:
        _, address = started.start_fixture_server(server, tree)
        with urllib.request.urlopen(f"http://{address}/metrics", timeout=10) as reply:
            body = reply.read()
    try:
        text = body.decode("utf-8", errors="strict")
        check("the text is strict UTF-8", True)
    except UnicodeDecodeError as error:
        check("the text is strict UTF-8", False, str(error))
        text = body.decode("utf-8", errors="replace")
    check("the odd interface is there, replaced", 'device="eth\ufffd0"' in text)
    check("the odd mount point is there, replaced", 'mountpoint="/media/caf\ufffd"' in text)
    linted = subprocess.run([promtool, "check", "metrics"], input=body, capture_output=True, timeout=60)
    # A text promtool cannot parse is exit status 1 and "error while linting"; its remarks on names
    # and help texts (status 3) are not this test's concern.
    output = (linted.stdout + linted.stderr).decode(errors="replace")
    check("promtool parses the text", linted.returncode != 1 and "error while linting" not in output,
          output.strip()[:300])
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
