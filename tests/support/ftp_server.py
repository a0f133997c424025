#!/usr/bin/python3
"""A loopback FTP server for tests (pyftpdlib).

Prints "PORT <n>" as its first line once it listens on 127.0.0.1:<n>, then
serves until it is terminated. One account with every permission on --root.

  --drop-after BYTES   the first upload's data connection is reset by the
                       server once that many bytes of the file are stored
                       (the reply is 426); later uploads go through
  --read-limit BYTES   uploads are read at no more than BYTES per second
  --fail-first-upload  the first STOR or APPE is answered 451 before any
                       file is created; later ones go through
  --log FILE           every command received, one line each ("STOR name",
                       "SIZE name", "APPE name", "EPRT ...", "PASS ***")
"""

import argparse
import logging
import socket
import struct
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.ioloop import RetryError
from pyftpdlib.servers import FTPServer


class DroppingDTPHandler(ThrottledDTPHandler):
    """Stores what it receives; the first upload stops after drop_after."""

    drop_after = None  # bytes, or None: never drop
    dropped = False  # shared by every connection of the process

    def __init__(self, sock, cmd_channel):
        super().__init__(sock, cmd_channel)
        self._stored = 0

    def _dropping(self):
        cls = DroppingDTPHandler
        return self.receive and cls.drop_after is not None and not cls.dropped

    def handle_read(self):
        if not self._dropping():
            return super().handle_read()
        try:
            chunk = self.recv(self.ac_in_buffer_size)
        except RetryError:
            return
        except socket.error:
            self.handle_error()
            return
        self.tot_bytes_received += len(chunk)
        if not chunk:
            self.transfer_finished = True
            return
        room = DroppingDTPHandler.drop_after - self._stored
        self.file_obj.write(chunk[:room])
        self._stored += min(room, len(chunk))
        if self._stored >= DroppingDTPHandler.drop_after:
            self._drop()

    handle_read_event = handle_read

    def _drop(self):
        DroppingDTPHandler.dropped = True
        self.file_obj.flush()
        # A reset, not an orderly end: the client must see a broken transfer.
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self._resp = ("426 Connection closed; transfer aborted.", logging.info)
        self.close()


class LoggingFTPHandler(FTPHandler):
    log_file = None
    fail_first_upload = False

    def ftp_STOR(self, file, mode="w"):
        if LoggingFTPHandler.fail_first_upload:
            LoggingFTPHandler.fail_first_upload = False
            self.respond("451 Requested action aborted: local error in processing.")
            return None
        return super().ftp_STOR(file, mode)

    def pre_process_command(self, line, cmd, arg):
        if LoggingFTPHandler.log_file is not None:
            text = "PASS ***" if cmd == "PASS" else (cmd + " " + arg if arg else cmd)
            LoggingFTPHandler.log_file.write(text + "\n")
            LoggingFTPHandler.log_file.flush()
        return super().pre_process_command(line, cmd, arg)


def main():
    parser = argparse.ArgumentParser(description="Loopback FTP server for tests")
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", default="user")
    parser.add_argument("--password", default="password")
    parser.add_argument("--drop-after", type=int, default=None)
    parser.add_argument("--read-limit", type=int, default=0)
    parser.add_argument("--fail-first-upload", action="store_true")
    parser.add_argument("--log", default=None)
    args = parser.parse_args()

    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    if args.log:
        LoggingFTPHandler.log_file = open(args.log, "a", encoding="utf-8")
    DroppingDTPHandler.drop_after = args.drop_after
    DroppingDTPHandler.read_limit = args.read_limit
    LoggingFTPHandler.fail_first_upload = args.fail_first_upload
    LoggingFTPHandler.authorizer = authorizer
    LoggingFTPHandler.dtp_handler = DroppingDTPHandler
    LoggingFTPHandler.banner = "trevalo test server"
    # A refused login is answered at once, not after pyftpdlib's 3 s pause.
    LoggingFTPHandler.auth_failed_timeout = 0.1

    server = FTPServer(("127.0.0.1", 0), LoggingFTPHandler)
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
