"""Workload generators for the side-by-side benchmarks.

Every workload is built from a fixed seed, so two runs of the harness (on any machine) time the
same bytes. Text is lines of pseudo-random lower-case words; the word "needle" is mixed in so
that it occurs about once every 100 bytes.
"""

import os
import random

SEED = 20240611
MiB = 1 << 20

NEEDLE = b"needle"
NEEDLE_REPLACEMENT = b"haystack-needle"  # longer than the search string
ABSENT = b"haystack"  # never occurs in generated text
# Three chained pairs that occur every few bytes; the later ones also rewrite what the first put in.
DENSE_PAIRS = [(NEEDLE, NEEDLE_REPLACEMENT), (b"a", b"A"), (b"st", b"S-T")]

# Probability of a word being "needle"; with words of 2-9 letters plus a space (6.5 bytes on
# average) this gives about one occurrence per 100 bytes.
NEEDLE_PROBABILITY = 0.067


def _vocabulary(rng, count=6000):
    letters = "abcdefghijklmnopqrstuvwxyz"
    words = set()
    while len(words) < count:
        word = "".join(rng.choice(letters) for _ in range(rng.randint(2, 9)))
        if "needle" in word or "haystack" in word:
            continue
        words.add(word)
    return sorted(words)


class TextSource:
    """Deterministic text: a pool of lines, drawn from at random to fill files of any size."""

    def __init__(self, seed=SEED, pool_lines=40000):
        self.rng = random.Random(seed)
        self.words = _vocabulary(self.rng)
        pool = []
        for _ in range(pool_lines):
            count = self.rng.randint(6, 16)
            line = [
                "needle" if self.rng.random() < NEEDLE_PROBABILITY else self.rng.choice(self.words)
                for _ in range(count)
            ]
            pool.append((" ".join(line) + "\n").encode())
        self.pool = pool

    def chunks(self, size, chunk_lines=50000):
        """Yields byte chunks whose total length is exactly `size`."""
        left = size
        while left > 0:
            chunk = b"".join(self.rng.choices(self.pool, k=chunk_lines))
            if len(chunk) > left:
                chunk = chunk[:left]
            left -= len(chunk)
            yield chunk

    def text(self, size):
        return b"".join(self.chunks(size, chunk_lines=max(1, size // 60 + 1)))


def write_text_file(path, size, source):
    """Writes `size` bytes of text; returns the number of occurrences of NEEDLE."""
    count = 0
    with open(path, "wb") as out:
        for chunk in source.chunks(size):
            # Chunks end on a line end except the last one, and the needle holds no line end,
            # so counting chunk by chunk is exact.
            count += chunk.count(NEEDLE)
            out.write(chunk)
    return count


def write_tree(root, directories, files_per_directory, file_size, source):
    """A tree of `directories` subdirectories, each with text files of `file_size` bytes."""
    os.makedirs(root, exist_ok=True)
    for d in range(directories):
        sub = os.path.join(root, "d%03d" % d)
        os.makedirs(sub, exist_ok=True)
        for f in range(files_per_directory):
            with open(os.path.join(sub, "f%04d.txt" % f), "wb") as out:
                out.write(source.text(file_size))


def write_flat(root, files, file_size, source):
    os.makedirs(root, exist_ok=True)
    for f in range(files):
        with open(os.path.join(root, "f%04d.txt" % f), "wb") as out:
            out.write(source.text(file_size))


def many_pairs(source, count=20):
    """`count` pairs over frequent words, with replacements of other lengths. The last search
    string holds a "." and so matches nothing literally, though it would as a regular expression:
    a peer that does not search literally gives different output and is caught by the check."""
    rng = random.Random(SEED + 1)
    words = rng.sample(source.words, count)
    pairs = []
    for i, word in enumerate(words):
        replacement = word.upper() + "-" + "x" * (i % 4)
        pairs.append((word.encode(), replacement.encode()))
    word = pairs[-1][0]
    pairs[-1] = (word[:1] + b"." + word[2:], pairs[-1][1])
    return pairs


def pathological_search(length=1000):
    return b"a" * (length - 1) + b"b"


def write_repeated(path, size, byte=b"a"):
    block = byte * MiB
    with open(path, "wb") as out:
        left = size
        while left > 0:
            out.write(block[: min(left, len(block))])
            left -= min(left, len(block))


def write_pair_file(path, pairs):
    """One pair a line; the workloads' strings hold no spaces, quotes or carets."""
    with open(path, "wb") as out:
        for search, replacement in pairs:
            for token in (search, replacement):
                assert token and not any(c in token for c in b' "^\r\n\t\x00\x1a'), token
            out.write(search + b" " + replacement + b"\n")
