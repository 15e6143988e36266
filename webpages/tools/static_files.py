#!/usr/bin/env python3
"""Makes the web wizard's compiled-in static files.

The images are drawn here, at build time, so that the artwork lives as code
rather than as binary files; the style sheet and the small page script are
read from webpages/static/, and the Prototype framework from the system's
packaged copy. The result is one C++ unit holding every file's bytes and its
row of the static-file table.

    static_files.py --static-dir DIR --prototype FILE --output FILE.cpp
    static_files.py --static-dir DIR --prototype FILE --write-dir DIR
"""

import argparse
import math
import os
import struct
import zlib

# ---------------------------------------------------------------- drawing


class Canvas:
    """An RGBA picture with a few drawing operations."""

    def __init__(self, width, height, background=(0, 0, 0, 0)):
        self.width = width
        self.height = height
        self.pixels = [list(background) for _ in range(width * height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            if len(colour) == 3:
                colour = (colour[0], colour[1], colour[2], 255)
            self.pixels[y * self.width + x] = list(colour)

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(y0, y1):
            for x in range(x0, x1):
                self.put(x, y, colour)

    def frame(self, x0, y0, x1, y1, colour):
        for x in range(x0, x1):
            self.put(x, y0, colour)
            self.put(x, y1 - 1, colour)
        for y in range(y0, y1):
            self.put(x0, y, colour)
            self.put(x1 - 1, y, colour)

    def rounded(self, x0, y0, x1, y1, radius, colour):
        for y in range(y0, y1):
            for x in range(x0, x1):
                cx = min(max(x, x0 + radius), x1 - 1 - radius)
                cy = min(max(y, y0 + radius), y1 - 1 - radius)
                if (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius:
                    self.put(x, y, colour)

    def disc(self, cx, cy, radius, colour, inner=0.0):
        for y in range(self.height):
            for x in range(self.width):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                if inner <= d <= radius:
                    self.put(x, y, colour)

    def line(self, x0, y0, x1, y1, colour, width=1):
        steps = int(max(abs(x1 - x0), abs(y1 - y0)) * 2) + 1
        for i in range(steps + 1):
            t = i / steps
            x = x0 + (x1 - x0) * t
            y = y0 + (y1 - y0) * t
            for dy in range(width):
                for dx in range(width):
                    self.put(int(x) + dx - width // 2, int(y) + dy - width // 2, colour)

    def gradient(self, x0, y0, x1, y1, top, bottom):
        span = max(1, y1 - y0 - 1)
        for y in range(y0, y1):
            t = (y - y0) / span
            colour = tuple(int(top[i] + (bottom[i] - top[i]) * t) for i in range(3))
            for x in range(x0, x1):
                self.put(x, y, colour)


# ---------------------------------------------------------------- encoders


def png(canvas, size=None):
    """The canvas as a PNG file; with size, a text chunk after the header
    pads the file to exactly that many bytes."""
    raw = bytearray()
    for y in range(canvas.height):
        raw.append(0)
        for x in range(canvas.width):
            raw.extend(canvas.pixels[y * canvas.width + x])

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", canvas.width, canvas.height, 8, 6, 0, 0, 0)
    head = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
    tail = chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    if size is not None:
        keyword = b"Comment\x00"
        room = size - len(head) - len(tail) - 12 - len(keyword)
        if room < 0:
            raise ValueError("the image does not fit %d bytes" % size)
        head += chunk(b"tEXt", keyword + b" " * room)
    return head + tail


def gif_lzw(indices):
    """LZW data for 8-bit colour indices, written with literal codes only.

    A clear code before the decoder's table would reach 512 entries keeps every
    code at nine bits, which any decoder reads without question."""
    clear, end = 256, 257
    codes = [clear]
    since_clear = 0
    for index in indices:
        if since_clear == 250:
            codes.append(clear)
            since_clear = 0
        codes.append(index)
        since_clear += 1
    codes.append(end)
    data = bytearray()
    bits = 0
    count = 0
    for code in codes:
        bits |= code << count
        count += 9
        while count >= 8:
            data.append(bits & 0xFF)
            bits >>= 8
            count -= 8
    if count:
        data.append(bits & 0xFF)
    out = bytearray([8])
    for i in range(0, len(data), 255):
        block = data[i:i + 255]
        out.append(len(block))
        out.extend(block)
    out.append(0)
    return bytes(out)


def gif(frames, delay=0):
    """A GIF of one or more canvases of one size; transparent pixels become
    palette entry 0. Several frames loop for ever with delay hundredths."""
    width, height = frames[0].width, frames[0].height
    palette = [(255, 255, 255)]
    lookup = {}
    pictures = []
    for canvas in frames:
        indices = []
        for p in canvas.pixels:
            if p[3] < 128:
                indices.append(0)
                continue
            key = (p[0], p[1], p[2])
            if key not in lookup:
                lookup[key] = len(palette)
                palette.append(key)
            indices.append(lookup[key])
        pictures.append(indices)
    if len(palette) > 256:
        raise SystemExit("too many colours for a GIF")
    palette += [(0, 0, 0)] * (256 - len(palette))
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", width, height, 0xF7, 0, 0)
    for colour in palette:
        out += bytes(colour)
    if len(frames) > 1:
        out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    for indices in pictures:
        out += struct.pack("<BBBBHBB", 0x21, 0xF9, 4, 0x09, delay, 0, 0)
        out += struct.pack("<BHHHHB", 0x2C, 0, 0, width, height, 0)
        out += gif_lzw(indices)
    out += b"\x3b"
    return bytes(out)


# ---------------------------------------------------------------- artwork

BLUE = (33, 94, 158)
LIGHT_BLUE = (122, 170, 220)
PALE = (232, 240, 250)
GREEN = (46, 139, 58)
RED = (196, 40, 40)
ORANGE = (232, 150, 20)
GREY = (150, 150, 150)
DARK = (60, 60, 60)
WHITE = (255, 255, 255)


def sign(plus):
    c = Canvas(9, 9)
    c.rect(0, 0, 9, 9, WHITE)
    c.frame(0, 0, 9, 9, GREY)
    c.rect(2, 4, 7, 5, DARK)
    if plus:
        c.rect(4, 2, 5, 7, DARK)
    return gif([c])


def dropdown_arrow(colour):
    c = Canvas(8, 6)
    for row in range(4):
        c.rect(row, row + 1, 8 - row, row + 2, colour)
    return gif([c])


def indicator():
    frames = []
    for step in range(8):
        c = Canvas(16, 16)
        for dot in range(8):
            angle = dot * math.pi / 4
            shade = 60 + ((dot - step) % 8) * 24
            c.disc(8 + 5.5 * math.cos(angle), 8 + 5.5 * math.sin(angle), 1.8, (shade, shade, shade))
        frames.append(c)
    return gif(frames, delay=10)


def arrow(open_):
    c = Canvas(19, 19)
    c.rounded(0, 0, 19, 19, 4, PALE)
    if open_:
        for row in range(5):
            c.rect(5 + row, 7 + row, 14 - row, 8 + row, BLUE)
    else:
        for col in range(5):
            c.rect(7 + col, 5 + col, 8 + col, 14 - col, BLUE)
    return png(c)


def mark(colour, symbol, size=16):
    c = Canvas(size, size)
    c.disc(size / 2, size / 2, size / 2 - 0.5, colour)
    s = size / 16
    if symbol == "!":
        c.rect(int(7 * s), int(3 * s), int(9 * s), int(10 * s), WHITE)
        c.rect(int(7 * s), int(11 * s), int(9 * s), int(13 * s), WHITE)
    elif symbol == "x":
        c.line(5 * s, 5 * s, 11 * s, 11 * s, WHITE, 2)
        c.line(11 * s, 5 * s, 5 * s, 11 * s, WHITE, 2)
    elif symbol == "v":
        c.line(4 * s, 8 * s, 7 * s, 11 * s, WHITE, 2)
        c.line(7 * s, 11 * s, 12 * s, 5 * s, WHITE, 2)
    elif symbol == "up":
        c.line(8 * s, 4 * s, 8 * s, 12 * s, WHITE, 2)
        c.line(8 * s, 4 * s, 5 * s, 7 * s, WHITE, 2)
        c.line(8 * s, 4 * s, 11 * s, 7 * s, WHITE, 2)
    elif symbol == "undo":
        c.disc(8 * s, 8 * s, 5 * s, WHITE, inner=3 * s)
        c.rect(int(3 * s), int(3 * s), int(8 * s), int(8 * s), colour)
        c.line(3 * s, 8 * s, 6 * s, 5 * s, WHITE, 2)
    elif symbol == "half":
        c.rect(int(8 * s), 0, size, size, (0, 0, 0, 0))
        c.disc(size / 2, size / 2, size / 2 - 0.5, colour, inner=size / 2 - 2)
    elif symbol == "ring":
        c.pixels = Canvas(size, size).pixels
        c.disc(size / 2, size / 2, size / 2 - 0.5, colour, inner=size / 2 - 2.5)
    return png(c)


def emblem(size, colour, motif):
    c = Canvas(size, size)
    c.rounded(0, 0, size, size, size // 6, colour + (255,))
    c.rounded(2, 2, size - 2, size - 2, size // 6 - 1, PALE + (255,))
    m = size / 62
    if motif == "box":
        c.rect(int(16 * m), int(24 * m), int(46 * m), int(48 * m), colour)
        c.rect(int(14 * m), int(18 * m), int(48 * m), int(24 * m), LIGHT_BLUE)
    elif motif == "plusminus":
        c.rect(int(12 * m), int(28 * m), int(30 * m), int(34 * m), GREEN)
        c.rect(int(18 * m), int(22 * m), int(24 * m), int(40 * m), GREEN)
        c.rect(int(34 * m), int(28 * m), int(52 * m), int(34 * m), RED)
    elif motif == "update":
        c.disc(31 * m, 31 * m, 18 * m, colour, inner=12 * m)
        c.rect(int(31 * m), int(10 * m), int(52 * m), int(31 * m), PALE)
        c.line(31 * m, 13 * m, 40 * m, 19 * m, colour, max(2, int(4 * m)))
    elif motif == "repair":
        c.line(16 * m, 46 * m, 40 * m, 22 * m, DARK, max(2, int(6 * m)))
        c.disc(43 * m, 19 * m, 9 * m, DARK, inner=4 * m)
    elif motif == "remove":
        c.rect(int(18 * m), int(20 * m), int(44 * m), int(48 * m), GREY)
        c.rect(int(14 * m), int(15 * m), int(48 * m), int(19 * m), DARK)
        c.line(22 * m, 24 * m, 40 * m, 44 * m, RED, max(2, int(4 * m)))
        c.line(40 * m, 24 * m, 22 * m, 44 * m, RED, max(2, int(4 * m)))
    elif motif == "patch":
        c.rect(int(14 * m), int(22 * m), int(48 * m), int(40 * m), ORANGE)
        c.line(22 * m, 26 * m, 40 * m, 36 * m, RED, max(2, int(4 * m)))
    elif motif == "login":
        c.disc(31 * m, 24 * m, 12 * m, colour)
        c.rounded(int(12 * m), int(38 * m), int(50 * m), int(54 * m), int(7 * m), colour + (255,))
    elif motif == "main":
        for i, shade in enumerate((BLUE, LIGHT_BLUE, GREEN)):
            c.rect(int((14 + 12 * i) * m), int((44 - 10 * i) * m), int((22 + 12 * i) * m), int(48 * m), shade)
    elif motif == "product":
        c.disc(31 * m, 31 * m, 18 * m, colour)
        c.disc(31 * m, 31 * m, 8 * m, PALE)
    elif motif == "qn":
        c.disc(31 * m, 31 * m, 18 * m, colour, inner=11 * m)
        c.line(38 * m, 38 * m, 50 * m, 50 * m, colour, max(2, int(6 * m)))
    return c


def grey_out(canvas):
    for p in canvas.pixels:
        v = (p[0] * 30 + p[1] * 59 + p[2] * 11) // 100
        v = 128 + v // 2
        p[0] = p[1] = p[2] = v
    return canvas


class Strokes:
    """A picture made of strokes of one width: straight segments with round
    ends and arcs of circles, measured in pixels. Coverage is sampled at
    several points per pixel, so edges are smoothed while stems placed on
    pixel centres stay sharp."""

    def __init__(self, width):
        self.width = width
        self.segments = []
        self.arcs = []

    def line(self, x0, y0, x1, y1):
        self.segments.append((x0, y0, x1, y1))

    def arc(self, cx, cy, radius, start, end):
        """The arc from angle start to end (degrees, counter-clockwise, 0 to
        the right, y upwards as people read pictures)."""
        self.arcs.append((cx, cy, radius, math.radians(start), math.radians(end)))

    def covers(self, x, y):
        half = self.width / 2
        for x0, y0, x1, y1 in self.segments:
            dx, dy = x1 - x0, y1 - y0
            length = dx * dx + dy * dy
            t = 0.0 if length == 0 else max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length))
            if math.hypot(x - x0 - t * dx, y - y0 - t * dy) <= half:
                return True
        for cx, cy, radius, start, end in self.arcs:
            if abs(math.hypot(x - cx, y - cy) - radius) > half:
                continue
            if end - start >= 2 * math.pi:
                return True
            angle = math.atan2(cy - y, x - cx) % (2 * math.pi)
            a, b = start % (2 * math.pi), end % (2 * math.pi)
            if (a <= angle <= b) if a <= b else (angle >= a or angle <= b):
                return True
        return False

    def paint(self, canvas, colour, samples=4):
        for py in range(canvas.height):
            for px in range(canvas.width):
                hits = 0
                for sy in range(samples):
                    for sx in range(samples):
                        if self.covers(px + (sx + 0.5) / samples, py + (sy + 0.5) / samples):
                            hits += 1
                if hits == 0:
                    continue
                share = hits / (samples * samples)
                under = canvas.pixels[py * canvas.width + px]
                mixed = [int(round(colour[i] * share + under[i] * (1 - share))) for i in range(3)]
                canvas.put(px, py, mixed + [max(under[3], int(round(255 * share)))])


def logo():
    """The product's name, "quarn", in round white letters on the blue badge.
    Stems lie on pixel centres and are three pixels wide, so that the word
    stays sharp at the badge's small size."""
    c = Canvas(86, 35)
    c.rounded(0, 0, 86, 35, 6, BLUE + (255,))
    word = Strokes(3.0)
    radius = 5
    middle = 15.5
    top, base, descender = middle - radius, middle + radius, middle + radius + 7
    # q: a bowl and a stem reaching below the line.
    word.arc(12.5, middle, radius, 0, 360)
    word.line(17.5, top, 17.5, descender)
    # u: two stems joined at the foot.
    word.line(23.5, top, 23.5, middle)
    word.arc(28.5, middle, radius, 180, 360)
    word.line(33.5, top, 33.5, base)
    # a: a bowl and a stem on the line.
    word.arc(44.5, middle, radius, 0, 360)
    word.line(49.5, top, 49.5, base)
    # r: a stem with a shoulder.
    word.line(55.5, top, 55.5, base)
    word.arc(60.5, middle, radius, 55, 180)
    # n: a stem and an arch.
    word.line(68.5, top, 68.5, base)
    word.arc(73.5, middle, radius, 0, 180)
    word.line(78.5, middle, 78.5, base)
    word.paint(c, WHITE)
    return png(c)


def gauge(part, filled):
    colour_fill = GREEN
    colour_empty = (230, 230, 230)
    edge = (120, 120, 120)
    width = 4 if part in ("begin", "end") else 1
    c = Canvas(width, 12)
    inner = colour_fill if filled else colour_empty
    c.rect(0, 0, width, 12, inner)
    c.rect(0, 0, width, 1, edge)
    c.rect(0, 11, width, 12, edge)
    if part == "begin":
        c.rect(0, 0, 1, 12, edge)
    elif part == "end":
        c.rect(width - 1, 0, width, 12, edge)
    return gif([c])


def images():
    small = lambda colour, symbol: mark(colour, symbol, 16)
    tile = lambda colour, motif: png(emblem(32, colour, motif))
    header = lambda colour, motif: png(emblem(62, colour, motif))
    return [
        ("/images/collapse.gif", "gif", sign(False)),
        ("/images/dropdown-arrow-active.gif", "gif", dropdown_arrow(BLUE)),
        ("/images/dropdown-arrow.gif", "gif", dropdown_arrow(DARK)),
        ("/images/expand.gif", "gif", sign(True)),
        ("/images/indicator.gif", "gif", indicator()),
        ("/images/arr_collapse.png", "png", arrow(True)),
        ("/images/arr_expand.png", "png", arrow(False)),
        ("/images/att_small.png", "png", small(ORANGE, "!")),
        ("/images/company_logo.png", "png", logo()),
        ("/images/error.png", "png", small(RED, "x")),
        ("/images/header_add_remove_components_bg.png", "png", header(GREEN, "plusminus")),
        ("/images/header_install_upgrade_product_bg.png", "png", header(BLUE, "box")),
        ("/images/header_login_bg.png", "png", png(login_emblem())),
        ("/images/header_main_bg.png", "png", header(BLUE, "main")),
        ("/images/header_repair_products_bg.png", "png", header(DARK, "repair")),
        ("/images/header_uninstall_patch_bg.png", "png", header(ORANGE, "patch")),
        ("/images/header_uninstall_product_bg.png", "png", header(RED, "remove")),
        ("/images/header_update_components_bg.png", "png", header(BLUE, "update")),
        ("/images/icon_add_remove_components_bg.png", "png", tile(GREEN, "plusminus")),
        ("/images/icon_add_remove_components_disabled_bg.png", "png", png(grey_out(emblem(32, GREEN, "plusminus")))),
        ("/images/icon_arrow.png", "png", small(BLUE, "undo")),
        ("/images/icon_arrow_disabled_bg.png", "png", small(GREY, "undo")),
        ("/images/icon_default_bg.png", "png", tile(BLUE, "main")),
        # The default product icons have the sizes the pages have always served.
        ("/images/icon_default_product.png", "png", png(emblem(32, BLUE, "product"), 1533)),
        ("/images/icon_default_product_disabled.png", "png", png(grey_out(emblem(32, BLUE, "product")), 1555)),
        ("/images/icon_install_upgrade_product_bg.png", "png", tile(BLUE, "box")),
        ("/images/icon_installed_bg.png", "png", small(GREEN, "v")),
        ("/images/icon_not_installed_bg.png", "png", small(GREY, "ring")),
        ("/images/icon_partly_installed_bg.png", "png", small(GREEN, "half")),
        ("/images/icon_qncp.png", "png", tile(BLUE, "qn")),
        ("/images/icon_qnfm.png", "png", tile(GREEN, "qn")),
        ("/images/icon_repair_product_bg.png", "png", tile(DARK, "repair")),
        ("/images/icon_uninstall_patch_bg.png", "png", tile(ORANGE, "patch")),
        ("/images/icon_uninstall_product_bg.png", "png", tile(RED, "remove")),
        ("/images/icon_update_components_bg.png", "png", tile(BLUE, "update")),
        ("/images/icon_updates_available_bg.png", "png", small(ORANGE, "up")),
        ("/images/installed.png", "png", small(GREEN, "v")),
        ("/images/mixed.png", "png", small(GREEN, "half")),
        ("/images/not-installed.png", "png", small(GREY, "ring")),
        ("/images/ok.png", "png", small(GREEN, "v")),
    ] + [("/images/gauge/%s-%s.gif" % (part, state), "gif", gauge(part, state == "filled"))
         for part in ("begin", "end") for state in ("empty", "filled")] + [
        ("/images/gauge/empty.gif", "gif", gauge("middle", False)),
        ("/images/gauge/fill.gif", "gif", gauge("middle", True)),
    ]


def login_emblem():
    c = Canvas(134, 139)
    c.rounded(0, 0, 134, 139, 14, BLUE + (255,))
    c.rounded(3, 3, 131, 136, 12, PALE + (255,))
    c.disc(67, 50, 24, BLUE)
    c.rounded(27, 82, 107, 120, 16, BLUE + (255,))
    c.rect(58, 96, 76, 116, WHITE)
    c.disc(67, 96, 9, WHITE, inner=5)
    return c


# ---------------------------------------------------------------- output


def files(static_dir, prototype):
    def read(path):
        with open(path, "rb") as f:
            return f.read()

    result = images()
    result.append(("/css/style.css", "css", read(os.path.join(static_dir, "css", "style.css"))))
    result.append(("/js/gui.js", "js", read(os.path.join(static_dir, "js", "gui.js"))))
    result.append(("/js/prototype.js", "js", read(prototype)))
    return result


def write_cpp(path, entries):
    kinds = {"gif": "StaticFile::gif", "png": "StaticFile::png", "css": "StaticFile::css",
             "js": "StaticFile::javaScript"}
    out = ["// Made by webpages/tools/static_files.py; do not edit.", '#include "webpages/StaticResources.h"', "",
           "namespace webpages {", "", "namespace {", ""]
    for i, (_, _, data) in enumerate(entries):
        out.append("const unsigned char file%d[] = {" % i)
        for start in range(0, len(data), 24):
            out.append("    " + ",".join("0x%02x" % b for b in data[start:start + 24]) + ",")
        out.append("};")
    out += ["", "}  // namespace", "", "const StaticFile staticFiles[] = {"]
    for i, (address, kind, data) in enumerate(entries):
        out.append('    {"%s", %s, file%d, %d},' % (address, kinds[kind], i, len(data)))
    out += ["};", "", "const std::size_t staticFileCount = %d;" % len(entries), "", "}  // namespace webpages", ""]
    text = "\n".join(out)
    previous = None
    if os.path.exists(path):
        with open(path) as f:
            previous = f.read()
    if previous != text:
        with open(path, "w") as f:
            f.write(text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--static-dir", required=True)
    parser.add_argument("--prototype", required=True)
    parser.add_argument("--output")
    parser.add_argument("--write-dir", help="also write the files below this directory, for a look at them")
    args = parser.parse_args()
    entries = files(args.static_dir, args.prototype)
    if args.output:
        write_cpp(args.output, entries)
    if args.write_dir:
        for address, _, data in entries:
            target = os.path.join(args.write_dir, address.lstrip("/"))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
