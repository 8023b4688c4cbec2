#!/usr/bin/env python3
"""The command a template unit runs for an instance, as systemd makes it.

  unit_command.py UNIT-FILE INSTANCE SETTINGS-FILE

prints the words of the unit's ExecStart, one a line, after systemd's
expansions: %i is the instance as given, %I the instance unescaped
("-" is "/", "\\x2d" is "-"), and the variables of its EnvironmentFile
(read from SETTINGS-FILE, not from where the unit names it) are put in,
$NAME split at white space into words, ${NAME} as one word. Samples and
package tests run that command to see the settings file and the unit go
together.
"""
import re
import shlex
import sys


def unescape(instance):
    """systemd's unescaping of a unit name's instance (%I)."""
    text = instance.replace("-", "/")
    return re.sub(r"\\x([0-9a-fA-F]{2})", lambda m: chr(int(m.group(1), 16)), text)


def specifiers(text, instance):
    table = {"i": instance, "I": unescape(instance), "%": "%"}
    return re.sub(r"%([iI%])", lambda m: table[m.group(1)], text)


def settings(path):
    """The variables of an environment file: KEY=VALUE lines, quotes and
    comments as systemd reads them."""
    values = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith(("#", ";")) or "=" not in line:
                continue
            key, value = line.split("=", 1)
            words = shlex.split(value)
            values[key.strip()] = " ".join(words)
    return values


def directive(unit_path, name):
    with open(unit_path, encoding="utf-8") as f:
        for line in f:
            if line.startswith(name + "="):
                return line[len(name) + 1:].strip()
    raise SystemExit("%s has no %s" % (unit_path, name))


def command(unit_path, instance, settings_path):
    """The words systemd runs."""
    values = settings(settings_path)
    words = []
    for word in shlex.split(directive(unit_path, "ExecStart")):
        whole = re.fullmatch(r"\$([A-Za-z_][A-Za-z0-9_]*)", word)
        if whole:
            words.extend(values.get(whole.group(1), "").split())
            continue
        word = re.sub(r"\$\{([A-Za-z_][A-Za-z0-9_]*)\}", lambda m: values.get(m.group(1), ""), word)
        words.append(specifiers(word, instance))
    return words


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    for word in command(*sys.argv[1:]):
        print(word)


if __name__ == "__main__":
    main()
