"""A private session bus with an unlocked gnome-keyring for the Firefox
tests (e2e/linux/keyring_session.py): prints the session's environment as
one line of JSON, keeps the session until its standard input closes, then
stops every process it started."""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "linux"))
from keyring_session import KeyringSession  # noqa: E402

with KeyringSession("keyring") as session:
    print(json.dumps(session.env), flush=True)
    sys.stdin.read()
