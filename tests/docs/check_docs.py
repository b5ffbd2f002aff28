#!/usr/bin/env python3
"""Keeps docs/reference.md and docs/differences.md true to the built libraries.

  check_docs.py table DOCS --harness CMD... --objdump OBJDUMP --dll LIB.dll DEF ...
      every registered function of the built selvat.fll (the harness's `table`) has one section,
      in table order, with the same count and parameter types; every export of each built DLL
      (objdump -p) has one section, in the order of its .def file; nothing else is documented;
      each export's C declaration and DECLARE line name it and agree on the argument count.
  check_docs.py fll-examples DOCS WORKDIR --harness CMD...
      every function section holds a `slv` example that calls it; each example runs alone, as
      a user copies it (saved in Windows-1251), in a fresh harness started in a fresh folder,
      which checks each `=> RESULT`; a line `call ... => ~REGEX` is run without its result and
      its printed line matched instead.
  check_docs.py export-examples DOCS WORKDIR --runner CMD...
      every export section holds an `exports` example that calls it; all run by doc-exports.
  check_docs.py differences DOCS --harness CMD... --objdump OBJDUMP --dll LIB.dll ... --version FILE
      every entry of the difference list has its five parts; every function, export or program
      it names exists; its version is one the build has had.

DOCS is the docs/ folder. CMD is a command line ending at the next option (the harness under
wine-run.sh, for instance). Texts in the documents are UTF-8; the harness reads its scripts as
Windows-1251, so the script is written in that code page.
"""
import os
import re
import shutil
import subprocess
import sys

FLL_HEAD = "## selvat.fll"
SECTION = re.compile(r"^#### `([A-Za-z0-9_]+)`\s*$")
INDEX_ROW = re.compile(r'^\| (\d+) \| \[`([A-Za-z0-9_]+)`\]\(#[^)]*\) \| (-?\d+) \| `"([^"]*)"` \| ([^|]+) \|')
REGISTERED = re.compile(r'^- Registered: count (-?\d+), types "([^"]*)"\s*$')


def parse_args(argv):
    opts, pos, i = {}, [], 0
    while i < len(argv):
        a = argv[i]
        if a in ("--harness", "--runner"):
            j = i + 1
            while j < len(argv) and not argv[j].startswith("--"):
                j += 1
            opts[a[2:]] = argv[i + 1:j]
            i = j
        elif a == "--dll":
            opts.setdefault("dll", []).append((argv[i + 1], argv[i + 2]))
            i += 3
        elif a in ("--objdump", "--version"):
            opts[a[2:]] = argv[i + 1]
            i += 2
        else:
            pos.append(a)
            i += 1
    return opts, pos


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def parts(text):
    """The reference by its level-2 parts: {title: [lines]}, in order."""
    out, cur = {}, None
    for line in text.split("\n"):
        if line.startswith("## "):
            cur = line.strip()
            out[cur] = []
        elif cur:
            out[cur].append(line)
    return out


def sections(lines, with_group=False):
    """[(name, [lines])] of the function sections (level 4) of one part; a level-3 heading
    (a module) ends the section before it. With with_group, [(name, lines, group)]."""
    out, group, open_ = [], "", False
    for line in lines:
        m = SECTION.match(line)
        if m:
            out.append((m.group(1), [], group))
            open_ = True
        elif line.startswith("### "):
            group, open_ = line[4:].strip(), False
        elif open_:
            out[-1][1].append(line)
    return out if with_group else [(n, l) for n, l, _ in out]


def blocks(lines, lang):
    """The fenced code blocks of one language, each as its list of lines."""
    out, cur = [], None
    for line in lines:
        if cur is None and line.strip() == "```" + lang:
            cur = []
        elif cur is not None and line.strip() == "```":
            out.append(cur)
            cur = None
        elif cur is not None:
            cur.append(line)
    return out


def registration(harness):
    r = subprocess.run(harness + ["-e", "table"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    text = r.stdout.decode("utf-8", "replace")
    rows = [m.groups() for m in re.finditer(r'^table (\S+) (-?\d+) "([^"]*)"\r?$', text, re.M)]
    if r.returncode != 0 or not rows:
        sys.exit("the harness gave no table (exit %d):\n%s" % (r.returncode, text))
    return [(n, int(c), t) for n, c, t in rows]


def exports(objdump, dll):
    text = subprocess.run([objdump, "-p", dll], stdout=subprocess.PIPE, check=True).stdout.decode()
    m = re.search(r"\[Ordinal/Name Pointer\] Table\n(.*?)\n\n", text + "\n\n", re.S)
    if not m:
        sys.exit("%s: no export table" % dll)
    return re.findall(r"\[\s*\d+\]\s+(\S+)", m.group(1))


def def_order(path):
    names, inside = [], False
    for line in read(path).split("\n"):
        if line.strip() == "EXPORTS":
            inside = True
        elif inside and line.strip():
            names.append(line.split()[0])
    return names


def dll_part(name):
    return "## " + name


class Checker:
    def __init__(self):
        self.failures = 0

    def fail(self, why):
        print("FAIL: " + why)
        self.failures += 1

    def done(self, what):
        print("%s: %s" % (what, "ok" if not self.failures else "%d failed" % self.failures))
        sys.exit(1 if self.failures else 0)


def c_arguments(decl):
    inside = decl[decl.index("(") + 1:decl.rindex(")")].strip()
    return 0 if inside in ("", "void") else len(inside.split(","))


def declare_arguments(line):
    m = re.search(r"\bIN\s+\S+(?:\s+AS\s+\S+)?(.*)$", line, re.I)
    rest = m.group(1).strip() if m else ""
    return 0 if not rest else len(rest.split(","))


def check_table(docs, opts):
    ck = Checker()
    ref = parts(read(os.path.join(docs, "reference.md")))
    rows = registration(opts["harness"])
    if FLL_HEAD not in ref:
        ck.fail("no part %r" % FLL_HEAD)
        ck.done("reference table")
    index = [INDEX_ROW.match(l) for l in ref[FLL_HEAD]]
    index = [(m.group(2), int(m.group(3)), m.group(4)) for m in index if m]
    if index != rows:
        ck.fail("the index table is not the registration table:")
        for k in range(max(len(index), len(rows))):
            a = index[k] if k < len(index) else None
            b = rows[k] if k < len(rows) else None
            if a != b:
                print("  row %d: documented %s, registered %s" % (k + 1, a, b))
    grouped = sections(ref[FLL_HEAD], with_group=True)
    documented = [(n, l) for n, l, _ in grouped]
    order = {n: k for k, (n, _, _) in enumerate(rows)}
    for g in sorted(set(g for _, _, g in grouped)):
        in_group = [n for n, _, gg in grouped if gg == g and n in order]
        if in_group != sorted(in_group, key=order.get):
            ck.fail("%s: not in registration order: %s" % (g, " ".join(in_group)))
    names = [n for n, _ in documented]
    for n in set(names):
        if names.count(n) > 1:
            ck.fail("%s is documented %d times" % (n, names.count(n)))
    table_names = [n for n, _, _ in rows]
    for n in names:
        if n not in table_names:
            ck.fail("%s is documented but not registered" % n)
    for n in table_names:
        if n not in names:
            ck.fail("%s is registered but not documented" % n)
    for name, lines in documented:
        reg = [REGISTERED.match(l) for l in lines]
        reg = [m for m in reg if m]
        row = next((r for r in rows if r[0] == name), None)
        if len(reg) != 1:
            ck.fail("%s: want one '- Registered: count N, types \"...\"' line, found %d" % (name, len(reg)))
        elif row and (int(reg[0].group(1)), reg[0].group(2)) != (row[1], row[2]):
            ck.fail('%s: documented count %s, types "%s"; registered %d, "%s"'
                    % (name, reg[0].group(1), reg[0].group(2), row[1], row[2]))
    print("selvat.fll: %d registered, %d documented" % (len(rows), len(names)))
    for dll, deffile in opts.get("dll", []):
        base = os.path.basename(dll)
        part = dll_part(base)
        built = exports(opts["objdump"], dll)
        if part not in ref:
            ck.fail("no part %r" % part)
            continue
        documented = sections(ref[part])
        names = [n for n, _ in documented]
        if sorted(names) != sorted(set(names)):
            ck.fail("%s: a name is documented twice" % base)
        for n in names:
            if n not in built:
                ck.fail("%s: %s is documented but not exported" % (base, n))
        for n in built:
            if n not in names:
                ck.fail("%s: %s is exported but not documented" % (base, n))
        if names != def_order(deffile):
            ck.fail("%s: not in the order of %s" % (base, deffile))
        for name, lines in documented:
            decls = [l for b in blocks(lines, "c") for l in b if "(" in l]
            declares = [l for b in blocks(lines, "foxpro") for l in b if l.upper().startswith("DECLARE")]
            if len(decls) != 1 or not re.search(r"\b%s\s*\(" % name, decls[0]):
                ck.fail("%s: want one C declaration of %s" % (base, name))
                continue
            if len(declares) != 1 or not re.search(r"\b%s\s+IN\s+%s\b" % (name, re.escape(base)), declares[0], re.I):
                ck.fail("%s: want one DECLARE ... %s IN %s" % (base, name, base))
                continue
            if c_arguments(decls[0]) != declare_arguments(declares[0]):
                ck.fail("%s: %s has %d arguments in C and %d in its DECLARE"
                        % (base, name, c_arguments(decls[0]), declare_arguments(declares[0])))
        print("%s: %d exported, %d documented" % (base, len(built), len(names)))
    ck.done("reference table")


def example_folder(folder):
    """The folder an example runs in, as the reference describes it, made afresh."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    with open(os.path.join(folder, "sample.txt"), "wb") as f:
        f.write(b"123456789")
    with open(os.path.join(folder, "sample.ini"), "wb") as f:
        f.write("[Station]\r\nName=Регистратура\r\n".encode("cp1251"))


def check_fll_examples(docs, work, opts):
    ck = Checker()
    ref = parts(read(os.path.join(docs, "reference.md")))
    examples = []
    for name, lines in sections(ref.get(FLL_HEAD, [])):
        ex = blocks(lines, "slv")
        calls = [l for b in ex for l in b if re.match(r"\s*call\s+%s\b" % re.escape(name), l)]
        if not calls:
            ck.fail("%s: no example calls it" % name)
        examples.extend((name, k + 1, b) for k, b in enumerate(ex))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    n = 0
    for name, k, block in examples:
        # Each example as a user copies it: alone, saved in Windows-1251 as shown (Cyrillic
        # included), in a fresh harness started in a fresh folder.
        script, loose = [], []
        for l in block:
            m = re.match(r"^(\s*call\s+(\S+).*?) => ~(.*)$", l)
            if m:
                script.append(m.group(1))
                loose.append((m.group(2), re.compile(m.group(3))))
            else:
                script.append(l)
        n += sum(1 for l in script if re.match(r"\s*call\s", l))
        folder = os.path.join(work, "%s-%d" % (name, k))
        example_folder(folder)
        path = os.path.join(folder, "example.slv")
        with open(path, "wb") as f:
            f.write(("\n".join(script) + "\n").encode("cp1251"))
        r = subprocess.run(opts["harness"] + ["-s", path], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, cwd=folder)
        # Under Wine the harness sees a UTF-8 locale and prints the library's texts decoded.
        out = r.stdout.decode("utf-8", "replace")
        bad = []
        if r.returncode != 0:
            bad.append("the harness counted %d failures" % r.returncode)
        printed = [l.rstrip("\r") for l in out.split("\n")]
        for fn, rx in loose:
            got = [l for l in printed if l.startswith(fn + "(")]
            if not any(rx.search(g[len(fn):]) for g in got):
                bad.append("%s: no printed result matches %s" % (fn, rx.pattern))
        if bad:
            for why in bad:
                ck.fail("%s, example %d: %s" % (name, k, why))
            print(out)
        else:
            print("ok: %s, example %d" % (name, k))
    print("%d example calls in %d examples" % (n, len(examples)))
    ck.done("selvat.fll examples")


def check_export_examples(docs, work, opts):
    ck = Checker()
    ref = parts(read(os.path.join(docs, "reference.md")))
    script = []
    for title, lines in ref.items():
        if not title.endswith(".dll"):
            continue
        script.append("library " + title[3:])
        for name, sec in sections(lines):
            ex = [l for b in blocks(sec, "exports") for l in b]
            if not any(re.match(r"\s*%s\(" % re.escape(name), l) for l in ex):
                ck.fail("%s: no example calls it" % name)
            script.extend(ex)
    os.makedirs(work, exist_ok=True)
    path = os.path.join(work, "export-examples.txt")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(script) + "\n")
    r = subprocess.run(opts["runner"] + [path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=work)
    print(r.stdout.decode("utf-8", "replace"))
    if r.returncode != 0:
        ck.fail("doc-exports counted %d failures" % r.returncode)
    print("%d example calls" % sum(1 for l in script if re.match(r"\s*\w+\(.*=> ", l)))
    ck.done("export examples")


def check_differences(docs, opts):
    ck = Checker()
    text = read(os.path.join(docs, "differences.md"))
    known = set(n for n, _, _ in registration(opts["harness"]))
    for dll, _ in opts.get("dll", []):
        known.update(exports(opts["objdump"], dll))
    known.update(["slvstart.exe", "SlvSwitch.exe", "DispatchAPI"])
    v = dict(re.findall(r"set\(SELVAT_VERSION_(MAJOR|MINOR|PATCH) (\d+)\)", read(opts["version"])))
    current = (int(v["MAJOR"]), int(v["MINOR"]), int(v["PATCH"]), 0)
    entries = re.split(r"^### ", text, flags=re.M)[1:]
    if not entries:
        ck.fail("no entries")
    for e in entries:
        title = e.split("\n", 1)[0].strip()
        fields = dict(re.findall(r"^- \*\*(\w[\w ]*)\*\*: (.*)$", e, re.M))
        for f in ("Where", "Old", "Ours", "Why", "Since"):
            if f not in fields:
                ck.fail("%s: no '- **%s**: ...'" % (title, f))
        names = re.findall(r"`([^`]+)`", fields.get("Where", ""))
        if not names:
            ck.fail("%s: names no function or program" % title)
        for n in names:
            if n not in known:
                ck.fail("%s: %s is no registered function, export or program" % (title, n))
        since = fields.get("Since", "").strip()
        if not re.fullmatch(r"\d+\.\d+\.\d+\.\d+", since) or tuple(map(int, since.split("."))) > current:
            ck.fail("%s: version %r is no version of the build up to %s" % (title, since, ".".join(map(str, current))))
    print("%d entries" % len(entries))
    ck.done("differences")


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    mode = sys.argv[1]
    opts, pos = parse_args(sys.argv[2:])
    if mode == "table":
        check_table(pos[0], opts)
    elif mode == "fll-examples":
        check_fll_examples(pos[0], pos[1], opts)
    elif mode == "export-examples":
        check_export_examples(pos[0], pos[1], opts)
    elif mode == "differences":
        check_differences(pos[0], opts)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
