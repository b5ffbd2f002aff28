#!/usr/bin/env python3
"""Runs a command against a pcscd of its own.

    private-pcscd.py [--readers N] [--port PORT] [--no-service] -- COMMAND [ARGS...]

Binds a unix socket in a fresh temporary folder, hands it to `pcscd -f -c CONFDIR` the way
systemd does (fd 3, LISTEN_FDS=1, LISTEN_PID), with N vpcd reader.conf entries (two readers
each, on PORT, PORT+1, ...), waits until the readers are listed and runs COMMAND with
PCSCLITE_CSOCK_NAME set. --no-service starts no pcscd and points the socket name at a path
where none listens. The exit code is COMMAND's.
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

DRIVER = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so.0.8"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--readers", type=int, default=1)
    ap.add_argument("--port", type=int, default=41900)
    ap.add_argument("--no-service", action="store_true")
    ap.add_argument("command", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    cmd = a.command[1:] if a.command[:1] == ["--"] else a.command
    if not cmd:
        ap.error("no command")

    tmp = tempfile.mkdtemp(prefix="pcscd-")
    sock_path = os.path.join(tmp, "pcscd.comm")
    env = dict(os.environ, PCSCLITE_CSOCK_NAME=sock_path)
    daemon = None
    try:
        if not a.no_service:
            conf = os.path.join(tmp, "reader.conf.d")
            os.mkdir(conf)
            with open(os.path.join(conf, "vpcd"), "w") as f:
                for i in range(a.readers):
                    f.write('FRIENDLYNAME "Virtual PCD %d"\nDEVICENAME /dev/null:%d\n'
                            'LIBPATH %s\n\n' % (i, a.port + 2 * i, DRIVER))
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.bind(sock_path)
            s.listen(16)

            def child():
                os.dup2(s.fileno(), 3)
                os.environ["LISTEN_FDS"] = "1"
                os.environ["LISTEN_PID"] = str(os.getpid())

            log = open(os.path.join(tmp, "pcscd.log"), "w")
            daemon = subprocess.Popen(["pcscd", "-f", "-c", conf], preexec_fn=child,
                                      pass_fds=(s.fileno(),), stdin=subprocess.DEVNULL,
                                      stdout=log, stderr=subprocess.STDOUT)
            s.close()
            # The readers show up some ten milliseconds after start.
            deadline = time.time() + 10
            while time.time() < deadline and a.readers > 0:
                r = subprocess.run(["pcsc_scan", "-r"], env=env, capture_output=True,
                                   text=True, timeout=10)
                if "Virtual PCD" in r.stdout:
                    break
                time.sleep(0.05)
        return subprocess.call(cmd, env=env)
    finally:
        if daemon:
            daemon.send_signal(signal.SIGTERM)
            try:
                daemon.wait(5)
            except subprocess.TimeoutExpired:
                daemon.kill()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
