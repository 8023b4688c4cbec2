#!/usr/bin/env bash
# tp5-send --measure=FILE where the file does not take the figures: a FIFO
# whose reader stops, a file-size limit, a full file system. The messages
# never wait for it, a stop still ends the run as a stop, and the rows that
# are in the file are whole.
#   measure_file.sh TP5-SEND TP5
source "$(cd "$(dirname "$0")" && pwd)/send_lib.sh" "$@"

header='time,count,edge,distance_ns,other_ns,drift_ms,acc_ns'

# whole_rows NAME FILE [LEAST]: FILE is the header and then rows of seven
# fields each, every one ending in its line feed; at least LEAST of them.
whole_rows() {
  python3 - "$2" "${3:-0}" <<'PY' && pass || fail "$1: the rows are not whole"
import re, sys
text = open(sys.argv[1], "rb").read().decode()
assert text.endswith("\n"), repr(text[-80:])
lines = text.split("\n")[:-1]
assert lines[0] == "time,count,edge,distance_ns,other_ns,drift_ms,acc_ns", lines[:1]
row = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d,\d*,[-+]\d\.\d{9},-?\d+,-?\d+,[-+]\d+\.\d{3},\d+$")
bad = [l for l in lines[1:] if not row.match(l)]
assert not bad, bad
assert len(lines) - 1 >= int(sys.argv[2]), "%d rows" % (len(lines) - 1)
PY
}

# --- A FIFO whose reader takes nothing: its pipe is full from the start,
# so not even the header goes in. The messages go on every second; the
# rows are held, and go out whole once the reader reads again; a stop
# during it ends the run as any stop does (wine passes no signal on, and
# has no FIFO).

if ! $windows; then
fifo=$scratch/figures
mkfifo "$fifo"
python3 - "$fifo" "$scratch/fifo.out" "$scratch/full" <<'PY' &
import fcntl, os, sys, time
fifo, out, full = sys.argv[1:]
# Read and write: the FIFO has a reader from now on, which does not read.
fd = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
fcntl.fcntl(fd, 1031, 4096)  # F_SETPIPE_SZ: one page
filler = 0
try:
    while True:
        filler += os.write(fd, b"x" * 512)
except BlockingIOError:
    pass
open(full, "w").close()
time.sleep(6)
# Reads again: first the filler, then what comes, until nothing came for 2 s.
got, last = b"", time.time()
while time.time() - last < 2:
    try:
        data = os.read(fd, 65536)
        got, last = got + data, time.time()
    except BlockingIOError:
        time.sleep(0.05)
open(out, "wb").write(got[filler:])
PY
reader=$!
for _ in $(seq 100); do [ -e "$scratch/full" ] && break; sleep 0.05; done
start_receiver ack --quiet --wired 2
"${emulator[@]}" "$send" --port="$device" --every-second --measure="$fifo" 10.25 ph=90 \
  2>"$scratch/err" &
sender=$!
sleep 9
kill -TERM "$sender"
wait_bounded "$sender"
stop_receiver
wait "$reader"
check "FIFO that takes nothing: a stop exits 0 ($(cat "$scratch/err"))" [ "$status" = 0 ]
check "FIFO that takes nothing: the messages went on ($(frames | wc -l))" [ "$(frames | wc -l)" -ge 7 ]
check "FIFO that takes nothing: nothing but the summary said" \
  [ "$(grep -cv '^tp5-send: the pulse over the run: ' "$scratch/err")" = 0 ]
# The rows of the first seconds were held, not lost.
whole_rows "FIFO read again" "$scratch/fifo.out" 3
fi

# --- A FIFO whose reader never reads: the messages still go out in their
# seconds; the rows held are lost at the end, said by their number (the
# header not counted as one), and the run exits 1.

if ! $windows; then
unread=$scratch/unread
mkfifo "$unread"
python3 - "$unread" "$scratch/unread.full" <<'PY' &
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NONBLOCK)
fcntl.fcntl(fd, 1031, 4096)  # F_SETPIPE_SZ: one page
try:
    while True:
        os.write(fd, b"x" * 512)
except BlockingIOError:
    pass
open(sys.argv[2], "w").close()
time.sleep(120)
PY
reader=$!
for _ in $(seq 100); do [ -e "$scratch/unread.full" ] && break; sleep 0.05; done
start_receiver ack --quiet --wired 2
TZ=UTC0 run_send --port="$device" --every-second --count=6 --measure="$unread" 10.25 ph=90 \
  2>"$scratch/err"
status=$?
stop_receiver
kill "$reader"
wait "$reader" 2>/dev/null
# The rows are the marks taken, which the summary counts.
marks=$(sed -n 's/^tp5-send: the pulse over the run: .* \([0-9]*\) marks\{0,1\}[;,].*/\1/p' "$scratch/err")
rows="$marks rows"
[ "$marks" = 1 ] && rows="1 row"
check "FIFO never read: exit 1 ($status)" [ "$status" = 1 ]
check "FIFO never read: the rows of the $marks marks lost, said ($(cat "$scratch/err"))" \
  grep -qxF "tp5-send: $rows and the header of the figures lost while $unread did not take them (what reads it must read them as they come)" "$scratch/err"
check "FIFO never read: nothing else said" [ "$(wc -l <"$scratch/err")" = 2 ]
expect_schedule "FIFO never read: every message in its second" 100 6 10.25 ph=90
fi

# --- A file-size limit: the row that crosses it is cut back off, said in
# one line; the messages go on, and the run's end says it failed (not
# under wine, whose own files the limit would reach).

if ! $windows; then
csv=$scratch/limited.csv
start_receiver ack --quiet --wired 2
# As ulimit -f sets it, to the byte; python ignores SIGXFSZ, which would
# pass on to the run.
python3 -c 'import os, resource, signal, sys
signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
resource.setrlimit(resource.RLIMIT_FSIZE, (300, 300))
os.execvp(sys.argv[1], sys.argv[1:])' "${emulator[@]}" "$send" --port="$device" --every-second \
  --count=9 --measure="$csv" 10.25 ph=90 2>"$scratch/err"
status=$?
stop_receiver
check "file-size limit: exit 1" [ "$status" = 1 ]
check "file-size limit: one line of it ($(cat "$scratch/err"))" \
  [ "$(grep -c "^tp5-send: cannot write the figures to $csv: File too large; the rows stop there, the messages go on\$" "$scratch/err")" = 1 ]
check "file-size limit: the messages went on" [ "$(frames | wc -l)" = 9 ]
check "file-size limit: under it" [ "$(stat -c %s "$csv")" -le 300 ]
whole_rows "file-size limit" "$csv" 2
fi

# --- A full file system (ext2 of 1 KiB blocks on a loop device, filled up
# while the run writes to it): the row that finds no room is cut back off,
# said in one line; the messages go on. Where nothing can be mounted (not
# root, no loop devices), said and left out.

mnt=$scratch/mnt
mkdir "$mnt"
truncate -s 256k "$scratch/fs.img"
if ! $windows && mkfs.ext2 -q -b 1024 -m 0 "$scratch/fs.img" 2>/dev/null &&
  mount -o loop "$scratch/fs.img" "$mnt" 2>/dev/null; then
  cleanup_hooks+=('umount "$mnt" 2>/dev/null')
  csv=$mnt/run.csv
  start_receiver ack --quiet --wired 2
  run_send --port="$device" --every-second --count=24 --measure="$csv" 10.25 ph=90 2>"$scratch/err" &
  sender=$!
  for _ in $(seq 200); do [ "$(stat -c %s "$csv" 2>/dev/null || echo 0)" -gt 100 ] && break; sleep 0.05; done
  dd if=/dev/zero of="$mnt/filler" bs=1k 2>/dev/null
  wait "$sender"
  status=$?
  stop_receiver
  check "full file system: exit 1" [ "$status" = 1 ]
  check "full file system: one line of it ($(cat "$scratch/err"))" \
    [ "$(grep -c "^tp5-send: cannot write the figures to $csv: No space left on device; the rows stop there, the messages go on\$" "$scratch/err")" = 1 ]
  check "full file system: the messages went on" [ "$(frames | wc -l)" = 24 ]
  whole_rows "full file system" "$csv" 2
  umount "$mnt"
else
  echo "full file system: nothing could be mounted; not tried"
fi

finish
