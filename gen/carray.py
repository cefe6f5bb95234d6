"""Writer of generated C sources: constant arrays and the file around them."""

import os
import sys


def c_array(ctype, name, values, per_line=8, width=6, storage="static const"):
    """A C definition of a constant array, values written with the given
    number of characters each (hexadecimal for unsigned types, decimal for
    signed ones)."""
    signed = not ctype.startswith("u")
    lines = ["%s %s %s[%d] = {" % (storage, ctype, name, len(values))]
    for i in range(0, len(values), per_line):
        chunk = values[i:i + per_line]
        if signed:
            cells = ["%*d" % (width, v) for v in chunk]
        else:
            cells = ["0x%0*X" % (width - 2, v) for v in chunk]
        lines.append("    " + ", ".join(cells) + ",")
    lines.append("};")
    return "\n".join(lines) + "\n"


def write_if_changed(path, text):
    """Write text to path (bytes exactly, '\\n' line ends); leave the file
    alone when it already holds them, so that its time stamp stays."""
    data = text.encode("utf-8")
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return False
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)
    return True


def die(prog, what, why):
    """Report a failure in the one-line form 'prog: what: why' and exit 1."""
    sys.stderr.write("%s: %s: %s\n" % (prog, what, why))
    sys.exit(1)
