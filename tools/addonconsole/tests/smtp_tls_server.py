#!/usr/bin/env python3
# A mail server for the tests: implicit TLS on a free loopback port, one session at a time. It prints
# its port, then records each session's envelope and message in the output file. Modes: "ok" offers
# AUTH PLAIN and LOGIN and accepts user "sender@test.example" with password "secret"; "login" offers
# only LOGIN; "refuse-rcpt" refuses every recipient with 550.
import base64
import socket
import ssl
import sys

cert, key, mode, out = sys.argv[1:5]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(4)
print(listener.getsockname()[1], flush=True)


def session(conn):
    reader = conn.makefile("rb")
    record = []

    def reply(text):
        conn.sendall(text.encode() + b"\r\n")

    def line():
        data = reader.readline()
        if not data:
            raise EOFError
        return data.decode("utf-8", "replace").rstrip("\r\n")

    reply("220 test.example ESMTP ready")
    authed = False
    while True:
        command = line()
        verb = command.split(" ")[0].upper()
        if verb == "EHLO":
            reply("250-test.example greets you")
            reply("250-SIZE 10000000")
            reply("250-AUTH LOGIN" if mode == "login" else "250-AUTH PLAIN LOGIN")
            reply("250 8BITMIME")
        elif verb == "AUTH":
            parts = command.split(" ")
            if parts[1].upper() == "PLAIN":
                fields = base64.b64decode(parts[2]).split(b"\0")
                user, password = fields[1], fields[2]
            else:
                reply("334 VXNlcm5hbWU6")
                user = base64.b64decode(line())
                reply("334 UGFzc3dvcmQ6")
                password = base64.b64decode(line())
            record.append("AUTH " + parts[1].upper() + " " + user.decode())
            if user == b"sender@test.example" and password == b"secret":
                authed = True
                reply("235 2.7.0 Authentication successful")
            else:
                reply("535 5.7.8 Authentication credentials invalid")
        elif verb == "MAIL":
            if not authed:
                reply("530 5.7.0 Authentication required")
                continue
            record.append(command)
            reply("250 2.1.0 Ok")
        elif verb == "RCPT":
            record.append(command)
            reply("550 5.1.1 Mailbox unavailable" if mode == "refuse-rcpt" else "250 2.1.5 Ok")
        elif verb == "DATA":
            reply("354 End data with <CR><LF>.<CR><LF>")
            body = []
            while True:
                data = reader.readline()
                if data in (b".\r\n", b""):
                    break
                body.append(data[1:] if data.startswith(b".") else data)
            record.append("DATA")
            record.append(b"".join(body).decode("ascii", "replace"))
            reply("250 2.0.0 Ok: queued")
        elif verb == "QUIT":
            reply("221 2.0.0 Bye")
            break
        else:
            reply("502 5.5.2 Command not recognized")
    with open(out, "a", newline="") as f:
        f.write("\n".join(record) + "\n.SESSION-END\n")


while True:
    raw, _ = listener.accept()
    try:
        with context.wrap_socket(raw, server_side=True) as conn:
            session(conn)
    except (ssl.SSLError, OSError, EOFError, IndexError, ValueError):
        pass
