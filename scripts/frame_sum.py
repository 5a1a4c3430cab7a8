#!/usr/bin/env python3
# Checksums of the X screen for scripts/gallery.sh, from one process that
# stays running: each line read on standard input ("sum") answers with the
# MD5 of the root window's pixels on one line of standard output. Starting
# an image tool for every look costs a second on a busy machine; this costs
# a few milliseconds. Talks to libX11 directly (ctypes), nothing else needed.
import ctypes
import ctypes.util
import hashlib
import sys


class XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage; the rest is never touched here.
    _fields_ = [
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int),
        ("data", ctypes.POINTER(ctypes.c_char)),
        ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
    ]


ALL_PLANES = ctypes.c_ulong(-1).value
Z_PIXMAP = 2


def main():
    name = ctypes.util.find_library("X11")
    if not name:
        return 1
    x11 = ctypes.CDLL(name)
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    display = x11.XOpenDisplay(None)
    if not display:
        return 1
    root = x11.XDefaultRootWindow(display)
    width, height = x11.XDisplayWidth(display, 0), x11.XDisplayHeight(display, 0)
    for _ in sys.stdin:
        image = x11.XGetImage(display, root, 0, 0, width, height, ALL_PLANES, Z_PIXMAP)
        if not image:
            print("none", flush=True)
            continue
        size = image.contents.bytes_per_line * image.contents.height
        digest = hashlib.md5(ctypes.string_at(image.contents.data, size)).hexdigest()
        x11.XFree(image.contents.data)
        x11.XFree(image)
        print(digest, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
