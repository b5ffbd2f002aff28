#!/usr/bin/env bash
# Makes C:\data on the test machine, the folder of the dialog pictures in the README
# (docs/open-dialog.png, docs/folder-dialog.png): four small FoxPro tables (Windows-1251 text,
# invented people) and the folders Архив and Отчёты. Made anew on every run; the machine
# (prefix, display, server) is started when it is not running.
#   scripts/demo-data.sh [STATE_DIR]       (default build/win32/wine)
set -euo pipefail
cd "$(dirname "$0")/.."
state=${1:-build/win32/wine}
tests/stack/wine-env.sh start "$state" >/dev/null
data=$state/prefix/drive_c/data
rm -rf "$data"
mkdir -p "$data/Архив" "$data/Отчёты"
python3 - "$data" <<'PY'
import datetime, os, struct, sys

def table(path, fields, rows):
    """A Visual FoxPro table (type byte 0x30, code page mark 0xC9: Windows-1251)."""
    record = 1 + sum(n for _, _, n in fields)
    header = 32 + 32 * len(fields) + 1 + 263
    today = datetime.date(2026, 12, 1)
    out = bytearray(struct.pack('<BBBBIHH16xBBH', 0x30, today.year - 1900, today.month, today.day,
                                len(rows), header, record, 0, 0xC9, 0))
    at = 1
    for name, kind, n in fields:
        out += struct.pack('<11scIBBB13x', name.encode('ascii'), kind.encode('ascii'), at, n, 0, 0)
        at += n
    out += b'\r' + bytes(263)
    for row in rows:
        out += b' '
        for (_, kind, n), value in zip(fields, row):
            text = value.encode('cp1251')
            out += text.rjust(n) if kind == 'N' else text.ljust(n)
    out += b'\x1a'
    with open(path, 'wb') as f:
        f.write(out)

data = sys.argv[1]
table(os.path.join(data, 'Пациенты.dbf'),
      [('ID', 'N', 6), ('FAM', 'C', 24), ('IM', 'C', 16), ('OT', 'C', 20), ('DR', 'D', 8), ('POLIS', 'C', 16)],
      [('1', 'Соколова', 'Анна', 'Викторовна', '19790312', '7700000000000017'),
       ('2', 'Петров', 'Илья', 'Сергеевич', '19850620', '7700000000000025'),
       ('3', 'Иванова', 'Мария', 'Петровна', '19610412', '7700000000000033')])
table(os.path.join(data, 'Врачи.dbf'),
      [('ID', 'N', 4), ('FAM', 'C', 24), ('IM', 'C', 16), ('OT', 'C', 20), ('SPEC', 'C', 30)],
      [('1', 'Орлова', 'Елена', 'Павловна', 'терапевт'),
       ('2', 'Кузнецов', 'Олег', 'Игоревич', 'хирург')])
table(os.path.join(data, 'Полисы.dbf'),
      [('POLIS', 'C', 16), ('SMO', 'C', 40), ('DATEB', 'D', 8)],
      [('7700000000000017', 'АО «Страховая компания»', '20200115'),
       ('7700000000000025', 'АО «Страховая компания»', '20210903')])
table(os.path.join(data, 'Приёмы.dbf'),
      [('DATA', 'D', 8), ('PAC_ID', 'N', 6), ('VR_ID', 'N', 4), ('DIAG', 'C', 6)],
      [('20261201', '1', '1', 'J06.9'), ('20261201', '2', '2', 'S61.0'), ('20261202', '3', '1', 'I10')])
PY
echo "C:\\data on the test machine ($data):"
(cd "$data" && find . -mindepth 1 | sort | sed 's/^\.\//    /')
