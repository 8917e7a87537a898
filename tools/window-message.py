#!/usr/bin/env python3
"""Finds OmbiQuen's window, or asks it to quit, as a second start or the updater does.

    tools/window-message.py wait [SECONDS]   until the window answers (exit 0), or 1
    tools/window-message.py quit             "Quit App": the program ends in order

The window is the SOCK_SEQPACKET socket "OmbiQuenMainWindow" in $XDG_RUNTIME_DIR when that is
the user's private folder (else the program's private temporary folder); each message is one record of 24 bytes in host order:
u32 id, u32 reserved (0), u64 wparam, u64 lparam. 0x0012 (WM_QUIT) ends the program.
"""
import os
import socket
import stat
import struct
import sys
import time

WINDOW = "OmbiQuenMainWindow"
WM_QUIT = 0x0012


def private_folder(folder):
    """A real folder (no link) of this user's, closed to group and others, as the program
    wants its runtime folder."""
    try:
        st = os.lstat(folder)
    except OSError:
        return False
    return stat.S_ISDIR(st.st_mode) and st.st_uid == os.geteuid() and not st.st_mode & 0o077


def window_path():
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    if runtime.startswith("/") and private_folder(runtime):
        return os.path.join(runtime, WINDOW)
    temp = os.environ.get("OMBI_TEMP_DIR") or os.path.join(
        os.environ.get("TMPDIR", "/tmp"), "ombi-%d" % os.geteuid())
    return os.path.join(temp, WINDOW)


def connect():
    """Through a descriptor of the window's folder, as the program reaches it: the address fits
    however long the folder's path (below a TMPDIR such as /tmp/user/<uid>)."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    folder = None
    try:
        folder = os.open(os.path.dirname(window_path()), os.O_PATH | os.O_DIRECTORY)
        s.connect("/proc/self/fd/%d/%s" % (folder, WINDOW))
        return s
    except OSError:
        s.close()
        return None
    finally:
        if folder is not None:
            os.close(folder)


def main(argv):
    if len(argv) < 2 or argv[1] not in ("wait", "quit"):
        print(__doc__, file=sys.stderr)
        return 2
    if argv[1] == "wait":
        limit = time.monotonic() + (float(argv[2]) if len(argv) > 2 else 30.0)
        while time.monotonic() < limit:
            s = connect()
            if s:
                s.close()
                return 0
            time.sleep(0.05)
        print("no window %s at %s" % (WINDOW, window_path()), file=sys.stderr)
        return 1
    s = connect()
    if not s:
        print("no window %s at %s" % (WINDOW, window_path()), file=sys.stderr)
        return 1
    with s:
        s.send(struct.pack("=IIQQ", WM_QUIT, 0, 0, 0))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
