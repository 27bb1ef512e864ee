#!/usr/bin/env python3
"""Independent writers of the search files, for the tests to compare against.

  oracle.py timelist OUT COUNT [PREFIX]     a list of COUNT records, newest first
  oracle.py qry OUT                         the .QRY of the fixed request below
  oracle.py req OUT                         the .REQ of the fixed request below
  oracle.py sss OUT FIELD=VALUE...          a stored search with the given fields
"""
import struct
import sys


def list_bytes(records, kind=0):
    """records: (stamp, type, sequence, data bytes) tuples."""
    head = struct.pack('<ii', len(records), kind)
    blocks = [0] * 100
    body = b''
    for i, (stamp, ftype, seq, data) in enumerate(records):
        if i % 1024 == 0 and i // 1024 < 100:
            blocks[i // 1024] = 408 + len(body)
        body += struct.pack('<IIIi', len(data) + 1, stamp, ftype, seq) + data + b'\0'
    return head + struct.pack('<100I', *blocks) + body


JPEG = (ord('J') << 24) | (ord('P') << 16) | (ord('E') << 8) | ord('G')


def timelist(out, count, prefix='07'):
    records = []
    for i in range(count):
        records.append((2000000000 - i, JPEG, i, ('%sfolder/img%05d.jpg' % (prefix, i)).encode()))
    open(out, 'wb').write(list_bytes(records))


def text(s, size):
    b = s.encode('latin-1')[:size - 1]
    return b + b'\0' * (size - len(b))


def qry(out):
    b = struct.pack('<iiiiiii', 4, 2 + 16, 2, 1, 10000, 2, 0)
    b += text('KVuser  12345   3.HIT', 256) + text('', 256)
    b += text('alice', 128) + text('desk-7', 384) + text(' (red)  AND  (FQYFN contains (car)) ', 2048)
    assert len(b) == 3100
    open(out, 'wb').write(b)


def req(out):
    b = text('harbour', 128) + text('alice', 32) + text('desk-7', 32) + b'\0' * 64
    b += text('AUTO5.HIT', 256)
    b += bytes([1, 2, 0, 0, 0, 0, 1, 3, 2]) + b'\0' * 79
    b += text('', 256)
    assert len(b) == 856
    open(out, 'wb').write(b)


SSS_LAYOUT = {
    # name: (offset, kind, size)
    'text1': (0, 's', 256), 'field1': (256, 'i', 4),
    'text2': (260, 's', 256), 'field2': (516, 'i', 4),
    'text3': (520, 's', 256), 'field3': (776, 'i', 4),
    'text4': (780, 's', 256), 'field4': (1036, 'i', 4),
    'op1': (2080, 'i', 4), 'op2': (2084, 'i', 4), 'op3': (2088, 'i', 4),
    'attrs': (2108, 'i', 4), 'date': (2112, 'i', 4), 'date1': (2116, 's', 32), 'date2': (2148, 's', 32),
    'size': (2180, 'i', 4), 'sizetext1': (2184, 's', 32), 'sizetext2': (2216, 's', 32),
    'size1': (2248, 'i', 4), 'size2': (2252, 'i', 4), 'colour': (2256, 'i', 4), 'type': (2260, 's', 16),
    'orientation': (2276, 'i', 4), 'storage': (2280, 'i', 4), 'history': (2284, 'i', 4),
    'textstatus': (2288, 'i', 4), 'optspresent': (2292, 'i', 4), 'options': (2296, 'i', 4),
    'fuzzy': (2300, 'i', 4), 'near': (2304, 'i', 4),
}


def sss(out, fields):
    b = bytearray(2308)
    struct.pack_into('<i', b, 2304, 5)
    for f in fields:
        name, value = f.split('=', 1)
        off, kind, size = SSS_LAYOUT[name]
        if kind == 'i':
            struct.pack_into('<i', b, off, int(value))
        else:
            b[off:off + size] = text(value, size)
    open(out, 'wb').write(bytes(b))


if __name__ == '__main__':
    cmd = sys.argv[1]
    if cmd == 'timelist':
        timelist(sys.argv[2], int(sys.argv[3]), *(sys.argv[4:5]))
    elif cmd == 'qry':
        qry(sys.argv[2])
    elif cmd == 'req':
        req(sys.argv[2])
    elif cmd == 'sss':
        sss(sys.argv[2], sys.argv[3:])
    else:
        sys.exit('unknown command')
