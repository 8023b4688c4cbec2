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
.\\" sample: --mode m10).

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

    def __init__(self, path, first, last, fake, lines):
        self.path = path
        self.first = first  # index of the block's first line of text
        self.last = last    # index after its last line of text
        self.fake = fake
        self.lines = lines  # its text, unescaped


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


def run_command(command, cwd, env):
    """What command prints, and its exit status; one that runs too long is
    ended with everything it started (a pipeline's other commands too)."""
    process = subprocess.Popen(["bash", "-c", command], cwd=cwd, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, start_new_session=True)
    try:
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


def run_sample(sample, bin_dir, scratch):
    """The block's text as the commands give it."""
    commands = [x[2:] for x in sample.lines if x.startswith("$ ")]
    fake = None
    if sample.fake or any(DEVICE in c for c in commands):
        fake = FakeReceiver(scratch, sample.fake)
    env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""),
               TZ="UTC", LC_ALL="C")
    env.pop("GPSD_SOCKET", None)
    out = []
    try:
        for command in commands:
            run = command.replace(DEVICE, fake.pty) if fake else command
            out.append("$ " + command)
            text, status = run_command(run, scratch, env)
            if fake:
                text = text.replace(fake.pty, DEVICE)
            out.extend(text.splitlines())
            if status != 0:
                out.append("[%s]" % status)
    finally:
        if fake:
            fake.stop()
    return out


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
