#!/usr/bin/env python3
"""A small virtual smart card for the virtual reader driver of pcsc-lite.

It connects to the driver's TCP port on the loopback address and answers as a token that carries one
applet: selecting that applet's identifier answers 9000, its get-serial command answers the serial
bytes followed by 9000, and every other command answers 6A82 (not found).

Wire format of the driver: every message is a two-byte big-endian length and then the bytes. A one-byte
message is a control code: 0 power off, 1 power on, 2 reset, 4 "send the ATR".
"""
import argparse
import signal
import socket
import struct
import sys
import time

APPLETS = {
    # name: (select APDU, get-serial APDU)
    "GOST": ("00A404000A A0000004480101010602 00", "8015100000"),
    "Java": ("00A4040007 A0000003120202 00", "00CA010700"),
    "PKI": ("00A404000C A00000016 44C41534552 0001", "80CB011400"),
    "New": ("00A4040007 A0000001510000 00", "00CA0046"),
}
ATR = bytes.fromhex("3B8F8001804F0CA0000003060300030000000068")


def hexbytes(text):
    return bytes.fromhex(text.replace(" ", ""))


def serial_answer(applet, serial):
    # The Java applet carries the serial in bytes 5 to 8; the others in the 8 bytes before the status.
    if applet == "Java":
        return b"\x01\x02\x03\x04" + serial[:4] + b"\x05\x06" + b"\x90\x00"
    return b"\xA5\x5A" + serial[:8] + b"\x90\x00"


def receive(sock, size):
    data = b""
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            raise ConnectionError("driver closed the connection")
        data += chunk
    return data


def serve(sock, applet, serial):
    select, get_serial = (hexbytes(x) for x in APPLETS[applet])
    selected = False
    while True:
        (length,) = struct.unpack(">H", receive(sock, 2))
        message = receive(sock, length)
        if length == 1:
            if message[0] == 4:
                sock.sendall(struct.pack(">H", len(ATR)) + ATR)
            elif message[0] in (0, 2):
                selected = False
            continue
        if message == select:
            answer, selected = b"\x90\x00", True
        elif message == get_serial and selected:
            answer = serial_answer(applet, serial)
        elif message[1:2] == b"\xA4":
            answer, selected = b"\x6A\x82", False
        else:
            answer = b"\x6D\x00"
        sock.sendall(struct.pack(">H", len(answer)) + answer)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--applet", choices=sorted(APPLETS), default="Java")
    parser.add_argument("--serial", default="1122334455667788", help="serial bytes in hexadecimal")
    parser.add_argument("--timeout", type=float, default=30.0, help="seconds to wait for the driver")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    deadline = time.monotonic() + args.timeout
    while True:
        try:
            sock = socket.create_connection(("127.0.0.1", args.port), timeout=1.0)
            break
        except OSError:
            if time.monotonic() > deadline:
                sys.exit("virtual card: the reader driver does not listen on port %d" % args.port)
            time.sleep(0.1)
    sock.settimeout(None)
    try:
        serve(sock, args.applet, bytes.fromhex(args.serial))
    except ConnectionError:
        pass


if __name__ == "__main__":
    main()
