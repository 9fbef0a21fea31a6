#!/usr/bin/env python3
"""What a window manager and other windows do to a program's window, on a display that has no
window manager (the tests' and benchmarks' Xvfb), through the X library itself:

  x11_window.py minimize WHO   unmaps the top-level window of WHO, as a window manager does when it
                               minimizes a window; WHO is a process id, or else a window title
  x11_window.py restore WHO    maps it again, as a window manager does when it restores it
  x11_window.py cover          maps a window over the whole screen, prints "covered" and keeps it
                               there until its standard input closes

The display is the one DISPLAY names. Exit status 1 with a message when WHO has no window.
"""
import ctypes
import ctypes.util
import sys

x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
Window = ctypes.c_ulong
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = Window
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XDefaultScreen.argtypes = [ctypes.c_void_p]
x.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                         ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
x.XGetWindowProperty.argtypes = [ctypes.c_void_p, Window, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                 ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
x.XFree.argtypes = [ctypes.c_void_p]
x.XFetchName.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(ctypes.c_char_p)]
x.XGetGeometry.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window)] + [ctypes.POINTER(ctypes.c_int)] * 2 + \
    [ctypes.POINTER(ctypes.c_uint)] * 4
x.XMapWindow.argtypes = [ctypes.c_void_p, Window]
x.XMapRaised.argtypes = [ctypes.c_void_p, Window]
x.XUnmapWindow.argtypes = [ctypes.c_void_p, Window]
x.XDestroyWindow.argtypes = [ctypes.c_void_p, Window]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XCreateSimpleWindow.restype = Window
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
XA_CARDINAL = 6


def window_pid(display, window, pid_atom):
    kind, fmt, count, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
    data = ctypes.c_void_p()
    if x.XGetWindowProperty(display, window, pid_atom, 0, 1, 0, XA_CARDINAL, ctypes.byref(kind), ctypes.byref(fmt),
                            ctypes.byref(count), ctypes.byref(after), ctypes.byref(data)) != 0:
        return None
    try:
        # Format 32 comes as C longs.
        return ctypes.cast(data, ctypes.POINTER(ctypes.c_long))[0] if count.value == 1 and fmt.value == 32 else None
    finally:
        if data:
            x.XFree(data)


def area(display, window):
    root, at_x, at_y = Window(), ctypes.c_int(), ctypes.c_int()
    width, height, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
    x.XGetGeometry(display, window, ctypes.byref(root), ctypes.byref(at_x), ctypes.byref(at_y), ctypes.byref(width),
                   ctypes.byref(height), ctypes.byref(border), ctypes.byref(depth))
    return width.value * height.value


def window_title(display, window):
    name = ctypes.c_char_p()
    if not x.XFetchName(display, window, ctypes.byref(name)) or not name.value:
        return None
    title = name.value.decode("utf-8", "replace")
    x.XFree(name)
    return title


def top_level_of(display, who):
    root, parent = Window(), Window()
    children, count = ctypes.POINTER(Window)(), ctypes.c_uint()
    x.XQueryTree(display, x.XDefaultRootWindow(display), ctypes.byref(root), ctypes.byref(parent),
                 ctypes.byref(children), ctypes.byref(count))
    pid_atom = x.XInternAtom(display, b"_NET_WM_PID", 0)
    try:
        # GTK marks each of its top-level windows with its process, its hidden group leader and
        # popups too: the program's window is the largest.
        mine = (lambda w: window_pid(display, w, pid_atom) == int(who)) if who.isdigit() else \
            (lambda w: window_title(display, w) == who)
        found = [children[i] for i in range(count.value) if mine(children[i])]
    finally:
        if children:
            x.XFree(children)
    return max(found, key=lambda w: area(display, w)) if found else None


def main():
    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("x11_window: cannot open the display")
    what = sys.argv[1] if len(sys.argv) > 1 else ""
    if what in ("minimize", "restore") and len(sys.argv) == 3:
        window = top_level_of(display, sys.argv[2])
        if window is None:
            sys.exit(f"x11_window: {sys.argv[2]} has no window")
        (x.XUnmapWindow if what == "minimize" else x.XMapWindow)(display, window)
        x.XSync(display, 0)
    elif what == "cover":
        screen = x.XDefaultScreen(display)
        cover = x.XCreateSimpleWindow(display, x.XDefaultRootWindow(display), 0, 0, x.XDisplayWidth(display, screen),
                                      x.XDisplayHeight(display, screen), 0, 0, 0)
        x.XMapRaised(display, cover)
        x.XSync(display, 0)
        print("covered", flush=True)
        sys.stdin.read()
        x.XDestroyWindow(display, cover)
        x.XSync(display, 0)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
