#!/usr/bin/env python3
"""Checks that the German catalogs cover every text the boot program shows.

1. The texts marked for a catalog in the sources (xgettext) each have a
   German translation in po/<domain>.de.po: the flow's texts (`_`,
   `translate_fill`, `N_`) in "zorv-linux-bootimage", the text UI's own
   (`ui_gettext`, the default of `text_or`) in "zorv-lib".
2. No text reaches the screen unmarked: a string literal holding a letter
   among the arguments of a call that shows text (dialogs, boxes, root text,
   splash messages, message-box lines) is an error unless it sits inside a
   marking call.

  check_catalogs.py SOURCE_DIR        exit status 0 when both hold
"""

import glob
import os
import re
import subprocess
import sys
import tempfile

DOMAINS = {
    "zorv-linux-bootimage": {
        "sources": ["src/bootapp/netboot/*.cc", "src/bootapp/*.cc"],
        "keywords": ["_", "translate_fill", "N_"],
    },
    "zorv-lib": {
        "sources": ["src/bootapp/ui/*.cc"],
        "keywords": ["ui_gettext", "text_or:2"],
    },
}
SHOWING = ("showError", "showMessage", "yesno", "getValue", "getValues", "getSelection",
           "createMessageBox", "createProgressBox", "createCopyProgressBox", "createDualProgressBox",
           "createCopyDualProgressBox", "drawRootText", "show_message", "show_error", "add_line",
           "addText", "fail_with")
MARKING = ("_", "N_", "translate_fill", "ui_gettext", "text_or")
# Calls whose literals are names or keys, not texts.
NOT_TEXT = ("text", "text_of", "field", "get")


def sources(top, patterns):
    files = []
    for pattern in patterns:
        files += [f for f in sorted(glob.glob(os.path.join(top, pattern))) if not f.endswith("_test.cc")]
    return files


def untranslated(top, domain, spec, work):
    pot = os.path.join(work, f"{domain}.pot")
    argv = ["xgettext", "--language=C++", "--from-code=UTF-8", "--no-location", "-o", pot]
    argv += [f"--keyword={k}" for k in spec["keywords"]]
    subprocess.run(argv + sources(top, spec["sources"]), check=True)
    wanted = read_po(pot)
    have = read_po(os.path.join(top, "po", f"{domain}.de.po"))
    return [f"no German text for {msgid!r}" for msgid in wanted
            if msgid and not (have.get(msgid) or {}).get("msgstr")
            or msgid and "fuzzy" in (have.get(msgid) or {}).get("flags", "")]


def read_po(path):
    """{msgid: {"msgstr": text, "flags": "#," line}} of a catalog."""
    entries = {}
    entry, key, flags = {}, None, ""

    def close():
        nonlocal entry, flags
        if "msgid" in entry:
            entries[entry["msgid"]] = {"msgstr": entry.get("msgstr", ""), "flags": flags}
        entry, flags = {}, ""

    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if line.startswith("#,"):
            flags = line
        elif line.startswith("msgid "):
            if "msgstr" in entry:
                close()
            key = "msgid"
            entry[key] = unquote(line[6:])
        elif line.startswith("msgstr "):
            key = "msgstr"
            entry[key] = unquote(line[7:])
        elif line.startswith('"') and key:
            entry[key] += unquote(line)
        elif not line:
            close()
            key = None
    close()
    return entries


def unquote(text):
    return bytes(text.strip()[1:-1], "utf-8").decode("unicode_escape").encode("latin-1").decode("utf-8")


def balanced(text, start):
    """The text from `start` (just after an opening parenthesis) to its
    closing one, string literals skipped."""
    depth = 1
    i = start
    while i < len(text) and depth:
        c = text[i]
        if c == '"':
            i += 1
            while i < len(text) and text[i] != '"':
                i += 2 if text[i] == "\\" else 1
        elif c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
        i += 1
    return text[start:i - 1]


def strip_calls(args, names):
    """The arguments with every call of one of `names` removed."""
    pattern = re.compile(r"(?<![\w.])(" + "|".join(re.escape(n) for n in names) + r")\s*\(")
    while True:
        m = pattern.search(args)
        if not m:
            return args
        inner = balanced(args, m.end())
        args = args[:m.start()] + "MARKED" + args[m.end() + len(inner) + 1:]


def unmarked(top):
    problems = []
    call = re.compile(r"(?<![\w])(" + "|".join(SHOWING) + r")\s*\(")
    for path in sources(top, DOMAINS["zorv-linux-bootimage"]["sources"]):
        text = open(path, encoding="utf-8").read()
        for m in call.finditer(text):
            line = text.count("\n", 0, m.start()) + 1
            args = strip_calls(balanced(text, m.end()), MARKING + NOT_TEXT)
            # A literal compared with is no text either.
            args = re.sub(r'[=!]=\s*"(?:[^"\\]|\\.)*"', "", args)
            for literal in re.findall(r'"((?:[^"\\]|\\.)*)"', args):
                if re.search(r"[A-Za-z]{2}", literal.replace("\\n", "")):
                    problems.append(f"{os.path.relpath(path, top)}:{line}: {m.group(1)} shows "
                                    f"{literal!r} without the catalog")
    return problems


def main():
    top = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    problems = []
    with tempfile.TemporaryDirectory() as work:
        for domain, spec in DOMAINS.items():
            problems += [f"po/{domain}.de.po: {p}" for p in untranslated(top, domain, spec, work)]
    problems += unmarked(top)
    for p in problems:
        print(p)
    print("German catalogs complete" if not problems else f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
