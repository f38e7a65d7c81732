# SPDX-License-Identifier: GPL-3.0-or-later
"""OpenSSH's sshd on 127.0.0.1 for the bench's SFTP group: its own host key,
a client key pair, a configuration and a home folder whose .ssh/known_hosts
trusts the host key, all in one folder of the bench's work folder. Nothing
of /etc/ssh or the user's ~/.ssh is read or written: the clients are given
the key, the known-hosts file and `-F /dev/null` on their command lines,
and every process started with `environment()` has the home folder as $HOME.

    with SSHServer(folder) as server:
        subprocess.run(["ssh"] + server.ssh_options() + [server.login(), "true"], env=server.environment())
"""
import os
import pwd
import re
import socket
import subprocess
import time

SSHD = "/usr/sbin/sshd"
KEYGEN = "/usr/bin/ssh-keygen"
# What a path may hold to go into an `ssh` command line that rsync splits
# (-e) and into an sftp batch file, untouched by either's quoting rules.
PLAIN_PATH = re.compile(r"^[A-Za-z0-9/._+,=@-]+$")


def require_plain(path):
    if not PLAIN_PATH.match(path):
        raise ValueError("the SFTP group needs a work folder whose path has no blanks, quotes "
                         "or other special characters: %r" % path)
    return path


def free_port():
    """A port of 127.0.0.1 that nothing listens on now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def quoted(path):
    """A configuration value in quotes, its % not taken for one of sshd's tokens."""
    return '"%s"' % path.replace("%", "%%")


class SSHServer:
    def __init__(self, folder):
        self.folder = require_plain(os.path.abspath(folder))
        self.home = os.path.join(self.folder, "home")
        self.known_hosts = os.path.join(self.home, ".ssh", "known_hosts")
        self.client_key = os.path.join(self.folder, "client")
        self.log = os.path.join(self.folder, "sshd.log")
        self.user = require_plain(pwd.getpwuid(os.geteuid()).pw_name)
        self.port = 0
        self.process = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *_):
        self.stop()

    def environment(self, base=None):
        env = dict(os.environ if base is None else base)
        env["HOME"] = self.home
        env.pop("SSH_AUTH_SOCK", None)  # no agent: the key file only
        return env

    def ssh_options(self, port_flag="-p"):
        """The options of every ssh the bench starts (rsync's and sftp's too;
        sftp names the port -P)."""
        return ["-F", "/dev/null",
                "-o", "UserKnownHostsFile=" + self.known_hosts,
                "-o", "GlobalKnownHostsFile=/dev/null",
                "-o", "StrictHostKeyChecking=yes",
                "-o", "BatchMode=yes",
                "-o", "IdentitiesOnly=yes",
                "-i", self.client_key,
                port_flag, str(self.port)]

    def ssh_command(self):
        """ssh and its options as one string, for rsync -e (the paths are plain)."""
        return " ".join(["ssh"] + self.ssh_options())

    def login(self):
        return "%s@127.0.0.1" % self.user

    def start(self):
        os.makedirs(os.path.join(self.home, ".ssh"), exist_ok=True)
        # As root sshd wants its privilege separation folder (empty, as the package would make it).
        if os.geteuid() == 0:
            os.makedirs("/run/sshd", exist_ok=True)
        self._make_key(os.path.join(self.folder, "hostkey"), "vantory bench host")
        self._make_key(self.client_key, "vantory bench client")
        with open(self.client_key + ".pub") as key, open(os.path.join(self.folder, "authorized_keys"), "w") as out:
            out.write(key.read().strip() + "\n")
        with open(os.path.join(self.folder, "hostkey.pub")) as key:
            kind, blob = key.read().split()[:2]
        # Another program may take the port between the probe and sshd's bind: a new one then.
        for _ in range(5):
            self.port = free_port()
            with open(self.known_hosts, "w") as out:
                out.write("[127.0.0.1]:%d %s %s\n" % (self.port, kind, blob))
            self._write_configuration()
            if self._start_once():
                return
        raise RuntimeError("sshd did not start; its log:\n" + self._log_text())

    def stop(self):
        if self.process is None:
            return
        self.process.terminate()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process = None

    def _make_key(self, path, comment):
        for old in (path, path + ".pub"):
            if os.path.exists(old):
                os.remove(old)
        subprocess.run([KEYGEN, "-q", "-t", "ed25519", "-N", "", "-C", comment, "-f", path],
                       check=True, env=self.environment(), stdin=subprocess.DEVNULL)

    def _write_configuration(self):
        with open(os.path.join(self.folder, "sshd_config"), "w") as out:
            out.write("ListenAddress 127.0.0.1:%d\n" % self.port)
            out.write("HostKey %s\n" % quoted(os.path.join(self.folder, "hostkey")))
            out.write("AuthorizedKeysFile %s\n" % quoted(os.path.join(self.folder, "authorized_keys")))
            out.write("PidFile none\n"
                      "UsePAM no\n"
                      "StrictModes no\n"
                      "PubkeyAuthentication yes\n"
                      "PasswordAuthentication no\n"
                      "KbdInteractiveAuthentication no\n"
                      "PermitRootLogin yes\n"
                      "PermitUserRC no\n"
                      "UseDNS no\n"
                      "MaxStartups 100\n"
                      "Subsystem sftp internal-sftp\n"
                      "LogLevel ERROR\n")

    def _log_text(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def _start_once(self):
        with open(self.log, "a") as log:
            self.process = subprocess.Popen([SSHD, "-D", "-e", "-f", os.path.join(self.folder, "sshd_config")],
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log,
                                            env=self.environment())
        # sshd says nothing when it listens at LogLevel ERROR: a connection to the port tells.
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and self.process.poll() is None:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1) as probe:
                    probe.settimeout(5)
                    if probe.recv(64).startswith(b"SSH-") and self.process.poll() is None:
                        return True
            except OSError:
                time.sleep(0.05)
        self.stop()
        return False
