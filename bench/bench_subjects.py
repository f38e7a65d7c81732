# SPDX-License-Identifier: GPL-3.0-or-later
"""What the bench measures: a build's one-shot driver (`vantory3-bench-run`)
and its resident application (`Vantory3 --headless`, driven by
`vantory3ctl` on a private session bus), each with settings and data of its
own, never the user's."""
import json
import os
import shutil
import subprocess
import sys
import time

# The settings a run without a window needs: a synchronize that never ran
# starts, a selectional run carries out every listed entry.
HEADLESS_ANSWERS = {"HeadlessFirstSynchronize": "run", "HeadlessSelection": "all", "HeadlessMassRemoval": "remove"}

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<!-- The bench's private session bus: it activates nothing. -->
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

STYLE_WORDS = {1: "add", 2: "synchronize", 3: "compress", 5: "compress-each", 6: "ftp", 9: "selectional-synchronize",
               11: "ftp-synchronize"}


def timed(command, env=None, capture=False, cwd=None):
    """Wall time and peak memory (KB) of the command (and its output when
    `capture`). GNU time measures the memory: a child forked from this Python
    process would report Python's own size as its peak."""
    report = os.path.join("/tmp", "vantory-bench-rss-%d" % os.getpid())
    start = time.perf_counter()
    process = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command, env=env, cwd=cwd,
                             stdout=subprocess.PIPE if capture else subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    # What the command left to be written goes to the disk before the next
    # one is timed: a tool timed after a copy of gigabytes would otherwise
    # wait for that copy's writes (the spread of the large tree's first copy).
    subprocess.run(["sync"])
    if process.returncode != 0:
        sys.stderr.write("failed: %s\n%s\n" % (" ".join(command), process.stderr.decode()[-2000:]))
    with open(report) as f:
        peak = int(f.read().split()[-1])
    os.remove(report)
    return Measure(elapsed, peak, process.stdout.decode(errors="replace") if capture else "", process.returncode)


class Measure:
    def __init__(self, seconds, peak_kb, output="", status=0):
        self.seconds = seconds
        self.peak_kb = peak_kb
        self.output = output
        self.status = status  # the exit status: not 0 when the run said it failed


def state_env(base, folder):
    """The environment of a subject: its settings, data and home under `folder`."""
    env = dict(base)
    for key, sub in (("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"), ("HOME", "home")):
        env[key] = os.path.join(folder, sub)
        os.makedirs(env[key], exist_ok=True)
    settings = os.path.join(env["XDG_CONFIG_HOME"], "Vantory")
    os.makedirs(settings, exist_ok=True)
    return env, os.path.join(settings, "Vantory.json")


class Driver:
    """A build's one-shot driver: one process per run."""
    resident = False

    def __init__(self, label, bin_dir, folder):
        self.label = label
        self.runner = os.path.join(bin_dir, "vantory3-bench-run")
        shutil.rmtree(folder, ignore_errors=True)
        self.env, settings = state_env(os.environ, folder)
        with open(settings, "w") as f:
            json.dump(HEADLESS_ANSWERS, f)
        usage = subprocess.run([self.runner, "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout.decode()
        self.options = {word for word in ("restore", "preview") if "--" + word in usage}

    def lacks(self, what):
        """Why this subject cannot measure `what` (None when it can)."""
        return None if what not in ("restore", "preview") or what in self.options else "driver has no --" + what

    def run(self, tag, style, source, dest=None, history=False, restore=False, preview=False, ftp=None):
        command = [self.runner, "--source", source, "--style", str(style)]
        if dest:
            command += ["--destination", dest]
        if history:
            command.append("--history")
        if ftp:
            command += ["--cache", "--ftp-host", ftp["host"], "--ftp-user", ftp["user"], "--ftp-password",
                        ftp["password"], "--ftp-directory", ftp["directory"]]
        if restore:
            command.append("--restore")
        if preview:
            command.append("--preview")
        return timed(command, self.env, capture=preview)

    def close(self):
        pass


class Application:
    """A build's resident application, started headless on a private bus
    before anything is timed; each run is `vantory3ctl run SET` (which waits
    for the run's end), a restore `vantory3ctl restore SET "" --wait`, a
    preview `vantory3ctl preview SET`. The peak memory is the application's
    own high-water mark over the run (reset before it)."""
    resident = True

    def __init__(self, label, bin_dir, folder):
        self.label = label
        self.ctl_program = os.path.join(bin_dir, "vantory3ctl")
        shutil.rmtree(folder, ignore_errors=True)
        self.env, _ = state_env(os.environ, folder)
        self.env["QT_QPA_PLATFORM"] = "offscreen"
        config = os.path.join(folder, "session-bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG)
        self.bus = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().decode().strip()
        self.log = open(os.path.join(folder, "application.log"), "wb")
        self.app = subprocess.Popen([os.path.join(bin_dir, "Vantory3"), "--headless"], env=self.env,
                                    stdout=self.log, stderr=subprocess.STDOUT)
        subprocess.run(["gdbus", "wait", "--session", "--timeout", "60", "org.vantory.Vantory3"], env=self.env,
                       check=True)
        for key, value in HEADLESS_ANSWERS.items():
            self.ctl("config", key, value)
        self.sets = {}

    def ctl(self, *arguments):
        process = subprocess.run([self.ctl_program] + list(arguments), env=self.env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        if process.returncode != 0:
            sys.stderr.write("failed: vantory3ctl %s\n%s\n" % (" ".join(arguments), process.stderr.decode()))
        return process.stdout.decode()

    def lacks(self, what):
        return None

    def set_for(self, tag, style, source, dest, history, ftp):
        """The set of this tag, made on first use and pointed at the folders."""
        fields = {"originalPath": source, "copyInvisibleFile": "true", "copyInvisibleFolder": "true",
                  "minFileSize": "-1", "makeLog": "2", "makeHistory": "true" if history else "false"}
        if history:
            fields["numberOfGenerations"] = "3"
        if dest:
            fields["backupPath"] = dest
        if ftp:
            fields.update({"FTPInfo.hostName": ftp["host"], "FTPInfo.userName": ftp["user"],
                           "FTPInfo.directory": ftp["directory"]})
        name = "bench-" + tag
        if self.sets.get(name) != fields:
            if name not in self.sets:
                self.ctl("new", name, "--style", STYLE_WORDS[style])
            self.ctl("set", name, *("%s=%s" % item for item in fields.items()))
            self.sets[name] = fields
        return name

    def run(self, tag, style, source, dest=None, history=False, restore=False, preview=False, ftp=None):
        name = self.set_for(tag, style, source, dest, history, ftp)
        # The peak of this run only: the high-water mark starts again from what is held now.
        with open("/proc/%d/clear_refs" % self.app.pid, "w") as f:
            f.write("5")
        command = [self.ctl_program] + (["restore", name, "", "--wait"] if restore else
                                        ["preview", name] if preview else ["run", name])
        measure = timed(command, self.env, capture=preview)
        measure.peak_kb = self.high_water_kb()
        return measure

    def high_water_kb(self):
        with open("/proc/%d/status" % self.app.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0

    def close(self):
        for process in (self.app, self.bus):
            process.terminate()
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.log.close()
