# SPDX-License-Identifier: GPL-3.0-or-later
"""The trees the bench runs on, generated the same way every run (seeded)."""
import os
import random
import time

TREES = {
    # name: (file count, size picker)
    "mixed": (2_000, lambda r: r.choice([512, 4_096, 32_768, 131_072]) + r.randrange(1, 512)),
    "small": (50_000, lambda r: 4_096),
    "large": (20, lambda r: 105_000_000),
    # Only with --preset huge: a home folder's shape, written by make_huge_tree.
    "huge": (1_000_000, lambda r: r.randrange(0, 8_193)),
}


def make_tree(root, count, size_of, seed):
    """The files in 97 x 13 folders; one in 50 hidden, one in 100 empty, and a
    hidden folder in each top folder, as real home folders have them."""
    rnd = random.Random(seed)
    block = os.urandom(1 << 20)
    for i in range(count):
        folder = os.path.join(root, "d%03d" % (i % 97), "e%02d" % (i % 13))
        if i % 41 == 0:
            folder = os.path.join(root, "d%03d" % (i % 97), ".cache")
        os.makedirs(folder, exist_ok=True)
        size = size_of(rnd)
        if i % 100 == 7:
            size = 0
        name = ("." if i % 50 == 3 else "") + "f%06d.bin" % i
        with open(os.path.join(folder, name), "wb") as f:
            while size > 0:
                chunk = block[: min(size, len(block))]
                f.write(chunk)
                size -= len(chunk)


def make_huge_tree(root, count, seed):
    """`count` files of 0-8 KB in a tree shaped as a home folder is: a few
    top folders, fan-out falling with depth (down to 12 levels), most folders
    holding a handful of files and a few holding hundreds; one name in 50
    hidden. Written with bare os calls, one open and one write per file (a
    million in a few minutes)."""
    rnd = random.Random(seed)
    block = os.urandom(1 << 16)
    os.makedirs(root, exist_ok=True)
    frontier = [(root, 0)]
    written = 0
    made = 0  # folders so far: every name is new, also when the walk starts at the top again
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL
    while written < count:
        if not frontier:
            frontier = [(root, 0)]
        folder, depth = frontier.pop(rnd.randrange(len(frontier))) if len(frontier) > 64 else frontier.pop(0)
        # Files here: usually a few, now and then a folder full of them.
        files = rnd.choice((0, 2, 4, 8, 12, 16, 24, 40)) if rnd.random() > 0.03 else rnd.randrange(100, 600)
        for _ in range(min(files, count - written)):
            name = ("." if written % 50 == 3 else "") + "f%07d.dat" % written
            fd = os.open(os.path.join(folder, name), flags, 0o644)
            size = rnd.randrange(0, 8_193)
            if size:
                start = rnd.randrange(0, len(block) - size)
                os.write(fd, block[start:start + size])
            os.close(fd)
            written += 1
        fan_out = 24 if depth == 0 else rnd.choice((0, 1, 2, 3, 4, 6) if depth < 4 else (0, 0, 1, 2, 3) if depth < 12 else (0,))
        for k in range(fan_out):
            made += 1
            sub = os.path.join(folder, ("." if k % 11 == 5 else "") + "g%d_%d" % (depth, made))
            os.mkdir(sub)
            frontier.append((sub, depth + 1))


def make_compressible_tree(root, count, size_of, seed):
    """Two files in three are text-like (gzip packs them about 3:1), the rest noise."""
    rnd = random.Random(seed)
    words = ["".join(rnd.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 10)))
             for _ in range(5000)]
    text = " ".join(rnd.choice(words) for _ in range(400_000)).encode()[: 1 << 21]
    noise = os.urandom(1 << 21)
    for i in range(count):
        folder = os.path.join(root, "d%03d" % (i % 97), "e%02d" % (i % 13))
        os.makedirs(folder, exist_ok=True)
        size = size_of(rnd)
        source = noise if i % 3 == 0 else text
        with open(os.path.join(folder, "f%06d.bin" % i), "wb") as f:
            while size > 0:
                start = rnd.randrange(0, len(source) // 2)
                chunk = source[start: start + min(size, len(source) // 2)]
                f.write(chunk)
                size -= len(chunk)


def files_of(root):
    result = []
    for folder, _, names in os.walk(root):
        result.extend(os.path.join(folder, n) for n in names)
    result.sort()
    return result


_last_change = 0.0


def change_tree(roots, seed):
    """About 1% changed, 0.5% added, 0.5% removed: the same in each of the
    identical trees `roots`."""
    if isinstance(roots, str):
        roots = [roots]
    files = [os.path.relpath(path, roots[0]) for path in files_of(roots[0])]
    n = len(files)
    changed = random.Random(seed).sample(files, max(1, n // 100))
    removed = random.Random(seed + 1000).sample(files, max(1, n // 200))
    # Each change newer than any before it, in whatever order the seeds come.
    global _last_change
    _last_change = max(time.time(), _last_change) + 100
    for root in roots:
        rnd = random.Random(seed)
        for path in changed:
            with open(os.path.join(root, path), "r+b") as f:
                f.write(rnd.randbytes(64))
            os.utime(os.path.join(root, path), (_last_change, _last_change))
        for path in removed:
            if os.path.exists(os.path.join(root, path)):
                os.remove(os.path.join(root, path))
        for i in range(max(1, n // 200)):
            with open(os.path.join(root, "d000" if os.path.isdir(os.path.join(root, "d000")) else "",
                                   "added%d_%06d.bin" % (seed, i)), "wb") as f:
                f.write(rnd.randbytes(4096))
