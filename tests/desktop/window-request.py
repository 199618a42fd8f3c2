"""Asks for what a window manager's buttons ask for: close (WM_DELETE_WINDOW to the window), maximize
(_NET_WM_STATE) or minimize (WM_CHANGE_STATE), both of the latter to the manager through the root window.
Usage: window-request.py close|maximize|minimize <window id>"""
import ctypes
import sys

CLIENT_MESSAGE = 33
SUBSTRUCTURE_MASKS = (1 << 19) | (1 << 20)
ICONIC_STATE = 3
ADD = 1

class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
atom = lambda name: x11.XInternAtom(display, name, 0)
action, window = sys.argv[1], int(sys.argv[2])

event = Event()
event.xclient.type = CLIENT_MESSAGE
event.xclient.window = window
event.xclient.format = 32
if action == "close":
    event.xclient.message_type = atom(b"WM_PROTOCOLS")
    event.xclient.data[0] = atom(b"WM_DELETE_WINDOW")
    target, mask = window, 0
elif action == "maximize":
    event.xclient.message_type = atom(b"_NET_WM_STATE")
    event.xclient.data[0] = ADD
    event.xclient.data[1] = atom(b"_NET_WM_STATE_MAXIMIZED_VERT")
    event.xclient.data[2] = atom(b"_NET_WM_STATE_MAXIMIZED_HORZ")
    event.xclient.data[3] = 1
    target, mask = x11.XDefaultRootWindow(display), SUBSTRUCTURE_MASKS
elif action == "minimize":
    event.xclient.message_type = atom(b"WM_CHANGE_STATE")
    event.xclient.data[0] = ICONIC_STATE
    target, mask = x11.XDefaultRootWindow(display), SUBSTRUCTURE_MASKS
else:
    sys.exit(f"unknown request {action}")
x11.XSendEvent(display, target, 0, mask, ctypes.byref(event))
x11.XFlush(display)
x11.XCloseDisplay(display)
