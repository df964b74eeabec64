#!/usr/bin/env python3
"""The resource-script generator: what it makes of a good script, and that it refuses, naming
the line, whatever it does not understand."""
import os
import subprocess
import sys
import tempfile
import unittest

GENERATOR = sys.argv.pop(1) if len(sys.argv) > 1 else "rc2table.py"

HEADER = "#define IDD_ONE 101\n#define IDC_OK 1001\n"
GOOD = '''#include "ids.h"
#include <windows.h>
STRINGTABLE
BEGIN
    1 "One ""quoted"" word"
END
IDD_ONE DIALOGEX 0, 0, 100, 50
STYLE DS_SETFONT | WS_CHILD
FONT 8, "MS Shell Dlg", 400, 0, 0x1
BEGIN
    PUSHBUTTON "OK", IDC_OK, 1, 2, 30, 14
    CONTROL "", 1002, "CustEdit", WS_TABSTOP, 5, 20, 40, 11
    COMBOBOX 1003, 5, 35, 40, 30, CBS_DROPDOWNLIST | WS_VSCROLL
    LTEXT "Label", IDC_STATIC, 50, 35, 40, 8
END
'''


def run(script, header=HEADER):
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "ids.h"), "w") as f:
            f.write(header)
        path = os.path.join(folder, "test.rc")
        with open(path, "w") as f:
            f.write(script)
        out = os.path.join(folder, "out.cpp")
        result = subprocess.run([sys.executable, GENERATOR, path, "-o", out], capture_output=True, text=True)
        text = None
        if os.path.exists(out):
            with open(out) as f:
                text = f.read()
        return result.returncode, result.stderr, text


class Generator(unittest.TestCase):
    def test_a_good_script_gives_its_table(self):
        code, err, text = run(GOOD)
        self.assertEqual(code, 0, err)
        self.assertIn('{1, "One \\"quoted\\" word"}', text)
        # Statements add their own style and the child and visible bits; numbers are exact.
        self.assertIn('{"BUTTON", "OK", 1001, 0x50010000UL, 0x00000000UL, 1, 2, 30, 14}', text)
        self.assertIn('{"CustEdit", "", 1002, 0x50010000UL', text)
        self.assertIn('{"COMBOBOX", "", 1003, 0x50200003UL', text)
        self.assertIn('{"STATIC", "Label", -1, 0x50020000UL', text)
        self.assertIn('{101, 0x40000040UL, 0x00000000UL, 0, 0, 100, 50, "", "MS Shell Dlg", 8, kDialog101, 4}', text)

    def test_malformed_scripts_are_refused_with_their_line(self):
        cases = [
            ("unknown statement", GOOD + "ACCELERATORS\n", "test.rc:16", "ACCELERATORS"),
            ("unknown control", GOOD.replace("PUSHBUTTON", "SCROLLBAR"), "test.rc:11", "SCROLLBAR"),
            ("unknown name", GOOD.replace("IDC_OK", "IDC_NOPE"), "test.rc:11", "IDC_NOPE"),
            ("unknown style", GOOD.replace("WS_TABSTOP", "WS_SHINY"), "test.rc:12", "WS_SHINY"),
            ("missing comma", GOOD.replace("1, 2, 30", "1 2, 30"), "test.rc:11", "','"),
            ("missing END", GOOD.rsplit("END", 1)[0], "END", "END"),
            ("unterminated text", GOOD.replace('"Label"', '"Label'), "test.rc:14", "character"),
            ("missing data file", GOOD + '128 RCDATA "nowhere.png"\n', "test.rc:16", "nowhere.png"),
            ("string twice", GOOD.replace('END\nIDD_ONE', '    1 "again"\nEND\nIDD_ONE', 1), "test.rc:6", "twice"),
            ("unknown directive", "#if 1\n" + GOOD, "test.rc:1", "#if"),
            ("NOT in a style", GOOD.replace("WS_TABSTOP, 5", "NOT WS_VISIBLE, 5"), "test.rc:12", "NOT"),
            ("text in a header", GOOD, "ids.h:3", "header"),
        ]
        for label, script, where, what in cases:
            with self.subTest(label):
                header = HEADER + "int x;\n" if label == "text in a header" else HEADER
                code, err, text = run(script, header)
                self.assertNotEqual(code, 0)
                self.assertIn(where, err)
                self.assertIn(what, err)
                self.assertIsNone(text)


if __name__ == "__main__":
    unittest.main()
