#!/usr/bin/env python3
"""The demo mail server's SMTP side: Debian's aiosmtpd in front of dovecot's LMTP.

    demo-smtp.py ADDRESS PORT LMTP_SOCKET

Each recipient is asked of dovecot over LMTP before RCPT is answered, so unknown mailboxes are
refused at the door as a real mail server refuses them (the gateway's recipient check relies on
that); DATA is handed to dovecot over LMTP and answered with dovecot's reply. Runs until SIGTERM
or SIGINT.
"""
import asyncio
import signal
import smtplib
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP


class LmtpRelay:
    def __init__(self, socket_path):
        self.socket_path = socket_path

    def _lmtp(self):
        return smtplib.LMTP(self.socket_path, timeout=30)

    def _check_recipient(self, address):
        with self._lmtp() as lmtp:
            lmtp.ehlo("gateway-demo")
            lmtp.mail("")
            code, text = lmtp.rcpt(address)
            return code, text.decode("utf-8", "replace")

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        try:
            code, text = await asyncio.get_running_loop().run_in_executor(None, self._check_recipient, address)
        except (OSError, smtplib.SMTPException) as error:
            return f"451 4.3.0 The mailbox store cannot be reached: {error}"
        if code // 100 != 2:
            return f"{code} {text}"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    def _deliver(self, envelope):
        with self._lmtp() as lmtp:
            refused = lmtp.sendmail(envelope.mail_from, envelope.rcpt_tos, envelope.original_content)
            return refused

    async def handle_DATA(self, server, session, envelope):
        try:
            refused = await asyncio.get_running_loop().run_in_executor(None, self._deliver, envelope)
        except smtplib.SMTPRecipientsRefused as error:
            return "550 5.1.1 No recipient was taken: " + ", ".join(error.recipients)
        except smtplib.SMTPResponseException as error:
            return f"{error.smtp_code} {error.smtp_error.decode('utf-8', 'replace')}"
        except (OSError, smtplib.SMTPException) as error:
            return f"451 4.3.0 The mailbox store cannot be reached: {error}"
        if refused:
            return "451 4.3.0 Not taken for: " + ", ".join(refused)
        return "250 OK delivered"


class RelayController(Controller):
    def factory(self):
        # The gateway's message files keep their bytes as they travelled; no line is rewritten.
        return SMTP(self.handler, decode_data=False, hostname="mail.example.com")


def main():
    address, port, socket_path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    controller = RelayController(LmtpRelay(socket_path), hostname=address, port=port)
    controller.start()
    stop = asyncio.new_event_loop()
    done = asyncio.Event()
    for number in (signal.SIGTERM, signal.SIGINT):
        stop.add_signal_handler(number, done.set)
    try:
        stop.run_until_complete(done.wait())
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
