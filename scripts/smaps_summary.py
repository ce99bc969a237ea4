#!/usr/bin/env python3
"""Sums a /proc/<pid>/smaps copy by mapping: RSS and PSS in kB, largest first.

Usage: smaps_summary.py FILE [FILE2]  (with two files, prints both side by side and the difference)
"""
import re
import sys
from collections import defaultdict


def summary(path):
    totals = defaultdict(lambda: [0, 0])
    name = None
    header = re.compile(r'^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$')
    with open(path) as smaps:
        for line in smaps:
            match = header.match(line)
            if match:
                name = match.group(1).strip() or '[anon]'
                continue
            if line.startswith('Rss:'):
                totals[name][0] += int(line.split()[1])
            elif line.startswith('Pss:'):
                totals[name][1] += int(line.split()[1])
    return totals


def main():
    tables = [summary(path) for path in sys.argv[1:3]]
    names = sorted(set().union(*tables), key=lambda n: -max(t[n][0] for t in tables))
    for name in names:
        figures = ''.join(f'{t[name][0]:8d} {t[name][1]:8d}   ' for t in tables)
        delta = f'{tables[1][name][0] - tables[0][name][0]:+8d}' if len(tables) == 2 else ''
        print(f'{figures}{delta}  {name}')
    print(''.join(f'{sum(v[0] for v in t.values()):8d} {sum(v[1] for v in t.values()):8d}   ' for t in tables), ' total')


main()
