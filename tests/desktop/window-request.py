"""Asks for what a window manager's buttons ask for: close (WM_DELETE_WINDOW on WM_PROTOCOLS to the
window), maximize (_NET_WM_STATE) or minimize (WM_CHANGE_STATE), both of the latter to the manager
through the root window. The connection stays open until the server has taken the message: one that
hangs up right after sending can lose it.
Usage: window-request.py close|maximize|minimize <window id>"""
import sys

from Xlib import X, display
from Xlib.protocol import event

ICONIC_STATE = 3
ADD = 1

screen = display.Display()
atom = screen.intern_atom
action, window = sys.argv[1], screen.create_resource_object("window", int(sys.argv[2]))
root = screen.screen().root
substructure = X.SubstructureRedirectMask | X.SubstructureNotifyMask

if action == "close":
    message = event.ClientMessage(window=window, client_type=atom("WM_PROTOCOLS"),
                                  data=(32, [atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
    window.send_event(message, event_mask=X.NoEventMask)
elif action == "maximize":
    message = event.ClientMessage(window=window, client_type=atom("_NET_WM_STATE"),
                                  data=(32, [ADD, atom("_NET_WM_STATE_MAXIMIZED_VERT"), atom("_NET_WM_STATE_MAXIMIZED_HORZ"), 1, 0]))
    root.send_event(message, event_mask=substructure)
elif action == "minimize":
    message = event.ClientMessage(window=window, client_type=atom("WM_CHANGE_STATE"), data=(32, [ICONIC_STATE, 0, 0, 0, 0]))
    root.send_event(message, event_mask=substructure)
else:
    sys.exit(f"unknown request {action}")
screen.sync()  # a round trip: the server has handled the request before the connection ends
screen.close()
