"""Reads and answers a process's message box, and reads and presses the reader's page, through the
accessibility bus (AT-SPI), by meaning rather than by pixels. Needs Debian's python3-gi and
gir1.2-atspi-2.0, and DBUS_SESSION_BUS_ADDRESS.
Usage: accessible.py box <pid>            prints {"text": [...labels], "buttons": [...names]}, exit 1 if none
       accessible.py press <pid> <name>   presses the box's button of that name, exit 1 if none
       accessible.py page <pid>           prints the window's nodes in order: [{role, name, text, pressed}]
       accessible.py click <pid> <name>   presses the window's first button of that name, exit 1 if none"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def nodes(node):
    yield node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from nodes(child)


def app_of(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def box_of(pid):
    app = app_of(pid)
    for node in nodes(app) if app else []:
        if node.get_role() in (Atspi.Role.ALERT, Atspi.Role.DIALOG):
            return node
    return None


def record(node):
    text = node.get_text_iface()
    states = node.get_state_set()
    return {
        "role": node.get_role_name(),
        "name": node.get_name() or "",
        "text": (text.get_text(0, -1) if text else "").replace("\ufffc", "").strip(),
        "pressed": states.contains(Atspi.StateType.PRESSED) or states.contains(Atspi.StateType.CHECKED),
    }


page_buttons = (Atspi.Role.PUSH_BUTTON, Atspi.Role.TOGGLE_BUTTON)


def page(command, pid):
    app = app_of(pid)
    if command == "page":
        try:
            print(json.dumps([record(node) for node in nodes(app)] if app else []))
        except gi.repository.GLib.Error:  # the page changed while it was read: nothing, ask again
            print("[]")
        return
    for node in nodes(app) if app else []:
        if node.get_role() in page_buttons and node.get_name() == sys.argv[3]:
            node.get_action_iface().do_action(0)
            return
    sys.exit(1)


def main():
    command, pid = sys.argv[1], int(sys.argv[2])
    if command in ("page", "click"):
        return page(command, pid)
    box = box_of(pid)
    if box is None:
        sys.exit(1)
    if command == "box":
        text = [n.get_name() for n in nodes(box) if n.get_role() == Atspi.Role.LABEL and n.get_name()]
        buttons = [n.get_name() for n in nodes(box) if n.get_role() == Atspi.Role.PUSH_BUTTON]
        print(json.dumps({"text": text, "buttons": buttons}))
        return
    for node in nodes(box):
        if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name() == sys.argv[3]:
            node.get_action_iface().do_action(0)
            return
    sys.exit(1)


main()
