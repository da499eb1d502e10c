#!/usr/bin/env python3
"""Draws Lockmere's artwork as SVG and renders it to the PNG files the
program loads. Run it after changing a drawing; the PNG files are checked in
so that building needs no renderer. Needs rsvg-convert (librsvg2-bin)."""

import math
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "images")

TEAL = "#1d5c63"
LAKE = "#3a8fb7"
DEEP = "#12343b"
GOLD = "#f2b705"
SAND = "#ffe2a7"  # the main window's background
PAPER = "#fbfaf5"
RED = "#c0392b"
GREEN = "#2e8b57"


def svg(width, height, body, defs=""):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
            f'viewBox="0 0 {width} {height}"><defs>{defs}</defs>{body}</svg>\n')


def lock(x, y, s, body=GOLD, shackle=DEEP, open_=False):
    """A padlock whose body's top-left corner is (x, y), s wide."""
    h = s * 0.78
    r = s * 0.32
    cx = x + s / 2
    lift = s * 0.35 if open_ else 0
    dx = s * 0.38 if open_ else 0
    sw = s * 0.14
    return (f'<path d="M{cx - r + dx},{y - lift + 1} v{-s * 0.18} a{r},{r} 0 0 1 {2 * r},0 '
            f'v{s * 0.18 + (lift if not open_ else 0)}" fill="none" stroke="{shackle}" '
            f'stroke-width="{sw}" stroke-linecap="round"/>'
            f'<rect x="{x}" y="{y}" width="{s}" height="{h}" rx="{s * 0.12}" fill="{body}" '
            f'stroke="{shackle}" stroke-width="{sw * 0.55}"/>'
            f'<circle cx="{cx}" cy="{y + h * 0.42}" r="{s * 0.09}" fill="{shackle}"/>'
            f'<rect x="{cx - s * 0.04}" y="{y + h * 0.42}" width="{s * 0.08}" height="{h * 0.3}" '
            f'fill="{shackle}"/>')


def waves(x, y, w, amp, colour, width, count=1, gap=0):
    out = ""
    for i in range(count):
        yy = y + i * gap
        d = f"M{x},{yy}"
        step = w / 4
        for k in range(4):
            d += f" q{step / 2},{-amp if k % 2 == 0 else amp} {step},0"
        out += (f'<path d="{d}" fill="none" stroke="{colour}" stroke-width="{width}" '
                f'stroke-linecap="round"/>')
    return out


def document(x, y, w, h, fill=PAPER, stroke=DEEP, lines=True):
    fold = w * 0.3
    sw = max(1.0, w * 0.07)
    out = (f'<path d="M{x},{y} h{w - fold} l{fold},{fold} v{h - fold} h{-w} z" fill="{fill}" '
           f'stroke="{stroke}" stroke-width="{sw}" stroke-linejoin="round"/>'
           f'<path d="M{x + w - fold},{y} v{fold} h{fold}" fill="none" stroke="{stroke}" '
           f'stroke-width="{sw}" stroke-linejoin="round"/>')
    if lines:
        for i in range(3):
            ly = y + fold + 2 + i * h * 0.16
            out += (f'<line x1="{x + w * 0.18}" y1="{ly}" x2="{x + w * 0.7}" y2="{ly}" '
                    f'stroke="{LAKE}" stroke-width="{sw * 0.8}"/>')
    return out


ICON_DEFS = (f'<linearGradient id="lake" x1="0" y1="0" x2="0" y2="1">'
             f'<stop offset="0" stop-color="{LAKE}"/><stop offset="1" stop-color="{TEAL}"/>'
             f'</linearGradient>')


def app_icon(size=256):
    s = size
    body = (f'<rect x="{s * 0.04}" y="{s * 0.04}" width="{s * 0.92}" height="{s * 0.92}" '
            f'rx="{s * 0.2}" fill="url(#lake)"/>'
            + lock(s * 0.27, s * 0.36, s * 0.46, body=GOLD, shackle=PAPER)
            + waves(s * 0.16, s * 0.83, s * 0.68, s * 0.05, PAPER, s * 0.035))
    return svg(s, s, body, ICON_DEFS)


def tool_glyph(index, highlighted):
    """One 29 x 29 cell of the toolbar strip."""
    s = 29
    out = ""
    if highlighted:
        out += (f'<rect x="1" y="1" width="27" height="27" rx="4" fill="#fff4d6" '
                f'stroke="{GOLD}" stroke-width="1.5"/>')
    if index == 0:  # parent folder
        out += (f'<path d="M4,10 h7 l2,2 h12 v12 h-21 z" fill="{GOLD}" stroke="{DEEP}" '
                f'stroke-width="1.3" stroke-linejoin="round"/>'
                f'<path d="M14.5,22 v-8 m-4,4 l4,-4 l4,4" fill="none" stroke="{DEEP}" '
                f'stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>')
    elif index == 1:  # encrypt
        out += document(4, 3, 15, 20) + lock(13, 16, 11)
    elif index == 2:  # decrypt
        out += document(4, 3, 15, 20) + lock(13, 16, 11, body="#f7d774", open_=True)
    elif index == 3:  # self-decrypting program
        out += (f'<rect x="3" y="5" width="20" height="17" rx="2" fill="{PAPER}" stroke="{DEEP}" '
                f'stroke-width="1.3"/><rect x="3" y="5" width="20" height="4" fill="{LAKE}"/>'
                f'<path d="M7,13 l3,2.5 l-3,2.5" fill="none" stroke="{DEEP}" stroke-width="1.4"/>'
                + lock(14, 17, 11))
    elif index == 4:  # wipe
        out += (document(4, 3, 15, 20, lines=False)
                + f'<path d="M8,9 l7,9 m0,-9 l-7,9" stroke="{RED}" stroke-width="2.4" '
                  f'stroke-linecap="round"/>'
                + f'<path d="M16,26 l6,-8 l5,3.5 l-6,8 z" fill="#f2a3a3" stroke="{DEEP}" '
                  f'stroke-width="1.1"/>')
    elif index == 5:  # pattern select
        out += (f'<circle cx="12" cy="12" r="7" fill="{PAPER}" stroke="{DEEP}" stroke-width="2"/>'
                f'<path d="M17,17 l8,8" stroke="{DEEP}" stroke-width="3" stroke-linecap="round"/>'
                f'<text x="12" y="17" font-family="DejaVu Sans" font-weight="bold" font-size="12" '
                f'text-anchor="middle" fill="{TEAL}">*</text>')
    elif index == 6:  # deselect all
        out += (f'<rect x="4" y="4" width="21" height="21" fill="none" stroke="{TEAL}" '
                f'stroke-width="1.5" stroke-dasharray="3,2"/>'
                f'<path d="M9,14.5 h11" stroke="{RED}" stroke-width="2.6" stroke-linecap="round"/>')
    elif index == 7:  # invert selection
        out += (f'<rect x="4" y="6" width="9" height="9" fill="{LAKE}" stroke="{DEEP}" '
                f'stroke-width="1.2"/><rect x="16" y="14" width="9" height="9" fill="{PAPER}" '
                f'stroke="{DEEP}" stroke-width="1.2"/>'
                f'<path d="M17,8 h5 v3 m0,0 l-2,-2 m2,2 l2,-2 M12,22 h-5 v-3 m0,0 l-2,2 m2,-2 l2,2" '
                f'fill="none" stroke="{DEEP}" stroke-width="1.3" stroke-linecap="round"/>')
    elif index == 8:  # disc
        out += (f'<circle cx="12" cy="13" r="9.5" fill="#dfe9ee" stroke="{DEEP}" stroke-width="1.3"/>'
                f'<circle cx="12" cy="13" r="6" fill="none" stroke="{LAKE}" stroke-width="1"/>'
                f'<circle cx="12" cy="13" r="2.2" fill="{PAPER}" stroke="{DEEP}" stroke-width="1"/>'
                + lock(15, 17, 11))
    elif index == 9:  # e-mail
        out += (f'<rect x="3" y="6" width="20" height="14" rx="1.5" fill="{PAPER}" stroke="{DEEP}" '
                f'stroke-width="1.3"/><path d="M3.5,7 l9.5,7 l9.5,-7" fill="none" stroke="{DEEP}" '
                f'stroke-width="1.3"/>' + lock(15, 17, 11))
    elif index == 10:  # help
        out += (f'<circle cx="14.5" cy="14.5" r="11" fill="{LAKE}" stroke="{DEEP}" stroke-width="1.3"/>'
                f'<text x="14.5" y="20" font-family="DejaVu Sans" font-weight="bold" font-size="15" '
                f'text-anchor="middle" fill="{PAPER}">?</text>')
    return out


def toolbar_strip(highlighted):
    cells = "".join(f'<g transform="translate({29 * i},0)">{tool_glyph(i, highlighted)}</g>'
                    for i in range(11))
    return svg(29 * 11, 29, cells)


BANNER_DEFS = (f'<linearGradient id="sky" x1="0" y1="0" x2="1" y2="0">'
               f'<stop offset="0" stop-color="{TEAL}"/><stop offset="1" stop-color="{LAKE}"/>'
               f'</linearGradient>')


def banner(width, height, title, subtitle):
    s = height
    body = (f'<rect width="{width}" height="{height}" fill="url(#sky)"/>'
            + waves(0, height * 0.86, width, height * 0.06, "#8cc7dd", 1.5, 2, height * 0.08)
            + lock(s * 0.22, s * 0.36, s * 0.44, body=GOLD, shackle=PAPER)
            + f'<text x="{s * 0.95}" y="{s * (0.52 if subtitle else 0.62)}" font-family="DejaVu Sans" '
              f'font-weight="bold" font-size="{s * 0.32}" fill="{PAPER}">{title}</text>'
            + f'<text x="{s * 0.97}" y="{s * 0.78}" font-family="DejaVu Sans" '
              f'font-size="{s * 0.17}" fill="#d9eef5">{subtitle}</text>')
    return svg(width, height, body, BANNER_DEFS)


def banner_filler(height):
    body = (f'<rect width="8" height="{height}" fill="{LAKE}"/>'
            + waves(0, height * 0.86, 8, 0, "#8cc7dd", 1.5, 2, height * 0.08))
    return svg(8, height, body)


def submenu_bitmap():
    return svg(16, 16, lock(2.5, 6.5, 11, body=GOLD, shackle=DEEP))


def animation_frame(frame, frames):
    """The status window's animation: a sheet travels from the folder into
    the lock, which closes over it."""
    w, h = 272, 48
    t = frame / frames
    x = 40 + t * 150
    y = 10 - math.sin(t * math.pi) * 6
    body = (f'<rect width="{w}" height="{h}" fill="none"/>'
            f'<path d="M8,14 h14 l3,3 h19 v24 h-36 z" fill="{GOLD}" stroke="{DEEP}" stroke-width="1.4" '
            f'stroke-linejoin="round"/>'
            + document(x, y, 16, 21)
            + lock(214, 18, 26, open_=(t < 0.85))
            + waves(8, 45, 256, 1.5, LAKE, 1.2))
    return svg(w, h, body)


def write(name, text):
    path = os.path.join(HERE, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def render(svg_path, png_name, width=None, height=None):
    args = ["rsvg-convert", svg_path, "-o", os.path.join(OUT, png_name)]
    if width:
        args += ["-w", str(width)]
    if height:
        args += ["-h", str(height)]
    subprocess.run(args, check=True)


def main():
    os.makedirs(OUT, exist_ok=True)
    icon = write("lockmere.svg", app_icon())
    for size in (16, 32, 48, 64, 128, 256):
        render(icon, f"lockmere-{size}.png", size, size)
    render(write("toolbar.svg", toolbar_strip(False)), "toolbar.png")
    render(write("toolbar-hot.svg", toolbar_strip(True)), "toolbar-hot.png")
    render(write("banner.svg", banner(420, 64, "Tarvelin Lockmere 2", "")), "banner.png")
    render(write("banner-filler.svg", banner_filler(64)), "banner-filler.png")
    render(write("about.svg", banner(354, 63, "Tarvelin Lockmere 2", "Version 2.02")),
           "about-banner.png")
    render(write("submenu.svg", submenu_bitmap()), "submenu.png")
    frames = 12
    for i in range(frames):
        svg_path = write(f"animation-{i:02d}.svg", animation_frame(i, frames))
        render(svg_path, f"status-animation-{i:02d}.png")
        os.remove(svg_path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
