"""Reads the pixels of a PNG file in pure Python: 8-bit RGB or RGBA, not
interlaced, as a browser's screenshots are. Enough to tell a screenshot
that shows something from a blank one."""

import collections
import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
# Colour type to bytes per pixel, at 8 bits a sample.
CHANNELS = {2: 3, 6: 4}


class PngError(ValueError):
    pass


def _chunks(data):
    if not data.startswith(SIGNATURE):
        raise PngError("no PNG signature")
    at = len(SIGNATURE)
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if len(body) != length or at + 12 + length > len(data):
            raise PngError("a chunk runs past the end of the file")
        crc, = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if zlib.crc32(kind + body) != crc:
            raise PngError("chunk %r fails its CRC" % kind)
        yield kind, body
        at += 12 + length
        if kind == b"IEND":
            return
    raise PngError("no IEND chunk")


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def decode(data):
    """(width, height, bytes per pixel, rows): each row the pixels' bytes,
    filters undone."""
    header = None
    compressed = []
    for kind, body in _chunks(data):
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed.append(body)
    if header is None:
        raise PngError("no IHDR chunk")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in CHANNELS or interlace:
        raise PngError("only 8-bit RGB or RGBA without interlacing is read (depth %d, colour type %d, interlace %d)"
                       % (depth, colour, interlace))
    step = CHANNELS[colour]
    stride = width * step
    raw = zlib.decompress(b"".join(compressed))
    if len(raw) != height * (stride + 1):
        raise PngError("image data of %d bytes, %d expected" % (len(raw), height * (stride + 1)))
    rows = []
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        row = bytearray(raw[start + 1:start + 1 + stride])
        if kind == 1:
            for i in range(step, stride):
                row[i] = (row[i] + row[i - step]) & 0xff
        elif kind == 2:
            row = bytearray((a + b) & 0xff for a, b in zip(row, previous))
        elif kind == 3:
            for i in range(stride):
                left = row[i - step] if i >= step else 0
                row[i] = (row[i] + ((left + previous[i]) >> 1)) & 0xff
        elif kind == 4:
            for i in range(stride):
                left = row[i - step] if i >= step else 0
                up_left = previous[i - step] if i >= step else 0
                row[i] = (row[i] + _paeth(left, previous[i], up_left)) & 0xff
        elif kind != 0:
            raise PngError("unknown filter %d in row %d" % (kind, y))
        rows.append(bytes(row))
        previous = row
    return width, height, step, rows


def colour_counts(data):
    """How often each colour (its bytes) occurs in the image."""
    width, _, step, rows = decode(data)
    counts = collections.Counter()
    for row in rows:
        counts.update(row[i:i + step] for i in range(0, width * step, step))
    return counts
