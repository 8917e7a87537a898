#!/usr/bin/env python3
"""Part of tools/check-api-example.sh: the example client (tools/api-example.py) finds the pipe
where the program makes it, its fallback folder included, and goes through no folder and to no
socket that is not this user's alone, nor to a program of another user. With a shared temporary
folder whose ombi-<uid> another user made first (here a link, a folder open to all, or, as
root, a folder of uid 65534), `list` goes to the program's fallback folder and the server
planted in the other one never hears of it.

    check-api-example-pipe.py <tools/api-example.py> <scratch folder>
"""
import importlib.util
import os
import shutil
import socket
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing is left in the source tree
spec = importlib.util.spec_from_file_location("api_example", sys.argv[1])
example = importlib.util.module_from_spec(spec)
spec.loader.exec_module(example)
base = sys.argv[2]
uid, root = os.geteuid(), os.geteuid() == 0
failures = []


def expect(ok, what):
    if not ok:
        failures.append(what)


def fresh():
    """A shared 1777 folder as TMPDIR, no XDG_RUNTIME_DIR: the shared ombi-<uid> and the
    fallback."""
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(base + "/shared")
    os.chmod(base + "/shared", 0o1777)
    os.makedirs(base + "/cache", mode=0o700)
    for variable in ("XDG_RUNTIME_DIR", "OMBI_TEMP_DIR"):
        os.environ.pop(variable, None)
    os.environ.update(TMPDIR=base + "/shared", XDG_CACHE_HOME=base + "/cache",
                      XDG_DATA_HOME=base + "/data")
    return base + "/shared/ombi-%d" % uid, base + "/cache/ombiquen/tmp"


NAME = None


def bind_in(sock, folder):
    """Binds `sock` to NAME in `folder` through a descriptor of the folder, as the program binds
    its sockets: the address fits however long the folder's path (TMPDIR=/tmp/user/<uid> and the
    scratch folder below it are already longer than an address takes with the fallback's
    folders)."""
    fd = os.open(folder, os.O_PATH | os.O_DIRECTORY)
    try:
        sock.bind("/proc/self/fd/%d/%s" % (fd, NAME))
    finally:
        os.close(fd)


def listener(folder, mode=0o600):
    os.makedirs(folder, mode=0o700, exist_ok=True)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    bind_in(server, folder)
    os.chmod(os.path.join(folder, NAME), mode)
    server.listen(4)
    server.setblocking(False)
    return server


def heard(server):
    """Whether a client connected to `server` (each connection is taken once)."""
    try:
        server.accept()[0].close()
        return True
    except BlockingIOError:
        return False


def refused(label, part):
    try:
        example.connect_pipe().close()
        failures.append("%s: connected" % label)
    except example.NotYours as e:
        expect(part in str(e), "%s: %s" % (label, e))


fresh()
NAME = example.pipe_name()


def planted_link(shared):
    os.makedirs(base + "/elsewhere", mode=0o700)
    os.symlink(base + "/elsewhere", shared)
    return listener(base + "/elsewhere")


def planted_open(shared):
    server = listener(shared)
    os.chmod(shared, 0o777)
    return server


def planted_other(shared):
    server = listener(shared)
    os.chown(shared, 65534, 65534)
    return server


rows = [("a link", planted_link), ("a folder open to all", planted_open)]
if root:
    rows.append(("a folder of uid 65534", planted_other))
for label, plant in rows:
    shared, fallback = fresh()
    planted = plant(shared)
    try:
        found = example.pipe_folder()
    except Exception as e:  # the fallback is not there yet
        found = e
    expect(isinstance(found, FileNotFoundError) and fallback in str(found),
           "%s: before the fallback is made: %r" % (label, found))
    run = subprocess.run([sys.executable, sys.argv[1], "list"], capture_output=True, text=True)
    expect(run.returncode == 1 and fallback in run.stderr,
           "%s: list said %r" % (label, run.stderr))
    expect(not heard(planted), "%s: the planted server was reached" % label)
    ours = listener(fallback)
    expect(example.pipe_folder() == fallback, "%s: the fallback is not taken" % label)
    try:
        example.connect_pipe().close()
        expect(heard(ours), "%s: the fallback's server was not reached" % label)
    except Exception as e:
        failures.append("%s: the fallback's own server was refused: %s" % (label, e))
    expect(not heard(planted), "%s: the planted server was reached" % label)
    planted.close()
    ours.close()


def fell_back(label, folder, ours, theirs):
    """A runtime folder the program refuses is left for its temporary folder `folder`, where
    `ours` listens: so does the client, and the server in the refused folder never hears of it.
    (The socket's own name is its folder's descriptor's, not the folder.)"""
    try:
        expect(example.pipe_folder() == folder, "%s: not the temporary folder" % label)
        example.connect_pipe().close()
        expect(heard(ours), "%s: the temporary folder's server was not reached" % label)
    except Exception as e:
        failures.append("%s: %s" % (label, e))
    expect(not heard(theirs), "%s: the refused folder's server was reached" % label)


# A folder or socket that is not this user's alone is refused with a message, and a program of
# another user behind a socket that looks like ours too; a runtime folder that is not this user's
# alone is no runtime folder.
shared, _ = fresh()
run = base + "/run"
os.makedirs(run, mode=0o700)
os.environ["XDG_RUNTIME_DIR"] = run
server = listener(run)
temporary = listener(shared)
os.chmod(run, 0o755)
fell_back("a runtime folder open to others", shared, temporary, server)
os.chmod(run, 0o700)
os.chmod(os.path.join(run, NAME), 0o666)
refused("a socket open to others", "is open to other users (mode 0666)")
expect(not heard(server), "a folder or socket open to others: its server was reached")
os.chmod(os.path.join(run, NAME), 0o600)
example.connect_pipe().close()
expect(heard(server), "the runtime folder's own server was not reached")
os.rename(run, run + ".real")
os.symlink(run + ".real", run)
fell_back("a runtime folder that is a link", shared, temporary, server)
os.unlink(run)
os.rename(run + ".real", run)
temporary.close()
if root:
    os.chown(os.path.join(run, NAME), 65534, 65534)
    refused("a socket of uid 65534", "belongs to another user (uid 65534)")
    server.close()
    os.unlink(os.path.join(run, NAME))
    # Bound here, listening as uid 65534: the kernel gives a client the credentials of the
    # listen(), whoever owns the name.
    other = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    bind_in(other, run)
    os.chmod(os.path.join(run, NAME), 0o600)
    ready_read, ready_write = os.pipe()
    child = os.fork()
    if child == 0:
        try:
            os.setgid(65534)
            os.setuid(65534)
            other.listen(4)
            os.write(ready_write, b"x")
            time.sleep(30)
        finally:
            os._exit(0)
    os.close(ready_write)
    if os.read(ready_read, 1) == b"x":
        refused("a program of uid 65534", "runs as another user (uid 65534)")
    else:
        failures.append("the peer of uid 65534 did not listen")
    os.kill(child, 9)
    os.waitpid(child, 0)
    other.close()
shutil.rmtree(base, ignore_errors=True)
if failures:
    sys.exit("\n".join(failures))
print("the client finds the pipe as the program does and refuses what is not the user's own")
