#!/usr/bin/env python3
"""Runs the samples of the README and the man pages and compares their output.

  samples.py [--update] TP5 TP5-SEND DOCUMENT...

A sample is a block of the document whose lines start with "$ ": each such
line is a command, the lines after it up to the next command or the block's
end its output, standard output and standard error together as a terminal
shows them, then "[N]" when the command exits with status N other than 0. An output
line that ends in " (re)" is a regular expression the whole line must match,
for what changes from run to run (the time of day in --verbose lines); one
that would match any line (an empty one, or one no command prints) matches
none, as a check that cannot fail is none.

- Markdown: a fenced block of type console (```console ... ```).
- roff: an .EX/.EE block whose first line is a command; its text is read
  with \\- as -, \\e as a backslash and \\& as nothing.

The commands run in bash in a scratch folder, with tp5 and tp5-send first on
the PATH, TZ=UTC and the C locale. /dev/ttyACM0 in a block is a fake receiver
on a pty (tests/fake_receiver.py), one for the whole block, so a block can set
the receiver up and then show what it holds; its options follow "sample:" in
a comment on the line before the block (<!-- sample: --mode m10 --> or
.\\" sample: --mode m10). Two of them are this script's own:
--stop-after SECONDS sends each command SIGINT after SECONDS, as Ctrl+C
does, for a run until stopped; --ports DIR lists the ports of the tree DIR
(below the source tree) instead of the machine's (TP5_SEND_PORTS_ROOT).

A recipe is a Markdown block of type sh after <!-- recipe -->: each line a
command run as a user would type it, which must exit 0. sudo runs what
follows it; /etc/tp5-send is a scratch copy of packaging's settings files,
and /dev/ttyACM0 the fake receiver's pty;
"systemctl enable --now UNIT@INSTANCE" starts the command the packaging's
unit runs for that instance, with its settings file, as systemd expands it
(tests/unit_command.py), the device a fake receiver, and leaves it running
once it has had three messages acknowledged; "systemctl stop UNIT@INSTANCE",
or the recipe's end, sends it SIGTERM, and it must end with 0 (through
gpsd, which the recipe cannot have, it must get past its option check to
gpsd's control socket, and end); journalctl -u UNIT prints what it wrote.
The locks of a running tp5-send are in a scratch folder of the block's
own (TP5_SEND_LOCK_DIR), so that the lines after the start can ask it.

With --update each document is written again with the output the commands
gave, for a change of what the program prints: read the difference before
committing it.
"""
import difflib
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEVICE = "/dev/ttyACM0"
COMMAND_LIMIT_S = 30


class Sample:
    """One block: where its lines stand, the fake's options, the commands."""

    def __init__(self, path, first, last, fake, lines, recipe=False):
        self.path = path
        self.first = first  # index of the block's first line of text
        self.last = last    # index after its last line of text
        self.lines = lines  # its text, unescaped
        self.recipe = recipe
        self.stop_after = None
        self.ports = None
        self.fake = []
        words = list(fake)
        while words:
            word = words.pop(0)
            if word == "--stop-after" and words:
                self.stop_after = float(words.pop(0))
            elif word == "--ports" and words:
                self.ports = os.path.realpath(os.path.join(HERE, "..", words.pop(0)))
            else:
                self.fake.append(word)


def roff_text(line):
    return re.sub(r"\\(e|-|&|\(aq|\(dq)",
                  lambda m: {"e": "\\", "-": "-", "&": "", "(aq": "'", "(dq": '"'}[m.group(1)],
                  line)


def roff_line(text):
    line = text.replace("\\", "\\e").replace("-", "\\-")
    if line.startswith((".", "'")):
        line = "\\&" + line
    return line


def directive(line, opening, closing):
    line = line.strip()
    if line.startswith(opening) and line.endswith(closing):
        inner = line[len(opening):len(line) - len(closing)].strip()
        if inner.startswith("sample:"):
            return shlex.split(inner[len("sample:"):])
    return []


def find_samples(path, lines):
    samples = []
    roff = not path.endswith(".md")
    i = 0
    while i < len(lines):
        line = lines[i]
        if roff and line.strip() == ".EX":
            end = i + 1
            while end < len(lines) and lines[end].strip() != ".EE":
                end += 1
            text = [roff_text(x) for x in lines[i + 1:end]]
            if text and text[0].startswith("$ "):
                fake = directive(lines[i - 1], '.\\"', "") if i else []
                samples.append(Sample(path, i + 1, end, fake, text))
            i = end + 1
        elif not roff and line.startswith("```"):
            end = i + 1
            while end < len(lines) and not lines[end].startswith("```"):
                end += 1
            if line.strip() == "```console":
                fake = directive(lines[i - 1], "<!--", "-->") if i else []
                samples.append(Sample(path, i + 1, end, fake, lines[i + 1:end]))
            elif line.strip() == "```sh" and i and lines[i - 1].strip() == "<!-- recipe -->":
                samples.append(Sample(path, i + 1, end, [], lines[i + 1:end], recipe=True))
            i = end + 1
        else:
            i += 1
    return samples


class FakeReceiver:
    def __init__(self, scratch, options):
        self.log = os.path.join(scratch, "receiver.log")
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "fake_receiver.py"), "--log", self.log] + options,
            stdout=subprocess.PIPE, text=True)
        self.pty = self.process.stdout.readline().strip()
        if not self.pty:
            raise RuntimeError("the fake receiver gave no pty")
        deadline = time.monotonic() + 5
        while not os.path.exists(self.log) and time.monotonic() < deadline:
            time.sleep(0.02)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def run_command(command, cwd, env, stop_after=None):
    """What command prints, and its exit status; one that runs too long is
    ended with everything it started (a pipeline's other commands too).
    With stop_after, SIGINT goes to it after that many seconds."""
    process = subprocess.Popen(["bash", "-c", command], cwd=cwd, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, start_new_session=True)
    try:
        if stop_after is not None:
            try:
                out, _ = process.communicate(timeout=stop_after)
                return out.decode("utf-8", "backslashreplace"), process.returncode
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGINT)
        out, _ = process.communicate(timeout=COMMAND_LIMIT_S)
        status = process.returncode
    except subprocess.TimeoutExpired:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        out, _ = process.communicate()
        status = "timed out after %d s" % COMMAND_LIMIT_S
    return out.decode("utf-8", "backslashreplace"), status


def lock_folder(scratch):
    """A folder for the locks of the block's runs, which anyone may write."""
    folder = os.path.join(scratch, "lock")
    os.makedirs(folder, exist_ok=True)
    os.chmod(folder, 0o1777)
    return folder


def run_sample(sample, bin_dir, scratch):
    """The block's text as the commands give it."""
    commands = [x[2:] for x in sample.lines if x.startswith("$ ")]
    fake = None
    if sample.fake or any(DEVICE in c for c in commands):
        fake = FakeReceiver(scratch, sample.fake)
    env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""),
               TZ="UTC", LC_ALL="C", TP5_SEND_LOCK_DIR=lock_folder(scratch))
    env.pop("GPSD_SOCKET", None)
    if sample.ports:
        env["TP5_SEND_PORTS_ROOT"] = sample.ports
    out = []
    try:
        for command in commands:
            run = command.replace(DEVICE, fake.pty) if fake else command
            out.append("$ " + command)
            text, status = run_command(run, scratch, env, sample.stop_after)
            if fake:
                text = text.replace(fake.pty, DEVICE)
            out.extend(text.splitlines())
            if status != 0:
                out.append("[%s]" % status)
    finally:
        if fake:
            fake.stop()
    return out


PACKAGING = os.path.join(HERE, "..", "packaging")
RECIPE_RUN_S = 5
STAND_INS = {
    "sudo": '#!/bin/sh\nexec "$@"\n',
    "systemctl": '#!/bin/sh\nexec "%s" "%s" --stand-in systemctl "$@"\n' % (sys.executable, os.path.abspath(__file__)),
    "journalctl": '#!/bin/sh\n[ "$1" = -u ] && [ $# = 2 ] || { echo "journalctl stand-in: only -u UNIT" >&2; exit 2; }\n'
                  'cat "$TP5_SAMPLES_JOURNAL/${2%.service}.log"\n',
}


def run_recipe(sample, bin_dir, scratch):
    """None when every line of the recipe exits 0, else what went wrong."""
    etc = os.path.join(scratch, "etc", "tp5-send")
    os.makedirs(etc)
    for name in os.listdir(PACKAGING):
        if name.endswith(".conf"):
            shutil.copy(os.path.join(PACKAGING, name), etc)
    stand_ins = os.path.join(scratch, "stand-ins")
    os.mkdir(stand_ins)
    for name, text in STAND_INS.items():
        with open(os.path.join(stand_ins, name), "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(os.path.join(stand_ins, name), 0o755)
    fake = FakeReceiver(scratch, ["--quiet"])
    env = dict(os.environ, TZ="UTC", LC_ALL="C", TP5_SAMPLES_ETC=etc, TP5_SAMPLES_PTY=fake.pty,
               TP5_SAMPLES_LOG=fake.log, TP5_SAMPLES_SEND=os.path.join(bin_dir, "tp5-send"),
               TP5_SAMPLES_JOURNAL=scratch, TP5_SEND_LOCK_DIR=lock_folder(scratch),
               PATH=os.pathsep.join([stand_ins, bin_dir, os.environ.get("PATH", "")]))
    env.pop("GPSD_SOCKET", None)
    try:
        for line in sample.lines:
            if not line.strip() or line.startswith("#"):
                continue
            run = line.replace("/etc/tp5-send/", etc + "/").replace(DEVICE, fake.pty)
            text, status = run_command(run, scratch, env)
            if status != 0:
                return "%s\n%s[%s]" % (line, text, status)
        # What is still running stops with the recipe, as it must.
        for name in sorted(os.listdir(scratch)):
            if name.endswith(".pid"):
                text, status = run_command("systemctl stop " + shlex.quote(name[:-len(".pid")]),
                                           scratch, env)
                if status != 0:
                    return "(the end of the recipe)\n%s[%s]" % (text, status)
    finally:
        fake.stop()
    return None


def set_messages(log):
    """How many CFG-TP5 and CFG-VALSET messages the fake receiver's log holds."""
    with open(log, encoding="utf-8") as f:
        return sum(1 for line in f if re.search(r" B562(06312000|068A)", line))


def unit_words(unit):
    """The words of the command the unit runs, the device the fake's pty."""
    sys.path.insert(0, HERE)
    import unit_command
    template, _, instance = unit.partition("@")
    unit_file = os.path.join(PACKAGING, template + "@.service")
    settings = os.path.join(os.environ["TP5_SAMPLES_ETC"], instance + ".conf")
    if not os.path.exists(unit_file) or not os.path.exists(settings):
        sys.exit("systemctl stand-in: no %s or no %s: the unit would not start" % (unit_file, settings))
    words = unit_command.command(unit_file, instance, settings)
    if words[0] != "/usr/bin/tp5-send":
        sys.exit("systemctl stand-in: the unit runs %s" % words[0])
    device = "/dev/" + unit_command.unescape(instance)
    return [os.environ["TP5_SAMPLES_SEND"]] + [w.replace(device, os.environ["TP5_SAMPLES_PTY"]) for w in words[1:]]


def unit_file(unit, suffix):
    return os.path.join(os.environ["TP5_SAMPLES_JOURNAL"], unit + suffix)


def supervise(unit, words):
    """Runs the unit's command, its output the journal, and notes its pid and
    then its exit status, for systemctl stop to read."""
    env = dict(os.environ, GPSD_SOCKET=unit_file("", "no-gpsd.sock"))
    with open(unit_file(unit, ".log"), "w", encoding="utf-8") as journal:
        process = subprocess.Popen(words, stdin=subprocess.DEVNULL, stdout=journal,
                                   stderr=subprocess.STDOUT, env=env)
        with open(unit_file(unit, ".pid"), "w", encoding="utf-8") as f:
            f.write(str(process.pid))
        status = process.wait()
    with open(unit_file(unit, ".status"), "w", encoding="utf-8") as f:
        f.write(str(status))


def ended(unit, seconds):
    """The unit's exit status once it ended, within seconds; None if not."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if os.path.exists(unit_file(unit, ".status")):
            with open(unit_file(unit, ".status"), encoding="utf-8") as f:
                return int(f.read())
        time.sleep(0.05)
    return None


def journal(unit):
    with open(unit_file(unit, ".log"), encoding="utf-8") as f:
        return f.read()


def systemctl(args):
    """enable --now UNIT@INSTANCE and stop UNIT@INSTANCE, as run_recipe's
    description says."""
    if len(args) not in (2, 3) or args[:-1] not in (["enable", "--now"], ["stop"]):
        sys.exit("systemctl stand-in: only enable --now UNIT@INSTANCE and stop UNIT@INSTANCE")
    unit = args[-1][:-len(".service")] if args[-1].endswith(".service") else args[-1]
    log = os.environ["TP5_SAMPLES_LOG"]
    if args[0] == "stop":
        if not os.path.exists(unit_file(unit, ".pid")):
            sys.exit("systemctl stand-in: %s does not run" % unit)
        with open(unit_file(unit, ".pid"), encoding="utf-8") as f:
            pid = int(f.read())
        os.remove(unit_file(unit, ".pid"))
        os.kill(pid, signal.SIGTERM)
        status = ended(unit, 5)
        if status != 0 or set_messages(log) < 3:
            sys.exit("%s: stopped with %s after %d messages\n%s" % (unit, status, set_messages(log), journal(unit)))
        return
    words = unit_words(unit)
    subprocess.Popen([sys.executable, os.path.abspath(__file__), "--stand-in", "supervise", unit] + words,
                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                     start_new_session=True)
    if "--gpsd" in words:
        # No gpsd here: the command must get past its options to gpsd's socket.
        status = ended(unit, RECIPE_RUN_S)
        if os.path.exists(unit_file(unit, ".pid")):
            os.remove(unit_file(unit, ".pid"))
        if status != 1 or "gpsd's control socket" not in journal(unit):
            sys.exit("%s: %s\n%s[%s]" % (unit, " ".join(words), journal(unit), status))
        return
    deadline = time.monotonic() + RECIPE_RUN_S
    while set_messages(log) < 3 and ended(unit, 0.1) is None and time.monotonic() < deadline:
        pass
    status = ended(unit, 0)
    if status is not None or set_messages(log) < 3:
        sys.exit("%s: %s\n%s[%s]" % (unit, " ".join(words), journal(unit), status))


# Lines no command here prints: a pattern that matches one matches anything.
UNPRINTED = ("", "\x7f\x01 not printed")


def loose(pattern):
    return any(re.fullmatch(pattern, line) for line in UNPRINTED)


def matched(want, got):
    """got, with each line that a " (re)" line of want matches in its place
    as want has it."""
    if len(want) != len(got):
        return got
    out = []
    for w, g in zip(want, got):
        pattern = w[:-len(" (re)")]
        if w.endswith(" (re)") and not loose(pattern) and re.fullmatch(pattern, g):
            out.append(w)
        else:
            out.append(g)
    return out


def main():
    args = sys.argv[1:]
    if args[:2] == ["--stand-in", "systemctl"]:
        systemctl(args[2:])
        return
    if args[:2] == ["--stand-in", "supervise"]:
        supervise(args[2], args[3:])
        return
    update = args[:1] == ["--update"]
    if update:
        args = args[1:]
    if len(args) < 3:
        sys.exit(__doc__)
    tp5, send, documents = args[0], args[1], args[2:]
    scratch = tempfile.mkdtemp()
    failures = passes = 0
    try:
        bin_dir = os.path.join(scratch, "bin")
        os.mkdir(bin_dir)
        os.symlink(os.path.abspath(tp5), os.path.join(bin_dir, "tp5"))
        os.symlink(os.path.abspath(send), os.path.join(bin_dir, "tp5-send"))
        for path in documents:
            with open(path, encoding="utf-8") as f:
                lines = f.read().split("\n")
            samples = find_samples(path, lines)
            if not samples:
                print("FAIL: %s: no samples" % path)
                failures += 1
            roff = not path.endswith(".md")
            for sample in reversed(samples):
                work = tempfile.mkdtemp(dir=scratch)
                if sample.recipe:
                    failed = run_recipe(sample, bin_dir, work)
                    if failed is None:
                        passes += 1
                    else:
                        failures += 1
                        print("FAIL: %s:%d: the recipe fails:\n%s" % (path, sample.first + 1, failed))
                    continue
                got = matched(sample.lines, run_sample(sample, bin_dir, work))
                if got == sample.lines:
                    passes += 1
                    continue
                if update:
                    lines[sample.first:sample.last] = [roff_line(x) for x in got] if roff else got
                    print("updated: %s:%d" % (path, sample.first + 1))
                    continue
                failures += 1
                print("FAIL: %s:%d: the sample is not what the commands print:" % (path, sample.first + 1))
                sys.stdout.writelines(difflib.unified_diff(
                    [x + "\n" for x in sample.lines], [x + "\n" for x in got],
                    "%s (the document)" % path, "what the program printed"))
            if update:
                with open(path, "w", encoding="utf-8") as f:
                    f.write("\n".join(lines))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("%d passed, %d failed" % (passes, failures))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
