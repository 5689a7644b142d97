"""The bank behind the sandbox's API: tokens, orders and the checks of a strict bank.

Bank.handle() takes one API request (path without the prefix, headers, body)
and returns the HTTP status and the JSON reply. It keeps no locks of its own:
the server calls it under its lock.
"""

import base64
import binascii
import datetime
import json
import re
import secrets
import time
import urllib.parse

SCOPE_BASE = "https://api.sberbank.ru/qr/order"
TOKEN_PATH = "/tokens/v2/oauth"
CREATION_PATH = "/qr/order/v3/creation"
PAY_PATH = "/qr/v1/pay"
STATUS_PATH = "/qr/order/v3/status"
CANCEL_PATH = "/qr/order/v3/cancel"
REVOCATION_PATH = "/qr/order/v3/revocation"
REGISTRY_PATH = "/qr/order/v3/registry"

SCOPES = {
    CREATION_PATH: SCOPE_BASE + ".create",
    PAY_PATH: SCOPE_BASE + ".pay",
    STATUS_PATH: SCOPE_BASE + ".status",
    CANCEL_PATH: SCOPE_BASE + ".cancel",
    REVOCATION_PATH: SCOPE_BASE + ".revoke",
    # The registry's scope is spelt apart from the others in the bank's description.
    REGISTRY_PATH: "auth://qr/order.registry",
}

SUCCESS = "000000"
# Codes of the refusals; all are positive decimal numbers, as the bank's are.
MALFORMED = "100400"
UNAUTHORIZED = "100401"
FORBIDDEN = "100403"
NOT_FOUND = "100404"
UNKNOWN_ORDER = "200001"
WRONG_STATE = "200002"
OPERATION_MISMATCH = "200003"
AMOUNT_TOO_LARGE = "200004"
DECLINED = "200005"
OPERATION_REQUIRED = "200006"
NOT_WHOLE_PAYMENT = "200007"
# The registry's own codes, as the bank documents them.
WRONG_REGISTRY_TYPE = "050000"
PERIOD_TOO_LONG = "170000"

CANCEL_TYPES = ("REFUND", "REVERSE")
# The authorization code of a reversal in the bank's samples.
REVERSAL_AUTH_CODE = "000000"

REGISTRY_TYPES = ("QUANTITY", "REGISTRY")
REGISTRY_STATES = ("PAID", "REFUNDED", "REVERSED")
MAX_REGISTRY_PERIOD = datetime.timedelta(days=3)
MAX_REGISTRY_ITEMS = 1000
# The registry alone writes its members in camelCase, and takes no others than these.
REGISTRY_MEMBERS = ("rqUid", "rqTm", "idQR", "startPeriod", "endPeriod", "registryType")
# The longest text of each member our requests may carry, as the bank's description bounds them.
TEXT_LIMITS = {
    "order_id": 36, "tid": 8, "auth_code": 8, "operation_id": 50, "rrn": 12, "id_qr": 36,
    "member_id": 8, "partner_order_number": 36, "order_number": 36, "idQR": 36,
    "position_name": 256, "position_description": 1024,
}
AMOUNT_MEMBERS = ("order_sum", "amount", "cancel_operation_sum", "position_sum")
MAX_AMOUNT = 999999999999999
MAX_POSITION_COUNT = 999999
_ORDER_ID = re.compile(r"[A-Za-z0-9_-]*\Z")
# The registry's periods and times are the bank's local time, Moscow (UTC+3 all year).
MOSCOW = datetime.timezone(datetime.timedelta(hours=3))

SBP_BANK_ID = "100000000111"

_RQUID = re.compile(r"[0-9a-f]{32}\Z")
_REQUEST_TIME = re.compile(r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z\Z")
_TIME_FORMAT = "%Y-%m-%dT%H:%M:%SZ"


class Refusal(Exception):
    """A request the bank does not carry out: HTTP status, error code and description."""

    def __init__(self, status, code, description, details=None):
        super().__init__(description)
        self.status = status
        self.code = code
        self.description = description
        self.details = details or {}

    def reply(self):
        reply = dict(self.details)
        reply.update({"error_code": self.code, "error_description": self.description})
        return reply


def malformed(description):
    return Refusal(400, MALFORMED, description)


def unauthorized(description):
    return Refusal(401, UNAUTHORIZED, description)


def refused(code, description, details=None):
    return Refusal(200, code, description, details)


def _is_integer(value):
    return isinstance(value, int) and not isinstance(value, bool)


def _is_request_time(value):
    if not isinstance(value, str) or not _REQUEST_TIME.match(value):
        return False
    try:
        datetime.datetime.strptime(value, _TIME_FORMAT)
    except ValueError:
        return False
    return True


_TYPES = {
    "string": (lambda v: isinstance(v, str), "a string"),
    "text": (lambda v: isinstance(v, str) and v != "", "a non-empty string"),
    "integer": (_is_integer, "an integer"),
    "amount": (lambda v: _is_integer(v) and v > 0, "a positive integer"),
    "time": (_is_request_time, "a time as yyyy-MM-ddThh:mm:ssZ"),
    "array": (lambda v: isinstance(v, list), "an array"),
}


def require(body, members):
    """Checks the members (name, type) of a request body; a missing one or a wrong type is malformed."""
    for name, kind in members:
        if name not in body:
            raise malformed("Member %s is missing" % name)
        check, description = _TYPES[kind]
        if not check(body[name]):
            raise malformed("Member %s must be %s" % (name, description))


def check_limits(members):
    """Refuses a member longer, or an amount larger, than the bank's description allows."""
    for name, value in members.items():
        limit = TEXT_LIMITS.get(name)
        if limit is not None and isinstance(value, str) and len(value) > limit:
            raise malformed("Member %s is longer than %d characters" % (name, limit))
        if name in AMOUNT_MEMBERS and _is_integer(value) and not 0 <= value <= MAX_AMOUNT:
            raise malformed("Member %s must be from 0 to %d" % (name, MAX_AMOUNT))
    if isinstance(members.get("order_id"), str) and not _ORDER_ID.match(members["order_id"]):
        raise malformed("Member order_id must be of A-Z, a-z, 0-9, _ and -")
    count = members.get("position_count")
    if _is_integer(count) and not 0 <= count <= MAX_POSITION_COUNT:
        raise malformed("Member position_count must be from 0 to %d" % MAX_POSITION_COUNT)
    for position in members.get("order_params_type", []) if isinstance(members.get("order_params_type"), list) else []:
        if isinstance(position, dict):
            check_limits(position)


def moscow_time(text):
    """The registry's time text, read as Moscow time (its "Z" notwithstanding)."""
    return datetime.datetime.strptime(text, _TIME_FORMAT).replace(tzinfo=MOSCOW)


def moscow_text(moment):
    return moment.astimezone(MOSCOW).strftime(_TIME_FORMAT)


def _hex_id():
    return secrets.token_hex(16)


def _digits(count):
    return "".join(secrets.choice("0123456789") for _ in range(count))


def _qr_payload(amount):
    alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    base = "https://qr.nspk.ru/AS1%s?type=02&bank=%s&sum=%d&cur=RUB" % (
        "".join(secrets.choice(alphabet) for _ in range(29)), SBP_BANK_ID, amount)
    crc = binascii.crc_hqx((base + "&crc=").encode("ascii"), 0xFFFF)
    return base + "&crc=%04X" % crc


def _machine_clock():
    return datetime.datetime.now(datetime.timezone.utc)


class Order:
    # Numbers every change of every order, so that a fault can tell the changes made since it was added.
    changes = 0

    def __init__(self, order_number, amount, currency, pay_after, lifetime, terminals=(),
                 clock=_machine_clock):
        self.order_id = _hex_id()
        self.clock = clock
        self.terminals = set(terminals)
        self.order_number = order_number
        self.amount = amount
        self.currency = currency
        self.state = "CREATED"
        # (number, operation type or None, status before the change) of each change, oldest first.
        self.history = []
        self.form_url = _qr_payload(amount)
        self.operations = []
        self.created_wall = clock()
        self.created = time.monotonic()
        self.pay_at = self.created + pay_after if pay_after is not None else None
        self.expire_at = self.created + lifetime

    def advance(self):
        """Lets the buyer's timer and the order's lifetime act, as time has passed."""
        if self.state != "CREATED":
            return
        now = time.monotonic()
        if self.pay_at is not None and self.pay_at <= self.expire_at and now >= self.pay_at:
            self.pay(self.created_wall + datetime.timedelta(seconds=self.pay_at - self.created))
        elif now >= self.expire_at:
            self.change_state("EXPIRED")

    def change_state(self, state):
        self._note_change(None)
        self.state = state

    def pay(self, when=None):
        self._note_change("PAY")
        self.operations.append(self._operation("PAY", self.amount, when))
        self.state = "PAID"

    def refund(self, amount, when=None):
        self._note_change("REFUND")
        operation = self._operation("REFUND", amount, when)
        self.operations.append(operation)
        self.state = "REVERSED" if self.refundable() == 0 else "REFUNDED"
        return operation

    def reverse(self):
        """Gives the whole payment back, as the cancel of type REVERSE or the bank's cabinet does."""
        self._note_change("REVERSE")
        operation = self._operation("REVERSE", self.amount)
        operation["auth_code"] = REVERSAL_AUTH_CODE
        self.operations.append(operation)
        self.state = "REVERSED"
        return operation

    def can_reverse(self):
        return self.state == "PAID" and self.refundable() == self.amount

    def _note_change(self, operation_type):
        Order.changes += 1
        self.history.append((Order.changes, operation_type, self.status_reply()))

    def latest_change(self):
        """(number, operation type or None, status before it) of the order's latest change, or None."""
        return self.history[-1] if self.history else None

    def payment(self):
        return next((op for op in self.operations if op["operation_type"] == "PAY"), None)

    def refundable(self):
        """What is left to return: nothing after a reversal, else the amount less the refunds."""
        if any(op["operation_type"] == "REVERSE" for op in self.operations):
            return 0
        refunded = sum(op["operation_sum"] for op in self.operations
                       if op["operation_type"] == "REFUND")
        return self.amount - refunded

    def _operation(self, kind, amount, when=None):
        moment = when or self.clock()
        return {
            "operation_id": _hex_id(),
            "operation_date_time": moment.strftime(_TIME_FORMAT),
            "operation_type": kind,
            "response_code": "00",
            "auth_code": _digits(6),
            "rrn": _digits(12),
            "operation_sum": amount,
            "operation_currency": self.currency,
        }

    def to_json(self):
        return {
            "order_id": self.order_id,
            "order_number": self.order_number,
            "order_state": self.state,
            "order_sum": self.amount,
            "currency": self.currency,
            "order_form_url": self.form_url,
            "order_operation_params": list(self.operations),
        }

    def status_reply(self):
        return {
            "order_id": self.order_id,
            "order_state": self.state,
            "order_operation_params": list(self.operations),
            "error_code": SUCCESS,
        }

    def in_registry(self, terminal, start, end):
        return (terminal in self.terminals and self.state in REGISTRY_STATES
                and start <= self.created_wall <= end)

    def registry_record(self):
        """The order as the registry lists it, with at most MAX_REGISTRY_ITEMS operations."""
        return {
            "orderId": self.order_id,
            "partnerOrderNumber": self.order_number,
            "orderCreateDate": moscow_text(self.created_wall),
            "orderState": self.state,
            "amount": self.amount,
            "currency": self.currency,
            "orderOperationParams": {"orderOperationParam": [
                _registry_operation(operation)
                for operation in self.operations[:MAX_REGISTRY_ITEMS]]},
        }


def _registry_operation(operation):
    moment = datetime.datetime.strptime(operation["operation_date_time"], _TIME_FORMAT)
    return {
        "operationId": operation["operation_id"],
        "operationDateTime": moscow_text(moment.replace(tzinfo=datetime.timezone.utc)),
        "operationType": operation["operation_type"],
        "operationSum": operation["operation_sum"],
        "operationCurrency": operation["operation_currency"],
        "authCode": operation["auth_code"],
        "rrn": operation["rrn"],
        "responseCode": operation["response_code"],
    }


def _quantities(orders):
    """The bank's totals of the orders' operations: their number, the payments, the returns, the rest."""
    payments = returns = count = 0
    for order in orders:
        for operation in order.operations:
            count += 1
            if operation["operation_type"] == "PAY":
                payments += operation["operation_sum"]
            elif operation["operation_type"] in ("REFUND", "REVERSE"):
                returns += operation["operation_sum"]
    return {"totalCount": count, "totalPaymentAmount": payments, "totalRefundAmount": returns,
            "totalAmount": payments - returns}


class Bank:
    """Tokens and orders of one merchant, and the operations of the API."""

    def __init__(self, client_id, client_secret, token_lifetime, pay_after, order_lifetime,
                 registry_scope=SCOPES[REGISTRY_PATH], clock_offset=0.0,
                 registry_cap=MAX_REGISTRY_ITEMS):
        self.client_id = client_id
        self.clock_offset = clock_offset
        self.scopes = dict(SCOPES)
        self.scopes[REGISTRY_PATH] = registry_scope
        self.registry_cap = registry_cap
        self.client_secret = client_secret
        self.token_lifetime = token_lifetime
        self.pay_after = pay_after
        self.order_lifetime = order_lifetime
        self.tokens = {}
        self.orders = {}
        self._operations = {
            CREATION_PATH: self._create,
            PAY_PATH: self._pay,
            STATUS_PATH: self._status,
            CANCEL_PATH: self._cancel,
            REVOCATION_PATH: self._revoke,
            REGISTRY_PATH: self._registry,
        }

    def now(self):
        """The bank's own clock, which writes the times of its orders and operations."""
        return _machine_clock() + datetime.timedelta(seconds=self.clock_offset)

    def reset(self):
        self.tokens.clear()
        self.orders.clear()

    def is_secret(self, text):
        return text == self.client_secret or text in self.tokens

    def issued_tokens(self):
        return list(self.tokens)

    def handle(self, path, headers, body, status_view=None):
        """Returns (HTTP status, reply object) for one API request.

        status_view, when given, may answer a status request with another picture of the order
        (a status that lags behind): it takes the order and returns a status reply or None.
        """
        try:
            if path == TOKEN_PATH:
                return 200, self._issue_token(headers, body)
            operation = self._operations.get(path)
            if operation is None:
                raise Refusal(404, NOT_FOUND, "Unknown path %s" % path)
            if path == REGISTRY_PATH:
                return 200, self._registry(self._check_registry_request(headers, body))
            request = self._check_request(path, headers, body)
            if path == STATUS_PATH:
                return 200, self._status(request, status_view)
            return 200, operation(request)
        except Refusal as refusal:
            return refusal.status, refusal.reply()

    def order(self, order_id):
        order = self.orders.get(order_id)
        if order is not None:
            order.advance()
        return order

    def seed(self, count, amount, terminal, created, refund=0):
        """Adds count paid orders of one terminal, created (and paid, and partly returned) at the given moment."""
        for _ in range(count):
            order = Order(secrets.token_hex(10), amount, "643", None, self.order_lifetime,
                          (terminal,))
            order.created_wall = created
            order.pay(created.astimezone(datetime.timezone.utc))
            if refund:
                order.refund(refund, created.astimezone(datetime.timezone.utc))
            self.orders[order.order_id] = order

    def all_orders(self):
        return [self.order(order_id).to_json() for order_id in list(self.orders)]

    # Token exchange

    def _issue_token(self, headers, body):
        self._check_client_id(headers)
        self._check_basic(headers.get("authorization", ""))
        if not headers.get("content-type", "").startswith("application/x-www-form-urlencoded"):
            raise malformed("Content-Type must be application/x-www-form-urlencoded")
        if not _RQUID.match(headers.get("rquid", "")):
            raise malformed("Header rquid must be 32 lower-case hexadecimal digits")
        form = self._parse_form(body)
        if form.get("grant_type") != ["client_credentials"]:
            raise malformed("grant_type must be client_credentials")
        scopes = form.get("scope", [])
        if len(scopes) != 1 or scopes[0] not in self.scopes.values():
            raise malformed("scope must be exactly one known scope")
        token = secrets.token_hex(18)
        self.tokens[token] = (scopes[0], time.monotonic() + self.token_lifetime)
        return {"access_token": token, "token_type": "Bearer",
                "expires_in": int(self.token_lifetime), "scope": scopes[0]}

    def _check_client_id(self, headers):
        if headers.get("x-ibm-client-id") != self.client_id:
            raise unauthorized("Unknown client id")

    def _check_basic(self, authorization):
        scheme, _, credentials = authorization.partition(" ")
        if scheme != "Basic":
            raise unauthorized("Basic authorization required")
        try:
            decoded = base64.b64decode(credentials, validate=True).decode("utf-8")
        except (binascii.Error, UnicodeDecodeError):
            raise unauthorized("Malformed Basic credentials")
        if decoded != "%s:%s" % (self.client_id, self.client_secret):
            raise unauthorized("Wrong client credentials")

    @staticmethod
    def _parse_form(body):
        try:
            return urllib.parse.parse_qs(body.decode("utf-8"), keep_blank_values=True,
                                         strict_parsing=True)
        except (UnicodeDecodeError, ValueError):
            raise malformed("Body must be a URL-encoded form")

    # Checks common to the order operations

    def _check_request(self, path, headers, body):
        rq_uid, request = self._check_envelope(path, headers, body)
        if request.get("rq_uid") != rq_uid:
            raise malformed("rq_uid must equal the RqUID header")
        require(request, [("rq_tm", "time")])
        check_limits(request)
        return request

    def _check_registry_request(self, headers, body):
        """The registry's own checks, in its camelCase members; a refusal is then HTTP 200 with errorCode."""
        rq_uid, request = self._check_envelope(REGISTRY_PATH, headers, body)
        unknown = sorted(set(request) - set(REGISTRY_MEMBERS))
        if unknown:
            raise malformed("Unknown member %s" % unknown[0])
        if request.get("rqUid") != rq_uid:
            raise malformed("rqUid must equal the RqUID header")
        require(request, [("rqTm", "time"), ("idQR", "text"), ("startPeriod", "time"),
                          ("endPeriod", "time"), ("registryType", "string")])
        check_limits(request)
        return request

    def _check_envelope(self, path, headers, body):
        """The headers every API request carries, and its body as a JSON object; returns the RqUID and the body."""
        self._check_client_id(headers)
        self._check_bearer(headers.get("authorization", ""), self.scopes[path])
        if not headers.get("content-type", "").startswith("application/json"):
            raise malformed("Content-Type must be application/json")
        rq_uid = headers.get("rquid", "")
        if not _RQUID.match(rq_uid):
            raise malformed("Header RqUID must be 32 lower-case hexadecimal digits")
        return rq_uid, self._parse_json(body)

    def _check_bearer(self, authorization, scope):
        scheme, _, token = authorization.partition(" ")
        if scheme != "Bearer" or not token:
            raise unauthorized("Bearer token required")
        granted = self.tokens.get(token)
        if granted is None:
            raise unauthorized("Unknown token")
        if time.monotonic() >= granted[1]:
            raise unauthorized("Token expired")
        if granted[0] != scope:
            raise unauthorized("Token is not valid for scope %s" % scope)

    @staticmethod
    def _parse_json(body):
        try:
            request = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            raise malformed("Body must be JSON")
        if not isinstance(request, dict):
            raise malformed("Body must be a JSON object")
        return request

    def _known_order(self, order_id):
        order = self.order(order_id)
        if order is None:
            raise refused(UNKNOWN_ORDER, "Order %s not found" % order_id)
        return order

    @staticmethod
    def _echo(request, reply):
        reply["rq_uid"] = request["rq_uid"]
        reply["rq_tm"] = request["rq_tm"]
        return reply

    # Operations

    def _create(self, request):
        require(request, [("id_qr", "string"), ("member_id", "string"),
                          ("order_number", "string"), ("order_create_date", "time"),
                          ("order_params_type", "array"), ("order_sum", "amount"),
                          ("currency", "string")])
        for position in request["order_params_type"]:
            if not isinstance(position, dict):
                raise malformed("Every order_params_type element must be an object")
            require(position, [("position_name", "string"), ("position_sum", "integer")])
        if "sbp_member_id" in request:
            require(request, [("sbp_member_id", "string")])
        order = Order(request["order_number"], request["order_sum"], request["currency"],
                      self.pay_after, self.order_lifetime, (request["id_qr"],), self.now)
        self.orders[order.order_id] = order
        return self._echo(request, {
            "order_number": order.order_number,
            "order_id": order.order_id,
            "order_state": order.state,
            "order_form_url": order.form_url,
            "error_code": SUCCESS,
        })

    def _pay(self, request):
        require(request, [("member_id", "string"), ("partner_order_number", "string"),
                          ("tid", "string"), ("id_qr", "string"), ("pay_load", "text"),
                          ("amount", "amount"), ("currency", "string")])
        order = Order(request["partner_order_number"], request["amount"], request["currency"],
                      None, self.order_lifetime, (request["tid"], request["id_qr"]), self.now)
        self.orders[order.order_id] = order
        if "DECLINE" in request["pay_load"]:
            # As a bank does, the declined payment keeps its order, which the refusal names.
            order.change_state("DECLINED")
            raise refused(DECLINED, "Payment declined by the payer's bank",
                          self._echo(request, {"order_id": order.order_id, "order_state": order.state}))
        order.pay()
        return self._echo(request, order.status_reply())

    def _status(self, request, status_view=None):
        require(request, [("order_id", "string"), ("tid", "string"),
                          ("partner_order_number", "string")])
        order = self._known_order(request["order_id"])
        reply = status_view(order) if status_view is not None else None
        return self._echo(request, reply or order.status_reply())

    def _cancel(self, request):
        require(request, [("order_id", "string"), ("id_qr", "string"),
                          ("cancel_operation_sum", "amount"), ("operation_currency", "string"),
                          ("tid", "string")])
        for name in ("operation_id", "auth_code"):
            if request.get(name) is None:
                raise refused(OPERATION_REQUIRED, "%s of the payment is required" % name)
            require(request, [(name, "string")])
        order = self._known_order(request["order_id"])
        if order.state not in ("PAID", "REFUNDED"):
            raise refused(WRONG_STATE, "Order in state %s cannot be cancelled" % order.state)
        payment = order.payment()
        if (request["operation_id"] != payment["operation_id"]
                or request["auth_code"] != payment["auth_code"]):
            raise refused(OPERATION_MISMATCH, "operation_id and auth_code do not name the payment")
        kind = request.get("operation_type", "REFUND")
        if kind not in CANCEL_TYPES:
            raise malformed("operation_type must be REFUND or REVERSE")
        if request["cancel_operation_sum"] > order.refundable():
            raise refused(AMOUNT_TOO_LARGE, "Amount exceeds what is left to return")
        if kind == "REVERSE":
            if request["cancel_operation_sum"] != order.amount or not order.can_reverse():
                raise refused(NOT_WHOLE_PAYMENT,
                              "A reversal returns the whole payment of an order not returned in part")
            cancel = order.reverse()
        else:
            cancel = order.refund(request["cancel_operation_sum"])
        return self._echo(request, {
            "order_id": order.order_id,
            "operation_id": cancel["operation_id"],
            "operation_date_time": cancel["operation_date_time"],
            "operation_type": cancel["operation_type"],
            "operation_sum": cancel["operation_sum"],
            "operation_currency": cancel["operation_currency"],
            "auth_code": cancel["auth_code"],
            "rrn": cancel["rrn"],
            "order_status": order.state,
            "error_code": SUCCESS,
        })

    def _revoke(self, request):
        require(request, [("order_id", "string")])
        order = self._known_order(request["order_id"])
        if order.state != "CREATED":
            raise refused(WRONG_STATE, "Order in state %s cannot be revoked" % order.state)
        order.change_state("REVOKED")
        return self._echo(request, {"order_id": order.order_id, "order_state": order.state,
                                    "error_code": SUCCESS})

    def _registry(self, request):
        reply = {"rqUid": request["rqUid"], "rqTm": request["rqTm"], "idQR": request["idQR"]}
        try:
            reply.update(self._registry_data(request))
        except Refusal as refusal:
            if refusal.status != 200:
                raise
            reply.update({"errorCode": refusal.code, "errorDescription": refusal.description})
            return reply
        reply["errorCode"] = SUCCESS
        return reply

    def _registry_data(self, request):
        if request["registryType"] not in REGISTRY_TYPES:
            raise refused(WRONG_REGISTRY_TYPE, "registryType must be QUANTITY or REGISTRY")
        start = moscow_time(request["startPeriod"])
        end = moscow_time(request["endPeriod"])
        if end < start:
            raise malformed("endPeriod is before startPeriod")
        if end - start > MAX_REGISTRY_PERIOD:
            raise refused(PERIOD_TOO_LONG, "The period is longer than 3 days")
        orders = sorted((order for order in map(self.order, list(self.orders))
                         if order.in_registry(request["idQR"], start, end)),
                        key=lambda order: order.created_wall)
        if request["registryType"] == "QUANTITY":
            return {"quantityData": _quantities(orders)}
        # As the bank does, a period of more orders than the cap gets the first ones, and no code says so.
        return {"registryData": {"orderParams": {"orderParam": [
            order.registry_record() for order in orders[:self.registry_cap]]}}}
