#!/usr/bin/python3
"""Draws plugin/platiqr/platiqr.png, the picture of the host's scan dialog.

The sign of the "Плати QR" service: its name in large black letters on white
inside a green rounded frame, and below it a line asking the buyer to scan the
QR code or to show their own to the cashier. The corners outside the frame are
transparent. Needs Debian's python3-pil and fonts-dejavu-core.

Usage: scripts/drawplatiqr.py [OUTPUT]
"""

import os
import sys

from PIL import Image, ImageDraw, ImageFont

WIDTH, HEIGHT = 202, 249
GREEN = (33, 160, 56, 255)
BLACK = (0, 0, 0, 255)
WHITE = (255, 255, 255, 255)
FONT_DIR = "/usr/share/fonts/truetype/dejavu"

FRAME_WIDTH = 6
FRAME_RADIUS = 22
INVITATION = ["Отсканируйте QR-код", "или покажите свой", "кассиру"]


def font(name, size):
    return ImageFont.truetype(os.path.join(FONT_DIR, name), size)


def draw_centred(draw, text, top, typeface, fill):
    left, _, right, bottom = draw.textbbox((0, 0), text, font=typeface)
    draw.text(((WIDTH - (right - left)) // 2 - left, top), text, font=typeface, fill=fill)
    return top + bottom


def draw_finder(draw, left, top, size):
    """One corner square of a QR code, as a hint of what to scan."""
    module = size // 7
    draw.rectangle([left, top, left + 7 * module - 1, top + 7 * module - 1], fill=BLACK)
    draw.rectangle([left + module, top + module, left + 6 * module - 1, top + 6 * module - 1], fill=WHITE)
    draw.rectangle([left + 2 * module, top + 2 * module, left + 5 * module - 1, top + 5 * module - 1], fill=BLACK)


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "plugin", "platiqr", "platiqr.png")

    image = Image.new("RGBA", (WIDTH, HEIGHT), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.rounded_rectangle([0, 0, WIDTH - 1, HEIGHT - 1], radius=FRAME_RADIUS, fill=GREEN)
    draw.rounded_rectangle([FRAME_WIDTH, FRAME_WIDTH, WIDTH - 1 - FRAME_WIDTH, HEIGHT - 1 - FRAME_WIDTH],
                           radius=FRAME_RADIUS - FRAME_WIDTH, fill=WHITE)

    name_font = font("DejaVuSans-Bold.ttf", 46)
    line_font = font("DejaVuSans.ttf", 14)

    top = draw_centred(draw, "Плати", 22, name_font, BLACK)
    top = draw_centred(draw, "QR", top + 2, name_font, BLACK)

    finder = 35
    gap = 8
    left = (WIDTH - 2 * finder - gap) // 2
    draw_finder(draw, left, top + 10, finder)
    draw_finder(draw, left + finder + gap, top + 10, finder)
    top += 10 + finder + 12

    draw.line([30, top, WIDTH - 31, top], fill=GREEN, width=2)
    top += 8
    for line in INVITATION:
        top = draw_centred(draw, line, top, line_font, BLACK) + 3

    image.save(output, "PNG", optimize=True)


if __name__ == "__main__":
    main()
