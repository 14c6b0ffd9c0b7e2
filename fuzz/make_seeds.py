#!/usr/bin/env python3
"""Writes the starting inputs of the fuzz targets that have no fixtures of
their own: metafiles, EPS files with previews, settings files and the
one-shot target's photo-and-signature inputs. Run from the project's root;
the files go to fuzz/seeds/ and are small enough to keep."""
import os, struct

def w16(*v): return b''.join(struct.pack('<H', x & 0xFFFF) for x in v)
def w32(*v): return b''.join(struct.pack('<I', x & 0xFFFFFFFF) for x in v)

def wmf_record(function, words, tail=b''):
    return w32(3 + len(words) + len(tail) // 2) + w16(function, *words) + tail

def plain_wmf(records, objects):
    largest, at = 0, 0
    while at + 4 <= len(records):
        words = struct.unpack_from('<I', records, at)[0]
        largest = max(largest, words)
        at += words * 2
    return w16(1, 9, 0x300) + w32((18 + len(records)) // 2) + w16(objects) + w32(largest) + w16(0) + records

def rectangle_wmf(width, height, colour):
    r = wmf_record(0x020B, [0, 0]) + wmf_record(0x020C, [height, width])
    r += wmf_record(0x02FC, [0, colour & 0xFFFF, colour >> 16, 0]) + wmf_record(0x012D, [0])
    r += wmf_record(0x02FA, [5, 0, 0, 0, 0]) + wmf_record(0x012D, [1])
    r += wmf_record(0x041B, [height // 2, width // 2, 1, 1]) + wmf_record(0, [])
    return plain_wmf(r, 2)

def placeable(wmf, width, height, inch):
    h = w32(0x9AC6CDD7) + w16(0, 0, 0, width, height, inch) + w32(0)
    checksum = 0
    for i in range(0, len(h), 2): checksum ^= struct.unpack_from('<H', h, i)[0]
    return h + w16(checksum) + wmf

def empty_emf(right, bottom):
    b = w32(1, 108, 0, 0, right // 26, bottom // 26, 0, 0, right, bottom)
    b += w32(0x464D4520, 0x10000, 128, 2) + w16(1, 0) + w32(0, 0, 0)
    b += w32(1920, 1080, 508, 286, 0, 0, 0, 508000, 286000)
    return b + w32(14, 20, 0, 16, 20)

def eps(metafile, tiff):
    ps = b'%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\nshowpage\n'
    ps_at = 30
    mf_at = ps_at + len(ps)
    tiff_at = mf_at + len(metafile)
    head = bytes([0xC5, 0xD0, 0xD3, 0xC6]) + w32(ps_at, len(ps), mf_at if metafile else 0, len(metafile),
                                                  tiff_at if tiff else 0, len(tiff)) + w16(0xFFFF)
    return head + ps + metafile + tiff

def put(folder, name, data):
    os.makedirs(f'fuzz/seeds/{folder}', exist_ok=True)
    with open(f'fuzz/seeds/{folder}/{name}', 'wb') as f: f.write(data)

def fixture(path):
    with open('tests/fixtures/' + path, 'rb') as f: return f.read()

wmf = rectangle_wmf(40, 30, 0x0000FF)
put('metafile', 'rectangle.wmf', wmf)
put('metafile', 'rectangle-placeable.wmf', placeable(wmf, 40, 30, 96))
put('metafile', 'empty.emf', empty_emf(2000, 1000))
tiff = fixture('tiff/tiled-gray1.tiff')
put('eps', 'tiff-preview.eps', eps(b'', tiff))
put('eps', 'wmf-preview.eps', eps(wmf, b''))
put('eps', 'both-previews.eps', eps(wmf, tiff))
put('ini', 'settings.ini', b'[Form1]\r\nEdit1_Text=/tmp/photo.jpg\r\nEdit2_Text=/tmp/sig.png\r\n'
    b'edtWidthPercent_Text=20\r\nedtPadding_Text=5\r\nComboBox1_ItemIndex=0\r\ncbSaveInPath_Checked=1\r\n'
    b'[Placement]\r\nNormPos=0,0,800,600\r\n')
put('ini', 'utf16.ini', '\ufeff[Form1]\r\nEdit2_Text=/tmp/\u00e9.png\r\n'.encode('utf-16-le'))
# One-shot: photo format, signature format, corner, signature length, then
# the signature and the photo (indexes into the target's extension list).
signature = fixture('pngsuite/basn3p01.png')
photo = fixture('jpeg/testorig.jpg')
put('one_shot', 'jpeg-photo-png-signature', bytes([0, 1, 3]) + w16(len(signature)) + signature + photo)
put('one_shot', 'ppm-photo-png-signature', bytes([7, 1, 0]) + w16(len(signature)) + signature + fixture('pnm/PPM.ppm'))
