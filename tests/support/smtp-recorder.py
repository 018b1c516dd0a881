#!/usr/bin/python3
"""A real SMTP server for tests: Debian's aiosmtpd, keeping each message it takes.

    smtp-recorder.py ADDRESS PORT FOLDER [USER PASSWORD]

Each message becomes FOLDER/<n>.json: {"mail_from", "rcpt_tos", "login", "content"} (content as
ISO-8859-1, so that every byte comes back), numbered on from what FOLDER holds already. With USER
and PASSWORD, AUTH LOGIN is required and only those credentials pass. AUTH is taken after HELO as
well as after EHLO, as many mail servers take it. FOLDER/ready appears once it listens. Runs until
SIGTERM or SIGINT.
"""
import asyncio
import json
import os
import signal
import sys
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Recorder:
    def __init__(self, folder):
        self.folder = folder
        # A recorder started again on the same folder keeps what the earlier one kept.
        self.count = sum(1 for name in os.listdir(folder) if name.endswith(".json"))

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        login = session.auth_data.login.decode("latin-1") if isinstance(session.auth_data, LoginPassword) else None
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "login": login,
            "content": envelope.original_content.decode("latin-1"),
        }
        path = os.path.join(self.folder, "%d.json" % self.count)
        with open(path + ".part", "w") as out:
            json.dump(record, out)
        os.rename(path + ".part", path)
        return "250 OK kept"


class LenientSmtp(SMTP):
    async def smtp_HELO(self, hostname):
        await super().smtp_HELO(hostname)
        self.session.extended_smtp = True


def main():
    address, port, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    credentials = (sys.argv[4].encode(), sys.argv[5].encode()) if len(sys.argv) > 5 else None

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and (auth_data.login, auth_data.password) == credentials
        return AuthResult(success=ok, auth_data=auth_data if ok else None)

    class RecorderController(Controller):
        def factory(self):
            return LenientSmtp(self.handler, decode_data=False, hostname="mail.example.com",
                               auth_required=credentials is not None, auth_require_tls=False,
                               authenticator=authenticator if credentials else None)

    warnings.simplefilter("ignore")  # AUTH without TLS is what these tests want
    controller = RecorderController(Recorder(folder), hostname=address, port=port)
    controller.start()
    open(os.path.join(folder, "ready"), "w").close()
    loop = asyncio.new_event_loop()
    done = asyncio.Event()
    for number in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(number, done.set)
    try:
        loop.run_until_complete(done.wait())
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
