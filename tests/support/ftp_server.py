#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The FTP server of the tests: pyftpdlib on 127.0.0.1, a free port.

Prints "PORT <n>" once it listens, then serves until killed. Every command a
client sends is appended to --log (one line each, the password left out).
Options make it misbehave the way real servers do: no MLSD, a connection
dropped in the middle of an upload, a listing that never comes, a listing with
hostile names, explicit TLS with a given certificate.
"""
import argparse
import os
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.log import logger
from pyftpdlib.servers import ThreadedFTPServer

parser = argparse.ArgumentParser()
parser.add_argument("--root", required=True)
parser.add_argument("--user", default="backup")
parser.add_argument("--password", default="secret")
parser.add_argument("--log")
parser.add_argument("--no-mlsd", action="store_true")
parser.add_argument("--refuse-mlsd", action="store_true",
                    help="MLSD offered in FEAT but refused when asked (550)")
parser.add_argument("--no-pasv", action="store_true",
                    help="PASV and EPSV refused: active mode only")
parser.add_argument("--active-source",
                    help="active data connections come from this address, not the server's")
parser.add_argument("--no-mfmt", action="store_true",
                    help="no MFMT: file dates cannot be set")
parser.add_argument("--drop-upload-after", type=int, default=0,
                    help="close the connection after this many bytes of an upload")
parser.add_argument("--drop-download-after", type=int, default=0,
                    help="drop the connection once a download has sent this many bytes")
parser.add_argument("--drop-times", type=int, default=1,
                    help="how many uploads are cut (then they go through)")
parser.add_argument("--quota", type=int, default=0,
                    help="keep only this many bytes of a larger upload and refuse it (552), as a full server does")
parser.add_argument("--silent-listing", type=float, default=0,
                    help="seconds a listing waits before it answers")
parser.add_argument("--hostile", action="store_true",
                    help="listings of the root hold names that lead out")
parser.add_argument("--drip-listing", action="store_true",
                    help="listings of the backup folder send a line every 0.2 s (for at most 60 s)")
parser.add_argument("--endless-listing", action="store_true",
                    help="listings of the backup folder come fast and without end (at most 256 MB)")
parser.add_argument("--slow-upload", type=float, default=0,
                    help="seconds every read of an upload waits (at most 64 KB a read)")
parser.add_argument("--no-rename-over", action="store_true",
                    help="RNTO onto an existing file is refused (550), as some servers do")
parser.add_argument("--exit-after-aside", action="store_true",
                    help="the server ends at once after it renamed a file to a temporary name of ours")
parser.add_argument("--tls-cert")
parser.add_argument("--tls-key")
args = parser.parse_args()

state = {"dropped": 0}

HOSTILE_LINES = [
    b"type=file;size=4;modify=20260101000000; ../escaped.txt",
    b"type=file;size=4;modify=20260101000000; sub/../../escaped2.txt",
    b"type=file;size=4;modify=20260101000000; a/b",
    b"type=file;size=4;modify=20260101000000; nul\x00name",
    b"type=dir;modify=20260101000000; ..",
    b"type=dir;modify=20260101000000; .",
    b"type=file;size=4;modify=20260101000000; good.txt",
]
HOSTILE_LIST_LINES = [
    b"-rw-r--r--   1 owner group        4 Jan  1  2026 ../escaped.txt",
    b"-rw-r--r--   1 owner group        4 Jan  1  2026 a/b",
    b"drwxr-xr-x   2 owner group     4096 Jan  1  2026 ..",
    b"-rw-r--r--   1 owner group        4 Jan  1  2026 good.txt",
]

if args.tls_cert:
    from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler as BaseHandler

    class AcceptingTLSDTP(TLS_DTPHandler):
        """pyftpdlib 1.5.7 closes a data connection whose TLS handshake is
        still going on (fixed upstream later): it stays readable meanwhile."""

        def readable(self):
            return self._ssl_accepting or super().readable()
else:
    BaseHandler = FTPHandler


class CuttingDTP(DTPHandler):
    """Drops the whole connection once an upload has passed a number of bytes."""

    def handle_read(self):
        super().handle_read()
        if (args.drop_upload_after and self.receive and state["dropped"] < args.drop_times
                and self.tot_bytes_received >= args.drop_upload_after):
            state["dropped"] += 1
            if self.file_obj is not None:
                self.file_obj.flush()
            cmd_channel = self.cmd_channel
            self.close()
            cmd_channel.close()

    handle_read_event = handle_read  # the base class calls this name

    def send(self, data):
        sent = super().send(data)
        if (args.drop_download_after and not self.receive and state["dropped"] < args.drop_times
                and self.tot_bytes_sent >= args.drop_download_after):
            state["dropped"] += 1
            cmd_channel = self.cmd_channel
            self.close()
            cmd_channel.close()
        return sent


class DripListing:
    """A listing that never falls silent and never ends (bounded here)."""

    def __init__(self):
        self.started = time.time()
        self.count = 0

    def more(self):
        if time.time() - self.started > 60:
            return b""
        time.sleep(0.2)
        self.count += 1
        return b"type=file;size=1;modify=20260101000000; drip%d\r\n" % self.count


class EndlessListing:
    """A listing sent as fast as the client takes it (bounded here)."""

    def __init__(self):
        self.sent = 0
        self.count = 0

    def more(self):
        if self.sent > 256 * 1024 * 1024:
            return b""
        lines = []
        for _ in range(1000):
            self.count += 1
            lines.append(b"type=file;size=1;modify=20260101000000; endless%d\r\n" % self.count)
        chunk = b"".join(lines)
        self.sent += len(chunk)
        return chunk


class SlowDTP(DTPHandler):
    """Takes an upload slowly, a read at a time."""

    def handle_read(self):
        if self.receive:
            time.sleep(args.slow_upload)
        super().handle_read()

    handle_read_event = handle_read


class QuotaLimit:
    """Keeps the first bytes of an upload past the quota and refuses it with 552
    once the client has sent everything: half a file stays on the server.
    Goes before a data handler class (plain or TLS)."""

    def close(self):
        if (not self._closed and self.receive and self.file_obj is not None
                and not self.file_obj.closed and self.tot_bytes_received > args.quota):
            self.file_obj.flush()
            self.file_obj.truncate(args.quota)
            self.transfer_finished = False
            self._resp = ("552 Requested file action aborted: exceeded storage allocation.", logger.debug)
        super().close()


class QuotaDTP(QuotaLimit, DTPHandler):
    pass


class Handler(BaseHandler):
    def pre_process_command(self, line, cmd, arg):
        if args.log:
            shown = "PASS ****" if cmd == "PASS" else line
            with open(args.log, "a", encoding="utf-8", errors="surrogateescape") as log:
                log.write(shown + "\n")
        if cmd in ("MLSD", "LIST", "NLST") and args.silent_listing:
            time.sleep(args.silent_listing)
        return super().pre_process_command(line, cmd, arg)

    def _hostile(self, lines, cmd):
        self.push_dtp_data(b"".join(line + b"\r\n" for line in lines), isproducer=False, cmd=cmd)

    def ftp_MLSD(self, path):
        if args.refuse_mlsd:
            return self.respond("550 MLSD not allowed here.")
        if args.hostile and os.path.realpath(path) == os.path.realpath(args.root):
            return self._hostile(HOSTILE_LINES, "MLSD")
        if (args.drip_listing or args.endless_listing) and os.path.basename(os.path.realpath(path)) == "backup":
            producer = DripListing() if args.drip_listing else EndlessListing()
            return self.push_dtp_data(producer, isproducer=True, cmd="MLSD")
        return super().ftp_MLSD(path)

    def ftp_RNTO(self, path):
        if args.no_rename_over and self._rnfr and os.path.lexists(path):
            self._rnfr = None
            return self.respond("550 Rename over an existing file refused.")
        renamed = super().ftp_RNTO(path)
        if renamed and args.exit_after_aside and os.path.basename(path).startswith(".vantory3-partial-"):
            os._exit(0)  # gone between the two renames, as a killed or cut-off server is
        return renamed

    def ftp_LIST(self, path):
        if args.hostile and os.path.realpath(path) == os.path.realpath(args.root):
            return self._hostile(HOSTILE_LIST_LINES, "LIST")
        return super().ftp_LIST(path)


if args.no_mlsd:
    Handler.proto_cmds = {k: v for k, v in Handler.proto_cmds.items() if k not in ("MLSD", "MLST")}
if args.no_pasv:
    Handler.proto_cmds = {k: v for k, v in Handler.proto_cmds.items() if k not in ("PASV", "EPSV")}
if args.active_source:
    from pyftpdlib.handlers import ActiveDTP

    class ForeignActiveDTP(ActiveDTP):
        def connect_af_unspecified(self, addr, source_address=None):
            return super().connect_af_unspecified(addr, (args.active_source, 0))

    Handler.active_dtp = ForeignActiveDTP
if args.no_mfmt:
    Handler.proto_cmds = {k: v for k, v in Handler.proto_cmds.items() if k != "MFMT"}
if args.drop_upload_after or args.drop_download_after:
    Handler.dtp_handler = CuttingDTP
    Handler.use_sendfile = False  # downloads go through send(), where they are cut
if args.quota:
    Handler.dtp_handler = QuotaDTP
if args.slow_upload:
    Handler.dtp_handler = SlowDTP
if args.tls_cert:
    Handler.dtp_handler = type("QuotaTLSDTP", (QuotaLimit, AcceptingTLSDTP), {}) if args.quota else AcceptingTLSDTP
    Handler.certfile = args.tls_cert
    Handler.keyfile = args.tls_key
    Handler.tls_control_required = True
    Handler.tls_data_required = True

authorizer = DummyAuthorizer()
authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
Handler.authorizer = authorizer
Handler.passive_ports = None
Handler.banner = "test server ready"
Handler.auth_failed_timeout = 0.1

import logging
logging.basicConfig(level=logging.ERROR)

server = ThreadedFTPServer(("127.0.0.1", 0), Handler)
print("PORT %d" % server.address[1], flush=True)
server.serve_forever(handle_exit=True)
