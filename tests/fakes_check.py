#!/usr/bin/env python3
"""The fakes the black-box tests stand on, checked from outside: what a
setting leaves in the receiver's polls, the answers it refuses, the speed it
talks at, and fake_gpsd's way to it. A fake that drifts from a receiver would
let tp5-send's tests pass for the wrong reason.
  fakes_check.py
"""
import atexit
import os
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
scratch = tempfile.mkdtemp()
passes = failures = 0
# What this script started, ended however it ends.
children = []


@atexit.register
def clean_up():
    for child in children:
        if child.poll() is None:
            child.kill()
            child.wait()
    shutil.rmtree(scratch, ignore_errors=True)


def check(name, ok, detail=""):
    global passes, failures
    if ok:
        passes += 1
    else:
        failures += 1
        print("FAIL: %s %s" % (name, detail))


def ubx(cls, msg_id, payload=b""):
    body = bytes([cls, msg_id]) + struct.pack("<H", len(payload)) + payload
    a = b = 0
    for byte in body:
        a = (a + byte) & 0xFF
        b = (b + a) & 0xFF
    return b"\xb5\x62" + body + bytes([a, b])


def frames_in(data):
    """(class, id, payload) of each whole, valid UBX frame in data."""
    found = []
    at = data.find(b"\xb5\x62")
    while 0 <= at and at + 8 <= len(data):
        end = at + 8 + struct.unpack_from("<H", data, at + 4)[0]
        if end <= len(data) and ubx(data[at + 2], data[at + 3], data[at + 6:end - 2]) == data[at:end]:
            found.append((data[at + 2], data[at + 3], data[at + 6:end - 2]))
            at = data.find(b"\xb5\x62", end)
        else:
            at = data.find(b"\xb5\x62", at + 1)
    return found


def read_for(fd, seconds):
    data = b""
    end = time.time() + seconds
    while time.time() < end:
        if select.select([fd], [], [], max(0.0, end - time.time()))[0]:
            try:
                data += os.read(fd, 4096)
            except OSError:
                break
    return data


class Receiver:
    """fake_receiver.py with OPTIONS, its pty opened raw."""

    def __init__(self, *options):
        self.log = os.path.join(scratch, "receiver.log")
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "fake_receiver.py"), "--quiet", "--log", self.log,
             *options], stdout=subprocess.PIPE, text=True)
        children.append(self.process)
        self.pty = self.process.stdout.readline().strip()
        self.fd = os.open(self.pty, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.fd)

    def ask(self, message, seconds=0.2):
        """The frames that answer message."""
        read_for(self.fd, 0)
        os.write(self.fd, message)
        return frames_in(read_for(self.fd, seconds))

    def speed(self, speed):
        attributes = termios.tcgetattr(self.fd)
        attributes[4] = attributes[5] = speed
        termios.tcsetattr(self.fd, termios.TCSANOW, attributes)

    def stop(self):
        os.close(self.fd)
        self.process.terminate()
        self.process.wait(5)
        return open(self.log).read().splitlines()


def acked(answer, cls, msg_id):
    return (0x05, 0x01, bytes([cls, msg_id])) in answer


def nakked(answer, cls, msg_id):
    return (0x05, 0x00, bytes([cls, msg_id])) in answer


def payload_of(answer, cls, msg_id):
    return next((p for c, i, p in answer if (c, i) == (cls, msg_id)), None)


def valset(*pairs, layers=1):
    return ubx(0x06, 0x8A, bytes([0, layers, 0, 0]) +
               b"".join(struct.pack("<I" + fmt, key, value) for key, fmt, value in pairs))


def valget(*keys):
    return ubx(0x06, 0x8B, bytes(4) + b"".join(struct.pack("<I", k) for k in keys))


def tp5(output, hz, ratio, delay, flags):
    return ubx(0x06, 0x31, struct.pack("<BBHhhIIIIiI", output, 1, 0, 50, 0, hz, hz, ratio, ratio,
                                       delay, flags))


POLL_TP5 = [ubx(0x06, 0x31, b"\x00"), ubx(0x06, 0x31, b"\x01")]
MON_VER = ubx(0x0A, 0x04)
FREQ_TP1, DUTY_TP1, DELAY_TP1, ENA_TP1, FREQ_TP2 = (0x40050024, 0x5005002A, 0x40050006,
                                                    0x10050007, 0x40050026)

# A CFG-TP5 shows in its poll and in the keys.
r = Receiver()
sent = tp5(1, 10, 1 << 31, -70, 0xEB)  # 10 Hz, 50 %, active, isFreq, GPS grid
answer = r.ask(sent)
check("CFG-TP5 taken", acked(answer, 0x06, 0x31), answer)
answer = r.ask(POLL_TP5[1])
check("CFG-TP5 poll shows the payload set", payload_of(answer, 0x06, 0x31) == sent[6:-2], answer)
check("CFG-TP5 poll acknowledged", acked(answer, 0x06, 0x31), answer)
answer = r.ask(valget(FREQ_TP2, 0x5005002C, 0x40050011, 0x10050012, 0x20050017))
want = struct.pack("<BBH", 1, 0, 0) + struct.pack("<IIIdIiIBIB", FREQ_TP2, 10, 0x5005002C, 50.0,
                                                  0x40050011, -70, 0x10050012, 1, 0x20050017, 1)
check("VALGET after CFG-TP5: the same settings as keys", payload_of(answer, 0x06, 0x8B) == want,
      answer)

# A VALSET shows in VALGET and in the CFG-TP5 poll; one for BBR only does not.
answer = r.ask(valset((FREQ_TP1, "I", 4), (DUTY_TP1, "d", 25.0), (DELAY_TP1, "i", 123)))
check("VALSET taken", acked(answer, 0x06, 0x8A), answer)
r.ask(valset((FREQ_TP1, "I", 99), layers=0x02))
answer = r.ask(valget(DELAY_TP1, FREQ_TP1))
want = bytes([1, 0, 0, 0]) + struct.pack("<IiII", DELAY_TP1, 123, FREQ_TP1, 4)
check("VALGET: the values set, in the order asked", payload_of(answer, 0x06, 0x8B) == want, answer)
fields = struct.unpack("<BBHhhIIIIiI", payload_of(r.ask(POLL_TP5[0]), 0x06, 0x31) or bytes(32))
check("CFG-TP5 poll after VALSET", fields[5] == 4 and fields[7] == 1 << 30 and fields[9] == 123,
      fields)
for name, message in [("an unknown key", valset((0x40050099, "I", 1))),
                      ("no layer", valset((FREQ_TP1, "I", 1), layers=0)),
                      ("a duty past 100 %", valset((DUTY_TP1, "d", 101.0)))]:
    check("VALSET with %s: ACK-NAK" % name, nakked(r.ask(message), 0x06, 0x8A))
check("VALGET of an unknown key: ACK-NAK", nakked(r.ask(valget(FREQ_TP1, 0x40050099)), 6, 0x8B))
check("MON-VER says PROTVER=18.00", b"PROTVER=18.00\0" in (payload_of(r.ask(MON_VER), 0x0A, 4)
                                                             or b""))
r.ask(ubx(0x06, 0x09, struct.pack("<III", 0, 0x1F, 0)))
log = r.stop()
check("the log: layers of each VALSET taken, and the save", "layers 01" in log and
      "layers 02" in log and "saved" in log and "layers 00" not in log, log)

# Receivers that refuse: keep pretends, m10 has keys and one output only.
r = Receiver("--mode", "keep")
before = r.ask(POLL_TP5[1])
check("keep: CFG-TP5 acknowledged", acked(r.ask(sent), 0x06, 0x31))
check("keep: VALSET acknowledged", acked(r.ask(valset((FREQ_TP2, "I", 3))), 0x06, 0x8A))
check("keep: the poll shows the old settings", r.ask(POLL_TP5[1]) == before, before)
r.stop()
r = Receiver("--mode", "m10")
for name, message, cls, msg_id, taken in [
        ("CFG-TP5", tp5(0, 1, 0, 0, 0x6F), 0x06, 0x31, False),
        ("VALSET, first output", valset((FREQ_TP1, "I", 2), (ENA_TP1, "B", 1)), 0x06, 0x8A, True),
        ("VALSET, second output", valset((FREQ_TP2, "I", 2)), 0x06, 0x8A, False),
        ("VALGET, second output", valget(FREQ_TP2), 0x06, 0x8B, False)]:
    answer = r.ask(message)
    check("m10: %s %s" % (name, "taken" if taken else "refused"),
          (acked if taken else nakked)(answer, cls, msg_id), answer)
check("m10: PROTVER=34.10", b"PROTVER=34.10\0" in (payload_of(r.ask(MON_VER), 0x0A, 4) or b""))
r.stop()
r = Receiver("--protver", "none")
check("--protver none: no answer to MON-VER", r.ask(MON_VER) == [])
r.stop()

# At the wrong speed nothing gets through either way.
r = Receiver("--baud", "38400")
r.speed(termios.B9600)
read_for(r.fd, 0)
os.write(r.fd, POLL_TP5[0])
noise = read_for(r.fd, 0.2)
check("--baud 38400, the port at 9600: garbage back, no frame",
      noise and frames_in(noise) == [], noise)
r.speed(termios.B38400)
check("--baud 38400, the port at 38400: answered", acked(r.ask(POLL_TP5[0]), 0x06, 0x31))
log = r.stop()
check("--baud: what came at 9600 is garbage", len([l for l in log if l[0].isdigit()]) == 1 and
      log[-1] == "garbage %d" % len(POLL_TP5[0]), log)

# fake_gpsd: the control socket writes to the pty, the raw watch streams
# what the receiver sends back; a gpsd in error mode writes nothing.
with socket.socket() as probe:  # a free port, so that parallel tests do not meet
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
for mode, word in [("ok", b"OK\n"), ("error", b"ERROR\n")]:
    r = Receiver()
    control = os.path.join(scratch, "gpsd.sock")
    gpsd = subprocess.Popen([sys.executable, os.path.join(HERE, "fake_gpsd.py"), "--control",
                             control, "--device", r.pty, "--json", str(port), "--mode", mode],
                            stdout=subprocess.PIPE, text=True)
    children.append(gpsd)
    check("fake_gpsd --mode %s: ready" % mode, gpsd.stdout.readline() == "ready\n")
    watch = socket.create_connection(("127.0.0.1", port), timeout=2)
    watch.sendall(b'?WATCH={"enable":true,"raw":2,"device":"%s"}\n' % r.pty.encode())
    greeting = watch.recv(4096)
    while greeting.count(b"\n") < 3:
        more = watch.recv(4096)  # at most 2 s each
        if not more:
            break
        greeting += more
    check("%s: VERSION, DEVICES and WATCH lines" % mode, greeting.startswith(b'{"class":"VERSION"')
          and b'"activated"' in greeting and b'{"class":"WATCH"' in greeting, greeting)
    command = socket.socket(socket.AF_UNIX)
    command.settimeout(2)
    command.connect(control)
    command.sendall(b"&%s=%s\r\n" % (r.pty.encode(), MON_VER.hex().upper().encode()))
    check("%s: the control socket answers %r" % (mode, word), command.recv(64) == word)
    streamed = read_for(watch.fileno(), 0.3)
    got = [l.split()[1] for l in r.stop() if l[0].isdigit()]
    if mode == "ok":
        check("ok: the bytes reached the receiver", got == [MON_VER.hex().upper()], got)
        check("ok: its answer streamed on the watch", payload_of(frames_in(streamed), 0x0A, 4)
              is not None, streamed)
    else:
        check("error: nothing reached the receiver", got == [], got)
    command.close()
    watch.close()
    gpsd.terminate()
    gpsd.wait(5)

print("%d passed, %d failed" % (passes, failures))
sys.exit(1 if failures or not passes else 0)
