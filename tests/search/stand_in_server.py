#!/usr/bin/env python3
"""A stand-in index server: answers the first request that appears in
ROOT/IM_SEARCH the way the file protocol asks, then exits.

  stand_in_server.py ROOT MODE [PATH...]
  MODE answer  progress -1 on pick-up, then a hit file listing PATH...
       busy    an answer of -1000 (busy updating the index)
       silent  picks the request up (progress -1) and never answers
The query string of the request is written to ROOT/last-query.txt.
"""
import os
import struct
import sys
import time

root, mode, paths = sys.argv[1], sys.argv[2], sys.argv[3:]
folder = os.path.join(root, 'IM_SEARCH')
deadline = time.time() + 30


def hit_bytes(count, found, records):
    body = b''
    blocks = [0] * 100
    for i, data in enumerate(records):
        if i % 1024 == 0:
            blocks[i // 1024] = 408 + len(body)
        body += struct.pack('<IIIi', len(data) + 1, 1700000000, 0x4A504547, i) + data + b'\0'
    return struct.pack('<ii', count, found) + struct.pack('<100I', *blocks) + body


def write_atomic(path, data):
    tmp = path + '.tmp'
    with open(tmp, 'wb') as f:
        f.write(data)
    os.rename(tmp, path)


while time.time() < deadline:
    names = sorted(n for n in os.listdir(folder) if n.endswith('.QRY') or n.endswith('.REQ'))
    if not names:
        time.sleep(0.02)
        continue
    name = names[0]
    request = open(os.path.join(folder, name), 'rb').read()
    if (name.endswith('.QRY') and len(request) != 3100) or (name.endswith('.REQ') and len(request) != 856):
        time.sleep(0.02)
        continue
    base = os.path.join(folder, name[:-4])
    if name.endswith('.QRY'):
        query = request[1052:].split(b'\0', 1)[0]
        open(os.path.join(root, 'last-query.txt'), 'wb').write(query)
    write_atomic(base + '.PRG', struct.pack('<i', -1))
    if mode == 'silent':
        sys.exit(0)
    if mode == 'busy':
        write_atomic(base + '.HIT', hit_bytes(-1000, 0, []))
    else:
        records = [p.encode() for p in paths]
        write_atomic(base + '.HIT', hit_bytes(len(records), len(records), records))
    os.remove(os.path.join(folder, name))
    sys.exit(0)
sys.exit('no request arrived')
