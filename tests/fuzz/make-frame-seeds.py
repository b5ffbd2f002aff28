#!/usr/bin/env python3
"""Makes the seed corpus of fuzz_hostlib_frame (hostlib/fuzz/frame_fuzz.cpp).

The target reads its input through libFuzzer's FuzzedDataProvider: numbers and flags from the
end of the input, texts and raw bytes from the front. Each seed here is written the way the
target reads it: one call of a bit or number function (or of the probe that runs every
parameter through FetchText and the numeric argument rule) with parameters of every kind the
target makes: texts, integers, numbers, logicals, memo fields and memory variables by
reference, shortened and negative text lengths.

Run from the repository root:  python3 tests/fuzz/make-frame-seeds.py
"""
import os
import struct
import sys

FUNCTIONS = ["BXOR", "BOR", "BAND", "BNOT", "BSHR", "BSHL", "CBITSET", "CBITCLEAR", "CBITTEST",
             "CBITS2LIST", "CLIST2BITS", "DBL2NUM", "NUM2DBL", "NUM2LONG", "FLOAT2NUM", "LONG2NUM",
             "INT2NUM", "LONGINC", "ULONGSUM", "ULONG2NUM", "UINT2NUM"]
PROBE = len(FUNCTIONS)  # the last choice: the probe
INT32_MIN, INT32_MAX = -2**31, 2**31 - 1


class Input:
    """An input as FuzzedDataProvider reads it: `front` from the start, `tail` from the end."""

    def __init__(self):
        self.front = bytearray()
        self.tail = []  # bytes in the order they are consumed (the last byte of the input first)

    def integer(self, value, low, high):
        # ConsumeIntegralInRange: as many bytes as the range needs, most significant first.
        assert low <= value <= high
        span, offset, count = high - low, 0, 0
        while offset < 64 and (span >> offset) > 0:
            count += 1
            offset += 8
        for i in reversed(range(count)):
            self.tail.append(((value - low) >> (8 * i)) & 0xFF)

    def boolean(self, value):
        self.tail.append(1 if value else 0)

    def text(self, data, max_length):
        # ConsumeRandomLengthString: a backslash is doubled; a backslash and another byte end it.
        assert len(data) < max_length
        for b in data:
            self.front += b"\\\\" if b == 0x5C else bytes([b])
        self.front += b"\\E"

    def bytes(self):
        return bytes(self.front) + bytes(reversed(self.tail))


# Parameters: (kind, ...) as MakeParameter reads them.
def text(s):
    return ("text", s if isinstance(s, bytes) else s.encode())


def hexa(h):
    return text(bytes.fromhex(h))


def integer(v):
    return ("integer", v)


def number(x, decimals=2):
    return ("number", x, decimals)


def logical(v):
    return ("logical", v)


def memo(contents, area=1, offset=0, size=-2, big=None):
    return ("memo", area, contents, offset, size, big)


def variable(kind, value, index=0):
    return ("variable", index, kind, value)


def short_text(s, length):
    return ("short", s.encode(), length)


def negative_text(s, length):
    return ("negative", s.encode(), length)


def put(inp, p):
    kind = p[0]
    if kind == "text":
        inp.integer(0, 0, 8)
        inp.text(p[1], 300)
    elif kind == "integer":
        inp.integer(1, 0, 8)
        inp.integer(p[1], INT32_MIN, INT32_MAX)
    elif kind == "number":
        inp.integer(2, 0, 8)
        inp.integer(struct.unpack("<Q", struct.pack("<d", p[1]))[0], 0, 2**64 - 1)
        inp.integer(p[2], -5, 40)
    elif kind == "logical":
        inp.integer(3, 0, 8)
        inp.boolean(p[1])
    elif kind == "memo":
        _, area, contents, offset, size, big = p
        inp.integer(4, 0, 8)
        inp.integer(area, 1, 3)
        if big is not None:  # a field of 32760..32770 bytes
            inp.boolean(True)
            inp.boolean(True)
            inp.integer(big, 32760, 32770)
        else:
            inp.boolean(False)  # ConsumeBool() && ...: the second is not read
            inp.text(contents, 200)
        inp.boolean(offset == 0)
        if offset != 0:
            inp.integer(offset, INT32_MIN, 0)
        inp.boolean(size == -2)
        if size != -2:
            inp.integer(size, -3, 40000)
    elif kind == "variable":
        _, index, vkind, value = p
        inp.integer(5, 0, 8)
        inp.integer(index, 0, 3)
        kinds = ["text", "integer", "number", "logical", "status"]
        inp.integer(kinds.index(vkind), 0, 4)
        if vkind == "text":
            inp.text(value if isinstance(value, bytes) else value.encode(), 200)
        elif vkind == "integer":
            inp.integer(value, INT32_MIN, INT32_MAX)
        elif vkind == "number":
            # ConsumeFloatingPoint over the whole double range: a flag for the upper half, then
            # a 64-bit fraction of it. The flag alone gives about 0, without it the lowest
            # double: the seed shows the kind, the fuzzer finds the values.
            inp.boolean(value >= 0)
            inp.integer(0, 0, 2**64 - 1)
        elif vkind == "logical":
            inp.boolean(value)
        else:
            inp.integer(value, INT32_MIN, INT32_MAX)
    elif kind == "short":
        inp.integer(7, 0, 8)
        inp.text(p[1], 100)
        inp.integer(p[2], 0, len(p[1]))
    elif kind == "negative":
        inp.integer(8, 0, 8)
        inp.text(p[1], 20)
        inp.integer(p[2], INT32_MIN, -1)
    else:
        raise ValueError(kind)


def seed(function, params, lying_count=None, refuse=-1, handle_table=True):
    inp = Input()
    inp.integer(PROBE if function == "PROBE" else FUNCTIONS.index(function), 0, len(FUNCTIONS))
    inp.integer(len(params), 0, 4)
    for p in params:
        put(inp, p)
    inp.boolean(lying_count is not None)
    if lying_count is not None:
        inp.integer(lying_count, 0, 0xFFFF)
    inp.integer(refuse, -1, 3)
    inp.boolean(handle_table)
    return inp.bytes()


LE = lambda fmt, v: struct.pack("<" + fmt, v).hex()

SEEDS = {
    "bxor": seed("BXOR", [integer(5), integer(3)]),
    "bor-negative": seed("BOR", [integer(-1), integer(INT32_MIN)]),
    "band": seed("BAND", [integer(12), integer(10)]),
    "bnot": seed("BNOT", [integer(0)]),
    "bxor-one-argument": seed("BXOR", [integer(5)]),
    "bxor-text": seed("BXOR", [text("5"), integer(3)]),
    "bshr-count": seed("BSHR", [integer(256), integer(9)]),
    "bshl-number": seed("BSHL", [number(1.5), integer(-1)]),
    "cbitset": seed("CBITSET", [hexa("00000000"), integer(32)]),
    "cbitclear-long": seed("CBITCLEAR", [hexa("FFFFFFFF00"), integer(INT32_MIN)]),
    "cbittest-short": seed("CBITTEST", [hexa("000080"), integer(24)]),
    "cbits2list": seed("CBITS2LIST", [hexa("FF00FF00")]),
    "cbits2list-width": seed("CBITS2LIST", [hexa("0E000080"), integer(4)]),
    "clist2bits": seed("CLIST2BITS", [text("1-8,17-24,32"), integer(32)]),
    "clist2bits-malformed": seed("CLIST2BITS", [text("3-1,,x"), integer(8)]),
    "clist2bits-backslash": seed("CLIST2BITS", [text("1\\2")]),
    "dbl2num": seed("DBL2NUM", [hexa(LE("d", 1.5))]),
    "dbl2num-large": seed("DBL2NUM", [hexa(LE("d", -1.0e21))]),
    "dbl2num-infinity": seed("DBL2NUM", [hexa(LE("d", float("inf")))]),
    "dbl2num-nan": seed("DBL2NUM", [hexa("000000000000F87F")]),
    "dbl2num-short": seed("DBL2NUM", [hexa("00000000")]),
    "num2dbl": seed("NUM2DBL", [number(-0.1, 1)]),
    "num2dbl-integer": seed("NUM2DBL", [integer(7)]),
    "num2long": seed("NUM2LONG", [number(4294967295.0, 0)]),
    "num2long-fraction": seed("NUM2LONG", [number(-1.9, 1)]),
    "float2num": seed("FLOAT2NUM", [hexa(LE("f", 0.1))]),
    "float2num-infinity": seed("FLOAT2NUM", [hexa(LE("f", float("-inf")))]),
    "long2num": seed("LONG2NUM", [hexa("FFFFFFFF")]),
    "int2num": seed("INT2NUM", [hexa("0001")]),
    "longinc": seed("LONGINC", [hexa("FEFFFFFF")]),
    "ulongsum": seed("ULONGSUM", [hexa("FFFFFFFF"), hexa("02000000")]),
    "ulongsum-memo": seed("ULONGSUM", [memo(bytes.fromhex("FFFFFFFF")), hexa("01000000")]),
    "ulong2num": seed("ULONG2NUM", [hexa("FFFFFFFF")]),
    "uint2num-variable": seed("UINT2NUM", [variable("text", b"\xff\xff\xff\xff")]),
    "lying-count": seed("BXOR", [integer(1), integer(2)], lying_count=40),
    "refused-handle": seed("CBITSET", [hexa("00000000"), integer(1)], refuse=0),
    "no-handle-table": seed("NUM2DBL", [number(2.5)], handle_table=False),
    "probe-values": seed("PROBE", [text("иван"), integer(-7), number(3.25, 2), logical(True)]),
    "probe-memo": seed("PROBE", [memo(b"memo text", area=2), memo(b"cut", area=3, offset=-5, size=40000)]),
    "probe-memo-big": seed("PROBE", [memo(b"", big=32768)]),
    "probe-variables": seed("PROBE", [variable("text", "v", 0), variable("integer", 42, 1),
                                      variable("number", 1.0, 2), variable("logical", True, 3)]),
    "probe-variable-status": seed("PROBE", [variable("status", -1)]),
    "probe-lengths": seed("PROBE", [short_text("abcdef", 3), negative_text("abc", -1),
                                    negative_text("", INT32_MIN)]),
}


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "fuzz_hostlib_frame")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    print(f"{len(SEEDS)} seeds in {out}", file=sys.stderr)


if __name__ == "__main__":
    main()
