#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Vantory3 against the peer tools, in one go on the same generated trees:
each scenario's time as a ratio to its peer's measured in the same run, with
the peak memory of both; at the end one table of every ratio.

Each local scenario is measured twice: through the one-shot driver
(`vantory3-bench-run`) and as a run of the resident application started by
`vantory3ctl run SET` (the application started headless on a private session
bus with its own settings, data and home before anything is timed). With
--baseline BIN_DIR a second build's driver and application run the same
scenarios side by side, so "before" and "after" come from one run; an option
that build's driver lacks is skipped for it and the table says so.

The copy styles (trees mixed, small, large): a first copy (add) ÷ `cp -a`;
a rescan with nothing changed (synchronize) ÷ `rsync -a --delete` and ÷ a
bare stat walk (`find -printf`); after 1 % changes the preview ÷
`rsync -a --delete -n -i`, the synchronize ÷ `rsync -a --delete`; a
selectional synchronize with every item accepted ÷ `rsync -a --delete`; with
history ÷ `rsync --backup-dir`; the restore of the whole backup into an
emptied source ÷ `cp -a` and ÷ `rsync -a` the other way.

The compress styles on compressible trees: style 3 ÷ `tar -czf` and
÷ `tar -I pigz`, its archive's size ÷ gzip -6's, style 5 (compress each) ÷
one `tar | pigz` per top-level item, the restore from the archive ÷
`tar -xzf`.

The FTP styles against lftp, both to the same local pyftpdlib server: a
first upload ÷ `mirror -R` and ÷ `mirror -R --parallel=2`, a rerun with
nothing changed, an FTP synchronize (style 11) after 1 % changes ÷
`mirror -R --delete`, the restore from the server ÷ `mirror`.

Each result is checked: the copies, restores and servers' copies with
`diff -r`, the previews against rsync's itemized list, the archives by what
they give back.

The SFTP rows (--only=sftp) against `rsync -a -e ssh` and `sftp -b`, to an
OpenSSH sshd on 127.0.0.1 (sshd_for_bench.py).

--preset huge: 1,000,000 small files in a home folder's shape beside the
small tree (first copy, rescan, synchronize after 1 % changes, driver only,
one source tree shared with rsync): time and memory per file of each, and
the huge tree's over the small one's. About 6 GB per copy, three at once;
not run by CI.

usage: run_bench.py BIN_DIR WORK_DIR [--trees=mixed,small,large] [--only=copy|compress|ftp|sftp]
                    [--repeats=N] [--baseline=BIN_DIR] [--no-app] [--preset=huge] [--scale=F]
"""
import os
import shutil
import statistics
import subprocess
import sys

from bench_subjects import Application, Driver, timed
from bench_trees import TREES, change_tree, make_compressible_tree, make_huge_tree, make_tree
from sshd_for_bench import SSHServer, require_plain

# FileName::kPartialPrefix: what an upload is called until it is whole.
PARTIAL_PREFIX = ".vantory3-partial-"


class Table:
    """Every ratio of the run, printed as it comes and once more at the end."""

    def __init__(self, subjects):
        self.subjects = subjects
        self.rows = []
        self.notes = []
        print("%-6s %-50s %-14s %9s %9s %8s %10s %10s" %
              ("tree", "scenario (÷ peer)", "subject", "subject s", "peer s", "ratio", "subject KB", "peer KB"),
              flush=True)

    def add(self, tree, scenario, results, checked=None):
        """`results`: subject label -> list of (subject Measure, peer Measure)
        pairs (the tools took turns), or a text saying why it was skipped."""
        cells = {}
        for label, pairs in results.items():
            if isinstance(pairs, str):
                cells[label] = pairs
                print("%-6s %-50s %-14s skipped: %s" % (tree, scenario, label, pairs), flush=True)
                continue
            failed = sum(1 for p in pairs if p[0].status != 0 or p[1].status != 0)
            if failed:
                checked = False
                self.notes.append("%s %s, %s: %d of %d runs (or their peers') ended with a failure" %
                                  (tree, scenario, label, failed, len(pairs)))
            cell = (statistics.median(p[0].seconds / p[1].seconds for p in pairs),
                    statistics.median(p[0].seconds for p in pairs), statistics.median(p[1].seconds for p in pairs),
                    max(p[0].peak_kb for p in pairs), max(p[1].peak_kb for p in pairs))
            cells[label] = cell
            print("%-6s %-50s %-14s %9.2f %9.2f %8.2f %10d %10d" % (tree, scenario, label, cell[1], cell[2], cell[0],
                                                                    cell[3], cell[4]), flush=True)
        self.rows.append((tree, scenario, cells, checked))

    def value(self, tree, scenario, label, ratio):
        """A row of a ratio that is not a time (sizes, per-file costs)."""
        print("%-6s %-50s %-14s %8.3f" % (tree, scenario, label, ratio), flush=True)
        for row in self.rows:
            if row[0] == tree and row[1] == scenario:
                row[2][label] = ratio
                return
        self.rows.append((tree, scenario, {label: ratio}, None))

    def check(self, what, ok, detail=""):
        if not ok:
            sys.stderr.write("CHECK FAILED: %s\n%s\n" % (what, detail[:2000]))
            self.notes.append("check failed: " + what)
        return ok

    def summary(self):
        labels = [s.label for s in self.subjects]
        print()
        print("Summary: each time ÷ its peer's in the same run (median of the repeats; lower is better),"
              " and the peak memory (MB) of the subject and of the peer")
        print("%-6s %-50s %s %8s" % ("tree", "scenario (÷ peer)", " ".join("%14s" % l for l in labels), "peer MB"))
        for tree, scenario, cells, checked in self.rows:
            ratio_texts, memory = [], []
            peer_mb = ""
            for label in labels:
                cell = cells.get(label)
                if cell is None:
                    ratio_texts.append("%14s" % "-")
                elif isinstance(cell, str):
                    ratio_texts.append("%14s" % "skipped*")
                    note = "* %s: %s" % (label, cell)
                    if note not in self.notes:
                        self.notes.append(note)
                elif isinstance(cell, float):
                    ratio_texts.append("%14.3f" % cell)
                else:
                    ratio_texts.append("%7.2f %6.1f" % (cell[0], cell[3] / 1024))
                    peer_mb = "%8.1f" % (cell[4] / 1024)
            print("%-6s %-50s %s %8s%s" % (tree, scenario, " ".join(ratio_texts), peer_mb,
                                          "" if checked is None else "  " + ("ok" if checked else "WRONG")))
        print("(each subject column: ratio, then its peak MB; the resident application's peak is its own"
              " high-water mark over the run, what it already held included)")
        for note in self.notes:
            print(note)


def drop_dest(path):
    if os.path.exists(path):
        shutil.rmtree(path)
    os.makedirs(path)


def same_tree(a, b, *excluded):
    command = ["diff", "-r", "-q", "--no-dereference"] + ["-x%s" % x for x in excluded] + [a, b]
    process = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return process.returncode == 0, process.stdout.decode(errors="replace")


def slug(label):
    return label.replace(" ", "-")


def measure(subjects, repeats, run, peer, prepare=None, wanted=None):
    """Each subject against the peer, `repeats` times, the tools taking turns
    (this machine is shared and noisy). `run(subject, i)` and `peer(i)` give
    Measures; `prepare(i)` sets up repeat i (and may return a peer Measure
    taken then). A subject that lacks `wanted` is skipped, with the reason."""
    results = {}
    for s in subjects:
        why = s.lacks(wanted) if wanted else None
        results[s.label] = why if why else []
    for i in range(repeats):
        if prepare:
            prepare(i)
        p = peer(i)
        for s in subjects:
            if isinstance(results[s.label], list):
                results[s.label].append((run(s, i), p))
    return results


def preview_matches(preview, itemized):
    """The preview's copies, updates and removals are rsync's (what rsync
    itemizes as sent and deleted), by count."""
    ours = {"copy": 0, "update": 0, "remove": 0}
    for line in preview.splitlines():
        action = line.split("\t", 1)[0]
        if action in ours:
            ours[action] += 1
    sent = sum(1 for line in itemized.splitlines() if line.startswith(">f"))
    deleted = sum(1 for line in itemized.splitlines() if line.startswith("*deleting") and not line.endswith("/"))
    return ours["copy"] + ours["update"] == sent and ours["remove"] == deleted, \
        "preview %s, rsync sent %d deleted %d" % (ours, sent, deleted)


def copy_rows(table, name, subjects, work, repeats):
    """The copy styles' scenarios on one tree: each subject copies into a
    backup of its own from one source; rsync and cp work on a twin of it
    that gets the same changes."""
    count, size_of = TREES[name]
    base = os.path.join(work, name)
    source = os.path.join(base, "source-v2")
    if not os.path.exists(source):
        shutil.rmtree(os.path.join(base, "source"), ignore_errors=True)
        make_tree(source, count, size_of, seed=len(name))
    vt_source = os.path.join(base, "source-vantory")
    rs_source = os.path.join(base, "source-rsync")
    rs_dest = os.path.join(base, "rsync")
    cp_dest = os.path.join(base, "cp")
    rs_history = os.path.join(base, "rsync-history")
    dests = {s.label: os.path.join(base, "vantory-" + slug(s.label)) for s in subjects}
    restored = os.path.join(base, "restored")
    scratch = [vt_source, rs_source, rs_dest, cp_dest, rs_history, restored] + list(dests.values()) + \
        [d + "_History" for d in dests.values()]
    for path in scratch:
        shutil.rmtree(path, ignore_errors=True)
    subprocess.run(["cp", "-a", source, vt_source], check=True)
    subprocess.run(["cp", "-a", source, rs_source], check=True)
    subprocess.run(["sync"])
    # Warm cache for all.
    subprocess.run(["find", vt_source, rs_source, "-printf", ""], check=True)

    def copy_run(style, tag, history=False, **extra):
        return lambda s, i: s.run(name + "-" + tag, style, vt_source, dests[s.label], history=history, **extra)

    def first_prepare(i):
        for d in dests.values():
            drop_dest(d)
        shutil.rmtree(cp_dest, ignore_errors=True)
        subprocess.run(["sync"])

    table.add(name, "first copy, add (cp -a)",
              measure(subjects, repeats, copy_run(1, "add"), lambda i: timed(["cp", "-a", rs_source, cp_dest]),
                      first_prepare))
    shutil.rmtree(cp_dest)
    subprocess.run(["rsync", "-a", rs_source + "/", rs_dest + "/"], check=True)
    subprocess.run(["sync"])

    walks = {}
    rescans = measure(subjects, repeats, copy_run(2, "sync"),
                      lambda i: timed(["rsync", "-a", "--delete", rs_source + "/", rs_dest + "/"]))
    for label, pairs in rescans.items():
        walks[label] = [(v, timed(["find", vt_source, dests[label], "-printf", "%s %T@\n"])) for v, _ in pairs]
    table.add(name, "rescan, synchronize (rsync -a --delete)", rescans)
    table.add(name, "rescan, synchronize (find -printf)", walks)

    previews, changed = {}, {}
    checks = []
    for i, seed in enumerate(range(7, 7 + repeats)):
        change_tree([vt_source, rs_source], seed=seed)
        itemized = []
        p = measure(subjects, 1, copy_run(2, "sync", preview=True),
                    lambda _: itemized.append(timed(["rsync", "-a", "--delete", "-n", "-i", rs_source + "/",
                                                     rs_dest + "/"], capture=True)) or itemized[-1], wanted="preview")
        for label, pairs in p.items():
            if isinstance(pairs, list):
                checks.append(preview_matches(pairs[0][0].output, itemized[0].output))
            previews.setdefault(label, pairs if isinstance(pairs, str) else [])
            if isinstance(pairs, list):
                previews[label] += pairs
        c = measure(subjects, 1, copy_run(2, "sync"),
                    lambda _: timed(["rsync", "-a", "--delete", rs_source + "/", rs_dest + "/"]))
        for label, pairs in c.items():
            changed.setdefault(label, []).extend(pairs)
    ok = all(table.check("%s preview after changes: %s" % (name, detail), good) for good, detail in checks)
    table.add(name, "1% changed, preview (rsync -a --delete -n -i)", previews, checked=ok)
    table.add(name, "1% changed, synchronize (rsync -a --delete)", changed, checked=all_same(table, name, dests, vt_source))

    def change(seed):
        return lambda i: change_tree([vt_source, rs_source], seed=seed + i)

    table.add(name, "1% changed, selectional, all (rsync --delete)",
              measure(subjects, repeats, copy_run(9, "select"),
                      lambda i: timed(["rsync", "-a", "--delete", rs_source + "/", rs_dest + "/"]), change(40)),
              checked=all_same(table, name, dests, vt_source))
    table.add(name, "1% changed, history (rsync --backup)",
              measure(subjects, repeats, copy_run(2, "history", history=True),
                      lambda i: timed(["rsync", "-a", "--delete", "--backup", "--backup-dir",
                                       os.path.join(rs_history, "gen%d" % i), rs_source + "/", rs_dest + "/"]),
                      change(20)),
              checked=all_same(table, name, dests, vt_source))

    # The whole backup back into an emptied source (the source's own name,
    # as a restore in place finds it), against cp -a and rsync -a from the
    # peers' backup.
    targets = {s.label: os.path.join(restored, slug(s.label), os.path.basename(vt_source)) for s in subjects}
    peer_target = os.path.join(restored, "peer")

    def restore_prepare(i):
        for t in targets.values():
            shutil.rmtree(os.path.dirname(t), ignore_errors=True)
            os.makedirs(t)
        shutil.rmtree(peer_target, ignore_errors=True)
        subprocess.run(["sync"])

    def restore_run(s, i):
        return s.run(name + "-restore", 2, targets[s.label], dests[s.label], restore=True)

    restores = measure(subjects, repeats, restore_run, lambda i: timed(["cp", "-a", rs_dest, peer_target]),
                       restore_prepare, wanted="restore")
    table.add(name, "restore, whole backup (cp -a)", restores, checked=all_same(table, name, targets, vt_source, restores))
    rsynced = measure(subjects, repeats, restore_run,
                      lambda i: timed(["rsync", "-a", rs_dest + "/", peer_target + "/"]), restore_prepare,
                      wanted="restore")
    table.add(name, "restore, whole backup (rsync -a)", rsynced, checked=all_same(table, name, targets, vt_source, rsynced))
    for path in scratch:
        shutil.rmtree(path, ignore_errors=True)


def all_same(table, name, folders, source, results=None):
    """Each subject's folder is the source's, byte for byte (history
    generations aside); those `results` skipped are left out."""
    ok = True
    for label, folder in folders.items():
        if results is not None and isinstance(results.get(label), str):
            continue
        same, detail = same_tree(source, folder)
        ok = table.check("%s: %s's copy %s differs from its source" % (name, label, folder), same, detail) and ok
    return ok


def compress_rows(table, name, subjects, work, repeats):
    count, size_of = TREES[name]
    source = os.path.join(work, name, "compressible")
    if not os.path.exists(source):
        make_compressible_tree(source, count, size_of, seed=len(name) + 100)
    out = os.path.join(work, name, "archives")
    drop_dest(out)
    subprocess.run(["sync"])
    parent, item = os.path.split(source)
    tar_gz = os.path.join(out, "tar.tar.gz")
    pigz_gz = os.path.join(out, "pigz.tar.gz")
    each = os.path.join(out, "each")
    dests = {(s.label, style): os.path.join(out, "%s-style%d" % (slug(s.label), style)) for s in subjects for style in (3, 5)}

    def style_run(style):
        def run(s, i):
            drop_dest(dests[(s.label, style)])
            return s.run(name + "-compress%d" % style, style, source, dests[(s.label, style)])
        return run

    def tar_each(i):
        # One tar | pigz per top-level item, one after the other, as style 5 makes one archive each.
        drop_dest(each)
        return timed(["sh", "-c", 'for i in * .[!.]*; do [ -e "$i" ] || continue; '
                                  'tar -cf - "$i" | pigz > "%s/$i.tar.gz"; done' % each], cwd=source)

    table.add(name, "compress, style 3 (tar -czf)",
              measure(subjects, repeats, style_run(3), lambda i: timed(["tar", "-czf", tar_gz, "-C", parent, item])))
    table.add(name, "compress, style 3 (tar -I pigz)",
              measure(subjects, repeats, style_run(3), lambda i: timed(["tar", "-I", "pigz", "-cf", pigz_gz, "-C", parent, item])))
    gzip_size = os.path.getsize(tar_gz)
    for s in subjects:
        archive = os.path.join(dests[(s.label, 3)], item + ".tar.gz")
        if os.path.exists(archive):
            table.value(name, "archive size, style 3 (÷ gzip -6's)", s.label, os.path.getsize(archive) / gzip_size)
    each_results = measure(subjects, repeats, style_run(5), tar_each)
    each_size = sum(os.path.getsize(os.path.join(each, n)) for n in os.listdir(each))
    ok = True
    for s in subjects:
        folder = dests[(s.label, 5)]
        names = sorted(os.listdir(folder))
        ok = table.check("%s: %s's style 5 archives %s are not one per top-level item" % (name, s.label, names),
                         names == sorted(n + ".tar.gz" for n in os.listdir(source))) and ok
        for archive in names:
            listed = subprocess.run(["tar", "-tzf", os.path.join(folder, archive)], stdout=subprocess.PIPE)
            members = sorted(m.rstrip("/") for m in listed.stdout.decode(errors="replace").splitlines())
            ok = table.check("%s: %s's archive %s does not list what its item holds" % (name, s.label, archive),
                             listed.returncode == 0 and members == items_of(source, archive[:-len(".tar.gz")])) and ok
        table.value(name, "archive size, style 5 (÷ tar|pigz each)", s.label,
                    sum(os.path.getsize(os.path.join(folder, n)) for n in names) / each_size)
    table.add(name, "compress each, style 5 (tar | pigz each)", each_results, checked=ok)

    # The archive back into an emptied source of the same name, against tar -xzf of pigz's.
    targets = {s.label: os.path.join(out, "restored-" + slug(s.label), item) for s in subjects}
    untarred = os.path.join(out, "untarred")

    def prepare(i):
        for t in targets.values():
            shutil.rmtree(os.path.dirname(t), ignore_errors=True)
            os.makedirs(t)
        drop_dest(untarred)
        subprocess.run(["sync"])

    restores = measure(subjects, repeats,
                       lambda s, i: s.run(name + "-restore3", 3, targets[s.label], dests[(s.label, 3)], restore=True),
                       lambda i: timed(["tar", "-xzf", pigz_gz, "-C", untarred]), prepare, wanted="restore")
    table.add(name, "restore from the archive (tar -xzf)", restores,
              checked=all_same(table, name, targets, source, restores))
    shutil.rmtree(out, ignore_errors=True)


def items_of(parent, item):
    """The paths of `item` and of everything in it, relative to `parent`, as tar lists them."""
    found = [item]
    for folder, subfolders, names in os.walk(os.path.join(parent, item)):
        relative = os.path.relpath(folder, parent)
        found.extend(os.path.join(relative, n) for n in subfolders + names)
    return sorted(found)


def ftp_rows(table, name, subjects, work, repeats):
    """The FTP styles of each driver against lftp, to one pyftpdlib server
    (the resident application is not measured here: it would time the same
    engine over the same server)."""
    count, size_of = TREES[name]
    original = os.path.join(work, name, "source-v2")
    if not os.path.exists(original):
        make_tree(original, count, size_of, seed=len(name))
    source = os.path.join(work, name, "ftp-source")
    shutil.rmtree(source, ignore_errors=True)
    subprocess.run(["cp", "-a", original, source], check=True)
    root = os.path.join(work, name, "ftp-root")
    shutil.rmtree(root, ignore_errors=True)
    folders = {s.label: "vantory-" + slug(s.label) for s in subjects}
    for sub in list(folders.values()) + ["lftp", "lftp2"]:
        os.makedirs(os.path.join(root, sub))
    restored = os.path.join(work, name, "ftp-restored")
    server_script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support", "ftp_server.py")
    server = subprocess.Popen(["/usr/bin/python3", server_script, "--root", root], stdout=subprocess.PIPE)
    port = int(server.stdout.readline().split()[1])
    try:
        def account(s):
            return {"host": "127.0.0.1:%d" % port, "user": "backup", "password": "secret", "directory": folders[s.label]}

        def lftp(command):
            return timed(["lftp", "-u", "backup,secret", "-p", str(port), "-e",
                          "set ftp:ssl-allow no; set net:max-retries 2; %s; quit" % command, "127.0.0.1"])

        def upload(style, tag):
            return lambda s, i: s.run(name + "-" + tag, style, source, ftp=account(s))

        def servers_copies():
            ok = True
            for label, folder in folders.items():
                same, detail = same_tree(source, os.path.join(root, folder), PARTIAL_PREFIX + "*")
                ok = table.check("%s: the server's copy of %s differs from its source" % (name, label), same, detail) and ok
            return ok

        # Once each: a second first upload is no first upload.
        first = measure(subjects, 1, upload(6, "ftp"), lambda i: lftp("mirror -R %s /lftp" % source))
        # One upload of lftp's with two transfers at once, against each first upload.
        parallel = lftp("mirror -R --parallel=2 %s /lftp2" % source)
        first_parallel = {label: pairs if isinstance(pairs, str) else [(pair[0], parallel) for pair in pairs]
                          for label, pairs in first.items()}
        ok = servers_copies()
        table.add(name, "FTP first upload (lftp mirror -R)", first, checked=ok)
        table.add(name, "FTP first upload (mirror -R --parallel=2)", first_parallel, checked=ok)
        table.add(name, "FTP rerun, nothing changed (lftp mirror -R)",
                  measure(subjects, repeats, upload(6, "ftp"), lambda i: lftp("mirror -R %s /lftp" % source)))
        table.add(name, "FTP synchronize, 1% changed (mirror -R --delete)",
                  measure(subjects, repeats, upload(11, "ftpsync"), lambda i: lftp("mirror -R --delete %s /lftp" % source),
                          lambda i: change_tree(source, seed=60 + i)),
                  checked=servers_copies())

        targets = {s.label: os.path.join(restored, slug(s.label), os.path.basename(source)) for s in subjects}
        mirrored = os.path.join(restored, "lftp")

        def prepare(i):
            for t in targets.values():
                shutil.rmtree(os.path.dirname(t), ignore_errors=True)
                os.makedirs(t)
            shutil.rmtree(mirrored, ignore_errors=True)
            subprocess.run(["sync"])

        # Once, as the first upload: the whole tree through the server takes minutes.
        restores = measure(subjects, 1,
                           lambda s, i: s.run(name + "-ftp", 6, targets[s.label], ftp=account(s), restore=True),
                           lambda i: lftp("mirror /lftp %s" % mirrored), prepare, wanted="restore")
        table.add(name, "restore from FTP (lftp mirror)", restores, checked=all_same(table, name, targets, source, restores))
    finally:
        server.kill()
        server.wait()
        for path in (root, restored, source):
            shutil.rmtree(path, ignore_errors=True)


def lean_copy_rows(table, name, subjects, work, per_file):
    """First copy, rescan and synchronize after 1 % changes, once each, on
    one source shared with rsync and cp (a million files leave room for no
    twin); the cost per file of each kept in `per_file`."""
    count, _ = TREES[name]
    base = os.path.join(work, name)
    source = os.path.join(base, "source-lean")
    if not os.path.exists(source):
        if name == "huge":
            make_huge_tree(source, count, seed=11)
        else:
            make_tree(source, count, TREES[name][1], seed=len(name))
    rs_dest = os.path.join(base, "rsync")
    cp_dest = os.path.join(base, "cp")
    dests = {s.label: os.path.join(base, "vantory-" + slug(s.label)) for s in subjects}
    for path in [rs_dest, cp_dest] + list(dests.values()):
        shutil.rmtree(path, ignore_errors=True)
    subprocess.run(["sync"])
    subprocess.run(["find", source, "-printf", ""], check=True)
    # What a run costs with nothing to do: the memory that does not grow with the tree.
    empty = os.path.join(base, "empty")
    drop_dest(empty)
    drop_dest(empty + "-dest")
    idle = {s.label: s.run("idle", 2, empty, empty + "-dest").peak_kb for s in subjects}

    def run(style, tag):
        return lambda s, i: s.run(name + "-" + tag, style, source, dests[s.label])

    def first_prepare(i):
        for d in dests.values():
            drop_dest(d)
        subprocess.run(["sync"])

    def first_peer(i):
        m = timed(["cp", "-a", source, cp_dest])
        shutil.rmtree(cp_dest)
        return m

    rows = [("first copy, add (cp -a)", measure(subjects, 1, run(1, "add"), first_peer, first_prepare))]
    subprocess.run(["rsync", "-a", source + "/", rs_dest + "/"], check=True)
    subprocess.run(["sync"])
    rows.append(("rescan, synchronize (rsync -a --delete)",
                 measure(subjects, 1, run(2, "sync"), lambda i: timed(["rsync", "-a", "--delete", source + "/", rs_dest + "/"]))))
    rows.append(("1% changed, synchronize (rsync -a --delete)",
                 measure(subjects, 1, run(2, "sync"), lambda i: timed(["rsync", "-a", "--delete", source + "/", rs_dest + "/"]),
                         lambda i: change_tree(source, seed=7))))
    for scenario, results in rows:
        table.add(name, scenario, results)
        for label, pairs in results.items():
            subject, peer = pairs[0]
            per_file[(name, scenario, label)] = (subject.seconds / count, max(0, subject.peak_kb - idle[label]) / count,
                                                 subject.peak_kb, peer.seconds / count, peer.peak_kb / count)
    table.check("%s: rsync's copy differs from the source" % name, *same_tree(source, rs_dest))
    all_same(table, name, dests, source)
    for path in [rs_dest, source] + list(dests.values()) + [empty, empty + "-dest"]:
        shutil.rmtree(path, ignore_errors=True)


def huge_rows(table, subjects, work):
    print("df before the huge tree:\n" + subprocess.run(["df", "-h", work], stdout=subprocess.PIPE).stdout.decode(),
          flush=True)
    per_file = {}
    for name in ("small", "huge"):
        lean_copy_rows(table, name, subjects, work, per_file)
    print()
    print("Per file: seconds (µs) and memory above an idle run's (bytes), and the huge tree's over the small one's")
    print("%-44s %-14s %9s %9s %9s %9s %8s %8s %9s %9s" %
          ("scenario", "subject", "small µs", "huge µs", "µs ratio", "rsync µs", "small B", "huge B", "B ratio",
           "huge MB"))
    for (name, scenario, label), cost in sorted(per_file.items()):
        if name != "huge" or (("small", scenario, label) not in per_file):
            continue
        small = per_file[("small", scenario, label)]
        print("%-44s %-14s %9.1f %9.1f %9.2f %9.1f %8.0f %8.0f %9.2f %9.1f" %
              (scenario, label, small[0] * 1e6, cost[0] * 1e6, cost[0] / small[0], cost[3] * 1e6, small[1] * 1024,
               cost[1] * 1024, cost[1] / small[1] if small[1] else float("nan"), cost[2] / 1024))
        table.value("huge", scenario + " µs/file ÷ small's", label, cost[0] / small[0])
        if small[1]:
            table.value("huge", scenario + " memory/file ÷ small's", label, cost[1] / small[1])
    print(flush=True)


def sftp_rows(table, name, subjects, work, repeats):
    """The first driver's SFTP upload against rsync over ssh and sftp."""
    runner, env = subjects[0].runner, subjects[0].env
    sftp_table(name, runner, work, env)


def sftp_table(name, runner, work, env):
    count, size_of = TREES[name]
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
            v = (v.seconds, v.peak_kb)
            same = subprocess.run(["diff", "-r", "--no-dereference", "-x", PARTIAL_PREFIX + "*",
                                   source, os.path.join(root, "vantory")], stdout=subprocess.PIPE)
            if same.returncode != 0:
                sys.stderr.write("the server's copy differs from its source:\n%s\n" % same.stdout.decode()[:2000])
            r = timed(rs, ssh_env)
            r = (r.seconds, r.peak_kb)
            f = timed(sf, ssh_env)
            f = (f.seconds, f.peak_kb)
            # sftp has no rerun: it sends the whole tree again, which is no peer of a rerun.
            again = scenario != "first upload"
            fastest = r[0] if again else min(r[0], f[0])
            print("%-7s %-22s %9.2f %9.2f %8.2f%s %8.2f %10d %10d %10d  %s" %
                  (name, scenario, v[0], r[0], f[0], "*" if again else " ", v[0] / fastest, v[1], r[1], f[1],
                   "ok" if same.returncode == 0 else "FAILED"), flush=True)
    shutil.rmtree(base, ignore_errors=True)


def main():
    bin_dir, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    wanted = ["mixed", "small", "large"]
    parts = ("copy", "compress", "ftp")
    repeats = 3
    baseline = None
    with_app = True
    preset = None
    # "--baseline DIR" as well as "--baseline=DIR".
    arguments, given = [], list(sys.argv[3:])
    while given:
        arg = given.pop(0)
        if arg in ("--baseline", "--preset", "--trees", "--only", "--repeats", "--scale") and given:
            arg += "=" + given.pop(0)
        arguments.append(arg)
    for arg in arguments:
        key, _, value = arg.partition("=")
        if key == "--trees":
            wanted = value.split(",")
        elif key == "--only":
            parts = tuple(value.split(","))
        elif key == "--repeats":
            repeats = int(value)
        elif key == "--baseline":
            baseline = os.path.abspath(value)
        elif key == "--no-app":
            with_app = False
        elif key == "--preset":
            preset = value
        elif key == "--scale":
            # A quick look at the rows: each tree's file count times this.
            for name, (count, size_of) in list(TREES.items()):
                TREES[name] = (max(1, int(count * float(value))), size_of)
        else:
            sys.exit("unknown option %s\n%s" % (arg, __doc__))
    unknown = [name for name in wanted if name not in TREES or name == "huge"]
    if unknown or preset not in (None, "huge"):
        sys.exit("unknown tree or preset: %s\n%s" % (", ".join(unknown) or preset, __doc__))
    os.makedirs(work, exist_ok=True)
    state = os.path.join(work, "state")
    builds = [("", bin_dir)] + ([("base ", baseline)] if baseline else [])
    drivers = [Driver(prefix + "driver", path, os.path.join(state, prefix + "driver")) for prefix, path in builds]
    apps = []
    try:
        if with_app and preset is None and set(parts) & {"copy", "compress"}:
            apps = [Application(prefix + "app", path, os.path.join(state, prefix + "app")) for prefix, path in builds]
        local = [s for pair in zip(drivers, apps or [None] * len(drivers)) for s in pair if s]
        table = Table(local if preset is None else drivers)
        if preset == "huge":
            huge_rows(table, drivers, work)
        else:
            for name in wanted:
                if "copy" in parts:
                    copy_rows(table, name, local, work, repeats)
                if "compress" in parts:
                    compress_rows(table, name, local, work, repeats)
                if "ftp" in parts:
                    if name == "large" and "--trees" not in " ".join(sys.argv):
                        continue  # the server, not the client, is what 2 GB would measure
                    ftp_rows(table, name, drivers, work, repeats)
            if "sftp" in parts:
                print("%-7s %-22s %9s %9s %9s %8s %10s %10s %10s  %s" %
                      ("tree", "scenario", "vantory s", "rsync s", "sftp s", "÷fastest", "vantory KB", "rsync KB",
                       "sftp KB", "copy"))
                for name in wanted:
                    if name == "large" and "--trees" not in " ".join(sys.argv):
                        continue
                    sftp_rows(table, name, drivers, work, repeats)
                print("* sftp sent the whole tree again (it has no rerun); the ratio is to rsync's.", flush=True)
        table.summary()
    finally:
        for app in apps:
            app.close()


if __name__ == "__main__":
    main()
