#!/usr/bin/python3
"""The device sandbox as a person uses it, on a terminal: the command that
'run' starts reads that terminal, Ctrl-C typed there is for the command
inside and leaves the device up, 'enter' opens a second shell in the same
running device, the daemons the bus starts write where a person can read
it, and bash completes kestrunectl's commands.

    shell-test.py STAGING
"""
import os
import pty
import re
import select
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SANDBOX = os.path.join(HERE, "device-sandbox")


class Terminal:
    """A program on a pseudo-terminal of its own, as started from a shell."""

    def __init__(self, argv):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execv(argv[0], argv)
        self.output = b""

    def read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return True
        try:
            data = os.read(self.fd, 4096)
        except OSError:
            data = b""
        self.output += data
        return bool(data)

    def expect(self, pattern, timeout=120):
        """Waits for pattern (bytes, a regular expression) after what the
        last expect consumed; returns the match."""
        deadline = time.monotonic() + timeout
        while True:
            match = re.compile(pattern).search(self.output)
            if match:
                self.output = self.output[match.end():]
                return match
            left = deadline - time.monotonic()
            if left <= 0 or not self.read(min(left, 1)):
                raise AssertionError(f"no {pattern!r} in {self.output!r}")

    def type(self, keys):
        os.write(self.fd, keys)

    def wait(self, timeout=120):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                return os.waitstatus_to_exitcode(status)
            self.read(0.2)
        raise AssertionError("the sandbox did not end")


def main():
    staging = os.path.abspath(sys.argv[1])
    shell = Terminal([SANDBOX, "run", staging, "--", "bash", "--rcfile", os.path.join(HERE, "device-bashrc"), "-i"])

    # The shell inside reads the terminal (before, it got /dev/null and ended).
    shell.type(b"echo answer-$((6 * 7)) pid-$(cat /run/device-sandbox/pid)\n")
    pid = shell.expect(rb"answer-42 pid-(\d+)").group(1).decode()

    # Ctrl-C is for the command inside; the device stays.
    shell.type(b"sleep 300\n")
    time.sleep(1)
    shell.type(b"\x03")
    shell.type(b"echo still-$((1 + 1))\n")
    shell.expect(rb"still-2")

    # A daemon started by the bus writes to the log a person can read.
    shell.type(b"kestrunectl status >/dev/null && grep -c 'Service is created' /var/log/bus-services.log"
               b" && touch /tmp/first-shell-was-here && echo logged-ok\n")
    shell.expect(rb"logged-ok")

    # Completion of kestrunectl's commands, from the installed completion.
    shell.type(b"kestrunectl ch\t")
    shell.expect(rb"kestrunectl check ")
    shell.type(b"\x15")

    # A second shell, in the same device.
    second = subprocess.run([SANDBOX, "enter", "--pid", pid, staging, "--", "bash", "-c",
                             "test -e /tmp/first-shell-was-here && echo same-device $DEVICE_SANDBOX"
                             " && kestrunectl status | head -1"],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    assert second.returncode == 0, second
    assert "same-device 1" in second.stdout, second
    assert re.search(r"^status +\w+", second.stdout, re.MULTILINE), second

    shell.type(b"exit 7\n")
    status = shell.wait()
    assert status == 7, f"the sandbox ended with {status}"
    assert not os.path.exists(f"/proc/{pid}"), "the device outlived its command"
    print("sandbox shell: ok")


if __name__ == "__main__":
    main()
