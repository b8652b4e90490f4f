"""The few lines a user would write: bytes.replace over whole files, written back in place.

usage: bytes_replace.py SEARCH REPLACEMENT [SEARCH REPLACEMENT ...] -- FILE...
Several pairs are applied in memory one after another, each file read and written once.
"""

import os
import sys

split = sys.argv.index("--")
words = [os.fsencode(a) for a in sys.argv[1:split]]
pairs = list(zip(words[0::2], words[1::2]))
for name in sys.argv[split + 1 :]:
    with open(name, "rb") as f:
        data = f.read()
    for search, replacement in pairs:
        data = data.replace(search, replacement)
    with open(name, "wb") as f:
        f.write(data)
