#!/usr/bin/env python3
"""An example client of OmbiQuen's local API, in Python 3 with nothing but its standard library.

    tools/api-example.py list               the devices, over the pipe (JSON)
    tools/api-example.py routes             every route the program serves (GET "/routes")
    tools/api-example.py watch [SECONDS]    print each device that arrives or leaves and each
                                            battery change, until interrupted
    tools/api-example.py pair-varrow        open a Varrow receiver's lock and wait for a device
    tools/api-example.py unpair ID          unpair the device ID from its receiver
    tools/api-example.py websocket          start the websocket server and ask it a question
    tools/api-example.py check              all of the above once (what CI runs on the simulator),
                                            leaving the program as it found it (what it paired
                                            unpaired, the websocket server as it was), so it
                                            can run again

The program serves the API when its features.cfg has "api_tester_enabled = on" (README.md,
"Scripting it: the local API"). The client finds the pipe as the program makes it and connects
only through a folder and to a socket that are yours alone, to a program that runs as you.
"""
import base64
import hashlib
import itertools
import json
import os
import pwd
import socket
import stat
import struct
import sys
import time

START_MARKER = 0x46415253  # "FARS"
WEBSOCKET_PORT = 19010
_ids = itertools.count(1)


# ---- the pipe: a local stream socket, frames in both directions ---------------------------

class NotYours(Exception):
    """A folder or socket on the way to the pipe that is not this user's alone: refused, so that
    no request goes to a program another user put there."""


def _absolute_env(name):
    """The variable's value when it is an absolute path (a relative one is ignored, as the
    program ignores it), else None."""
    value = os.environ.get(name)
    return value if value and value.startswith("/") else None


def _home():
    return _absolute_env("HOME") or pwd.getpwuid(os.geteuid()).pw_dir


def _private_folder_problem(path):
    """Why the folder `path` is not this user's private folder (None when it is), read without
    following a link: the program refuses such a folder too."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return "%s does not exist" % path
    except OSError as e:
        return "cannot inspect %s: %s" % (path, e.strerror)
    if stat.S_ISLNK(st.st_mode):
        return "%s is a symbolic link" % path
    if not stat.S_ISDIR(st.st_mode):
        return "%s is not a folder" % path
    if st.st_uid != os.geteuid():
        return "%s belongs to another user (uid %d)" % (path, st.st_uid)
    if st.st_mode & 0o077:
        return "%s is open to other users (mode %04o)" % (path, stat.S_IMODE(st.st_mode))
    return None


def pipe_folder():
    """The folder of the program's sockets, found as the program finds it: $XDG_RUNTIME_DIR
    when it is this user's private folder; without it, or when it is not (the program then
    leaves it alone too), $OMBI_TEMP_DIR, else ${TMPDIR:-/tmp}/ombi-<uid>, and when that one is
    there but not this user's private folder (another user may have made it first), the
    program's fallback ${XDG_CACHE_HOME:-~/.cache}/ombiquen/tmp. Raises NotYours for a folder
    that is not this user's alone, FileNotFoundError when there is none."""
    def missing(folder):
        return FileNotFoundError("%s does not exist (is OmbiQuen running with the API on?)"
                                 % folder)

    def refused(problem):
        return NotYours("refusing the folder of the pipe: %s. Only a folder that is yours "
                        "alone (mode 0700) is used" % problem)

    runtime = _absolute_env("XDG_RUNTIME_DIR")
    if runtime:
        problem = _private_folder_problem(runtime)
        if problem is None:
            return runtime
        print("note: not using the runtime folder: %s; the program uses its temporary folder "
              "instead, and so does this client" % problem, file=sys.stderr)
    given = _absolute_env("OMBI_TEMP_DIR")
    if given:
        problem = _private_folder_problem(given)
        if problem is None:
            return given
        raise missing(given) if not os.path.lexists(given) else refused(problem)
    shared = os.path.join(_absolute_env("TMPDIR") or "/tmp", "ombi-%d" % os.geteuid())
    problem = _private_folder_problem(shared)
    if problem is None:
        return shared
    if not os.path.lexists(shared):
        raise missing(shared)  # the program makes it: none there, no program listens
    cache = _absolute_env("XDG_CACHE_HOME") or os.path.join(_home(), ".cache")
    fallback = os.path.join(cache, "ombiquen", "tmp")
    fallback_problem = _private_folder_problem(fallback)
    if fallback_problem is None:
        print("note: %s; the program uses %s instead, and so does this client"
              % (problem, fallback), file=sys.stderr)
        return fallback
    if not os.path.lexists(fallback):
        raise missing(fallback)
    raise refused("%s, and %s" % (problem, fallback_problem))


def pipe_name():
    """ombrisk_wemb_agent-<md5 of the user name>, or the name the setting agentServer of the
    program's settings.json gives."""
    data = _absolute_env("XDG_DATA_HOME") or os.path.join(_home(), ".local", "share")
    try:
        with open(os.path.join(data, "OmbiQuen", "settings.json"), "rb") as f:
            named = json.loads(f.read(1 << 20)).get("agentServer")
    except (OSError, ValueError, AttributeError):
        named = None
    if isinstance(named, str):
        named = named[len("\\\\.\\pipe\\"):] if named.startswith("\\\\.\\pipe\\") else named
        if named and "/" not in named and "\\" not in named and named not in (".", ".."):
            return named
    user = pwd.getpwuid(os.geteuid()).pw_name or "default"
    return "ombrisk_wemb_agent-" + hashlib.md5(user.encode()).hexdigest()


def connect_pipe():
    """A socket connected to the pipe, refusing a folder or socket that is not this user's
    alone, and a program at the other end that runs as another user (NotYours)."""
    folder = pipe_folder()
    name = pipe_name()
    # The folder is opened once and the socket reached through that descriptor, so that what
    # was checked is what is used.
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
    try:
        st = os.fstat(fd)
        if st.st_uid != os.geteuid() or st.st_mode & 0o077:
            raise NotYours("refusing the folder of the pipe: %s is not yours alone" % folder)
        path = os.path.join(folder, name)
        try:
            sst = os.stat(name, dir_fd=fd, follow_symlinks=False)
        except FileNotFoundError:
            raise FileNotFoundError("%s does not exist (is OmbiQuen running with the API on?)"
                                    % path)
        if not stat.S_ISSOCK(sst.st_mode):
            raise NotYours("refusing %s: it is not a socket" % path)
        if sst.st_uid != os.geteuid():
            raise NotYours("refusing %s: it belongs to another user (uid %d)" % (path, sst.st_uid))
        if sst.st_mode & 0o077:
            raise NotYours("refusing %s: it is open to other users (mode %04o)"
                           % (path, stat.S_IMODE(sst.st_mode)))
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            try:
                sock.connect("/proc/self/fd/%d/%s" % (fd, name))
            except OSError as e:
                raise type(e)(e.errno, "%s at %s" % (e.strerror, path))
            # The kernel says who listens at the other end.
            creds = sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
            _pid, uid, _gid = struct.unpack("3i", creds)
            if uid != os.geteuid():
                raise NotYours("refusing %s: the program listening there runs as another user "
                               "(uid %d)" % (path, uid))
        except BaseException:
            sock.close()
            raise
        return sock
    finally:
        os.close(fd)


def encode_frame(protocol, payload):
    """marker | protocol length | protocol | payload length | payload, all big-endian"""
    p = protocol.encode()
    return struct.pack(">II", START_MARKER, len(p)) + p + struct.pack(">I", len(payload)) + payload


def read_exactly(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("the program closed the connection")
        data += chunk
    return data


def read_frame(sock):
    marker, length = struct.unpack(">II", read_exactly(sock, 8))
    if marker != START_MARKER:
        raise ValueError("not a frame: marker %#x" % marker)
    protocol = read_exactly(sock, length).decode()
    (length,) = struct.unpack(">I", read_exactly(sock, 4))
    return protocol, read_exactly(sock, length)


def protobuf_fields(data):
    """The top-level fields of a protobuf message: {number: value} (varints and byte strings)."""
    fields, i = {}, 0
    while i < len(data):
        key, i = _varint(data, i)
        number, wire = key >> 3, key & 7
        if wire == 0:
            fields[number], i = _varint(data, i)
        elif wire == 2:
            length, i = _varint(data, i)
            fields[number], i = data[i:i + length], i + length
        else:
            raise ValueError("wire type %d is not read here" % wire)
    return fields


def _varint(data, i):
    value, shift = 0, 0
    while True:
        byte = data[i]
        i += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, i


class Pipe:
    """One connection to the pipe, speaking JSON."""

    def __init__(self):
        self.sock = connect_pipe()
        self.events = []  # broadcasts that came while a reply was awaited
        # The greeting comes first and always in protobuf, whatever the client will speak:
        # OPTIONS "/" with the router's name as its origin.
        protocol, payload = read_frame(self.sock)
        fields = protobuf_fields(payload)
        if protocol != "protobuf" or fields.get(2) != 7 or fields.get(3) != b"/":
            raise ValueError("unexpected greeting %r %r" % (protocol, payload))
        self.origin = fields.get(4, b"").decode()

    def send(self, verb, path, payload=None):
        envelope = {"msgId": str(next(_ids)), "verb": verb, "path": path}
        if payload is not None:
            envelope["payload"] = payload
        self.sock.sendall(encode_frame("json", json.dumps(envelope).encode()))
        return envelope["msgId"]

    def receive(self, timeout=None):
        self.sock.settimeout(timeout)
        try:
            return json.loads(read_frame(self.sock)[1])
        finally:
            self.sock.settimeout(None)

    def request(self, verb, path, payload=None, timeout=30):
        """The reply to one request: the envelope with the same msgId."""
        msg_id = self.send(verb, path, payload)
        while True:
            envelope = self.receive(timeout)
            if envelope.get("msgId") == msg_id:
                return envelope
            self.events.append(envelope)

    def next_event(self, path, timeout):
        """The next broadcast on `path` (SUBSCRIBE to it first)."""
        return self.next_broadcast((path,), timeout)

    def next_broadcast(self, paths, timeout):
        """The next broadcast on any of `paths` (SUBSCRIBE to them first)."""
        for i, envelope in enumerate(self.events):
            if envelope.get("path") in paths and envelope.get("verb") == "BROADCAST":
                return self.events.pop(i)
        limit = time.monotonic() + timeout
        while True:
            # Not a timeout of 0 for the time used up: that would make the socket non-blocking.
            left = limit - time.monotonic()
            if left <= 0:
                raise socket.timeout("no broadcast on %s within %g s" % (", ".join(paths), timeout))
            envelope = self.receive(left)
            if envelope.get("path") in paths and envelope.get("verb") == "BROADCAST":
                return envelope
            self.events.append(envelope)

    def next_event_about(self, path, device, timeout):
        """The next broadcast on `path` about the device `device`; socket.timeout when none
        comes within `timeout` seconds."""
        limit = time.monotonic() + timeout
        while True:
            event = self.next_event(path, limit - time.monotonic())
            if event.get("payload", {}).get("id") == device:
                return event


def succeeded(reply):
    return reply.get("result", {}).get("code") == "SUCCESS"


def devices(pipe):
    reply = pipe.request("GET", "/devices/list")
    if not succeeded(reply):
        raise RuntimeError("GET /devices/list: %s" % reply.get("result"))
    return reply["payload"].get("deviceInfos", [])


def found_so_far(pipe):
    """The devices listed now; none while the program has found none ("No devices found")."""
    reply = pipe.request("GET", "/devices/list")
    return reply.get("payload", {}).get("deviceInfos", []) if succeeded(reply) else []


def describe(info):
    """One line per device: its id, kind, name and the receiver it is paired to."""
    kind = info.get("deviceType", "")
    if kind == "RECEIVER":
        kind += " " + info.get("pairingMethod", "")
    on = " (on %s)" % info["receiver"] if info.get("receiver") else ""
    return "%-6s %-17s %s%s" % (info.get("id", ""), kind, info.get("displayName", ""), on)


def settled_devices(pipe, limit=60, settle=2, quiet=5):
    """The devices once the program has found them. A program that has just started is still
    finding them, one after another, and a receiver may come after another receiver's devices:
    the list counts as found once it has stayed the same (the same devices in the same states)
    for `settle` seconds with a paired device listed on every receiver, or for `quiet` seconds
    when a receiver has none (unpaired, a simulated device is forgotten). RuntimeError when no
    receiver comes within `limit`."""
    deadline = time.monotonic() + limit
    last, since = None, time.monotonic()
    while True:
        listed = found_so_far(pipe)
        receivers = [d["id"] for d in listed if d.get("deviceType") == "RECEIVER"]
        now = time.monotonic()
        seen = sorted((d.get("id"), d.get("state")) for d in listed)
        if seen != last:
            last, since = seen, now
        elif receivers:
            paired = all(any(d.get("receiver") == r for d in listed) for r in receivers)
            if now - since >= (settle if paired else quiet):
                return listed
        if now > deadline:
            raise RuntimeError("no receiver is listed after %g s: %s"
                               % (limit, [describe(d) for d in listed] or "no device at all"))
        time.sleep(0.1)


def without_devices(listed):
    """The receivers of `listed` with no paired device listed."""
    return [d for d in listed if d.get("deviceType") == "RECEIVER" and
            not any(o.get("receiver") == d["id"] for o in listed)]


# ---- the websocket: 127.0.0.1:19010, started through the pipe ------------------------------

class WebSocket:
    """A websocket client: the opening handshake and the frames of RFC 6455, nothing more."""

    def __init__(self, port, subprotocol="json", origin=None):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        # No Origin header (or one that starts with file://): a web page's origin is refused.
        lines = ["GET / HTTP/1.1", "Host: 127.0.0.1:%d" % port, "Upgrade: websocket",
                 "Connection: Upgrade", "Sec-WebSocket-Key: " + key,
                 "Sec-WebSocket-Version: 13", "Sec-WebSocket-Protocol: " + subprotocol]
        if origin is not None:
            lines.append("Origin: " + origin)
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("no answer to the handshake")
            head += chunk
        head, self.rest = head.split(b"\r\n\r\n", 1)
        status = head.split(b"\r\n", 1)[0].decode()
        if " 101 " not in status + " ":
            raise ConnectionRefusedError(status)
        accept = base64.b64encode(hashlib.sha1(
            (key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()
        if ("sec-websocket-accept: " + accept).lower().encode() not in head.lower():
            raise ValueError("wrong Sec-WebSocket-Accept")

    def _read(self, n):
        while len(self.rest) < n:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("the program closed the websocket")
            self.rest += chunk
        data, self.rest = self.rest[:n], self.rest[n:]
        return data

    def send_text(self, text):
        data = text.encode()
        mask = os.urandom(4)  # a client masks every frame
        if len(data) < 126:
            head = struct.pack(">BB", 0x81, 0x80 | len(data))
        elif len(data) < 65536:
            head = struct.pack(">BBH", 0x81, 0x80 | 126, len(data))
        else:
            head = struct.pack(">BBQ", 0x81, 0x80 | 127, len(data))
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def receive(self):
        """The next text or binary message (unfragmented, as the program sends them)."""
        while True:
            first, second = self._read(2)
            length = second & 0x7F
            if length == 126:
                (length,) = struct.unpack(">H", self._read(2))
            elif length == 127:
                (length,) = struct.unpack(">Q", self._read(8))
            data = self._read(length)
            opcode = first & 0x0F
            if opcode in (1, 2):
                return data
            if opcode == 8:
                raise ConnectionError("the program closed the websocket")
            if opcode == 9:  # ping: answer with a masked pong of the same data
                mask = os.urandom(4)
                self.sock.sendall(struct.pack(">BB", 0x8A, 0x80 | len(data)) + mask +
                                  bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def request(self, verb, path, payload=None):
        envelope = {"msgId": str(next(_ids)), "verb": verb, "path": path}
        if payload is not None:
            envelope["payload"] = payload
        self.send_text(json.dumps(envelope))
        while True:
            reply = json.loads(self.receive())
            # A refused message is answered without its msgId, on the path
            # "INVALID_MESSAGE_RECEIVED".
            if reply.get("msgId") == envelope["msgId"] or \
                    reply.get("path") == "INVALID_MESSAGE_RECEIVED":
                return reply


def start_websocket(pipe):
    reply = pipe.request("SET", "/api/websocket_server", {"start": True})
    if not succeeded(reply):
        raise RuntimeError("SET /api/websocket_server: %s" % reply.get("result"))


def connect_websocket(limit=30):
    """The server listens a moment after it is started: try until it answers."""
    deadline = time.monotonic() + limit
    while True:
        try:
            return WebSocket(WEBSOCKET_PORT)
        except (ConnectionRefusedError, ConnectionResetError):
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


# ---- commands -----------------------------------------------------------------------------

def cmd_list(pipe, _):
    for info in devices(pipe):
        print(describe(info))


def cmd_routes(pipe, _):
    reply = pipe.request("GET", "/routes")
    for route in reply["payload"].get("route", []):
        print("%-10s %-50s %s" % (route.get("verb", ""), route.get("path", ""),
                                  route.get("payload", "")))


def battery(info):
    """A device's battery as its record tells it: "80% DISCHARGING"; None without one."""
    if info.get("deviceType") == "RECEIVER" or "batteryStatus" not in info:
        return None
    status = info["batteryStatus"]
    return "%d%% %s" % (status.get("stateOfCharge", 0),
                        status.get("chargingStatus", "INVALID_CHARGING_STATUS"))


def cmd_watch(pipe, args):
    """Arrivals, removals and battery changes. A battery change comes on "/devices/state/changed"
    with the whole Device.Info record, as every other change of a device does."""
    watched = ("/devices/arrival", "/devices/removal", "/devices/state/changed")
    for path in watched:
        pipe.send("SUBSCRIBE", path)  # no reply: broadcasts follow
    # The devices known so far (the rest arrive): none yet in a program that has just started.
    known = found_so_far(pipe)
    batteries = {info.get("id"): battery(info) for info in known}
    limit = float(args[0]) if args else None
    deadline = time.monotonic() + limit if limit else None
    while deadline is None or time.monotonic() < deadline:
        try:
            event = pipe.next_broadcast(watched,
                                        deadline - time.monotonic() if deadline else 3600)
        except socket.timeout:
            break
        info = event.get("payload", {})
        if event["path"] == "/devices/arrival":
            print("arrived:", describe(info))
        elif event["path"] == "/devices/removal":
            print("removed:", describe(info))
            batteries.pop(info.get("id"), None)
            continue
        now = battery(info)
        if now is not None and batteries.get(info.get("id")) != now:
            print("battery:", describe(info), now, flush=True)
        batteries[info.get("id")] = now


def varrow_receivers(listed):
    return [d for d in listed
            if d.get("deviceType") == "RECEIVER" and d.get("pairingMethod") == "VARROW"]


def cmd_pair_varrow(pipe, _):
    # None listed: the program may still be finding its devices (it has just started).
    varrow = (varrow_receivers(found_so_far(pipe)) or
              varrow_receivers(settled_devices(pipe, limit=15)))
    if not varrow:
        raise RuntimeError("no Varrow receiver")
    pipe.send("SUBSCRIBE", "/devices/arrival")
    pipe.send("SUBSCRIBE", "/devices/state/activated")
    reply = pipe.request("SET", "/devices/%s/locking/status" % varrow[0]["id"],
                         {"status": "OPEN_LOCK"})
    if not succeeded(reply):
        raise RuntimeError("opening the lock: %s" % reply.get("result"))
    print("lock open on", varrow[0]["id"], "- turn a device on to pair it")
    try:
        event = pipe.next_event("/devices/arrival", 60)
    except socket.timeout:
        raise RuntimeError(
            "no device joined %s within 60 s. On the simulator one device is nearby its Varrow "
            "receiver: once it has joined it is paired, and it is nearby again only after it is "
            "unpaired (tools/api-example.py unpair <its id>; `list` shows it)" % varrow[0]["id"])
    arrived = event["payload"]
    print("arrived:", describe(arrived), arrived.get("state", ""))
    # The arrival comes as soon as the device is known; it is usable once it is activated.
    try:
        active = pipe.next_event_about("/devices/state/activated", arrived["id"], 30)
    except socket.timeout:
        raise RuntimeError("%s arrived but was not activated within 30 s" % arrived["id"])
    print("activated:", arrived["id"], active["payload"].get("state", ""))
    return arrived


def cmd_unpair(pipe, args):
    if len(args) != 1:
        raise RuntimeError("unpair takes the id of one device (`list` shows them)")
    device = args[0]
    pipe.send("SUBSCRIBE", "/devices/removal")
    reply = pipe.request("SET", "/devices/%s/unpair" % device, {})
    if not succeeded(reply):
        raise RuntimeError("unpairing %s: %s" % (device, reply.get("result")))
    if reply.get("payload", {}).get("error", "NO_PAIRING_ERROR") != "NO_PAIRING_ERROR":
        raise RuntimeError("unpairing %s: %s" % (device, reply["payload"]["error"]))
    # The device leaves the list once its receiver has reported it gone.
    try:
        pipe.next_event_about("/devices/removal", device, 30)
    except socket.timeout:
        raise RuntimeError("%s was unpaired but not reported removed within 30 s" % device)
    print("unpaired:", device)


def cmd_websocket(pipe, _):
    start_websocket(pipe)
    ws = connect_websocket()
    # The greeting, in the subprotocol the client chose.
    greeting = json.loads(ws.receive())
    print("websocket greeting:", greeting["verb"], greeting["path"], greeting.get("origin", ""))
    reply = ws.request("GET", "/api/websocket_server")
    print("GET /api/websocket_server:", reply["result"]["code"], json.dumps(reply.get("payload")))
    # Only "/api/" paths are served here; the device routes are the pipe's.
    refused = ws.request("GET", "/devices/list")
    print("GET /devices/list:", refused["path"], refused["result"]["code"])
    return greeting, reply, refused


def require(ok, what):
    if not ok:
        raise RuntimeError(str(what))


def websocket_running(pipe):
    reply = pipe.request("GET", "/api/websocket_server")
    if not succeeded(reply):
        raise RuntimeError("GET /api/websocket_server: %s" % reply.get("result"))
    return reply.get("payload", {}).get("start", False) is True


def cmd_check(pipe, args):
    # The websocket server is started below; one that was not running is stopped again.
    was_running = websocket_running(pipe)
    try:
        check_all(pipe, args)
    finally:
        if not was_running:
            reply = pipe.request("SET", "/api/websocket_server", {"start": False})
            if not succeeded(reply):
                raise RuntimeError("stopping the websocket server again: %s"
                                   % reply.get("result"))
    require(websocket_running(pipe) == was_running, "the websocket server was left %s"
            % ("off" if was_running else "on"))
    print("websocket server %s again, as it was" % ("on" if was_running else "off"))
    print("check passed")


def check_all(pipe, _):
    listed = settled_devices(pipe)
    for info in listed:
        print(describe(info))
    for receiver in without_devices(listed):
        print("%s: no paired device listed (unpaired, a simulated device is forgotten; "
              "pair-varrow or the window pairs one, and the simulator's own come back when "
              "the program starts again)" % describe(receiver))
    require(varrow_receivers(listed),
            "no Varrow receiver is listed: the check pairs a device to one")
    routes = pipe.request("GET", "/routes")["payload"].get("route", [])
    require(any(r.get("path") == "/devices/list" for r in routes), "no /devices/list in /routes")
    # A path nothing serves.
    unknown = pipe.request("GET", "/no/such/path")
    require(unknown.get("result", {}).get("code") == "NO_SUCH_PATH", unknown)
    # One setting changed by its key, the others (the list of known devices among them) kept.
    # The window adds each device it meets to knownDeviceUnitIds as it comes (at a first start,
    # about now): the list may grow meanwhile, but a change of one key drops nothing of it.
    def set_notifications(value):
        return pipe.request("SET", "/configuration",
                            {"keyValue": [{"key": "notifications_enabled", "boolValue": value}]})

    before = pipe.request("GET", "/configuration")["payload"]
    enabled = before["notificationsEnabled"]["value"]
    known = set(before.get("knownDeviceUnitIds", []))
    try:
        for value in (not enabled, enabled):
            reply = set_notifications(value)
            require(succeeded(reply), reply)
            now = pipe.request("GET", "/configuration")["payload"]
            require(now["notificationsEnabled"]["value"] == value, now)
            require(known <= set(now.get("knownDeviceUnitIds", [])), now)
    finally:
        set_notifications(enabled)
    print("notificationsEnabled changed and back; knownDeviceUnitIds kept:", sorted(known))
    # Paired, unpaired, and paired and unpaired once more: the example leaves the receiver as
    # it found it, so that it can run again.
    for _ in range(2):
        arrived = cmd_pair_varrow(pipe, [])
        require(arrived["id"] not in [d["id"] for d in listed], "the new device was listed before")
        cmd_unpair(pipe, [arrived["id"]])
        require(arrived["id"] not in [d["id"] for d in devices(pipe)],
                "%s is still listed after its unpairing" % arrived["id"])
    greeting, reply, refused = cmd_websocket(pipe, [])
    require(greeting["verb"] == "OPTIONS" and greeting["path"] == "/", greeting)
    require(succeeded(reply) and reply["payload"].get("start") is True, reply)
    require(refused["path"] == "INVALID_MESSAGE_RECEIVED", refused)
    # A web page's origin, and a client without one of the two subprotocols, are refused.
    for origin, subprotocol in (("http://example.com", "json"), (None, "xml")):
        try:
            WebSocket(WEBSOCKET_PORT, subprotocol, origin).sock.close()
            raise RuntimeError("a websocket with origin %s, subprotocol %s was let in"
                               % (origin, subprotocol))
        except ConnectionRefusedError as e:
            print("origin %s, subprotocol %s: refused (%s)" % (origin, subprotocol, e))


COMMANDS = {"list": cmd_list, "routes": cmd_routes, "watch": cmd_watch,
            "pair-varrow": cmd_pair_varrow, "unpair": cmd_unpair, "websocket": cmd_websocket,
            "check": cmd_check}


def main(argv):
    if len(argv) < 2 or argv[1] not in COMMANDS:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        pipe = Pipe()
    except NotYours as e:
        print("not connecting: %s" % e, file=sys.stderr)
        return 1
    except OSError as e:
        print("cannot reach OmbiQuen: %s" % e, file=sys.stderr)
        return 1
    try:
        COMMANDS[argv[1]](pipe, argv[2:])
    except KeyboardInterrupt:
        pass
    except (RuntimeError, OSError, ValueError, KeyError) as e:
        print("%s failed: %s" % (argv[1], e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
