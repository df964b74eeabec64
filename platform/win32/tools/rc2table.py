#!/usr/bin/env python3
"""Turns a Win32 resource script into the C++ table that the Win32 stand-in serves.

The script is read the way the resource compiler reads it: `#include "file"` of a header
with `#define NAME value` lines, STRINGTABLE, DIALOG and DIALOGEX templates with their
control statements, RCDATA from a file, and VERSIONINFO. Anything else is refused with the
file and line, and the build stops: a resource the stand-in would serve differently from
the real resource compiler is worse than none.

usage: rc2table.py SCRIPT -o OUTPUT.cpp [--depfile FILE]
"""
import argparse
import os
import re
import sys

# Values of the standard names that resource scripts use (windows.h, winuser.h, winver.h).
STANDARD = {
    "WS_OVERLAPPED": 0x00000000, "WS_POPUP": 0x80000000, "WS_CHILD": 0x40000000,
    "WS_VISIBLE": 0x10000000, "WS_DISABLED": 0x08000000, "WS_CAPTION": 0x00C00000,
    "WS_BORDER": 0x00800000, "WS_VSCROLL": 0x00200000, "WS_HSCROLL": 0x00100000,
    "WS_SYSMENU": 0x00080000, "WS_GROUP": 0x00020000, "WS_TABSTOP": 0x00010000,
    "WS_EX_TRANSPARENT": 0x00000020, "WS_EX_CLIENTEDGE": 0x00000200,
    "DS_SETFONT": 0x40, "DS_3DLOOK": 0x04, "DS_FIXEDSYS": 0x08, "DS_CONTROL": 0x400,
    "DS_SHELLFONT": 0x48,
    "BS_PUSHBUTTON": 0, "BS_DEFPUSHBUTTON": 1, "BS_CHECKBOX": 2, "BS_AUTOCHECKBOX": 3,
    "BS_RADIOBUTTON": 4, "BS_3STATE": 5, "BS_AUTO3STATE": 6, "BS_GROUPBOX": 7,
    "BS_AUTORADIOBUTTON": 9,
    "SS_LEFT": 0, "SS_CENTER": 1, "SS_RIGHT": 2,
    "ES_LEFT": 0, "ES_AUTOHSCROLL": 0x80,
    "CBS_SIMPLE": 1, "CBS_DROPDOWN": 2, "CBS_DROPDOWNLIST": 3,
    "IDC_STATIC": -1, "VS_VERSION_INFO": 1,
    "VOS_NT_WINDOWS32": 0x40004, "VOS__WINDOWS32": 0x4, "VFT_DLL": 0x2, "VFT_APP": 0x1,
    "VFT2_UNKNOWN": 0, "VS_FFI_FILEFLAGSMASK": 0x3F,
}

CHILD_VISIBLE = 0x40000000 | 0x10000000

# Control statements: window class, default style, whether the statement has a text.
STATEMENTS = {
    "PUSHBUTTON": ("BUTTON", 0x00000000 | 0x00010000, True),
    "DEFPUSHBUTTON": ("BUTTON", 0x00000001 | 0x00010000, True),
    "CHECKBOX": ("BUTTON", 0x00000002 | 0x00010000, True),
    "AUTOCHECKBOX": ("BUTTON", 0x00000003 | 0x00010000, True),
    "RADIOBUTTON": ("BUTTON", 0x00000004, True),
    "AUTORADIOBUTTON": ("BUTTON", 0x00000009, True),
    "GROUPBOX": ("BUTTON", 0x00000007, True),
    "LTEXT": ("STATIC", 0x00000000 | 0x00020000, True),
    "CTEXT": ("STATIC", 0x00000001 | 0x00020000, True),
    "RTEXT": ("STATIC", 0x00000002 | 0x00020000, True),
    "EDITTEXT": ("EDIT", 0x00000000 | 0x00800000 | 0x00010000, False),
    "COMBOBOX": ("COMBOBOX", 0x00000001 | 0x00010000, False),
}

# Standard window classes as CONTROL statements name them, in the resource compiler's spelling.
CLASSES = {"button": "BUTTON", "static": "STATIC", "edit": "EDIT", "combobox": "COMBOBOX"}

# The optional statements of a dialog's header that the stand-in understands.
DIALOG_OPTIONS = ("STYLE", "EXSTYLE", "CAPTION", "FONT")


class RcError(Exception):
    pass


class Token:
    __slots__ = ("kind", "value", "file", "line")

    def __init__(self, kind, value, file, line):
        self.kind, self.value, self.file, self.line = kind, value, file, line

    def where(self):
        return "%s:%d" % (self.file, self.line)


TOKEN = re.compile(r'''
    (?P<space>[ \t\r]+) |
    (?P<newline>\n) |
    (?P<comment>//[^\n]*) |
    (?P<block>/\*.*?\*/) |
    (?P<string>L?"(?:[^"\\\n]|\\.|"")*") |
    (?P<number>0[xX][0-9A-Fa-f]+[lLuU]*|[0-9]+[lLuU]*) |
    (?P<name>[A-Za-z_][A-Za-z0-9_]*) |
    (?P<punct>[,|()+\-])
''', re.VERBOSE | re.DOTALL)

ESCAPES = {"n": "\n", "t": "\t", "\\": "\\", '"': '"', "r": "\r", "0": "\0", "a": "\a"}


def unquote(text, where):
    body = text[2:-1] if text.startswith("L") else text[1:-1]
    out, i = [], 0
    while i < len(body):
        c = body[i]
        if c == "\\":
            if i + 1 >= len(body) or body[i + 1] not in ESCAPES:
                raise RcError("%s: escape sequence not understood in %s" % (where, text))
            out.append(ESCAPES[body[i + 1]])
            i += 2
        elif c == '"':
            out.append('"')  # "" stands for one quote
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def tokenize(text, file):
    tokens, line, pos = [], 1, 0
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if m is None:
            raise RcError("%s:%d: character not understood: %r" % (file, line, text[pos]))
        kind = m.lastgroup
        value = m.group(kind)
        if kind == "string":
            tokens.append(Token("string", unquote(value, "%s:%d" % (file, line)), file, line))
        elif kind == "number":
            tokens.append(Token("number", int(value.rstrip("lLuU"), 0), file, line))
        elif kind in ("name", "punct"):
            tokens.append(Token(kind, value, file, line))
        line += value.count("\n")
        pos = m.end()
    return tokens


class Script:
    def __init__(self, path):
        self.path = path
        self.defines = dict(STANDARD)
        self.inputs = [path]
        self.strings = []
        self.dialogs = []
        self.data = []
        self.version = None

    # --- preprocessing -------------------------------------------------------------------

    def preprocess(self, path, header=False):
        """Returns the script's text with its preprocessor lines taken out (blank lines keep
        the numbering); a header may hold nothing but preprocessor lines and comments."""
        try:
            with open(path, encoding="utf-8") as f:
                lines = f.read().split("\n")
        except OSError as e:
            raise RcError("%s: cannot read: %s" % (path, e.strerror))
        out = []
        skipping = []  # one entry per open #ifndef: True when its body is skipped
        for number, raw in enumerate(lines, 1):
            where = "%s:%d" % (path, number)
            line = raw.strip()
            if not line.startswith("#"):
                if header and line and not line.startswith("//") and not any(skipping):
                    raise RcError("%s: a header of a resource script may only define names" % where)
                out.append("" if header or any(skipping) else raw)
                continue
            out.append("")
            words = line[1:].split(None, 1)
            directive = words[0] if words else ""
            rest = words[1].strip() if len(words) > 1 else ""
            rest = re.sub(r"\s*//.*$", "", rest)
            if directive == "endif":
                if not skipping:
                    raise RcError("%s: #endif without #ifndef" % where)
                skipping.pop()
            elif directive in ("ifndef", "ifdef"):
                defined = rest in self.defines
                skipping.append(defined if directive == "ifndef" else not defined)
            elif any(skipping):
                continue
            elif directive == "pragma" and rest == "once":
                continue
            elif directive == "include":
                if rest.startswith("<") and rest.endswith(">"):
                    if rest[1:-1] not in ("windows.h", "winres.h", "winresrc.h", "winver.h"):
                        raise RcError("%s: system header %s not understood" % (where, rest))
                    continue  # its names are the standard ones above
                if not (rest.startswith('"') and rest.endswith('"')):
                    raise RcError("%s: #include not understood: %s" % (where, rest))
                included = os.path.join(os.path.dirname(path), rest[1:-1])
                self.inputs.append(included)
                self.preprocess(included, header=True)
            elif directive == "define":
                m = re.fullmatch(r"([A-Za-z_][A-Za-z0-9_]*)\s+(.+)", rest)
                if m is None:
                    raise RcError("%s: #define not understood: %s" % (where, rest))
                self.defines[m.group(1)] = self.value_of(m.group(2).strip(), where)
            else:
                raise RcError("%s: preprocessor line not understood: %s" % (where, line))
        if skipping:
            raise RcError("%s: #ifndef without #endif" % path)
        return "\n".join(out)

    def value_of(self, text, where):
        text = text.strip()
        while text.startswith("(") and text.endswith(")"):
            text = text[1:-1].strip()
        m = re.fullmatch(r"(-?)\s*(0[xX][0-9A-Fa-f]+|[0-9]+)[lLuU]*", text)
        if m:
            return -int(m.group(2), 0) if m.group(1) else int(m.group(2), 0)
        if text in self.defines:
            return self.defines[text]
        raise RcError("%s: value not understood: %s" % (where, text))

    # --- parsing ---------------------------------------------------------------------------

    def parse(self):
        self.tokens = tokenize(self.preprocess(self.path), self.path)
        self.pos = 0
        while not self.at_end():
            self.statement()

    def at_end(self):
        return self.pos >= len(self.tokens)

    def peek(self, offset=0):
        i = self.pos + offset
        return self.tokens[i] if i < len(self.tokens) else None

    def next(self, what):
        t = self.peek()
        if t is None:
            last = self.tokens[-1] if self.tokens else Token("", "", self.path, 1)
            raise RcError("%s: the script ends where %s was expected" % (last.where(), what))
        self.pos += 1
        return t

    def expect_name(self, name):
        t = self.next(name)
        if t.kind != "name" or t.value != name:
            raise RcError("%s: expected %s, found %r" % (t.where(), name, t.value))

    def comma(self):
        t = self.peek()
        if t is not None and t.kind == "punct" and t.value == ",":
            self.pos += 1
            return True
        return False

    def need_comma(self):
        t = self.peek()
        if not self.comma():
            raise RcError("%s: expected ','" % (t.where() if t else self.path))

    def string(self, what):
        t = self.next(what)
        if t.kind != "string":
            raise RcError("%s: expected %s (a quoted text), found %r" % (t.where(), what, t.value))
        return t.value

    def expression(self, what):
        """A number, a defined name, or such terms joined by '|' or '+', each maybe NOT."""
        value = 0
        while True:
            t = self.next(what)
            if t.kind == "name" and t.value == "NOT":
                # Taking a statement's default bits away is not something the stand-in does.
                raise RcError("%s: %s: NOT is not understood" % (t.where(), what))
            sign = 1
            if t.kind == "punct" and t.value == "-":
                sign = -1
                t = self.next(what)
            if t.kind == "number":
                term = t.value * sign
            elif t.kind == "name" and t.value in self.defines:
                term = self.defines[t.value] * sign
            elif t.kind == "name":
                raise RcError("%s: %s: unknown name %s" % (t.where(), what, t.value))
            else:
                raise RcError("%s: %s: expected a number or a name, found %r" % (t.where(), what, t.value))
            value = value | term if value >= 0 and term >= 0 else value + term
            n = self.peek()
            if n is not None and n.kind == "punct" and n.value in ("|", "+"):
                self.pos += 1
                continue
            return value

    def block_begin(self):
        t = self.next("BEGIN")
        if t.kind != "name" or t.value not in ("BEGIN", "{"):
            raise RcError("%s: expected BEGIN, found %r" % (t.where(), t.value))

    def is_end(self):
        t = self.peek()
        if t is None:
            raise RcError("%s: END missing at the end of the script" % self.path)
        return t.kind == "name" and t.value == "END"

    def statement(self):
        first = self.next("a resource")
        if first.kind == "name" and first.value == "STRINGTABLE":
            return self.stringtable(first)
        if first.kind == "name" and first.value == "LANGUAGE":
            self.expression("LANGUAGE")
            self.need_comma()
            self.expression("LANGUAGE")
            return
        if first.kind not in ("name", "number"):
            raise RcError("%s: expected a resource, found %r" % (first.where(), first.value))
        if first.kind == "name" and first.value not in self.defines:
            raise RcError("%s: unknown resource name %s" % (first.where(), first.value))
        rid = first.value if first.kind == "number" else self.defines[first.value]
        kind = self.next("a resource type")
        if kind.kind != "name":
            raise RcError("%s: expected a resource type, found %r" % (kind.where(), kind.value))
        if kind.value in ("DIALOG", "DIALOGEX"):
            return self.dialog(rid, kind)
        if kind.value == "RCDATA":
            return self.rcdata(rid, kind)
        if kind.value == "VERSIONINFO":
            return self.versioninfo(rid, kind)
        raise RcError("%s: resource type %s not understood" % (kind.where(), kind.value))

    def stringtable(self, at):
        self.block_begin()
        while not self.is_end():
            t = self.peek()
            sid = self.expression("a string id")
            self.comma()
            text = self.string("the string")
            if any(s[0] == sid for s in self.strings):
                raise RcError("%s: string %d defined twice" % (t.where(), sid))
            self.strings.append((sid, text))
        self.pos += 1

    def dialog(self, rid, kind):
        if any(d["id"] == rid for d in self.dialogs):
            raise RcError("%s: dialog %d defined twice" % (kind.where(), rid))
        d = {"id": rid, "style": 0, "exstyle": 0, "caption": "", "font": ("", 0), "controls": [],
             "ex": kind.value == "DIALOGEX"}
        rect = [self.expression("the dialog's position")]
        for _ in range(3):
            self.need_comma()
            rect.append(self.expression("the dialog's size"))
        if d["ex"] and self.comma():
            self.expression("the help id")
        d["rect"] = rect
        while True:
            t = self.peek()
            if t is None or t.kind != "name" or t.value not in DIALOG_OPTIONS:
                break
            self.pos += 1
            if t.value == "STYLE":
                d["style"] = self.expression("STYLE")
            elif t.value == "EXSTYLE":
                d["exstyle"] = self.expression("EXSTYLE")
            elif t.value == "CAPTION":
                d["caption"] = self.string("the caption")
            else:
                size = self.expression("the font size")
                self.need_comma()
                face = self.string("the font face")
                if d["ex"]:
                    for _ in range(3):  # weight, italic, character set
                        if self.comma():
                            self.expression("the font's weight, italic or character set")
                d["font"] = (face, size)
        self.block_begin()
        while not self.is_end():
            d["controls"].append(self.control())
        self.pos += 1
        self.dialogs.append(d)

    def control(self):
        t = self.next("a control")
        if t.kind != "name" or (t.value != "CONTROL" and t.value not in STATEMENTS):
            raise RcError("%s: control statement not understood: %r" % (t.where(), t.value))
        c = {"line": t.line, "exstyle": 0}
        if t.value == "CONTROL":
            c["text"] = self.string("the control's text")
            self.need_comma()
            c["id"] = self.expression("the control's id")
            self.need_comma()
            cls = self.next("the control's class")
            if cls.kind == "string":
                c["class"] = CLASSES.get(cls.value.lower(), cls.value)
            else:
                raise RcError("%s: the control's class must be a quoted name" % cls.where())
            self.need_comma()
            c["style"] = self.expression("the control's style") | CHILD_VISIBLE
            rect = []
            for _ in range(4):
                self.need_comma()
                rect.append(self.expression("the control's position and size"))
            c["rect"] = rect
            if self.comma():
                c["exstyle"] = self.expression("the control's extended style")
            return c
        cls, style, has_text = STATEMENTS[t.value]
        c["class"] = cls
        c["text"] = ""
        if has_text:
            c["text"] = self.string("the control's text")
            self.need_comma()
        c["id"] = self.expression("the control's id")
        rect = []
        for _ in range(4):
            self.need_comma()
            rect.append(self.expression("the control's position and size"))
        c["rect"] = rect
        if self.comma():
            given = self.expression("the control's style")
            # A style given replaces the statement's own for combo boxes and edits, and adds
            # to it for the others, as the resource compiler does.
            style = given if cls in ("COMBOBOX", "EDIT") else style | given
            if self.comma():
                c["exstyle"] = self.expression("the control's extended style")
        c["style"] = style | CHILD_VISIBLE
        return c

    def rcdata(self, rid, kind):
        name = self.string("the data file")
        path = os.path.join(os.path.dirname(self.path), name)
        try:
            with open(path, "rb") as f:
                payload = f.read()
        except OSError as e:
            raise RcError("%s: cannot read %s: %s" % (kind.where(), name, e.strerror))
        self.inputs.append(path)
        if any(d[0] == rid for d in self.data):
            raise RcError("%s: data resource %d defined twice" % (kind.where(), rid))
        self.data.append((rid, 10, payload))

    def versioninfo(self, rid, kind):
        if rid != 1 or self.version is not None:
            raise RcError("%s: one version resource, VS_VERSION_INFO, is understood" % kind.where())
        v = {"FILEVERSION": [0, 0, 0, 0], "PRODUCTVERSION": [0, 0, 0, 0], "strings": []}
        fixed = ("FILEVERSION", "PRODUCTVERSION", "FILEFLAGSMASK", "FILEFLAGS", "FILEOS", "FILETYPE",
                 "FILESUBTYPE")
        while True:
            t = self.peek()
            if t is None or t.kind != "name" or t.value not in fixed:
                break
            self.pos += 1
            if t.value in ("FILEVERSION", "PRODUCTVERSION"):
                parts = [self.expression(t.value)]
                while self.comma():
                    parts.append(self.expression(t.value))
                if len(parts) != 4:
                    raise RcError("%s: %s takes four numbers" % (t.where(), t.value))
                v[t.value] = parts
            else:
                self.expression(t.value)
        self.block_begin()
        while not self.is_end():
            self.version_block(v, depth=0)
        self.pos += 1
        self.version = v

    def version_block(self, v, depth):
        t = self.next("BLOCK or VALUE")
        if t.kind != "name" or t.value not in ("BLOCK", "VALUE"):
            raise RcError("%s: expected BLOCK or VALUE, found %r" % (t.where(), t.value))
        name = self.string("the block's or value's name")
        if t.value == "BLOCK":
            self.block_begin()
            while not self.is_end():
                self.version_block(v, depth + 1)
            self.pos += 1
            return
        self.need_comma()
        n = self.peek()
        if n is not None and n.kind == "string":
            value = self.string("the value")
            if depth == 2:
                v["strings"].append((name, value))
        else:
            self.expression("the value")
            while self.comma():
                self.expression("the value")


def cstring(text):
    out = ['"']
    for ch in text:
        o = ord(ch)
        if ch in '"\\':
            out.append("\\" + ch)
        elif 32 <= o < 127:
            out.append(ch)
        else:
            for b in ch.encode("utf-8"):
                out.append('\\%03o' % b)
    out.append('"')
    return "".join(out)


def emit(script, source_name):
    lines = ["// Generated by rc2table.py from %s; edit the resource script, not this file." % source_name,
             "#include <windows.h>", "", "namespace {", ""]
    if script.strings:
        lines.append("constexpr Win32StringResource kStrings[] = {")
        lines += ["    {%d, %s}," % (sid, cstring(text)) for sid, text in script.strings]
        lines += ["};", ""]
    for d in script.dialogs:
        lines.append("constexpr Win32DialogControl kDialog%d[] = {" % d["id"])
        for c in d["controls"]:
            x, y, cx, cy = c["rect"]
            lines.append("    {%s, %s, %d, 0x%08XUL, 0x%08XUL, %d, %d, %d, %d}," %
                         (cstring(c["class"]), cstring(c["text"]), c["id"], c["style"] & 0xFFFFFFFF,
                          c["exstyle"] & 0xFFFFFFFF, x, y, cx, cy))
        lines += ["};", ""]
    if script.dialogs:
        lines.append("constexpr Win32DialogTemplate kDialogs[] = {")
        for d in script.dialogs:
            x, y, cx, cy = d["rect"]
            face, size = d["font"]
            lines.append("    {%d, 0x%08XUL, 0x%08XUL, %d, %d, %d, %d, %s, %s, %d, kDialog%d, %d}," %
                         (d["id"], d["style"] & 0xFFFFFFFF, d["exstyle"] & 0xFFFFFFFF, x, y, cx, cy,
                          cstring(d["caption"]), cstring(face), size, d["id"], len(d["controls"])))
        lines += ["};", ""]
    for rid, rtype, payload in script.data:
        lines.append("alignas(16) constexpr unsigned char kData%d[] = {" % rid)
        for i in range(0, len(payload), 20):
            lines.append("    " + ", ".join("%d" % b for b in payload[i:i + 20]) + ",")
        if not payload:
            lines.append("    0,")
        lines += ["};", ""]
    if script.data:
        lines.append("constexpr Win32DataResource kData[] = {")
        for rid, rtype, payload in script.data:
            lines.append("    {%d, %d, kData%d, %d}," % (rid, rtype, rid, len(payload)))
        lines += ["};", ""]
    if script.version is not None:
        v = script.version
        if v["strings"]:
            lines.append("constexpr Win32VersionString kVersionStrings[] = {")
            lines += ["    {%s, %s}," % (cstring(k), cstring(val)) for k, val in v["strings"]]
            lines += ["};", ""]
        lines.append("constexpr Win32VersionResource kVersion = {{%s}, {%s}, %s, %d};" %
                     (", ".join(map(str, v["FILEVERSION"])), ", ".join(map(str, v["PRODUCTVERSION"])),
                      "kVersionStrings" if v["strings"] else "nullptr", len(v["strings"])))
        lines.append("")
    lines += ["}  // namespace", "",
              "// The module's resource section, found by the stand-in's loader under this name.",
              'extern "C" __attribute__((visibility("default"))) const Win32ResourceTable Win32ResourceSection = {',
              "    %s, %d," % ("kStrings" if script.strings else "nullptr", len(script.strings)),
              "    %s, %d," % ("kDialogs" if script.dialogs else "nullptr", len(script.dialogs)),
              "    %s, %d," % ("kData" if script.data else "nullptr", len(script.data)),
              "    %s," % ("&kVersion" if script.version is not None else "nullptr"),
              "};", ""]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("script")
    parser.add_argument("-o", "--output", required=True)
    parser.add_argument("--depfile")
    args = parser.parse_args()
    script = Script(args.script)
    try:
        script.parse()
    except RcError as e:
        print("rc2table: error: %s" % e, file=sys.stderr)
        return 1
    text = emit(script, os.path.basename(args.script))
    # Written beside the target and moved over it: a failed run leaves no half file behind.
    tmp = args.output + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, args.output)
    if args.depfile:
        with open(args.depfile, "w", encoding="utf-8") as f:
            deps = " ".join(p.replace(" ", "\\ ") for p in script.inputs)
            f.write("%s: %s\n" % (args.output.replace(" ", "\\ "), deps))
    return 0


if __name__ == "__main__":
    sys.exit(main())
