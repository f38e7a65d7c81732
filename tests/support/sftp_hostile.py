#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""An SFTP subsystem for the tests that misbehaves on purpose.

sshd starts it for every SFTP channel; it speaks to OpenSSH's own sftp-server
and passes the packets on both ways, except where the behaviour named in the
file given as its argument says otherwise (one word a line, read when the
channel opens):

  silent-init        answers nothing at all, not even the version
  silent-listing     answers until the first folder is opened, then nothing
  slow SECONDS       waits that long before each answer
  size PREFIX BYTES  items whose name begins with PREFIX are announced with BYTES
  nosize PREFIX      ... are announced without a size
  endless PREFIX     ... never end when read: every read is answered in full
  nul PREFIX         ... have their first "_" sent as a NUL byte

A word may come on several lines, one prefix each.
"""
import os
import struct
import subprocess
import sys
import threading
import time

SERVER = "/usr/lib/openssh/sftp-server"

def read_exact(stream, count):
    data = b""
    while len(data) < count:
        chunk = stream.read(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data

def read_packet(stream):
    head = read_exact(stream, 4)
    if head is None:
        return None
    (length,) = struct.unpack(">I", head)
    return read_exact(stream, length)

def write_packet(stream, lock, payload):
    with lock:
        stream.write(struct.pack(">I", len(payload)) + payload)
        stream.flush()

class Reader:
    def __init__(self, data, pos=0):
        self.data, self.pos = data, pos
    def u32(self):
        (v,) = struct.unpack_from(">I", self.data, self.pos); self.pos += 4; return v
    def u64(self):
        (v,) = struct.unpack_from(">Q", self.data, self.pos); self.pos += 8; return v
    def string(self):
        n = self.u32(); v = self.data[self.pos:self.pos + n]; self.pos += n; return v

def s(b):
    return struct.pack(">I", len(b)) + b

def rules(path):
    found = {}
    try:
        with open(path) as f:
            for line in f:
                words = line.split()
                if words:
                    found.setdefault(words[0], []).append(words[1:])
    except OSError:
        pass
    return found

def main():
    behaviour = rules(sys.argv[1]) if len(sys.argv) > 1 else {}
    client_in, client_out = sys.stdin.buffer, sys.stdout.buffer
    if "silent-init" in behaviour:
        while read_packet(client_in) is not None:
            pass
        return
    server = subprocess.Popen([SERVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    out_lock, in_lock = threading.Lock(), threading.Lock()
    state = {"silent": False, "opens": {}, "handles": {}}

    def rule(word, name):
        for args in behaviour.get(word, []):
            if os.path.basename(name).startswith(args[0].encode()):
                return args
        return None

    def matches(word, name):
        return rule(word, name) is not None

    def attrs(r, name):
        flags = r.u32(); out = b""
        size = r.u64() if flags & 1 else None
        rest_start = r.pos
        if flags & 2: r.pos += 8
        if flags & 4: r.pos += 4
        if flags & 8: r.pos += 8
        if flags & 0x80000000:
            for _ in range(r.u32()):
                r.string(); r.string()
        rest = r.data[rest_start:r.pos]
        if matches("size", name):
            flags |= 1; size = int(rule("size", name)[1])
        if matches("nosize", name):
            flags &= ~1; size = None
        out = struct.pack(">I", flags) + (struct.pack(">Q", size) if size is not None else b"") + rest
        return out

    def renamed(name):
        return name.replace(b"_", b"\0", 1) if matches("nul", name) else name

    def from_client():
        while True:
            p = read_packet(client_in)
            if p is None:
                break
            kind = p[0]
            if kind == 11 and "silent-listing" in behaviour:
                state["silent"] = True
            if kind == 3:  # OPEN
                r = Reader(p, 1); rid = r.u32(); state["opens"][rid] = r.string()
            if kind == 5:  # READ
                r = Reader(p, 1); rid = r.u32(); handle = r.string(); r.u64(); length = r.u32()
                if matches("endless", state["handles"].get(handle, b"")):
                    write_packet(client_out, out_lock, bytes([103]) + struct.pack(">I", rid) + s(b"x" * length))
                    continue
            if kind == 8:  # FSTAT
                r = Reader(p, 1); rid = r.u32(); state["opens"][rid] = state["handles"].get(r.string(), b"")
            if kind in (7, 17):  # LSTAT, STAT
                r = Reader(p, 1); rid = r.u32(); state["opens"][rid] = r.string()
            write_packet(server.stdin, in_lock, p)
        server.stdin.close()

    threading.Thread(target=from_client, daemon=True).start()
    while True:
        p = read_packet(server.stdout)
        if p is None:
            break
        if state["silent"]:
            continue
        if "slow" in behaviour:
            time.sleep(float(behaviour["slow"][0][0]))
        kind = p[0]
        if kind == 102:  # HANDLE
            r = Reader(p, 1); rid = r.u32(); handle = r.string()
            if rid in state["opens"]:
                state["handles"][handle] = state["opens"].pop(rid)
        elif kind == 105:  # ATTRS
            r = Reader(p, 1); rid = r.u32(); name = state["opens"].pop(rid, b"")
            p = p[:5] + attrs(r, name)
        elif kind == 104:  # NAME
            r = Reader(p, 1); rid = r.u32(); count = r.u32(); out = p[:9]
            for _ in range(count):
                name = r.string(); longname = r.string()
                out += s(renamed(name)) + s(renamed(longname)) + attrs(r, name)
            p = out
        write_packet(client_out, out_lock, p)

if __name__ == "__main__":
    main()
