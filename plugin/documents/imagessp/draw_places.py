#!/usr/bin/env python3
# Draws the place icons: sharepoint (the frame's logo, 32 x 32) and its grey
# form sharepointg. Reuses the frame's drawing; run from this folder.
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "frame", "imagessp"))
import draw_logo  # noqa: E402


def grey_of(size):
    # Same shape in grey: the logo drawn with its tile colour swapped.
    source = open(draw_logo.__file__).read().replace("(0x1B, 0x7A, 0x8C)", "(0x9A, 0x9A, 0x9A)")
    scope = {"__name__": "grey"}
    exec(compile(source, "draw_logo_grey", "exec"), scope)
    return scope["draw"](size)


with open("sharepoint.png", "wb") as f:
    f.write(draw_logo.draw(32))
with open("sharepointg.png", "wb") as f:
    f.write(grey_of(32))
