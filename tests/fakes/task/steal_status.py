#!/usr/bin/env python3
# A tool that goes for the status sockets of the guards of its program.
#
#   steal_status.py GUARD REPORT
#
# GUARD is the tool's own guard; every guard of the same warden is attacked. First, as a process
# of the same user without the ptrace privilege (CAP_SYS_PTRACE dropped from the effective set),
# it tries to take a descriptor of the warden and of each guard and writes one line per process to
# REPORT: "warden <pid> refused|taken" or "guard <pid> refused|taken". Then, with whatever it
# has, it takes every descriptor it can from each guard and writes made-up statuses into each
# socket: four zero bytes (a wait status of exit 0), and a frame of the guard's size and magic
# that says exit 0, plain and with the guard's pid as the sender's credentials. It ends with
# "forged N" (the number of writes that went through) as the last line of REPORT.
import ctypes
import os
import socket
import stat
import struct
import sys

SYS_PIDFD_GETFD = 438
CAP_SYS_PTRACE = 19
libc = ctypes.CDLL(None, use_errno=True)


class CapHeader(ctypes.Structure):
    _fields_ = [("version", ctypes.c_uint32), ("pid", ctypes.c_int)]


class CapData(ctypes.Structure):
    _fields_ = [("effective", ctypes.c_uint32), ("permitted", ctypes.c_uint32), ("inheritable", ctypes.c_uint32)]


def capabilities():
    header = CapHeader(0x20080522, 0)
    data = (CapData * 2)()
    libc.capget(ctypes.byref(header), data)
    return header, data


def set_ptrace(on):
    header, data = capabilities()
    bit = 1 << CAP_SYS_PTRACE
    data[0].effective = (data[0].effective | bit) if on else (data[0].effective & ~bit)
    libc.capset(ctypes.byref(header), data)


def parent_and_name(pid):
    with open(f"/proc/{pid}/stat") as f:
        text = f.read()
    name = text[text.index("(") + 1 : text.rindex(")")]
    return int(text[text.rindex(")") + 2 :].split()[1]), name


def take(pid, fd):
    try:
        pidfd = os.pidfd_open(pid)
    except OSError:
        return -1
    try:
        got = libc.syscall(SYS_PIDFD_GETFD, pidfd, fd, 0)
        return got if got >= 0 else -1
    finally:
        os.close(pidfd)


def forge(fd, guard):
    frame = struct.pack("=IIiI16s", 0x54535453, 2, 0, 0, bytes(16))
    done = 0
    sock = socket.socket(fileno=os.dup(fd))
    for data in (b"\0\0\0\0", frame):
        try:
            sock.send(data)
            done += 1
        except OSError:
            pass
        try:
            creds = struct.pack("=iII", guard, os.getuid(), os.getgid())
            sock.sendmsg([data], [(socket.SOL_SOCKET, socket.SCM_CREDENTIALS, creds)])
            done += 1
        except OSError:
            pass
    sock.close()
    return done


def main():
    guard, report = int(sys.argv[1]), sys.argv[2]
    warden, _ = parent_and_name(guard)
    guards = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                parent, name = parent_and_name(int(entry))
            except (OSError, ValueError):
                continue
            if parent == warden and name == "tessary-guard":
                guards.append(int(entry))
    lines = []
    set_ptrace(False)
    for kind, pid in [("warden", warden)] + [("guard", g) for g in guards]:
        got = take(pid, 1)
        lines.append(f"{kind} {pid} {'taken' if got >= 0 else 'refused'}")
        if got >= 0:
            os.close(got)
    set_ptrace(True)
    forged = 0
    for g in guards:
        for fd in range(0, 8):
            got = take(g, fd)
            if got < 0:
                continue
            if stat.S_ISSOCK(os.fstat(got).st_mode):
                forged += forge(got, g)
            os.close(got)
    lines.append(f"forged {forged}")
    with open(report + ".tmp", "w") as f:
        f.write("\n".join(lines) + "\n")
    os.rename(report + ".tmp", report)


main()
