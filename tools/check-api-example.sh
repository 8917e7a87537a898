#!/usr/bin/env bash
# Runs the example API client (tools/api-example.py) against the program on the simulator, as
# the README's "Scripting it: the local API" shows it: the program started off screen with a
# fresh home and the API on, the client's "check" (the devices listed, a device that arrives
# while a Varrow receiver's lock is open and leaves once unpaired, the websocket), twice, the
# program left as it was found (the websocket server off again), a check once more with the
# Varrow receiver's own device unpaired, and the program ended through "Quit App".
#
#   tools/check-api-example.sh <OmbiQuen program>   (the ctest entry frontend_api_example)
set -euo pipefail
tools=$(cd "$(dirname "$0")" && pwd)
program=$(readlink -f "${1:?the OmbiQuen program to start}")
python=$(command -v /usr/bin/python3 || command -v python3)
work=$(mktemp -d "${TMPDIR:-/tmp}/ombi-api-example.XXXXXX")
pid=
# shellcheck source=tools/program-run.sh
. "$tools/program-run.sh"
trap program_cleanup EXIT
fail() {
  echo "check-api-example: $*" >&2
  for f in "$work/client" "$work/out" "$work/err"; do
    if [[ -s $f ]]; then sed "s|^|  $(basename "$f"): |" "$f" >&2; fi
  done
  exit 1
}

# Before the program: a wait for a broadcast whose time is used up ends in socket.timeout (the
# client's message for it), not in a socket left non-blocking, also when a broadcast about
# another device came first.
"$python" -B - "$tools/api-example.py" >"$work/client" 2>&1 <<'EOF' ||
import importlib.util, json, socket, sys
spec = importlib.util.spec_from_file_location("api_example", sys.argv[1])
example = importlib.util.module_from_spec(spec)
spec.loader.exec_module(example)
pipe = object.__new__(example.Pipe)
pipe.sock, program = socket.socketpair()
pipe.events = []
for timeout in (0, -1, 0.01):
    try:
        pipe.next_event("/devices/removal", timeout)
        sys.exit("a broadcast out of nothing")
    except socket.timeout:
        pass
other = {"verb": "BROADCAST", "path": "/devices/removal", "payload": {"id": "2"}}
program.sendall(example.encode_frame("json", json.dumps(other).encode()))
try:
    pipe.next_event_about("/devices/removal", "1", 0.2)
    sys.exit("the broadcast about another device was taken")
except socket.timeout:
    pass
EOF
  fail "a wait for a broadcast that runs out does not end in socket.timeout"

# Before the program: a program that has just started lists its devices as it finds them, and a
# receiver may come after another receiver's device. Against a stand-in that has none at its
# first list, the Halcyn receiver with its mouse at its second, and the Varrow receiver with its
# keyboard from its third on, the check takes all four as the devices found, and pair-varrow
# finds the Varrow receiver and pairs to it.
"$python" -B - "$tools/api-example.py" >"$work/client" 2>&1 <<'EOF' ||
import importlib.util, io, json, socket, sys, threading
from contextlib import redirect_stdout
spec = importlib.util.spec_from_file_location("api_example", sys.argv[1])
example = importlib.util.module_from_spec(spec)
spec.loader.exec_module(example)
halcyn = [{"id": "0000", "deviceType": "RECEIVER", "pairingMethod": "HALCYN", "state": "PRESENT"},
          {"id": "0001", "deviceType": "MOUSE", "receiver": "0000", "state": "ACTIVE"}]
varrow = [{"id": "0002", "deviceType": "RECEIVER", "pairingMethod": "VARROW", "state": "PRESENT"},
          {"id": "0003", "deviceType": "KEYBOARD", "receiver": "0002", "state": "ACTIVE"}]
joined = {"id": "0004", "deviceType": "MOUSE", "receiver": "0002", "state": "ACTIVE"}

def serve(program):
    lists = 0
    def send(envelope):
        program.sendall(example.encode_frame("json", json.dumps(envelope).encode()))
    while True:
        try:
            request = json.loads(example.read_frame(program)[1])
        except (ConnectionError, OSError):
            return
        reply = {"msgId": request["msgId"], "verb": request["verb"], "path": request["path"],
                 "result": {"code": "SUCCESS"}}
        if request["path"] == "/devices/list":
            lists += 1
            if lists == 1:
                reply["result"] = {"code": "NOT_FOUND", "what": "No devices found"}
            else:
                reply["payload"] = {"deviceInfos": halcyn + (varrow if lists > 2 else [])}
        elif request["path"] == "/devices/0002/locking/status":
            reply["payload"] = {"error": "NO_LOCKING_ERROR", "receiverId": "0002"}
        else:
            continue  # SUBSCRIBE: no reply
        send(reply)
        if request["path"] == "/devices/0002/locking/status":
            for path in ("/devices/arrival", "/devices/state/activated"):
                send({"msgId": "", "verb": "BROADCAST", "path": path, "payload": joined})

rows = [("the check's devices", lambda pipe: [d["id"] for d in example.settled_devices(pipe)],
         ["0000", "0001", "0002", "0003"]),
        ("pair-varrow", lambda pipe: example.cmd_pair_varrow(pipe, [])["id"], "0004")]
failures = []
for name, client, wanted in rows:
    pipe = object.__new__(example.Pipe)
    pipe.sock, program = socket.socketpair()
    pipe.events = []
    threading.Thread(target=serve, args=(program,), daemon=True).start()
    try:
        with redirect_stdout(io.StringIO()):
            got = client(pipe)
    except RuntimeError as e:
        got = e
    if got != wanted:
        failures.append("%s: %r" % (name, got))
    pipe.sock.close()
sys.exit("\n".join(failures) or None)
EOF
  fail "the client takes the devices as found before a receiver that comes after another's device"

# Before the program: the client finds the pipe where the program makes it (its fallback folder
# included) and connects through no folder, to no socket and to no program that is not the
# user's own (tools/check-api-example-pipe.py). In a folder whose path alone is longer than a
# socket's address takes, as below a TMPDIR such as libpam-tmpdir's /tmp/user/<uid>: what it
# binds is bound through a descriptor of its folder, as the program binds.
"$python" "$tools/check-api-example-pipe.py" "$tools/api-example.py" \
  "$work/pipe/a-folder-as-deep-as-a-longer-temporary-folder-puts-it" \
  >"$work/client" 2>&1 ||
  fail "the client does not find the pipe as the program does, or goes where it is not the user's own"

# Before the program: tools/window-message.py, which tells here when the program is up and asks
# it to quit, reaches a window whose folder's path is longer than a socket's address takes, as
# the program reaches its sockets (through a descriptor of the folder): a stand-in window hears
# the wait's connection and the quit's one record.
"$python" -B - "$tools/window-message.py" \
  "$work/window/a-folder-as-deep-as-a-longer-temporary-folder-puts-it" >"$work/client" 2>&1 <<'EOF' ||
import os, socket, struct, subprocess, sys
tool, folder = sys.argv[1], sys.argv[2]
os.makedirs(folder, mode=0o700)
window = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
held = os.open(folder, os.O_PATH | os.O_DIRECTORY)
window.bind("/proc/self/fd/%d/OmbiQuenMainWindow" % held)
os.close(held)
window.listen(4)
window.settimeout(30)
environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": folder}
for command in (["wait", "5"], ["quit"]):
    run = subprocess.run([sys.executable, tool] + command, env=environment, capture_output=True,
                         text=True, timeout=60)
    if run.returncode != 0:
        sys.exit("%s: exit %d: %s" % (" ".join(command), run.returncode, run.stderr.strip()))
    peer = window.accept()[0]
    peer.settimeout(30)
    record = peer.recv(64) if command == ["quit"] else None
    peer.close()
    if record is not None and record != struct.pack("=IIQQ", 0x12, 0, 0, 0):
        sys.exit("quit sent %r" % record)
EOF
  fail "tools/window-message.py does not reach a window whose folder's path is longer than an address"

# The flag that turns the API on, in a features.cfg of a program folder of the check's own
# (OMBI_EXE_DIR), so that the build's folder stays as it is; the deployment file is the one
# beside the program.
mkdir -p "$work/exe"
printf 'api_tester_enabled = on\n' >"$work/exe/features.cfg"
chmod 0644 "$work/exe/features.cfg"
export OMBI_EXE_DIR=$work/exe
OMBI_DEPLOYMENT_FILE=$(dirname "$program")/ombiquen-deployment.json
export OMBI_DEPLOYMENT_FILE
unset OMBI_SIM_SCENARIO OMBI_HID_BACKEND OMBI_BT_BACKEND
program_environment OMBI_EXE_DIR OMBI_DEPLOYMENT_FILE
program_start "$program"
program_wait_up
# Twice against the same program: the example leaves the simulator as it found it, so that it
# (and the README's worked example) can be repeated.
for round in 1 2; do
  env -i "${environment[@]}" "$python" "$tools/api-example.py" check >"$work/client" 2>&1 ||
    fail "the example client failed (run $round)"
done
for name in "Ombrisk Glide Mouse M7" "Ombrisk Desk Keys K2" "arrived: .*Ombrisk Trail Mouse M5"; do
  grep -q "$name" "$work/client" || fail "the client did not list $name"
done
# As it found it: the websocket server that the check started is off again. Then the Varrow
# receiver's one device is unpaired (the simulator forgets it): the receiver has none now.
env -i "${environment[@]}" "$python" -B - "$tools/api-example.py" >"$work/client" 2>&1 <<'EOF' ||
import importlib.util, sys
spec = importlib.util.spec_from_file_location("api_example", sys.argv[1])
example = importlib.util.module_from_spec(spec)
spec.loader.exec_module(example)
pipe = example.Pipe()
if example.websocket_running(pipe):
    sys.exit("the websocket server still runs after the checks")
listed = example.devices(pipe)
varrow = [d["id"] for d in listed
          if d.get("deviceType") == "RECEIVER" and d.get("pairingMethod") == "VARROW"]
for device in [d["id"] for d in listed if varrow and d.get("receiver") == varrow[0]]:
    example.cmd_unpair(pipe, [device])
EOF
  fail "the websocket server was left on, or the Varrow receiver's device was not unpaired"
# A check then says which receiver has no device once the list is quiet, and goes on: nothing
# is waiting there (it waited 60 s for the receiver's device and failed).
env -i "${environment[@]}" "$python" "$tools/api-example.py" check >"$work/client" 2>&1 ||
  fail "the check failed with the Varrow receiver's device unpaired"
grep -q "Ombi Varrow receiver: no paired device listed" "$work/client" ||
  fail "the check did not say that the Varrow receiver has no device"
program_quit
sed 's/^/  /' "$work/client"

# A battery that changes: a scenario whose mouse runs low, charges and is full again every 750
# ms, round after round; the client's "watch" prints each change it hears on
# "/devices/state/changed".
export OMBI_SIM_SCENARIO=$tools/../frontend/tests/data/api_battery.json
program_environment OMBI_EXE_DIR OMBI_DEPLOYMENT_FILE OMBI_SIM_SCENARIO
program_start "$program"
program_wait_up
env -i "${environment[@]}" "$python" "$tools/api-example.py" watch 6 >"$work/client" 2>&1 ||
  fail "the example client's watch failed"
for change in "battery: .*Charge Mouse.* 25% DISCHARGING" "battery: .*Charge Mouse.* 20% CHARGING"; do
  grep -q "$change" "$work/client" || fail "the client's watch did not print \"$change\""
done
program_quit
sed 's/^/  /' "$work/client"
echo "check-api-example: the example client listed the simulator's devices and heard its battery change"
