#!/usr/bin/env python3
"""What a window manager and other windows do to a program's window, through the X library itself.

On a display without a window manager (the tests' and benchmarks' Xvfb), doing what one would do:

  x11_window.py minimize WHO   unmaps the top-level window of WHO, as a window manager does when it
                               minimizes a window; WHO is a process id, or else a window title
  x11_window.py restore WHO    maps it again, as a window manager does when it restores it

Asking the display's window manager, as a taskbar or a pager does:

  x11_window.py iconify WHO    asks it to minimize WHO's window (the ICCCM WM_CHANGE_STATE request)
  x11_window.py activate WHO   asks it to show WHO's window again and give it the focus
  x11_window.py workspace N    asks it to switch to workspace N (0 is the first)

On any display:

  x11_window.py cover          maps a window over the whole screen, above every other and left alone
                               by a window manager, prints "covered" and keeps it there until its
                               standard input closes
  x11_window.py painted WHO    waits until the top-level window of WHO shows more than one colour (a
                               window with nothing drawn in it yet shows its background alone) and
                               prints the wall-clock time it saw that, in nanoseconds
  x11_window.py frame WHO      prints a digest of what the top-level window of WHO shows
  x11_window.py keys KEY...    presses and releases each key in turn (X key names: Tab, Return) as
                               a keyboard would, for the window that has the focus
  x11_window.py click WHO X Y  moves the pointer to X, Y of the top-level window of WHO (its own
                               coordinates) and clicks the first button there, as a mouse would
  x11_window.py keys-then-click WHO X Y KEY...
                               presses the keys, then clicks as above at once, as a hand that
                               types and reaches for the mouse would

The display is the one DISPLAY names. Exit status 1 with a message when WHO has no window.
"""
import ctypes
import ctypes.util
import hashlib
import sys
import time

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
x.XChangeWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.c_ulong, ctypes.c_void_p]
x.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XGetImage.restype = ctypes.c_void_p
x.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                        ctypes.c_ulong, ctypes.c_int]
x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
x.XStringToKeysym.restype = ctypes.c_ulong
x.XStringToKeysym.argtypes = [ctypes.c_char_p]
x.XKeysymToKeycode.restype = ctypes.c_ubyte
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, Window, Window, ctypes.c_int, ctypes.c_int,
                                    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(Window)]
XA_CARDINAL = 6
CW_OVERRIDE_REDIRECT = 1 << 9
SUBSTRUCTURE_NOTIFY = 1 << 19
SUBSTRUCTURE_REDIRECT = 1 << 20
CLIENT_MESSAGE = 33
ICONIC_STATE = 3


class XSetWindowAttributes(ctypes.Structure):
    _fields_ = [("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
                ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("cursor", ctypes.c_ulong)]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_char)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("obdata", ctypes.c_void_p), ("create_image", ctypes.c_void_p),
                ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p))]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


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
    pid_atom = x.XInternAtom(display, b"_NET_WM_PID", 0)
    # GTK marks each of its top-level windows with its process, its hidden group leader and popups
    # too: the program's window is the largest. A window manager puts it in a frame of its own, so
    # the whole tree is searched.
    mine = (lambda w: window_pid(display, w, pid_atom) == int(who)) if who.isdigit() else \
        (lambda w: window_title(display, w) == who)
    found = []
    pending = [x.XDefaultRootWindow(display)]
    while pending:
        root, parent = Window(), Window()
        children, count = ctypes.POINTER(Window)(), ctypes.c_uint()
        if not x.XQueryTree(display, pending.pop(), ctypes.byref(root), ctypes.byref(parent),
                            ctypes.byref(children), ctypes.byref(count)):
            continue
        try:
            for i in range(count.value):
                (found if mine(children[i]) else pending).append(children[i])
        finally:
            if children:
                x.XFree(children)
    return max(found, key=lambda w: area(display, w)) if found else None


def pixels(display, window):
    """The colour channels of what the window shows, one bytes object per channel (32-bit pixels)."""
    root, at_x, at_y = Window(), ctypes.c_int(), ctypes.c_int()
    width, height, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
    x.XGetGeometry(display, window, ctypes.byref(root), ctypes.byref(at_x), ctypes.byref(at_y), ctypes.byref(width),
                   ctypes.byref(height), ctypes.byref(border), ctypes.byref(depth))
    all_planes, z_pixmap = ctypes.c_ulong(-1).value, 2
    address = x.XGetImage(display, window, 0, 0, width.value, height.value, all_planes, z_pixmap)
    if not address:
        return None
    image = XImage.from_address(address)
    try:
        if image.bits_per_pixel != 32:
            sys.exit(f"x11_window: {image.bits_per_pixel}-bit pixels are not read here")
        data = ctypes.string_at(image.data, image.bytes_per_line * image.height)
        rows = b"".join(data[row * image.bytes_per_line:row * image.bytes_per_line + image.width * 4]
                        for row in range(image.height))
        return [rows[channel::4] for channel in range(3)]
    finally:
        image.destroy_image(address)


ignore_errors = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, error: 0)


def shows_more_than_one_colour(channels):
    return any(channel != channel[:1] * len(channel) for channel in channels)


def ask_window_manager(display, window, message, *data):
    """Sends a client message to the root window, where a window manager takes requests."""
    event = XEvent()
    event.xclient.type = CLIENT_MESSAGE
    event.xclient.send_event = 1
    event.xclient.window = window
    event.xclient.message_type = x.XInternAtom(display, message, 0)
    event.xclient.format = 32
    for i, value in enumerate(data):
        event.xclient.data[i] = value
    x.XSendEvent(display, x.XDefaultRootWindow(display), 0, SUBSTRUCTURE_REDIRECT | SUBSTRUCTURE_NOTIFY,
                 ctypes.byref(event))
    x.XSync(display, 0)


def click(display, who, at_x, at_y):
    window = top_level_of(display, who)
    if window is None:
        sys.exit(f"x11_window: {who} has no window")
    root_x, root_y, child = ctypes.c_int(), ctypes.c_int(), Window()
    x.XTranslateCoordinates(display, window, x.XDefaultRootWindow(display), int(at_x), int(at_y),
                            ctypes.byref(root_x), ctypes.byref(root_y), ctypes.byref(child))
    xtst.XTestFakeMotionEvent(display, x.XDefaultScreen(display), root_x.value, root_y.value, 0)
    x.XSync(display, 0)
    time.sleep(0.05)
    for press in (1, 0):
        xtst.XTestFakeButtonEvent(display, 1, press, 0)
        x.XSync(display, 0)


def keys(display, names):
    for name in names:
        code = x.XKeysymToKeycode(display, x.XStringToKeysym(name.encode()))
        if not code:
            sys.exit(f"x11_window: no key {name}")
        for press in (1, 0):
            xtst.XTestFakeKeyEvent(display, code, press, 0)
            x.XSync(display, 0)
        time.sleep(0.05)


def main():
    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("x11_window: cannot open the display")
    what = sys.argv[1] if len(sys.argv) > 1 else ""
    if what in ("minimize", "restore", "iconify", "activate") and len(sys.argv) == 3:
        window = top_level_of(display, sys.argv[2])
        if window is None:
            sys.exit(f"x11_window: {sys.argv[2]} has no window")
        if what == "iconify":
            ask_window_manager(display, window, b"WM_CHANGE_STATE", ICONIC_STATE)
        elif what == "activate":
            # Source 2: a pager or taskbar, which a window manager obeys at once.
            ask_window_manager(display, window, b"_NET_ACTIVE_WINDOW", 2, 0)
        else:
            (x.XUnmapWindow if what == "minimize" else x.XMapWindow)(display, window)
            x.XSync(display, 0)
    elif what == "workspace" and len(sys.argv) == 3 and sys.argv[2].isdigit():
        ask_window_manager(display, x.XDefaultRootWindow(display), b"_NET_CURRENT_DESKTOP", int(sys.argv[2]), 0)
    elif what == "cover":
        screen = x.XDefaultScreen(display)
        cover = x.XCreateSimpleWindow(display, x.XDefaultRootWindow(display), 0, 0, x.XDisplayWidth(display, screen),
                                      x.XDisplayHeight(display, screen), 0, 0, 0)
        attributes = XSetWindowAttributes(override_redirect=1)
        x.XChangeWindowAttributes(display, cover, CW_OVERRIDE_REDIRECT, ctypes.byref(attributes))
        x.XMapRaised(display, cover)
        x.XSync(display, 0)
        print("covered", flush=True)
        sys.stdin.read()
        x.XDestroyWindow(display, cover)
        x.XSync(display, 0)
    elif what == "painted" and len(sys.argv) == 3:
        # A window not mapped yet cannot be read: the request fails, and the next try comes.
        x.XSetErrorHandler(ignore_errors)
        while True:
            window = top_level_of(display, sys.argv[2])
            channels = pixels(display, window) if window is not None else None
            if channels and shows_more_than_one_colour(channels):
                print(time.time_ns(), flush=True)
                break
            time.sleep(0.002)
    elif what == "frame" and len(sys.argv) == 3:
        window = top_level_of(display, sys.argv[2])
        if window is None:
            sys.exit(f"x11_window: {sys.argv[2]} has no window")
        print(hashlib.sha256(b"".join(pixels(display, window) or [])).hexdigest())
    elif what == "click" and len(sys.argv) == 5 and sys.argv[3].isdigit() and sys.argv[4].isdigit():
        click(display, *sys.argv[2:5])
    elif what == "keys" and len(sys.argv) > 2:
        keys(display, sys.argv[2:])
    elif what == "keys-then-click" and len(sys.argv) > 5 and sys.argv[3].isdigit() and sys.argv[4].isdigit():
        keys(display, sys.argv[5:])
        click(display, *sys.argv[2:5])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
