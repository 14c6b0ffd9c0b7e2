#!/usr/bin/env python3
"""Include structure of the layers' folders: how many #include lines run from
each folder to each, and the graph of modules (a header and its source are one
module) checked for pairs that include each other, circles, and includes
running up a layer. Exit status 1 when it finds any.

    scripts/include-structure.py [ROOT]     (default: the current folder)
"""
import os, re, sys
from collections import defaultdict
root = sys.argv[1] if len(sys.argv) > 1 else '.'
layers = ['image', 'formats', 'platform', 'platform/qt', 'view', 'app', 'app/ui']
rank = {f: i for i, f in enumerate(layers)}
# Each format family's folder is part of the formats layer.
families = sorted('formats/' + d for d in os.listdir(os.path.join(root, 'formats'))
                  if os.path.isdir(os.path.join(root, 'formats', d)))
for f in families: rank[f] = rank['formats']
folders = layers[:2] + families + layers[2:]
def folder_of(path):
    d = os.path.dirname(path)
    return d
inc_re = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
edges = defaultdict(set)      # module -> modules
fedges = defaultdict(lambda: defaultdict(int))
up = []
for f in folders:
    for name in sorted(os.listdir(os.path.join(root, f))):
        if not name.endswith(('.h', '.cpp')): continue
        path = f + '/' + name
        mod = path.rsplit('.', 1)[0]
        for inc in inc_re.findall(open(os.path.join(root, path)).read()):
            if not os.path.exists(os.path.join(root, inc)): continue
            tmod = inc.rsplit('.', 1)[0]
            if tmod != mod: edges[mod].add(tmod)
            tf = folder_of(inc)
            fedges[f][tf] += 1
            if path != 'app/main.cpp' and tf in rank and rank[tf] > rank[f]:
                up.append(f'{path} -> {inc}')
print('Folder includes (count of #include lines):')
for f in folders:
    print(f'  {f:12} -> ' + ', '.join(f'{t} {n}' for t, n in sorted(fedges[f].items(), key=lambda x: rank.get(x[0], 99))))
pairs = sorted({tuple(sorted((a, b))) for a in edges for b in edges[a] if a in edges.get(b, ())})
# circles: strongly connected components of more than one module
index, low, stack, on, sccs, counter = {}, {}, [], set(), [], [0]
sys.setrecursionlimit(10000)
def strong(v):
    index[v] = low[v] = counter[0]; counter[0] += 1; stack.append(v); on.add(v)
    for w in edges.get(v, ()):
        if w not in index: strong(w); low[v] = min(low[v], low[w])
        elif w in on: low[v] = min(low[v], index[w])
    if low[v] == index[v]:
        comp = []
        while True:
            w = stack.pop(); on.discard(w); comp.append(w)
            if w == v: break
        if len(comp) > 1: sccs.append(sorted(comp))
for v in list(edges):
    if v not in index: strong(v)
print(f'Modules: {len(set(edges) | {b for a in edges for b in edges[a]})}, module edges: {sum(len(v) for v in edges.values())}')
print('Pairs including each other:', pairs or 'none')
print('Circles:', sccs or 'none')
print('Includes running up a layer:', up or 'none')
sys.exit(1 if pairs or sccs or up else 0)
