#!/usr/bin/env python3
"""Local bank sandbox: the bank's Plati QR REST API over mutual TLS on 127.0.0.1.

Tests, benchmarks and the demo start it, read the one JSON line it prints when
ready, drive it through the plain-HTTP control API and stop it with SIGTERM or
by closing its standard input (--watch-stdin). See README.md beside it.
"""

import argparse
import http
import json
import os
import secrets
import select
import signal
import socket
import ssl
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from bank import (Bank, FORBIDDEN, MAX_REGISTRY_ITEMS, Order, REGISTRY_PATH, SCOPES, SUCCESS,  # noqa: E402
                  moscow_time)
from pki import Pki, SERVER_CERT_KINDS  # noqa: E402

FAULT_KINDS = ("delay", "stall", "close", "reset", "http", "text", "array", "empty",
               "large", "error_code", "reply_reset", "reply", "amend", "lag", "reply_cut", "reply_html")
# Faults that let the bank carry out the request first and then spoil its answer.
AFTER_BANK_KINDS = ("reply_reset", "amend", "reply_cut", "reply_html")
# Faults that take a reply object of their own.
REPLY_KINDS = ("reply", "amend")
# Faults that change what the bank itself answers.
IN_BANK_KINDS = ("lag",)
# What a gateway in front of the bank sends in place of the bank's answer.
GATEWAY_PAGE = (b"<html><head><title>502 Bad Gateway</title></head>"
                b"<body><h1>Bad Gateway</h1><p>The upstream server did not answer in time.</p></body></html>\n")
MAX_SEED_ORDERS = 5000
MAX_STALL_SECONDS = 3600.0
MAX_BODY_BYTES = 1024 * 1024
LARGE_BODY_BYTES = 10 * 1024 * 1024
HANDSHAKE_TIMEOUT = 10.0
IDLE_TIMEOUT = 120.0
MASKED = "***"


class BadBody(Exception):
    """A request body that cannot be read: HTTP status and reason."""

    def __init__(self, status, reason):
        super().__init__(reason)
        self.status = status


class DropConnection(Exception):
    """The connection has been closed or reset on purpose; nothing more is sent."""


class Fault:
    def __init__(self, settings):
        self.endpoint = settings.get("endpoint", "*")
        self.kind = settings.get("kind")
        self.seconds = settings.get("seconds")
        self.status = settings.get("status", 500)
        self.json = settings.get("json", False)
        self.error_code = settings.get("error_code")
        self.error_description = settings.get("error_description")
        self.skip = settings.get("skip", 0)
        self.count = settings.get("count", 1)
        self.reply = settings.get("reply")
        self.queries = settings.get("queries", 1)
        self.operation = settings.get("operation")
        # Only the changes made after the fault was added lag; each one for its first queries.
        self.since = Order.changes
        self.lagged = {}
        self._validate()

    def _validate(self):
        if not isinstance(self.endpoint, str):
            raise ValueError("endpoint must be a string")
        if self.kind not in FAULT_KINDS:
            raise ValueError("kind must be one of " + ", ".join(FAULT_KINDS))
        if self.seconds is not None and (not isinstance(self.seconds, (int, float))
                                         or isinstance(self.seconds, bool) or self.seconds < 0):
            raise ValueError("seconds must be a non-negative number")
        for name in ("status", "skip", "count", "queries"):
            value = getattr(self, name)
            if not isinstance(value, int) or isinstance(value, bool):
                raise ValueError(name + " must be an integer")
        if not 100 <= self.status <= 599:
            raise ValueError("status must be an HTTP status")
        if self.skip < 0 or self.count < -1 or self.count == 0:
            raise ValueError("skip must be >= 0 and count >= 1 or -1")
        if self.queries < 1:
            raise ValueError("queries must be >= 1")
        for name in ("error_code", "error_description", "operation"):
            value = getattr(self, name)
            if value is not None and not isinstance(value, str):
                raise ValueError(name + " must be a string")
        if (self.kind in REPLY_KINDS) != isinstance(self.reply, dict):
            raise ValueError("a reply or amend fault, and only one, takes a reply object")

    def matches(self, path):
        return self.endpoint in ("*", path)

    def take(self):
        """True when this request is the fault's; False when it is one of those let through first."""
        if self.skip > 0:
            self.skip -= 1
            return False
        if self.count > 0:
            self.count -= 1
        return True

    def used_up(self):
        return self.count == 0

    def acts_after_bank(self):
        return self.kind in AFTER_BANK_KINDS

    def acts_in_bank(self):
        return self.kind in IN_BANK_KINDS

    def lagging_status(self, order):
        """The order as it was before its latest change, for the first queries after that change."""
        change = order.latest_change()
        if change is None or change[0] <= self.since:
            return None
        number, operation_type, before = change
        if self.operation is not None and operation_type != self.operation:
            return None
        shown = self.lagged.get(number, 0)
        if shown >= self.queries:
            return None
        self.lagged[number] = shown + 1
        return dict(before)


class Sandbox:
    """State shared by both servers: the bank, faults, counters and the request log."""

    def __init__(self, options, bank):
        self.options = options
        self.bank = bank
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self._clear()

    def _clear(self):
        self.faults = []
        self.requests = {}
        self.handshakes = 0
        self.failed_handshakes = 0
        self.log = []

    def reset(self):
        with self.lock:
            self._clear()
            self.bank.reset()

    def count_handshake(self, succeeded):
        with self.lock:
            if succeeded:
                self.handshakes += 1
            else:
                self.failed_handshakes += 1

    def record(self, path, headers, body):
        """Counts and logs one API request and returns the fault that takes it, if any."""
        with self.lock:
            self.requests[path] = self.requests.get(path, 0) + 1
            self.log.append({"path": path, "headers": self._masked(headers),
                             "body": body.decode("utf-8", "replace")})
            for fault in self.faults:
                if fault.matches(path) and fault.take():
                    if fault.used_up():
                        self.faults.remove(fault)
                    return fault
        return None

    def _masked(self, headers):
        masked = {}
        for name, value in headers.items():
            name = name.lower()
            if name == "authorization":
                value = value.partition(" ")[0] + " " + MASKED
            elif self.bank.is_secret(value):
                value = MASKED
            masked[name] = value
        return masked

    def counters(self):
        with self.lock:
            return {"requests": dict(self.requests), "handshakes": self.handshakes,
                    "failed_handshakes": self.failed_handshakes}

    def wait(self, seconds):
        """Sleeps for seconds unless the sandbox stops first."""
        self.stopping.wait(seconds)


def _headers_of(message):
    return {name.lower(): value for name, value in message.items()}


def _send(handler, status, body, content_type="application/json"):
    handler.send_response(status)
    handler.send_header("Content-Type", content_type)
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)


def _json_bytes(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


def _send_json(handler, status, value):
    _send(handler, status, _json_bytes(value), "application/json; charset=utf-8")


def _read_body(handler):
    if "chunked" in handler.headers.get("Transfer-Encoding", "").lower():
        raise BadBody(411, "chunked bodies are not accepted, send Content-Length")
    try:
        length = int(handler.headers.get("Content-Length", "0"))
    except ValueError:
        raise BadBody(400, "Content-Length is not a number")
    if length < 0 or length > MAX_BODY_BYTES:
        raise BadBody(413, "body too large")
    return handler.rfile.read(length)


class ApiHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "BankSandbox/1.0"
    timeout = IDLE_TIMEOUT

    def log_message(self, format, *args):
        pass

    def date_time_string(self, timestamp=None):
        # The bank's clock, as far from the machine's as --clock-offset says.
        moment = time.time() if timestamp is None else timestamp
        return super().date_time_string(moment + self.server.sandbox.options.clock_offset)

    def do_POST(self):
        sandbox = self.server.sandbox
        try:
            body = _read_body(self)
        except BadBody as error:
            self.close_connection = True
            _send_json(self, error.status,
                       {"error_code": "100%d" % error.status, "error_description": str(error)})
            return
        path = self._api_path()
        headers = _headers_of(self.headers)
        fault = sandbox.record(path, headers, body)
        if not self.connection.getpeercert():
            # The bank knows a merchant by its certificate: a connection without one gets nowhere.
            _send_json(self, 403, {"error_code": FORBIDDEN,
                                   "error_description": "Client certificate required"})
            return
        try:
            if (fault is not None and not fault.acts_after_bank() and not fault.acts_in_bank()
                    and self._apply(fault)):
                return
            view = fault.lagging_status if fault is not None and fault.acts_in_bank() else None
            with sandbox.lock:
                status, reply = sandbox.bank.handle(path, headers, body, view)
            if fault is not None and fault.kind == "amend":
                reply = dict(reply, **fault.reply)
            elif fault is not None and fault.acts_after_bank():
                self._spoil(fault, status, _json_bytes(reply))
                return
            _send_json(self, status, reply)
        except DropConnection:
            self.close_connection = True

    def do_GET(self):
        self.close_connection = True
        _send_json(self, 405, {"error_code": "100405", "error_description": "Use POST"})

    do_PUT = do_DELETE = do_GET

    def _api_path(self):
        path = self.path.split("?", 1)[0]
        prefix = self.server.sandbox.options.prefix
        if prefix and path.startswith(prefix + "/"):
            return path[len(prefix):]
        return path if not prefix else "(outside prefix)" + path

    def _apply(self, fault):
        """Carries out a fault; True when it answered (or dropped) the request itself."""
        if fault.kind == "delay":
            self.server.sandbox.wait(fault.seconds if fault.seconds is not None else 1.0)
            return False
        getattr(self, "_fault_" + fault.kind)(fault)
        return True

    def _spoil(self, fault, status, reply_body):
        """Answers a request the bank has carried out with what the fault makes of its reply."""
        if fault.kind == "reply_reset":
            self._reset_after(status, reply_body, len(reply_body) // 2)
        elif fault.kind == "reply_cut":
            # A complete HTTP answer whose length covers only the first half of the JSON.
            _send(self, status, reply_body[:len(reply_body) // 2])
        else:
            _send(self, fault.status, GATEWAY_PAGE, "text/html")

    def _fault_stall(self, fault):
        seconds = fault.seconds if fault.seconds is not None else MAX_STALL_SECONDS
        self._stall(min(seconds, MAX_STALL_SECONDS))
        self._close()

    def _fault_close(self, fault):
        self._close()

    def _fault_reset(self, fault):
        body = _large_body(256 * 1024)
        self._reset_after(200, body, len(body) // 4)

    def _reset_after(self, status, body, sent):
        """Headers announcing the whole body, its first sent bytes, then a TCP reset."""
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body[:sent])
        # Let the headers and the first part reach the peer before the reset.
        time.sleep(0.05)
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()
        raise DropConnection()

    def _fault_http(self, fault):
        try:
            phrase = http.HTTPStatus(fault.status).phrase
        except ValueError:
            phrase = "Error"
        if fault.json:
            _send_json(self, fault.status, {
                "error_code": fault.error_code or str(fault.status),
                "error_description": fault.error_description or phrase})
        else:
            _send(self, fault.status, ("%d %s\n" % (fault.status, phrase)).encode("ascii"),
                  "text/plain")

    def _fault_text(self, fault):
        _send(self, 200, b"Service is running. This is not JSON.", "text/plain")

    def _fault_array(self, fault):
        _send_json(self, 200, [{"error_code": SUCCESS}])

    def _fault_empty(self, fault):
        _send(self, 200, b"")

    def _fault_large(self, fault):
        _send(self, 200, _large_body())

    def _fault_reply(self, fault):
        _send_json(self, fault.status, fault.reply)

    def _fault_error_code(self, fault):
        # The registry writes its code in camelCase, the order endpoints in snake_case.
        names = (("errorCode", "errorDescription") if self._api_path() == REGISTRY_PATH
                 else ("error_code", "error_description"))
        reply = {names[0]: fault.error_code or "999999"}
        if fault.error_description is not None:
            reply[names[1]] = fault.error_description
        _send_json(self, 200, reply)

    def _stall(self, seconds):
        """Holds the connection without answering until the time is up or the peer goes away."""
        sandbox = self.server.sandbox
        deadline = time.monotonic() + seconds
        while not sandbox.stopping.is_set():
            left = deadline - time.monotonic()
            if left <= 0:
                return
            readable, _, _ = select.select([self.connection], [], [], min(left, 0.1))
            if readable and self._peer_closed():
                return

    def _peer_closed(self):
        self.connection.settimeout(0.05)
        try:
            return self.connection.recv(1) == b""
        except (ssl.SSLWantReadError, socket.timeout):
            return False
        except OSError:
            return True

    def _close(self):
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        raise DropConnection()


def _large_body(size=LARGE_BODY_BYTES):
    head = b'{"error_code":"' + SUCCESS.encode("ascii") + b'","padding":"'
    tail = b'"}'
    return head + b"x" * (size - len(head) - len(tail)) + tail


class TlsServer(ThreadingHTTPServer):
    """HTTPS server that makes the TLS handshake in the connection's own thread and counts it."""

    daemon_threads = True

    def __init__(self, address, sandbox, context):
        self.sandbox = sandbox
        self.context = context
        super().__init__(address, ApiHandler)

    def finish_request(self, request, client_address):
        # Headers and body go out in separate writes; Nagle would hold the body for the peer's delayed ACK.
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        connection = self.context.wrap_socket(request, server_side=True,
                                              do_handshake_on_connect=False)
        try:
            connection.settimeout(HANDSHAKE_TIMEOUT)
            try:
                connection.do_handshake()
            except (ssl.SSLError, OSError):
                self.sandbox.count_handshake(False)
                return
            self.sandbox.count_handshake(True)
            self.RequestHandlerClass(connection, client_address, self)
        finally:
            connection.close()

    def handle_error(self, request, client_address):
        # A peer that vanishes mid-exchange is part of the game, not an error of the sandbox.
        pass


class ControlHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "BankSandboxControl/1.0"

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        sandbox = self.server.sandbox
        if self.path == "/control/counters":
            _send_json(self, 200, sandbox.counters())
        elif self.path == "/control/log":
            with sandbox.lock:
                _send_json(self, 200, list(sandbox.log))
        elif self.path == "/control/orders":
            with sandbox.lock:
                _send_json(self, 200, sandbox.bank.all_orders())
        elif self.path == "/control/tokens":
            with sandbox.lock:
                _send_json(self, 200, sandbox.bank.issued_tokens())
        else:
            _send_json(self, 404, {"error": "unknown control path"})

    def do_POST(self):
        try:
            body = _read_body(self)
            request = json.loads(body.decode("utf-8")) if body.strip() else {}
            if not isinstance(request, dict):
                raise ValueError("body must be a JSON object")
        except (BadBody, ValueError) as error:
            _send_json(self, 400, {"error": str(error)})
            return
        actions = {
            "/control/reset": self._reset,
            "/control/fault": self._fault,
            "/control/pay": self._pay,
            "/control/expire": self._expire,
            "/control/reverse": self._reverse,
            "/control/seed": self._seed,
        }
        action = actions.get(self.path)
        if action is None:
            _send_json(self, 404, {"error": "unknown control path"})
            return
        status, reply = action(request)
        _send_json(self, status, reply)

    def _reset(self, request):
        self.server.sandbox.reset()
        return 200, {"ok": True}

    def _fault(self, request):
        with self.server.sandbox.lock:
            try:
                fault = Fault(request)
            except ValueError as error:
                return 400, {"error": str(error)}
            self.server.sandbox.faults.append(fault)
        return 200, {"ok": True}

    def _pay(self, request):
        return self._change_order(request, lambda order: order.pay())

    def _expire(self, request):
        return self._change_order(request, lambda order: order.change_state("EXPIRED"))

    def _reverse(self, request):
        # A reversal made elsewhere, in the bank's cabinet say: the till's tools learn of it from the bank only.
        sandbox = self.server.sandbox
        with sandbox.lock:
            order = sandbox.bank.order(request.get("order_id"))
            if order is None:
                return 404, {"error": "unknown order"}
            if not order.can_reverse():
                return 409, {"error": "order is %s" % order.state}
            order.reverse()
            return 200, {"ok": True, "order": order.to_json()}

    def _seed(self, request):
        count = request.get("count")
        amount = request.get("amount")
        terminal = request.get("terminal")
        if not _is_count(count, MAX_SEED_ORDERS) or not _is_count(amount, 10 ** 12):
            return 400, {"error": "count (at most %d) and amount must be positive integers"
                         % MAX_SEED_ORDERS}
        if not isinstance(terminal, str) or not terminal:
            return 400, {"error": "terminal must be a non-empty string"}
        refund = request.get("refund", 0)
        if refund != 0 and (not _is_count(refund, amount)):
            return 400, {"error": "refund must be a positive integer no larger than amount"}
        try:
            created = moscow_time(request.get("created"))
        except (TypeError, ValueError):
            return 400, {"error": "created must be a Moscow time as yyyy-MM-ddThh:mm:ssZ"}
        with self.server.sandbox.lock:
            self.server.sandbox.bank.seed(count, amount, terminal, created, refund)
        return 200, {"ok": True}

    def _change_order(self, request, change):
        sandbox = self.server.sandbox
        with sandbox.lock:
            order = sandbox.bank.order(request.get("order_id"))
            if order is None:
                return 404, {"error": "unknown order"}
            if order.state != "CREATED":
                return 409, {"error": "order is %s" % order.state}
            change(order)
            return 200, {"ok": True, "order": order.to_json()}


def _is_count(value, largest):
    return isinstance(value, int) and not isinstance(value, bool) and 0 < value <= largest


class ControlServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, sandbox):
        self.sandbox = sandbox
        super().__init__(address, ControlHandler)


def _parse_arguments(argv):
    parser = argparse.ArgumentParser(description="Local bank sandbox over mutual TLS.")
    parser.add_argument("--dir", required=True, help="folder of the throwaway PKI")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--prefix", default="/api")
    parser.add_argument("--client-id", default="sandbox-client")
    parser.add_argument("--client-secret", default=None,
                        help="default: a random secret for this run")
    parser.add_argument("--pay-after", type=float, default=None)
    parser.add_argument("--order-lifetime", type=float, default=600.0)
    parser.add_argument("--token-lifetime", type=float, default=60.0)
    parser.add_argument("--registry-scope", default=SCOPES[REGISTRY_PATH])
    parser.add_argument("--registry-cap", type=int, default=MAX_REGISTRY_ITEMS,
                        help="the most orders one registry reply lists")
    parser.add_argument("--server-cert", choices=SERVER_CERT_KINDS, default="good")
    parser.add_argument("--no-client-auth", action="store_true")
    parser.add_argument("--clock-offset", type=float, default=0.0,
                        help="seconds the Date header of API answers is ahead of this machine's clock")
    parser.add_argument("--watch-stdin", action="store_true")
    options = parser.parse_args(argv)
    if options.registry_cap < 1:
        parser.error("--registry-cap must be at least 1")
    options.prefix = "/" + options.prefix.strip("/") if options.prefix.strip("/") else ""
    if options.client_secret is None:
        options.client_secret = secrets.token_urlsafe(18)
    return options


def _tls_context(pki, options):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(pki.server_cert(options.server_cert),
                            pki.server_key(options.server_cert))
    if not options.no_client_auth:
        context.verify_mode = ssl.CERT_REQUIRED
        context.load_verify_locations(pki.ca)
    return context


def _ready_line(pki, options, api, control):
    port = api.server_address[1]
    return json.dumps({
        "port": port,
        "control_port": control.server_address[1],
        "url": "https://127.0.0.1:%d%s" % (port, options.prefix),
        "ca": pki.ca,
        "client_p12": pki.client_p12,
        "client_p12_legacy": pki.client_p12_legacy,
        "expiring_client_p12": pki.expiring_client_p12,
        "client_pem": pki.client_pem,
        "foreign_client_p12": pki.foreign_client_p12,
        "foreign_client_pem": pki.foreign_client_pem,
        "p12_password": pki.password(),
        "client_id": options.client_id,
        "client_secret": options.client_secret,
    }, separators=(",", ":"))


def _watch_stdin(stopping):
    # Raw reads: a buffered reader would hold its lock at interpreter shutdown.
    while os.read(sys.stdin.fileno(), 4096):
        pass
    stopping.set()


def main(argv=None):
    options = _parse_arguments(argv)
    pki = Pki(options.dir)
    pki.ensure()
    bank = Bank(options.client_id, options.client_secret, options.token_lifetime,
                options.pay_after, options.order_lifetime, options.registry_scope,
                options.clock_offset, options.registry_cap)
    sandbox = Sandbox(options, bank)
    api = TlsServer(("127.0.0.1", options.port), sandbox, _tls_context(pki, options))
    control = ControlServer(("127.0.0.1", 0), sandbox)

    for signal_number in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signal_number, lambda *_: sandbox.stopping.set())
    if options.watch_stdin:
        threading.Thread(target=_watch_stdin, args=(sandbox.stopping,), daemon=True).start()
    for server in (api, control):
        threading.Thread(target=server.serve_forever, args=(0.05,), daemon=True).start()

    sys.stdout.write(_ready_line(pki, options, api, control) + "\n")
    sys.stdout.flush()
    while not sandbox.stopping.wait(0.05):
        pass
    for server in (api, control):
        server.shutdown()
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
