#!/usr/bin/env python3
"""Runs the command blocks of the READMEs as written, so that CI proves they work.

A code block (indented by four blanks, or fenced with ```) is marked by an HTML comment on the
line before it (blank lines between are allowed):

    <!-- ci: run -->            CI runs the block (scripts/test.sh, after the trees are built)
    <!-- ci: run fuzz -->       CI runs it after the fuzz tree is built (not with --no-fuzz)
    <!-- ci: harness native -->  the block is a host-harness script: CI runs it with
    <!-- ci: harness wine -->    build/native/bin/host-harness, or host-harness.exe on Wine
                                 (Windows-1251, as scripts are read); any failure fails it
    <!-- ci: skip REASON -->    not run; REASON says why (it is listed with --list)

A marked block runs as one bash script (`set -eo pipefail`: any failing command fails it) from
the repository root, stdin empty, in a session of its own. It fails on a non-zero status, on
taking longer than --timeout, and on leaving a process behind (any process it started, also one
that went into the background by itself, as the Wine server does): those are ended.
A block without a marker is text (a usage line, an example of output, a script for a tool);
one whose first word is a command of this repository or a build tool (bash, cmake, ctest,
python3, tests/..., scripts/..., build/..., bench/..., support-tools/..., dev-tools/...) must
carry a marker: --check fails on one that does not.

    scripts/readme-commands.py [--tag run|fuzz] [--check] [--list] [--timeout S] [FILE.md...]

Without files: every README.md of the repository outside build/. Exit status 0 when every
block run passed (and, with --check, every command block is marked), 1 otherwise, 2 for a
usage error.
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MARKER = re.compile(r'^\s*<!--\s*ci:\s*(\S+)(?:\s+(.*?))?\s*-->\s*$')
COMMAND = re.compile(r'^(sudo\s+)?(bash|sh|cmake|ctest|python3|make|cd|tests/|scripts/|build/|bench/|'
                     r'support-tools/|dev-tools/|\./|i686-w64-mingw32-)')


class Block:
    def __init__(self, path, line, text, marker, arg, heading):
        self.path, self.line, self.text = path, line, text
        self.marker, self.arg, self.heading = marker, arg, heading

    def where(self):
        return f'{os.path.relpath(self.path, ROOT)}:{self.line}'

    def looks_like_command(self):
        first = next((l for l in self.text.splitlines() if l.strip()), '')
        return bool(COMMAND.match(first.strip()))


def blocks(path):
    """The code blocks of a Markdown file with the marker before each (None when unmarked)."""
    lines = open(path, encoding='utf-8').read().splitlines()
    out, errors = [], []
    marker = None  # (kind, arg, line)
    heading = ''
    i = 0
    prev_blank = True
    while i < len(lines):
        line = lines[i]
        m = MARKER.match(line)
        if m:
            if marker:
                errors.append(f'{path}:{marker[2]}: marker without a code block after it')
            marker = (m.group(1), m.group(2) or '', i + 1)
            i += 1
            prev_blank = True  # an HTML block ends at the next blank line
            continue
        if line.startswith('#'):
            heading = line.lstrip('#').strip()
        fence = re.match(r'^\s*(```|~~~)', line)
        if fence:
            start = i
            body = []
            i += 1
            while i < len(lines) and not lines[i].strip().startswith(fence.group(1)):
                body.append(lines[i])
                i += 1
            i += 1
            out.append(Block(path, start + 1, '\n'.join(body) + '\n', *(marker or (None, ''))[:2], heading))
            marker = None
            prev_blank = False
            continue
        if prev_blank and line.startswith('    ') and line.strip():
            start = i
            body = []
            while i < len(lines):
                if lines[i].startswith('    '):
                    body.append(lines[i][4:])
                elif not lines[i].strip():
                    # a blank line inside the block when more indented lines follow
                    j = i
                    while j < len(lines) and not lines[j].strip():
                        j += 1
                    if j < len(lines) and lines[j].startswith('    '):
                        body.extend([''] * (j - i))
                        i = j
                        continue
                    break
                else:
                    break
                i += 1
            out.append(Block(path, start + 1, '\n'.join(body) + '\n', *(marker or (None, ''))[:2], heading))
            marker = None
            prev_blank = False
            continue
        if line.strip() and marker and not line.strip().startswith('<!--'):
            errors.append(f'{path}:{marker[2]}: marker without a code block after it')
            marker = None
        prev_blank = not line.strip()
        i += 1
    if marker:
        errors.append(f'{path}:{marker[2]}: marker without a code block after it')
    return out, errors


def readmes():
    found = []
    for top, dirs, files in os.walk(ROOT):
        dirs[:] = sorted(d for d in dirs if d not in ('build', '.git') and not d.startswith('.'))
        found += [os.path.join(top, f) for f in sorted(files) if f == 'README.md']
    return found


def descendants():
    """Processes below this one that still run. The runner is a subreaper (below), so what a
    block leaves behind is found here even when it went into the background on its own (the
    Wine server, Xvfb), and nothing that other programs run is."""
    parent = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            stat = open(f'/proc/{entry}/stat').read()
        except OSError:
            continue
        fields = stat[stat.rindex(')') + 2:].split()
        if fields[0] != 'Z':
            parent[int(entry)] = int(fields[1])
    me, found = os.getpid(), []
    for pid in parent:
        p, seen = parent.get(pid), 0
        while p and p != me and p in parent and seen < 1000:
            p, seen = parent[p], seen + 1
        if p == me:
            try:
                cmd = open(f'/proc/{pid}/cmdline', 'rb').read().replace(b'\0', b' ').decode(errors='replace')
            except OSError:
                cmd = '?'
            found.append((pid, cmd.strip()))
    return sorted(found)


def reap():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def end(pids):
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in pids:
            try:
                os.kill(pid, sig)
            except OSError:
                pass
        for _ in range(40):
            if not any(os.path.exists(f'/proc/{pid}') for pid in pids):
                return
            time.sleep(0.05)


HARNESS = {
    'native': 'build/native/bin/host-harness -s "$f"',
    'wine': 'trap \'tests/stack/wine-env.sh stop build/win32/wine >/dev/null\' EXIT\n'
            'tests/stack/wine-run.sh build/win32/wine build/win32/bin/host-harness.exe -s "$f" | tr -d \'\\r\'',
}


def script_of(block):
    if block.marker == 'run':
        return 'set -eo pipefail\n' + block.text
    # a harness script: written out in Windows-1251 under build/, then run
    name = re.sub(r'[^A-Za-z0-9]+', '-', block.where())
    return ('set -eo pipefail\nmkdir -p build/readme-blocks\n'
            f'f=build/readme-blocks/{name}.slv\n'
            f"iconv -f UTF-8 -t CP1251 >\"$f\" <<'SELVAT_SLV'\n{block.text}SELVAT_SLV\n"
            + HARNESS[block.arg] + '\n')


def run(block, timeout):
    script = script_of(block)
    print(f'==== {block.where()} ({block.heading})', flush=True)
    for l in block.text.rstrip('\n').splitlines():
        print(f'$ {l}', flush=True)
    began = time.monotonic()
    proc = subprocess.Popen(['bash', '-c', script, 'readme-block'], cwd=ROOT, stdin=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        status = proc.wait(timeout=timeout)
        why = f'status {status}' if status else ''
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        why = f'still running after {timeout} s'
    seconds = time.monotonic() - began
    time.sleep(0.3)  # what the block's last command ends on its way out
    reap()
    left = descendants()
    if left:
        end([pid for pid, _ in left])
        reap()
        names = '; '.join(f'{pid} {cmd[:70]}' for pid, cmd in left)
        why = (why + ', ' if why else '') + f'left {len(left)} processes behind: {names}'
    print(f'---- {block.where()}: {"FAILED (" + why + ")" if why else "ok"}, {seconds:.1f} s', flush=True)
    return not why, seconds


def subreaper():
    """Orphans of a block's processes come to this process, not to init (PR_SET_CHILD_SUBREAPER)."""
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(36, 1, 0, 0, 0) != 0:
        sys.exit('readme-commands.py: cannot become a subreaper: ' + os.strerror(ctypes.get_errno()))


def main():
    ap = argparse.ArgumentParser(description='Runs the marked command blocks of the READMEs.')
    ap.add_argument('files', nargs='*')
    ap.add_argument('--tag', default='run', choices=['run', 'fuzz'],
                    help='run the blocks marked "ci: run" (default) or "ci: run fuzz"')
    ap.add_argument('--check', action='store_true', help='only check the markers; run nothing')
    ap.add_argument('--list', action='store_true', help='list every block with its marker; run nothing')
    ap.add_argument('--timeout', type=int, default=600, help='seconds a block may take (600)')
    args = ap.parse_args()
    files = [os.path.abspath(f) for f in args.files] or readmes()

    all_blocks, errors = [], []
    for f in files:
        b, e = blocks(f)
        all_blocks += b
        errors += [os.path.relpath(x, ROOT) if x.startswith('/') else x for x in e]
    for b in all_blocks:
        if b.marker is None:
            if b.looks_like_command():
                errors.append(f'{b.where()}: a command block without a marker '
                              '(<!-- ci: run -->, <!-- ci: run fuzz -->, <!-- ci: harness native|wine --> '
                              'or <!-- ci: skip REASON -->)')
        elif b.marker == 'run':
            if b.arg not in ('', 'fuzz'):
                errors.append(f'{b.where()}: unknown marker "ci: run {b.arg}"')
        elif b.marker == 'harness':
            if b.arg not in HARNESS:
                errors.append(f'{b.where()}: "ci: harness" takes native or wine, not "{b.arg}"')
        elif b.marker == 'skip':
            if not b.arg:
                errors.append(f'{b.where()}: "ci: skip" without its reason')
        else:
            errors.append(f'{b.where()}: unknown marker "ci: {b.marker}"')
    for e in errors:
        print(e, file=sys.stderr)

    if args.list:
        for b in all_blocks:
            first = next((l for l in b.text.splitlines() if l.strip()), '')
            kind = 'text' if b.marker is None else f'{b.marker} {b.arg}'.strip()
            print(f'{b.where():32} {kind:40.40} {first[:60]}')
        return 1 if errors else 0
    if args.check:
        return 1 if errors else 0

    want = '' if args.tag == 'run' else 'fuzz'
    chosen = [b for b in all_blocks if (b.marker == 'run' and b.arg == want) or
              (b.marker == 'harness' and not want)]
    subreaper()
    results = [(b, *run(b, args.timeout)) for b in chosen]
    failed = [b for b, ok, _ in results if not ok]
    total = sum(s for _, _, s in results)
    print(f'README commands: {len(results) - len(failed)} of {len(results)} blocks passed, {total:.0f} s')
    for b in failed:
        print(f'  failed: {b.where()} ({b.heading})')
    for e in errors:
        print(f'  marker: {e}')
    return 1 if failed or errors else 0


if __name__ == '__main__':
    sys.exit(main())
