"""Reads and answers a process's message box through the accessibility bus (AT-SPI), by meaning
rather than by pixels. Needs Debian's python3-gi and gir1.2-atspi-2.0, and DBUS_SESSION_BUS_ADDRESS.
Usage: accessible.py box <pid>            prints {"text": [...labels], "buttons": [...names]}, exit 1 if none
       accessible.py press <pid> <name>   presses the box's button of that name, exit 1 if none"""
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


def box_of(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_process_id() != pid:
            continue
        for node in nodes(app):
            if node.get_role() in (Atspi.Role.ALERT, Atspi.Role.DIALOG):
                return node
    return None


def main():
    command, pid = sys.argv[1], int(sys.argv[2])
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
