#!/usr/bin/env python3
"""Writes the example PCBOARD.SYS (PCBoard 14 layout, a local call)."""
import struct

record = bytearray(b" " * 128)

def put(offset, data):
    record[offset:offset + len(data)] = data

put(0, b"-1")                       # display on
put(2, b" 0")                       # printer off
put(4, b"-1")                       # page bell on
put(6, b" 0")                       # caller alarm off
put(8, b" ")                        # sysop flag: neither N nor X
put(11, b"Y")                       # ANSI graphics
put(13, b"38400")                   # port speed
put(18, b"Local")                   # connect speed: a local call
put(40, b"SECRET".ljust(12))        # password
put(63, struct.pack("<h", 2048))    # download limit
put(84, b"JO CALLER".ljust(25))     # caller's name
put(109, struct.pack("<h", 60))     # minutes left
put(111, bytes([1]))                # node
put(121, struct.pack("<i", 0))      # last message read
put(125, b"0")                      # port digit: COM0 is local

with open("PCBOARD.SYS", "wb") as out:
    out.write(record)
