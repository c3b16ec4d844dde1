"""A small independent reader of binary scene documents, the form in which
the engine hands a host its answers (a pixel pick, for one): every element
as (name, attributes, children). Only struct."""

import struct

_SCALARS = {6: "f", 7: "d", 8: "i", 20: "Q"}
_LISTS = {11: "f", 12: "d", 13: "i", 21: "Q"}


def read(data):
    pos = 0

    def byte():
        nonlocal pos
        pos += 1
        return data[pos - 1]

    def numbers(fmt):
        nonlocal pos
        values = struct.unpack_from("<" + fmt, data, pos)
        pos += struct.calcsize(fmt)
        return values

    def length():
        n = byte()
        return n if n else numbers("I")[0]

    def text(n):
        nonlocal pos
        pos += n
        return data[pos - n:pos]

    def value(tag):
        if tag in _SCALARS:
            return numbers(_SCALARS[tag])[0]
        if tag in _LISTS:
            return list(numbers(f"{length()}{_LISTS[tag]}"))
        if tag in (9, 10):
            return tag == 9
        if tag == 14:
            return text(length()).decode()
        if tag == 19:
            return text(length())
        if tag == 23:
            return None
        raise ValueError(f"unknown value tag {tag} before byte {pos}")

    def element():
        nonlocal pos
        assert byte() == 0x01, f"no element at byte {pos - 1}"
        node = (text(byte()).decode(), {}, [])
        while True:
            event = byte()
            if event == 0xFF:
                numbers("Q")
            elif event == 0x04:
                key = text(byte()).decode()
                node[1][key] = value(byte())
            elif event == 0x01:
                pos -= 1
                node[2].append(element())
            elif event == 0x03:
                return node
            elif event == 0xFB:
                text(length())
            else:
                node[2].append(value(event))

    assert byte() == 0xFE, "not a little-endian binary scene document"
    if data[pos] == 0xFC:  # the index marker and the position of the root index
        byte()
        numbers("Q")
    return element()
