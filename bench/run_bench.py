#!/usr/bin/env python3
"""Vantory3 against rsync -a (and cp -a for the first copy), in one go on the
same generated trees. Prints each time as a ratio to rsync's and the peak
memory (largest process) of both. Then the compress styles against
`tar -czf` and `tar -I pigz -cf` on compressible trees of the same shapes:
times as ratios, archive sizes against gzip -6's, peak memory.

And the FTP style against `lftp -e "mirror -R"`, both to the same local
pyftpdlib server: a first upload and a rerun with nothing changed.

And the FTP style over SFTP against `rsync -a -e ssh` and `sftp -b` (put -r),
all to the same OpenSSH sshd on 127.0.0.1 (sshd_for_bench.py): a first upload
into an empty folder and a rerun with nothing changed (for sftp a rerun is the
whole upload again, and it is not counted as a peer there); each time, its
ratio to the fastest peer, the peak memory of each client, and whether the
server's copy is the source's (diff -r). Only on request (--only=sftp): the
small tree alone takes about ten minutes.

The copy styles: a first copy (add) against `cp -a`, a rescan with nothing
changed (synchronize) against `rsync -a` and a bare stat walk, synchronize
after changes against `rsync -a --delete`, and with history against
`rsync --backup-dir`; each with the peak memory of both.

usage: run_bench.py BIN_DIR WORK_DIR [--trees=mixed,small,large] [--only=copy|compress|ftp|sftp] [--repeats=N]
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

from sshd_for_bench import SSHServer, require_plain

# FileName::kPartialPrefix: what an upload is called until it is whole.
PARTIAL_PREFIX = ".vantory3-partial-"

TREES = {
    # name: (file count, size picker)
    "mixed": (2_000, lambda r: r.choice([512, 4_096, 32_768, 131_072]) + r.randrange(1, 512)),
    "small": (50_000, lambda r: 4_096),
    "large": (20, lambda r: 105_000_000),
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
            f.write(rnd.randbytes(64))
        t = time.time() + 10 + 100 * seed
        os.utime(path, (t, t))
    for path in rnd.sample(files, max(1, n // 200)):
        if os.path.exists(path):
            os.remove(path)
    for i in range(max(1, n // 200)):
        with open(os.path.join(root, "d000", "added%d_%06d.bin" % (seed, i)), "wb") as f:
            f.write(rnd.randbytes(4096))


def timed(command, env=None):
    """Wall time and peak memory (KB) of the command. GNU time measures the
    memory: a child forked from this Python process would report Python's
    own size as its peak."""
    report = os.path.join("/tmp", "vantory-bench-rss-%d" % os.getpid())
    start = time.perf_counter()
    process = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command, env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if process.returncode != 0:
        sys.stderr.write("failed: %s\n%s\n" % (" ".join(command), process.stderr.decode()))
    with open(report) as f:
        peak = int(f.read().split()[-1])
    os.remove(report)
    return elapsed, peak


def drop_dest(path):
    if os.path.exists(path):
        shutil.rmtree(path)
    os.makedirs(path)


def main():
    bin_dir, work = sys.argv[1], sys.argv[2]
    wanted = TREES.keys()
    parts = ("copy", "compress", "ftp")
    repeats = 3
    for arg in sys.argv[3:]:
        if arg.startswith("--trees="):
            wanted = arg.split("=", 1)[1].split(",")
        if arg.startswith("--only="):
            parts = (arg.split("=", 1)[1],)
        if arg.startswith("--repeats="):
            repeats = int(arg.split("=", 1)[1])
    runner = os.path.join(bin_dir, "vantory3-bench-run")
    env = dict(os.environ)
    env["XDG_CONFIG_HOME"] = os.path.join(work, "config")
    env["XDG_DATA_HOME"] = os.path.join(work, "data")
    env["HOME"] = os.path.join(work, "home")
    for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME"):
        os.makedirs(env[key], exist_ok=True)

    if "copy" in parts:
        copy_rows(wanted, runner, work, env, repeats)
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
    if "sftp" in parts:
        print()
        print("%-7s %-22s %9s %9s %9s %8s %10s %10s %10s  %s" %
              ("tree", "scenario", "vantory s", "rsync s", "sftp s", "÷fastest", "vantory KB", "rsync KB", "sftp KB",
               "copy"))
        for name in wanted:
            if name == "large" and "--trees" not in " ".join(sys.argv):
                continue
            count, size_of = TREES[name]
            sftp_rows(name, count, size_of, runner, work, env)
        print("* sftp sent the whole tree again (it has no rerun); the ratio is to rsync's.", flush=True)


def ftp_rows(name, count, size_of, runner, work, env):
    source = os.path.join(work, name, "source-v2")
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


def sftp_rows(name, count, size_of, runner, work, env):
    source = os.path.join(work, name, "source-v2")
    if not os.path.exists(source):
        make_tree(source, count, size_of, seed=len(name))
    source = require_plain(os.path.abspath(source))
    base = os.path.join(os.path.abspath(work), name, "sftp")
    shutil.rmtree(base, ignore_errors=True)
    root = os.path.join(base, "root")
    for sub in ("vantory", "rsync", "sftp"):
        os.makedirs(os.path.join(root, sub))
    # Settings and the modification cache of this tree's set only: the first upload is a first one.
    state = os.path.join(base, "state")
    batch = os.path.join(base, "put.batch")
    with open(batch, "w") as f:
        f.write("put -r %s %s\n" % (source, os.path.join(root, "sftp")))
    with SSHServer(os.path.join(base, "server")) as server:
        ssh_env = server.environment(env)
        ssh_env["XDG_CONFIG_HOME"] = os.path.join(state, "config")
        ssh_env["XDG_DATA_HOME"] = os.path.join(state, "data")
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME"):
            os.makedirs(ssh_env[key])
        vt = [runner, "--source", source, "--style", "6", "--cache", "--protocol", "sftp",
              "--ftp-host", "127.0.0.1:%d" % server.port, "--ftp-user", server.user,
              "--ftp-key", server.client_key, "--ftp-directory", os.path.join(root, "vantory")]
        rs = ["rsync", "-a", "-e", server.ssh_command(), source + "/", "%s:%s/" % (server.login(), os.path.join(root, "rsync"))]
        sf = ["sftp", "-b", batch] + server.ssh_options(port_flag="-P") + [server.login()]
        for scenario in ("first upload", "rerun, nothing changed"):
            v = timed(vt, ssh_env)
            same = subprocess.run(["diff", "-r", "--no-dereference", "-x", PARTIAL_PREFIX + "*",
                                   source, os.path.join(root, "vantory")], stdout=subprocess.PIPE)
            if same.returncode != 0:
                sys.stderr.write("the server's copy differs from its source:\n%s\n" % same.stdout.decode()[:2000])
            r = timed(rs, ssh_env)
            f = timed(sf, ssh_env)
            # sftp has no rerun: it sends the whole tree again, which is no peer of a rerun.
            again = scenario != "first upload"
            fastest = r[0] if again else min(r[0], f[0])
            print("%-7s %-22s %9.2f %9.2f %8.2f%s %8.2f %10d %10d %10d  %s" %
                  (name, scenario, v[0], r[0], f[0], "*" if again else " ", v[0] / fastest, v[1], r[1], f[1],
                   "ok" if same.returncode == 0 else "FAILED"), flush=True)
    shutil.rmtree(base, ignore_errors=True)


def copy_rows(wanted, runner, work, env, repeats):
    """Each scenario of the copy styles against its peer, on the same trees,
    each measured `repeats` times with the two tools taking turns (this
    machine is shared and noisy): the medians of the times and of the ratios
    (Vantory3's time over the peer's), the largest peak memory. The rescan is
    also compared with the floor of any rescan, a bare stat walk of both
    trees (`find -printf`)."""
    print("%-7s %-34s %9s %9s %8s %10s %10s" %
          ("tree", "scenario (peer)", "vantory s", "peer s", "ratio", "vantory KB", "peer KB"))
    for name in wanted:
        count, size_of = TREES[name]
        source = os.path.join(work, name, "source-v2")
        if not os.path.exists(source):
            shutil.rmtree(os.path.join(work, name, "source"), ignore_errors=True)
            make_tree(source, count, size_of, seed=len(name))
        rs_dest = os.path.join(work, name, "rsync")
        vt_dest = os.path.join(work, name, "vantory")
        cp_dest = os.path.join(work, name, "cp")
        vt_source = os.path.join(work, name, "source-vantory")
        rs_source = os.path.join(work, name, "source-rsync")
        rs_history = os.path.join(work, name, "rsync-history")
        scratch = (rs_dest, vt_dest, cp_dest, vt_source, rs_source, rs_history,
                   os.path.join(work, name, "vantory_History"))
        for path in scratch:
            shutil.rmtree(path, ignore_errors=True)
        subprocess.run(["cp", "-a", source, vt_source], check=True)
        subprocess.run(["cp", "-a", source, rs_source], check=True)
        subprocess.run(["sync"])

        def vantory(style, history=False):
            return [runner, "--source", vt_source, "--destination", vt_dest, "--style", str(style)] + \
                (["--history"] if history else [])

        def row(scenario, pairs):
            v = statistics.median(pair[0][0] for pair in pairs)
            p = statistics.median(pair[1][0] for pair in pairs)
            ratio = statistics.median(pair[0][0] / pair[1][0] for pair in pairs)
            print("%-7s %-34s %9.2f %9.2f %8.2f %10d %10d" %
                  (name, scenario, v, p, ratio, max(pair[0][1] for pair in pairs), max(pair[1][1] for pair in pairs)),
                  flush=True)

        # Warm cache for both.
        subprocess.run(["find", vt_source, rs_source, "-printf", ""], check=True)
        first = []
        for _ in range(repeats):
            drop_dest(vt_dest)
            shutil.rmtree(cp_dest, ignore_errors=True)
            subprocess.run(["sync"])
            first.append((timed(vantory(1), env), timed(["cp", "-a", rs_source, cp_dest])))
        row("first copy, add (cp -a)", first)
        shutil.rmtree(cp_dest)
        subprocess.run(["rsync", "-a", rs_source + "/", rs_dest + "/"], check=True)
        subprocess.run(["sync"])

        rescans, walks = [], []
        for _ in range(repeats):
            v = timed(vantory(2), env)
            rescans.append((v, timed(["rsync", "-a", "--delete", rs_source + "/", rs_dest + "/"])))
            walks.append((v, timed(["find", vt_source, vt_dest, "-printf", "%s %T@\n"])))
        row("rescan, synchronize (rsync -a)", rescans)
        row("rescan, synchronize (find -printf)", walks)

        changed = []
        for seed in range(7, 7 + repeats):
            change_tree(vt_source, seed=seed)
            change_tree(rs_source, seed=seed)
            changed.append((timed(vantory(2), env), timed(["rsync", "-a", "--delete", rs_source + "/", rs_dest + "/"])))
        row("1% changed, synchronize (rsync)", changed)

        history = []
        for seed in range(20, 20 + repeats):
            change_tree(vt_source, seed=seed)
            change_tree(rs_source, seed=seed)
            history.append((timed(vantory(2, history=True), env),
                            timed(["rsync", "-a", "--delete", "--backup", "--backup-dir",
                                   os.path.join(rs_history, "gen%d" % seed), rs_source + "/", rs_dest + "/"])))
        row("1% changed, history (rsync --backup)", history)
        # Each copy is its source's, byte for byte (the history generations aside).
        same = subprocess.run(["diff", "-rq", "--no-dereference", vt_source, vt_dest], stdout=subprocess.PIPE)
        if same.returncode != 0:
            sys.stderr.write("the copy differs from its source:\n%s\n" % same.stdout.decode()[:2000])
        for path in scratch:
            shutil.rmtree(path, ignore_errors=True)


if __name__ == "__main__":
    main()
