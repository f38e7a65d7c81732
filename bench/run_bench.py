#!/usr/bin/env python3
"""Vantory3 against rsync -a (and cp -a for the first copy), in one go on the
same generated trees. Prints each time as a ratio to rsync's and the peak
memory (largest process) of both. Then the compress styles against
`tar -czf` and `tar -I pigz -cf` on compressible trees of the same shapes:
times as ratios, archive sizes against gzip -6's, peak memory.

And the FTP style against `lftp -e "mirror -R"`, both to the same local
pyftpdlib server: a first upload and a rerun with nothing changed.

usage: run_bench.py BIN_DIR WORK_DIR [--trees mixed,small,large] [--only copy|compress|ftp]
"""
import os
import random
import shutil
import subprocess
import sys
import time

TREES = {
    # name: (file count, size picker)
    "mixed": (2_000, lambda r: r.choice([512, 4_096, 32_768, 131_072]) + r.randrange(1, 512)),
    "small": (50_000, lambda r: 4_096),
    "large": (20, lambda r: 105_000_000),
}


def make_tree(root, count, size_of, seed):
    rnd = random.Random(seed)
    block = os.urandom(1 << 20)
    for i in range(count):
        folder = os.path.join(root, "d%03d" % (i % 97), "e%02d" % (i % 13))
        os.makedirs(folder, exist_ok=True)
        size = size_of(rnd)
        with open(os.path.join(folder, "f%06d.bin" % i), "wb") as f:
            while size > 0:
                chunk = block[: min(size, len(block))]
                f.write(chunk)
                size -= len(chunk)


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


def compress_rows(name, count, size_of, runner, work, env):
    source = os.path.join(work, name, "compressible")
    if not os.path.exists(source):
        make_compressible_tree(source, count, size_of, seed=len(name) + 100)
    out = os.path.join(work, name, "archives")
    drop_dest(out)
    subprocess.run(["sync"])
    parent, item = os.path.split(source)
    tar_gz = os.path.join(out, "tar.tar.gz")
    pigz_gz = os.path.join(out, "pigz.tar.gz")
    t = timed(["tar", "-czf", tar_gz, "-C", parent, item])
    p = timed(["tar", "-I", "pigz", "-cf", pigz_gz, "-C", parent, item])
    styles = []
    for style in (3, 5):
        dest = os.path.join(out, "style%d" % style)
        drop_dest(dest)
        styles.append((style, timed([runner, "--source", source, "--destination", dest, "--style", str(style)], env),
                       sum(os.path.getsize(os.path.join(dest, n)) for n in os.listdir(dest))))
    gzip_size = os.path.getsize(tar_gz)
    for style, v, size in styles:
        print("%-7s %-9s %8.2f %8.2f %8.2f %8.2f %8.2f %9.3f %10d %10d" %
              (name, "style %d" % style, v[0], t[0], p[0], v[0] / t[0], v[0] / p[0], size / gzip_size, v[1], t[1]),
              flush=True)
    shutil.rmtree(out, ignore_errors=True)


def files_of(root):
    result = []
    for folder, _, names in os.walk(root):
        result.extend(os.path.join(folder, n) for n in names)
    result.sort()
    return result


def change_tree(root, seed):
    """About 1% changed, 0.5% added, 0.5% removed."""
    rnd = random.Random(seed)
    files = files_of(root)
    n = len(files)
    for path in rnd.sample(files, max(1, n // 100)):
        with open(path, "r+b") as f:
            f.write(os.urandom(64))
        t = time.time() + 10
        os.utime(path, (t, t))
    for path in rnd.sample(files, max(1, n // 200)):
        if os.path.exists(path):
            os.remove(path)
    for i in range(max(1, n // 200)):
        with open(os.path.join(root, "d000", "added%06d.bin" % i), "wb") as f:
            f.write(os.urandom(4096))


def timed(command, env=None):
    start = time.perf_counter()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.stderr.write("failed: %s\n%s\n" % (" ".join(command), process.stderr.read().decode()))
    process.stderr.close()
    # ru_maxrss of the process waited for (rsync's helpers are smaller than it)
    return elapsed, usage.ru_maxrss


def drop_dest(path):
    if os.path.exists(path):
        shutil.rmtree(path)
    os.makedirs(path)


def main():
    bin_dir, work = sys.argv[1], sys.argv[2]
    wanted = TREES.keys()
    parts = ("copy", "compress", "ftp")
    for arg in sys.argv[3:]:
        if arg.startswith("--trees="):
            wanted = arg.split("=", 1)[1].split(",")
        if arg.startswith("--only="):
            parts = (arg.split("=", 1)[1],)
    runner = os.path.join(bin_dir, "vantory3-bench-run")
    env = dict(os.environ)
    env["XDG_CONFIG_HOME"] = os.path.join(work, "config")
    env["XDG_DATA_HOME"] = os.path.join(work, "data")
    env["HOME"] = os.path.join(work, "home")
    for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME"):
        os.makedirs(env[key], exist_ok=True)

    if "copy" in parts:
        copy_rows(wanted, runner, work, env)
    if "compress" in parts:
        print()
        print("%-7s %-9s %8s %8s %8s %8s %8s %9s %10s %10s" %
              ("tree", "subject", "vantory", "tar -z", "pigz", "÷ tar", "÷ pigz", "size÷gz6", "vantory KB", "tar KB"))
        for name in wanted:
            count, size_of = TREES[name]
            compress_rows(name, count, size_of, runner, work, env)
    if "ftp" in parts:
        print()
        print("%-7s %-26s %9s %9s %8s %10s %10s" % ("tree", "scenario", "vantory s", "lftp s", "ratio", "vantory KB", "lftp KB"))
        for name in wanted:
            if name == "large" and "--trees" not in " ".join(sys.argv):
                continue  # the server, not the client, is what 2 GB would measure
            count, size_of = TREES[name]
            ftp_rows(name, count, size_of, runner, work, env)


def ftp_rows(name, count, size_of, runner, work, env):
    source = os.path.join(work, name, "source")
    if not os.path.exists(source):
        make_tree(source, count, size_of, seed=len(name))
    root = os.path.join(work, name, "ftp-root")
    shutil.rmtree(root, ignore_errors=True)
    for sub in ("vantory", "lftp"):
        os.makedirs(os.path.join(root, sub))
    server_script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support", "ftp_server.py")
    server = subprocess.Popen(["/usr/bin/python3", server_script, "--root", root], stdout=subprocess.PIPE)
    port = int(server.stdout.readline().split()[1])
    try:
        vt = [runner, "--source", source, "--style", "6", "--cache", "--ftp-host", "127.0.0.1:%d" % port,
              "--ftp-user", "backup", "--ftp-password", "secret", "--ftp-directory", "vantory"]
        lf = ["lftp", "-u", "backup,secret", "-p", str(port), "-e",
              "set ftp:ssl-allow no; set net:max-retries 2; mirror -R %s /lftp; quit" % source, "127.0.0.1"]
        for scenario in ("first upload", "rerun, nothing changed"):
            v = timed(vt, env)
            l = timed(lf)
            print("%-7s %-26s %9.2f %9.2f %8.2f %10d %10d" % (name, scenario, v[0], l[0], v[0] / l[0], v[1], l[1]),
                  flush=True)
    finally:
        server.kill()
        server.wait()
        shutil.rmtree(root, ignore_errors=True)


def copy_rows(wanted, runner, work, env):
    print("%-7s %-26s %9s %9s %9s %8s %10s %10s" %
          ("tree", "scenario", "vantory s", "rsync s", "cp s", "ratio", "vantory KB", "rsync KB"))
    for name in wanted:
        count, size_of = TREES[name]
        source = os.path.join(work, name, "source")
        if not os.path.exists(source):
            make_tree(source, count, size_of, seed=len(name))
        # Start each tree from the same state.
        rs_dest = os.path.join(work, name, "rsync")
        vt_dest = os.path.join(work, name, "vantory")
        cp_dest = os.path.join(work, name, "cp")
        vt_source = os.path.join(work, name, "source-vantory")
        rs_source = os.path.join(work, name, "source-rsync")
        for path in (rs_dest, vt_dest, cp_dest, vt_source, rs_source):
            if os.path.exists(path):
                shutil.rmtree(path)
        subprocess.run(["cp", "-a", source, vt_source], check=True)
        subprocess.run(["cp", "-a", source, rs_source], check=True)
        os.makedirs(vt_dest)
        os.makedirs(rs_dest)
        subprocess.run(["sync"])

        vt = [runner, "--source", vt_source, "--destination", vt_dest, "--style", "2", "--history"]
        rs = ["rsync", "-a", "--delete", "--backup", "--backup-dir",
              os.path.join(work, name, "rsync-history", "gen"), rs_source + "/", rs_dest + "/"]

        def row(scenario, with_cp=False):
            v = timed(vt, env)
            r = timed(rs)
            c = None
            if with_cp:
                c = timed(["cp", "-a", rs_source, cp_dest])
            print("%-7s %-26s %9.2f %9.2f %9s %8.2f %10d %10d" %
                  (name, scenario, v[0], r[0], "%.2f" % c[0] if c else "-", v[0] / r[0], v[1], r[1]),
                  flush=True)

        row("first full copy", with_cp=True)
        row("rescan, nothing changed")
        change_tree(vt_source, seed=7)
        change_tree(rs_source, seed=7)
        row("synchronize after changes")
        for path in (rs_dest, vt_dest, cp_dest, vt_source, rs_source):
            shutil.rmtree(path, ignore_errors=True)
        for path in (os.path.join(work, name, "rsync-history"), os.path.join(work, name, "vantory_History")):
            shutil.rmtree(path, ignore_errors=True)


if __name__ == "__main__":
    main()
