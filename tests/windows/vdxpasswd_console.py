#!/usr/bin/env python3
"""vdxpasswd.exe at a Windows console: Wine makes the console of a program
started on a pseudo-terminal, which the Windows test programs cannot make
under Wine 8.0. Each case types at the prompts and checks the screen, the
exit code and that the console's echo is back afterwards (console_run.exe
reports both once vdxpasswd.exe has ended).

usage: vdxpasswd_console.py WINE_RUN PREFIX CONSOLE_RUN_EXE VDXPASSWD_EXE"""
import os
import pty
import re
import select
import sys
import termios
import time

SHA_SECRET = "{SHA}5en6G6MezRroT3XKqkdPOmY/BfQ="

# (arguments, [(prompt to wait for, what to type)], text the screen must
# show, console_run's report)
CASES = [
    (["-h", "{SHA}"],
     [("New password: ", "secret\r"), ("Re-enter new password: ", "secret\r")],
     SHA_SECRET, "exit=0 echo=1"),
    (["-h", "{SHA}"],
     [("New password: ", "secret\r"), ("Re-enter new password: ", "secreT\r")],
     "vdxpasswd: the passwords do not match", "exit=2 echo=1"),
    (["--verify", SHA_SECRET], [("Password: ", "secret\r")], "", "exit=0 echo=1"),
    (["--verify", SHA_SECRET], [("Password: ", "Secret\r")], "", "exit=1 echo=1"),
    # Ctrl+C ends it as Windows ends a console program, the echo back.
    (["-h", "{SHA}"], [("New password: ", "\x03")], "", "exit=c000013a echo=1"),
    (["--verify", SHA_SECRET], [("Password: ", "sec\x03")], "", "exit=c000013a echo=1"),
]


def screen_text(raw):
    """The console's output as text: Wine draws a blank as "erase, move
    right"; other control sequences are dropped."""
    text = raw.decode("latin-1")
    text = re.sub(r"\x1b\[\?25[lh]", "", text)
    text = re.sub(r"\x1b\[K\x1b\[(\d*)C", lambda m: " " * int(m.group(1) or 1), text)
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text)
    return text.replace("\r", "")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_case(wine_run, prefix, console_run, vdxpasswd, args, steps):
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(wine_run, [wine_run, prefix, console_run, windows_path(vdxpasswd)] + args)
    raw = b""

    def read_until(want, limit):
        nonlocal raw
        end = time.time() + limit
        while time.time() < end:
            if want is not None and want in screen_text(raw):
                return True
            ready, _, _ = select.select([fd], [], [], 0.1)
            if ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    return False
                if not data:
                    return False
                raw += data
        return False

    typed_ok = True
    for prompt, typed in steps:
        if not read_until(prompt, 60):
            typed_ok = False
            break
        # Wine's console takes the terminal over (echo off, raw) some time
        # after the program's first read: typed before that, the terminal
        # itself would echo.
        end = time.time() + 10
        while time.time() < end and termios.tcgetattr(fd)[3] & termios.ECHO:
            time.sleep(0.05)
        os.write(fd, typed.encode("latin-1"))
    read_until("exit=" if typed_ok else None, 30 if typed_ok else 5)
    read_until(None, 1)
    os.close(fd)
    os.waitpid(pid, 0)
    return typed_ok, screen_text(raw)


def main():
    wine_run, prefix, console_run, vdxpasswd = sys.argv[1:5]
    failures = 0
    for args, steps, shows, report in CASES:
        typed_ok, screen = run_case(wine_run, prefix, console_run, vdxpasswd, args, steps)
        problems = []
        if not typed_ok:
            problems.append("a prompt never came")
        if shows and shows not in screen:
            problems.append("no %r" % shows)
        if report not in screen:
            problems.append("no %r" % report)
        for _, typed in steps:
            word = typed.strip("\r\x03")
            if len(word) >= 4 and word in screen:
                problems.append("%r echoed" % word)
        if problems:
            failures += 1
            print("FAIL %s: %s\n--- screen:\n%s\n---" % (args, "; ".join(problems), screen))
        else:
            print("ok   %s %r" % (args, [t for _, t in steps]))
    print("%d of %d cases failed" % (failures, len(CASES)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
