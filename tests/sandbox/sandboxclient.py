"""Starts the bank sandbox for a test and talks to it over real TLS and its control API."""

import base64
import datetime
import http.client
import json
import os
import secrets
import ssl
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                      os.pardir, os.pardir, "sandbox", "banksandbox.py")
SCOPE_BASE = "https://api.sberbank.ru/qr/order"
REGISTRY_SCOPE = "auth://qr/order.registry"
READY_TIMEOUT = 30
TERMINAL = "24601234"
MOSCOW = datetime.timezone(datetime.timedelta(hours=3))

_shared_dir = None


def pki_dir():
    """The PKI folder: the build tree's (BANKSANDBOX_PKI_DIR) or one for this test run."""
    global _shared_dir
    configured = os.environ.get("BANKSANDBOX_PKI_DIR")
    if configured:
        return configured
    if _shared_dir is None:
        _shared_dir = tempfile.TemporaryDirectory(prefix="banksandbox-pki-")
    return _shared_dir.name


def rq_uid():
    return secrets.token_hex(16)


def now_text():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def moscow_text(moment):
    """A moment as the registry reads it: Moscow time in the bank's pattern."""
    return moment.astimezone(MOSCOW).strftime("%Y-%m-%dT%H:%M:%SZ")


class SandboxProcess:
    """The sandbox as a child process; stopped by stop() or when the test's process dies."""

    def __init__(self, *arguments):
        self.process = subprocess.Popen(
            [sys.executable, SCRIPT, "--dir", pki_dir(), "--watch-stdin", *arguments],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line:
            self.process.wait(READY_TIMEOUT)
            raise RuntimeError("sandbox exited with %s before it was ready" % self.process.returncode)
        self.ready_line = line
        self.info = json.loads(line)

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()

    def client_context(self, certificate="client_pem", verify=True):
        context = ssl.create_default_context(cafile=self.info["ca"])
        if not verify:
            context.check_hostname = False
        if certificate:
            context.load_cert_chain(self.info[certificate], password=self.info["p12_password"])
        return context

    def connection(self, context=None, timeout=10):
        return http.client.HTTPSConnection("127.0.0.1", self.info["port"],
                                           context=context or self.client_context(),
                                           timeout=timeout)

    def control(self, method, path, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.info["control_port"], timeout=10)
        try:
            payload = json.dumps(body).encode("utf-8") if body is not None else None
            connection.request(method, path, body=payload,
                               headers={"Content-Type": "application/json"})
            response = connection.getresponse()
            return response.status, json.loads(response.read() or b"null")
        finally:
            connection.close()

    def fault(self, **fault):
        status, reply = self.control("POST", "/control/fault", fault)
        if status != 200:
            raise AssertionError("fault refused: %s" % reply)

    def counters(self):
        return self.control("GET", "/control/counters")[1]

    def log(self):
        return self.control("GET", "/control/log")[1]

    def reset(self):
        self.control("POST", "/control/reset")

    def seed(self, count, amount, created, terminal=TERMINAL):
        status, reply = self.control("POST", "/control/seed", {
            "count": count, "amount": amount, "terminal": terminal,
            "created": moscow_text(created)})
        if status != 200:
            raise AssertionError("seed refused: %s" % reply)


class BankClient:
    """A merchant that speaks the API as the plugin does, over one kept-alive connection."""

    def __init__(self, sandbox, connection=None):
        self.sandbox = sandbox
        self.info = sandbox.info
        self.connection = connection or sandbox.connection()
        self.prefix = self.info["url"].split(str(self.info["port"]), 1)[1]

    def close(self):
        self.connection.close()

    def post(self, path, body, headers):
        data = body if isinstance(body, bytes) else body.encode("utf-8")
        self.connection.request("POST", self.prefix + path, body=data, headers=headers)
        response = self.connection.getresponse()
        raw = response.read()
        try:
            reply = json.loads(raw)
        except ValueError:
            reply = raw
        return response.status, reply

    def token_headers(self):
        credentials = "%s:%s" % (self.info["client_id"], self.info["client_secret"])
        return {
            "authorization": "Basic " + base64.b64encode(credentials.encode()).decode(),
            "content-type": "application/x-www-form-urlencoded",
            "rquid": rq_uid(),
            "accept": "application/json",
            "x-ibm-client-id": self.info["client_id"],
        }

    def token(self, scope):
        status, reply = self.post("/tokens/v2/oauth",
                                  "grant_type=client_credentials&scope="
                                  + (scope if "://" in scope else SCOPE_BASE + scope),
                                  self.token_headers())
        if status != 200:
            raise AssertionError("token refused: %s %s" % (status, reply))
        return reply["access_token"]

    def api_headers(self, token, request_id):
        return {
            "content-type": "application/json",
            "authorization": "Bearer " + token,
            "RqUID": request_id,
            "accept": "application/json",
            "x-ibm-client-id": self.info["client_id"],
        }

    def call(self, path, scope, body, names=("rq_uid", "rq_tm")):
        """Token, then the request with a fresh id and time (rq_uid and rq_tm, or the names given)."""
        token = self.token(scope)
        request_id = rq_uid()
        body = dict(body, **{names[0]: request_id, names[1]: now_text()})
        return self.post(path, json.dumps(body, separators=(",", ":")),
                         self.api_headers(token, request_id))

    def create(self, amount=15000):
        return self.call("/qr/order/v3/creation", ".create", creation_body(amount))

    def status(self, order_id):
        return self.call("/qr/order/v3/status", ".status",
                         {"order_id": order_id, "tid": "24601234", "partner_order_number": ""})

    def cancel(self, order_id, payment, amount, operation_type=None):
        body = {
            "order_id": order_id,
            "operation_id": payment.get("operation_id"),
            "auth_code": payment.get("auth_code"),
            "id_qr": "24601234",
            "cancel_operation_sum": amount,
            "operation_currency": "643",
            "tid": "24601234",
        }
        if operation_type is not None:
            body["operation_type"] = operation_type
        return self.call("/qr/order/v3/cancel", ".cancel", body)

    def registry_call(self, body, scope=REGISTRY_SCOPE):
        return self.call("/qr/order/v3/registry", scope, body, ("rqUid", "rqTm"))

    def registry(self, start, end, registry_type="REGISTRY", terminal=TERMINAL, scope=REGISTRY_SCOPE):
        return self.registry_call({
            "idQR": terminal,
            "startPeriod": moscow_text(start),
            "endPeriod": moscow_text(end),
            "registryType": registry_type,
        }, scope)

    def revoke(self, order_id):
        return self.call("/qr/order/v3/revocation", ".revoke", {"order_id": order_id})

    def pay_by_customer_qr(self, pay_load, amount=5000):
        return self.call("/qr/v1/pay", ".pay", {
            "member_id": "000001",
            "partner_order_number": "0" * 20 + "42_1700000000000",
            "tid": "87988606",
            "id_qr": "19881886",
            "pay_load": pay_load,
            "amount": amount,
            "currency": "643",
        })


def creation_body(amount=15000):
    return {
        "id_qr": "24601234",
        "member_id": "000001",
        "order_number": "0" * 17 + "12345_1700000000000",
        "order_create_date": "2024-03-05T14:07:09Z",
        "order_params_type": [{"position_name": "Tea", "position_sum": 1050}],
        "order_sum": amount,
        "currency": "643",
        "sbp_member_id": "100000000111",
    }
