"""A self-decrypting program as its recipient meets it: built by
`lockmere-cli encryptexe` from a tree of files and folders, copied alone to
another folder and run on a pseudo-terminal. It asks for the password and the
destination, asks again after a wrong password, and recreates the tree byte
for byte with its modification times. Cancel ends it with 2 and writes
nothing. Usage: round_trip.py LOCKMERE_CLI"""

import os
import pathlib
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PASSWORD = "Exe-Pass-42"


def drive(program, cwd, answers, timeout=120):
    """Runs `program` on a pseudo-terminal; each (prompt, reply) pair is
    answered once `prompt` appears after the previous reply. A reply of None
    presses Ctrl-C. Returns the exit code, the output and whether every
    answer was used."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execv(program, [program])
    out = b""
    since = 0
    pending = list(answers)
    deadline = time.time() + timeout
    while time.time() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                break
            if not data:
                break
            out += data
        if pending and pending[0][0].encode() in out[since:]:
            _, reply = pending.pop(0)
            time.sleep(0.2)
            os.write(fd, b"\x03" if reply is None else reply.encode() + b"\r")
            since = len(out)
    else:
        os.kill(pid, signal.SIGKILL)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), out.decode(errors="replace"), not pending


def tree(root):
    """Every entry below `root`: relative path -> (bytes or None, mtime)."""
    found = {}
    for path in sorted(pathlib.Path(root).rglob("*")):
        data = path.read_bytes() if path.is_file() else None
        found[str(path.relative_to(root))] = (data, int(path.stat().st_mtime) if data is not None else None)
    return found


def main(cli):
    failures = []
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        source = work / "source"
        (source / "Letters" / "Old").mkdir(parents=True)
        (source / "notes.txt").write_text("notes\n")
        (source / "Letters" / "mother.odt").write_bytes(os.urandom(200_000))
        (source / "Letters" / "Old" / "empty.txt").write_bytes(b"")
        for i, path in enumerate(sorted(source.rglob("*"))):
            if path.is_file():
                os.utime(path, (1_600_000_000 + i * 86400, 1_600_000_000 + i * 86400))
        expected = tree(source)
        (work / "pw").write_text(PASSWORD + "\n")
        built = subprocess.run(
            [cli, "--password-file", str(work / "pw"), "--name", "Parcel", "encryptexe",
             str(source / "notes.txt"), str(source / "Letters")],
            capture_output=True, text=True, stdin=subprocess.DEVNULL)
        if built.returncode != 0:
            print("FAIL: encryptexe:", built.stderr)
            return 1
        recipient = work / "recipient"
        recipient.mkdir()
        shutil.move(str(source / "Parcel.exe"), recipient / "Parcel.exe")
        program = str(recipient / "Parcel.exe")
        if tree(source) != expected:
            failures.append("encryptexe changed the selection")

        # Cancel at the first and at the second dialog: exit 2, nothing written.
        for name, answers in [
            ("cancel at the password", [("password", None)]),
            ("cancel at the destination", [("password", PASSWORD), ("Folder", None)]),
        ]:
            code, out, used = drive(program, recipient, answers)
            left = sorted(p.name for p in recipient.iterdir())
            if code != 2 or not used or left != ["Parcel.exe"]:
                failures.append(f"{name}: exit {code}, left {left}\n{out}")

        # A wrong password is asked again, then the tree comes back.
        destination = work / "unpacked"
        code, out, used = drive(program, recipient, [
            ("password", "not-the-password"),
            ("Folder", str(destination)),
            ("ancel?", "o"),
            ("Password:", PASSWORD),
        ])
        if code != 0 or not used:
            failures.append(f"decrypting: exit {code}\n{out}")
        elif tree(destination) != expected:
            failures.append(f"the tree differs: {sorted(tree(destination))} != {sorted(expected)}")
        if sorted(p.name for p in recipient.iterdir()) != ["Parcel.exe"]:
            failures.append("the program left files beside itself")
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("self-decrypting round trip: ok")
    return 1 if failures else 0


sys.exit(main(sys.argv[1]))
