#!/usr/bin/python3
# Prints what a screen reader sees of the application with process id PID:
# one line per accessible object, indented two spaces per level,
#   role|name|description[|value=N]
# (the value where the object has the Value interface). Exits 1 when no
# application of that process is on the accessibility bus.
import sys

import pyatspi


def walk(obj, depth):
    line = "%s%s|%s|%s" % ("  " * depth, obj.getRoleName(), obj.name or "", obj.description or "")
    try:
        line += "|value=%g" % obj.queryValue().currentValue
    except NotImplementedError:
        pass
    print(line)
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None:
            walk(child, depth + 1)


def main():
    pid = int(sys.argv[1])
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            walk(app, 0)
            return 0
    return 1


sys.exit(main())
