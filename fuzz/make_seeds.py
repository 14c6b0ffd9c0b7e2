#!/usr/bin/env python3
"""Writes the starting inputs of the fuzz targets that have no fixtures of
their own: metafiles, EPS files with previews, settings files, the
one-shot target's photo-and-signature inputs, Exif blocks, and small WebP,
HEIC, AVIF and JPEG XL files made by the libraries' own tools (cwebp,
heif-enc, cjxl) and exiftool. Run from the project's root; the files go to
fuzz/seeds/ and are small enough to keep."""
import os, struct, subprocess, tempfile, zlib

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
# Stamping a JPEG without coding it again: the corner and the mark's size,
# then the photo; baseline with and without restart markers, grey, RGB,
# progressive (the coefficient path).
for corner, name in enumerate(['testorig.jpg', 'restart-every-5-mcus.jpg', 'grey.jpg', 'rgb-no-transform.jpg',
                               'testorig-progressive.jpg', 'ycc422.jpg']):
    put('jpeg_patch', name.replace('.jpg', ''), bytes([corner % 4 + 8]) + fixture('jpeg/' + name))

# Exif blocks (the TIFF structure without "Exif\0\0"): a big-endian one
# with a thumbnail and a little-endian one with Exif, GPS and
# interoperability directories and pixel dimensions as SHORTs, which a
# larger size sends to libexiv2.
def exif_of(jpeg):
    return subprocess.run(['exiftool', '-b', '-Exif', jpeg], check=True, capture_output=True).stdout

def png(width, height, alpha):
    rows = b''
    for y in range(height):
        rows += b'\0' + b''.join(bytes([x * 16, y * 20, 128] + ([200] if alpha else [])) for x in range(width))
    def chunk(kind, body):
        return w32(len(body))[::-1] + kind + body + struct.pack('>I', zlib.crc32(kind + body))
    ihdr = struct.pack('>IIBBBBB', width, height, 8, 6 if alpha else 2, 0, 0, 0)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b'')

with tempfile.TemporaryDirectory() as tmp:
    put('exif', 'big-endian-thumbnail.tif', exif_of('tests/fixtures/jpeg/exif-big-endian-thumbnail.jpg'))
    jpeg = os.path.join(tmp, 'le.jpg')
    with open(jpeg, 'wb') as f: f.write(fixture('jpeg/testorig.jpg'))
    subprocess.run(['exiftool', '-q', '-overwrite_original', '-ExifByteOrder=Little-endian', '-Make=Maker',
                    '-Orientation#=6', '-ExifImageWidth=227', '-ExifImageHeight=149', '-GPSLatitude=1.5',
                    '-GPSLatitudeRef=N', '-InteropIndex=R98', jpeg], check=True)
    put('exif', 'little-endian-gps-interop.tif', exif_of(jpeg))

    def made(folder, name, source, command):
        out = os.path.join(tmp, name)
        subprocess.run([c.replace('IN', source).replace('OUT', out) for c in command], check=True,
                       capture_output=True)
        with open(out, 'rb') as f: put(folder, name, f.read())

    rgb, rgba = os.path.join(tmp, 'rgb.png'), os.path.join(tmp, 'rgba.png')
    with open(rgb, 'wb') as f: f.write(png(16, 12, False))
    with open(rgba, 'wb') as f: f.write(png(16, 12, True))
    made('webp', 'lossy.webp', rgb, ['cwebp', '-quiet', '-q', '50', 'IN', '-o', 'OUT'])
    made('webp', 'lossless-alpha.webp', rgba, ['cwebp', '-quiet', '-lossless', 'IN', '-o', 'OUT'])
    exif = os.path.join(tmp, 'exif.tif')
    with open(exif, 'wb') as f: f.write(exif_of(jpeg))
    made('webp', 'lossy-alpha.webp', rgba, ['cwebp', '-quiet', '-q', '50', 'IN', '-o', 'OUT'])
    made('webp', 'lossy-exif.webp', os.path.join(tmp, 'lossy.webp'), ['webpmux', '-set', 'exif', exif, 'IN', '-o', 'OUT'])
    made('heif', 'hevc.heic', rgb, ['heif-enc', '-q', '30', 'IN', '-o', 'OUT'])
    made('heif', 'hevc-alpha.heic', rgba, ['heif-enc', '-q', '30', 'IN', '-o', 'OUT'])
    made('avif', 'av1.avif', rgb, ['heif-enc', '-A', '-q', '30', 'IN', '-o', 'OUT'])
    made('avif', 'av1-alpha.avif', rgba, ['heif-enc', '-A', '-q', '30', 'IN', '-o', 'OUT'])
    made('jxl', 'lossy.jxl', rgb, ['cjxl', 'IN', 'OUT', '-d', '2'])
    made('jxl', 'lossless-alpha.jxl', rgba, ['cjxl', 'IN', 'OUT', '-d', '0'])
    made('jxl', 'recompressed-jpeg.jxl', 'tests/fixtures/jpeg/orientation-6.jpg', ['cjxl', 'IN', 'OUT'])
    made('jxl', 'container-exif.jxl', jpeg, ['cjxl', 'IN', 'OUT', '-d', '2', '-j', '0'])
