#!/usr/bin/env python3
"""gpsd's control socket and JSON port, for the tests of tp5-send: a stand-in
gpsd for the faults a real gpsd does not show.

  fake_gpsd.py --control PATH [--device PTY [--name NAME]] [--json PORT] [--mode MODE]

The control socket takes gpsd's commands, one a line: "&DEVICE=HEX" writes
the bytes to DEVICE, "+DEVICE", "-DEVICE" and "?DEVICE" only ask; each is
answered "OK" when DEVICE is the --device pty, else "ERROR". With --name the
pty goes by NAME instead, in commands, watches and the DEVICES list, as gpsd
knows a device by the name it was given (a /dev/serial/by-id link). The JSON port
greets with a VERSION line, and a ?WATCH for the pty with "raw":2 streams to
that client the bytes the receiver sends, unchanged. It sends nothing to the
receiver of its own (no probes), so that a receiver's log holds only what the
clients had it write.

--mode says how the control socket answers:
  ok            OK or ERROR as above, the bytes written at once
  late=SECONDS  the same, but only after SECONDS, the bytes written then too
  trickle       one byte of "OK" every 4 s, never a line end
  flood         bytes without a line end, as fast as the socket takes them
  never-accept  a listen queue it fills itself and never accepts from, so that
                connect() blocks
  junk          "WHAT?"
  silent        reads, never answers
  close         closes the connection without an answer
  error         "ERROR"
Only ok and late write the bytes to the pty.

How the JSON port behaves besides:
  --activate-after S   the pty counts as open only after S seconds: until then
                       the watch's DEVICES list shows it without an activation
                       time, after another device that has one, a write to it
                       is answered ERROR, and with --talkative every watcher
                       gets a flood of notes on other devices; then every
                       watcher gets a DEVICES list with both, activated
  --close-watch-after N  the watches closed after the Nth write to the pty
  --fill-watch         at each write to the pty, notes to every watcher until
                       its socket takes no more (512 KB at most); one that
                       has left more than 16 KB of them unread by the next
                       write is dropped, as gpsd drops a client that does
                       not read, and with no watcher left the pty is closed
                       (writes ERROR). What a watcher left unread is what
                       its end of the connection holds (/proc/net/tcp), so
                       that how fast the notes go does not count.
What goes to a watcher goes whole and in order: a note the socket does not
take at once waits for it, so that no line is cut and nothing is lost.
Prints "ready" once the sockets listen; ends on SIGTERM. With --json 0 the
JSON port is one the system picks, printed as "json PORT" before "ready", so
that copies side by side never race for a port.
"""
import argparse
import json
import os
import select
import signal
import socket
import string
import struct
import sys
import termios
import time
import tty

FAULTS = ["ok", "trickle", "flood", "never-accept", "junk", "silent", "close", "error"]
VERSION = {"class": "VERSION", "release": "3.22", "rev": "3.22", "proto_major": 3,
           "proto_minor": 14}


def mode(text):
    if text.startswith("late="):
        try:
            return ("late", float(text[5:]))
        except ValueError:
            pass
    if text in FAULTS:
        return (text, 0.0)
    raise argparse.ArgumentTypeError("one of %s or late=SECONDS, not %r"
                                     % (", ".join(FAULTS), text))


def json_line(record):
    return (json.dumps(record, separators=(",", ":")) + "\r\n").encode()


def unread_by_peer(sock):
    """The bytes that the other end of the TCP connection sock has received
    and not yet read, as /proc/net/tcp shows them for its socket."""
    host, port = sock.getpeername()
    address = "%08X:%04X" % (struct.unpack("=I", socket.inet_aton(host))[0], port)
    with open("/proc/net/tcp") as table:
        for row in table.readlines()[1:]:
            fields = row.split()
            if fields[1] == address:
                return int(fields[4].split(":")[1], 16)
    return 0


def send_some(sock, data):
    """Sends what the socket takes now; False when the peer is gone."""
    try:
        sock.send(data)
        return True
    except BlockingIOError:
        return True
    except OSError:
        return False


class Gpsd:
    def __init__(self, opts):
        self.opts = opts
        self.started = time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime())
        self.pty = None
        self.to_pty = b""
        if opts.device:
            self.pty = os.open(opts.device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            tty.setraw(self.pty, termios.TCSANOW)
        self.controls = {}  # socket -> bytes read so far
        self.watchers = {}  # socket -> [bytes read so far, streams raw]
        self.outgoing = {}  # watcher -> bytes its socket has not taken yet
        self.later = []     # (when, socket, answer, bytes for the pty), in time order
        self.trickling = {}  # socket -> [when its next byte goes, bytes sent]
        self.flooding = set()
        self.stuck = []     # connections that fill the listen queue
        self.opens_at = time.time() + opts.activate_after
        self.announced = opts.activate_after == 0
        self.closed = False  # no watcher was left to keep the pty open
        self.writes = 0
        self.last_notes = time.time()
        self.note = json_line({"class": "SKY", "device": "/dev/ttyOTHER", "nSat": 0,
                               "pad": "x" * 200})

    def is_open(self):
        return self.pty is not None and not self.closed and time.time() >= self.opens_at

    # --- The control socket.

    def answer(self, line):
        """What a command line is answered with, and the bytes it writes."""
        device, _, hexbytes = line[1:].partition("=")
        if line[:1] == "&" and self.opts.fill_watch:
            self.fill_watchers()
        known = self.is_open() and device == self.opts.name
        if line[:1] == "&":
            hexadecimal = len(hexbytes) % 2 == 0 and all(c in string.hexdigits for c in hexbytes)
            data = bytes.fromhex(hexbytes) if hexadecimal else None
            if known and data is not None:
                self.writes += 1
                if self.writes == self.opts.close_watch_after:
                    for sock in list(self.watchers):
                        self.drop(sock)
                return b"OK\n", data
            return b"ERROR\n", b""
        if line[:1] in ("+", "-", "?") and not hexbytes:
            return (b"OK\n" if known else b"ERROR\n"), b""
        return b"ERROR\n", b""

    def on_command(self, sock, line):
        name, delay = self.opts.mode
        answer, data = self.answer(line)
        if name == "ok":
            # gpsd writes to the device before it answers: whoever reads the
            # OK may stop this gpsd at once, and the bytes are on the pty.
            self.to_pty += data
            self.flush_pty()
            send_some(sock, answer)
        elif name == "late":
            self.later.append((time.time() + delay, sock, answer, data))
            self.later.sort(key=lambda item: item[0])
        elif name == "trickle":
            self.trickling.setdefault(sock, [time.time(), 0])
        elif name == "flood":
            self.flooding.add(sock)
        elif name == "junk":
            send_some(sock, b"WHAT?\n")
        elif name == "error":
            send_some(sock, b"ERROR\n")
        elif name == "close":
            self.drop(sock)

    def received(self, sock):
        """What came on sock; None, with sock dropped, once it is closed."""
        try:
            data = sock.recv(4096)
        except OSError:
            data = b""
        if not data:
            self.drop(sock)
            return None
        return data

    def on_control_data(self, sock):
        data = self.received(sock)
        if data is None:
            return
        self.controls[sock] += data
        while sock in self.controls and b"\n" in self.controls[sock]:
            line, _, rest = self.controls[sock].partition(b"\n")
            self.controls[sock] = rest
            self.on_command(sock, line.decode("latin-1").rstrip("\r"))

    def drop(self, sock):
        self.controls.pop(sock, None)
        self.watchers.pop(sock, None)
        self.outgoing.pop(sock, None)
        self.trickling.pop(sock, None)
        self.flooding.discard(sock)
        sock.close()

    def run_timers(self, now):
        while self.later and self.later[0][0] <= now:
            _, sock, answer, data = self.later.pop(0)
            self.to_pty += data  # a busy gpsd writes late too
            self.flush_pty()
            if sock in self.controls:
                send_some(sock, answer)
        for sock, state in self.trickling.items():
            if state[0] <= now:
                send_some(sock, b"OK"[state[1] % 2:][:1])
                state[0], state[1] = now + 4, state[1] + 1

    def next_timer(self):
        whens = [item[0] for item in self.later] + [s[0] for s in self.trickling.values()]
        return min(whens) if whens else None

    # --- The JSON port.

    def devices(self):
        found = []
        if self.pty is not None:
            found.append({"class": "DEVICE", "path": self.opts.name, "driver": "u-blox",
                          "activated": self.started, "native": 1, "bps": 9600,
                          "parity": "N", "stopbits": 1, "cycle": 1.00})
        if self.opts.activate_after and found:
            other = {"class": "DEVICE", "path": "/dev/ttyOTHER", "driver": "NMEA0183",
                     "activated": self.started, "native": 0, "bps": 4800}
            if self.is_open():
                found.insert(0, other)
            else:
                del found[0]["activated"]
                found.append(other)
        return {"class": "DEVICES", "devices": found}

    # --- What goes to the watchers.

    def queue(self, sock, data):
        """Sends data to the watcher sock behind what waits for it."""
        self.outgoing[sock] = self.outgoing.get(sock, b"") + data
        self.flush_watcher(sock)

    def flush_watcher(self, sock):
        """Sends what waits for the watcher sock, as much as its socket takes."""
        waiting = self.outgoing.get(sock, b"")
        if not waiting:
            return
        try:
            sent = sock.send(waiting)
        except BlockingIOError:
            sent = 0
        except OSError:
            self.drop(sock)
            return
        self.outgoing[sock] = waiting[sent:]

    def fill_watchers(self):
        """--fill-watch, at a write: the watchers that left their notes
        unread go; the others get notes until their sockets are full."""
        for sock in list(self.watchers):
            if unread_by_peer(sock) > 16 * 1024:
                self.drop(sock)
                if not self.watchers:
                    self.closed = True
                continue
            for _ in range(512 * 1024 // len(self.note)):
                self.queue(sock, self.note)
                if self.outgoing.get(sock):
                    break

    def notes_due(self, now):
        """Notes for the watchers: before the pty opens (--talkative), and
        the DEVICES list once it opens."""
        if not self.announced and self.is_open():
            self.announced = True
            for sock in list(self.watchers):
                self.queue(sock, json_line(self.devices()))
        elapsed, self.last_notes = now - self.last_notes, now
        if not self.opts.talkative or self.announced:
            return
        notes = self.note * (int(200000 * elapsed) // len(self.note) + 1)
        for sock in list(self.watchers):
            # A flood that never piles up: more only once the last went.
            if not self.outgoing.get(sock):
                self.queue(sock, notes)

    def on_request(self, sock, text):
        text = text.strip().rstrip(";")
        if not text:
            return
        if text == "?VERSION":
            self.queue(sock, json_line(VERSION))
            return
        if text == "?DEVICES":
            self.queue(sock, json_line(self.devices()))
            return
        if not text.startswith("?WATCH"):
            self.queue(sock, json_line({"class": "ERROR",
                                       "message": "Unrecognized request '%s'" % text}))
            return
        try:
            asked = json.loads(text[7:]) if text[6:7] == "=" else {}
        except ValueError:
            asked = None
        if not isinstance(asked, dict):
            self.queue(sock, json_line({"class": "ERROR", "message": "Invalid WATCH: %s" % text}))
            return
        device = asked.get("device")
        if device is not None and device != self.opts.name:
            self.queue(sock, json_line({"class": "ERROR",
                                        "message": "No such device as %s" % device}))
            return
        enable = asked.get("enable", True) is True
        raw = asked.get("raw", 0) if enable else 0
        self.watchers[sock][1] = raw == 2
        watch = {"class": "WATCH", "enable": enable, "json": False, "nmea": False, "raw": raw,
                 "scaled": False, "timing": False, "split24": False, "pps": False}
        if device is not None:
            watch["device"] = device
        self.queue(sock, json_line(self.devices()) + json_line(watch))

    def on_watcher_data(self, sock):
        data = self.received(sock)
        if data is None:
            return
        self.watchers[sock][0] += data
        while sock in self.watchers and b"\n" in self.watchers[sock][0]:
            line, _, rest = self.watchers[sock][0].partition(b"\n")
            self.watchers[sock][0] = rest
            self.on_request(sock, line.decode("latin-1"))

    # --- The receiver's pty.

    def on_pty_data(self):
        try:
            data = os.read(self.pty, 4096)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:  # the receiver went away
            os.close(self.pty)
            self.pty = None
            return
        for sock, (_, raw) in list(self.watchers.items()):
            if raw:
                self.queue(sock, data)

    def flush_pty(self):
        if self.pty is None or not self.to_pty:
            return
        try:
            written = os.write(self.pty, self.to_pty)
        except BlockingIOError:
            return
        except OSError:
            written = len(self.to_pty)
        self.to_pty = self.to_pty[written:]


def listen(opts, gpsd):
    """The control socket and the JSON port, listening."""
    if os.path.exists(opts.control):
        os.unlink(opts.control)
    control = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    control.bind(opts.control)
    if opts.mode[0] == "never-accept":
        control.listen(0)
        while True:  # fill the queue: a further connect() blocks
            client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            client.setblocking(False)
            try:
                client.connect(opts.control)
            except BlockingIOError:
                client.close()
                break
            gpsd.stuck.append(client)
    else:
        control.listen(16)
    port = None
    if opts.json is not None:
        port = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        port.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        port.bind(("127.0.0.1", opts.json))
        port.listen(16)
        if opts.json == 0:
            print("json %d" % port.getsockname()[1], flush=True)
    return control, port


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--control", required=True, help="the control socket's path")
    parser.add_argument("--device", help="the receiver's pty, which this gpsd owns")
    parser.add_argument("--name", help="the name the pty goes by (default: its path)")
    parser.add_argument("--json", type=int, help="the JSON port on 127.0.0.1, 0 for any free one")
    parser.add_argument("--mode", type=mode, default=("ok", 0.0),
                        help="how the control socket answers: %s or late=SECONDS"
                        % ", ".join(FAULTS))
    parser.add_argument("--activate-after", type=float, default=0.0,
                        help="seconds before the pty counts as open")
    parser.add_argument("--talkative", action="store_true",
                        help="a flood of notes to the watchers until the pty opens")
    parser.add_argument("--close-watch-after", type=int, default=0,
                        help="close the watches after this many writes to the pty")
    parser.add_argument("--fill-watch", action="store_true",
                        help="fill every watch after each write; one not read by the next "
                        "write is dropped")
    opts = parser.parse_args()
    if opts.name is None:
        opts.name = opts.device
    gpsd = Gpsd(opts)
    control, port = listen(opts, gpsd)
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(1))
    print("ready", flush=True)

    while not stopping:
        now = time.time()
        wait = 0.01 if opts.talkative else 0.05
        timer = gpsd.next_timer()
        if timer is not None:
            wait = max(0.0, min(wait, timer - now))
        readers = list(gpsd.controls) + list(gpsd.watchers)
        if opts.mode[0] != "never-accept":
            readers.append(control)
        if port is not None:
            readers.append(port)
        if gpsd.pty is not None:
            readers.append(gpsd.pty)
        writers = list(gpsd.flooding) + [sock for sock, waiting in gpsd.outgoing.items() if waiting]
        if gpsd.pty is not None and gpsd.to_pty:
            writers.append(gpsd.pty)
        try:
            readable, writable, _ = select.select(readers, writers, [], wait)
        except InterruptedError:
            continue
        for ready in readable:
            if ready is control:
                sock, _ = control.accept()
                sock.setblocking(False)
                gpsd.controls[sock] = b""
            elif ready is port:
                sock, _ = port.accept()
                sock.setblocking(False)
                # A small buffer, so that a watcher that does not read
                # shows soon.
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 65536)
                gpsd.watchers[sock] = [b"", False]
                gpsd.queue(sock, json_line(VERSION))
            elif ready is gpsd.pty:
                gpsd.on_pty_data()
            elif ready in gpsd.controls:
                gpsd.on_control_data(ready)
            elif ready in gpsd.watchers:
                gpsd.on_watcher_data(ready)
        for ready in writable:
            if ready in gpsd.flooding and not send_some(ready, b"OK" * 2048):
                gpsd.drop(ready)
            elif ready is gpsd.pty and gpsd.pty is not None:
                gpsd.flush_pty()
            elif ready in gpsd.outgoing:
                gpsd.flush_watcher(ready)
        gpsd.run_timers(time.time())
        gpsd.notes_due(time.time())
    gpsd.flush_pty()
    os.unlink(opts.control)


if __name__ == "__main__":
    sys.exit(main())
