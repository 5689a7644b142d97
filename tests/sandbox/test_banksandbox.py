"""The bank sandbox driven over real TLS: tokens, orders, strict checks, faults and counters."""

import datetime
import email.utils
import http.client
import json
import os
import re
import signal
import socket
import ssl
import subprocess
import time
import unittest

from sandboxclient import (REGISTRY_SCOPE, SCOPE_BASE, TERMINAL, BankClient, SandboxProcess,
                           creation_body, moscow_text, now_text, rq_uid)

HEX32 = re.compile(r"[0-9a-f]{32}\Z")
ISO_UTC = re.compile(r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z\Z")


class SandboxTestCase(unittest.TestCase):
    """One sandbox per test class, reset before every test."""

    arguments = ()

    @classmethod
    def setUpClass(cls):
        cls.sandbox = SandboxProcess(*cls.arguments)

    @classmethod
    def tearDownClass(cls):
        cls.sandbox.stop()

    def setUp(self):
        self.sandbox.reset()
        self.client = BankClient(self.sandbox)
        self.addCleanup(self.client.close)

    def created_order(self, amount=15000):
        status, reply = self.client.create(amount)
        self.assertEqual(status, 200, reply)
        return reply["order_id"]

    def paid_order(self, amount=15000):
        order_id = self.created_order(amount)
        status, _ = self.sandbox.control("POST", "/control/pay", {"order_id": order_id})
        self.assertEqual(status, 200)
        _, reply = self.client.status(order_id)
        return order_id, reply["order_operation_params"][0]

    def assertRefused(self, reply, code):
        self.assertEqual(reply["error_code"], code, reply)
        self.assertTrue(reply["error_description"])


class ReadyLineTest(SandboxTestCase):
    def test_ready_line_names_everything_a_client_needs(self):
        info = self.sandbox.info
        self.assertEqual(set(info), {"port", "control_port", "url", "ca", "client_p12",
                                     "client_p12_legacy", "expiring_client_p12", "client_pem",
                                     "foreign_client_p12", "foreign_client_pem", "p12_password",
                                     "client_id", "client_secret"})
        self.assertEqual(info["url"], "https://127.0.0.1:%d/api" % info["port"])
        self.assertEqual(self.sandbox.ready_line.count("\n"), 1)
        self.assertTrue(info["p12_password"])


    def test_expiring_client_certificate_ends_within_the_month(self):
        environment = dict(os.environ, P12_PASSWORD=self.sandbox.info["p12_password"])
        pem = subprocess.run(("openssl", "pkcs12", "-in", self.sandbox.info["expiring_client_p12"],
                              "-passin", "env:P12_PASSWORD", "-nokeys", "-clcerts"),
                             env=environment, stdout=subprocess.PIPE, check=True).stdout
        end = subprocess.run(("openssl", "x509", "-enddate", "-noout"), input=pem,
                             stdout=subprocess.PIPE, check=True).stdout.decode()
        days_left = (ssl.cert_time_to_seconds(end.strip().partition("=")[2]) - time.time()) / 86400
        self.assertGreater(days_left, 9)
        self.assertLess(days_left, 21)


class ClockOffsetTest(SandboxTestCase):
    arguments = ("--clock-offset", "-7200")

    def test_date_header_runs_behind(self):
        connection = self.client.connection
        connection.request("POST", self.client.prefix + "/tokens/v2/oauth",
                           body=b"grant_type=client_credentials&scope=" + SCOPE_BASE.encode() + b".status",
                           headers=self.client.token_headers())
        response = connection.getresponse()
        response.read()
        self.assertEqual(response.status, 200)
        bank_time = email.utils.parsedate_to_datetime(response.getheader("Date")).timestamp()
        self.assertAlmostEqual(bank_time - time.time(), -7200, delta=60)

    def test_the_bank_writes_its_own_times(self):
        order_id, payment = self.paid_order(15000)
        paid = datetime.datetime.strptime(payment["operation_date_time"], "%Y-%m-%dT%H:%M:%SZ")
        paid = paid.replace(tzinfo=datetime.timezone.utc).timestamp()
        self.assertAlmostEqual(paid - time.time(), -7200, delta=60)


class TokenTest(SandboxTestCase):
    def test_token_for_each_scope(self):
        for scope in (".create", ".pay", ".status", ".cancel", ".revoke"):
            with self.subTest(scope=scope):
                status, reply = self.client.post(
                    "/tokens/v2/oauth",
                    "grant_type=client_credentials&scope=https://api.sberbank.ru/qr/order" + scope,
                    self.client.token_headers())
                self.assertEqual(status, 200)
                self.assertEqual(reply["token_type"], "Bearer")
                self.assertEqual(reply["scope"], "https://api.sberbank.ru/qr/order" + scope)
                self.assertGreater(reply["expires_in"], 0)
                self.assertTrue(reply["access_token"])

    def test_token_refusals(self):
        good_form = "grant_type=client_credentials&scope=https://api.sberbank.ru/qr/order.status"
        cases = [
            ("wrong secret", {"authorization": "Basic " + "c2FuZGJveC1jbGllbnQ6bm8="}, good_form, 401),
            ("no authorization", {"authorization": None}, good_form, 401),
            ("bearer instead of basic", {"authorization": "Bearer abc"}, good_form, 401),
            ("other client id", {"x-ibm-client-id": "someone-else"}, good_form, 401),
            ("upper-case rquid", {"rquid": rq_uid().upper()}, good_form, 400),
            ("short rquid", {"rquid": rq_uid()[:31]}, good_form, 400),
            ("no rquid", {"rquid": None}, good_form, 400),
            ("json content type", {"content-type": "application/json"}, good_form, 400),
            ("other grant", {}, good_form.replace("client_credentials", "password"), 400),
            ("unknown scope", {}, good_form.replace("order.status", "order.everything"), 400),
            ("two scopes", {}, good_form + " https://api.sberbank.ru/qr/order.create", 400),
            ("no scope", {}, "grant_type=client_credentials", 400),
        ]
        for name, header_changes, form, expected in cases:
            with self.subTest(name):
                headers = self.client.token_headers()
                for header, value in header_changes.items():
                    if value is None:
                        del headers[header]
                    else:
                        headers[header] = value
                status, reply = self.client.post("/tokens/v2/oauth", form, headers)
                self.assertEqual(status, expected, reply)
                self.assertIn("error_code", reply)
                self.assertIn("error_description", reply)


class OrderLifecycleTest(SandboxTestCase):
    def test_creation_gives_created_order_with_qr_payload(self):
        status, reply = self.client.create(15000)
        self.assertEqual(status, 200)
        self.assertEqual(reply["order_state"], "CREATED")
        self.assertEqual(reply["error_code"], "000000")
        self.assertRegex(reply["order_id"], HEX32)
        self.assertRegex(reply["order_form_url"],
                         r"^https://qr\.nspk\.ru/AS1[0-9A-Z]+\?type=02&bank=100000000111"
                         r"&sum=15000&cur=RUB&crc=[0-9A-F]{4}$")
        self.assertEqual(reply["order_number"], creation_body()["order_number"])
        self.assertRegex(reply["rq_uid"], HEX32)
        self.assertRegex(reply["rq_tm"], ISO_UTC)

    def test_status_of_created_order_has_no_operations(self):
        order_id = self.created_order()
        status, reply = self.client.status(order_id)
        self.assertEqual(status, 200)
        self.assertEqual(reply["order_state"], "CREATED")
        self.assertEqual(reply["order_operation_params"], [])
        self.assertEqual(reply["order_id"], order_id)

    def test_paid_order_carries_its_payment_operation(self):
        order_id, payment = self.paid_order(15000)
        _, reply = self.client.status(order_id)
        self.assertEqual(reply["order_state"], "PAID")
        self.assertEqual(reply["error_code"], "000000")
        self.assertEqual(payment["operation_type"], "PAY")
        self.assertEqual(payment["response_code"], "00")
        self.assertRegex(payment["operation_id"], HEX32)
        self.assertRegex(payment["operation_date_time"], ISO_UTC)
        self.assertRegex(payment["auth_code"], r"^\d{6}$")
        self.assertRegex(payment["rrn"], r"^\d{12}$")
        self.assertEqual(payment["operation_sum"], 15000)
        self.assertEqual(payment["operation_currency"], "643")

    def test_full_cancel_reverses_order(self):
        order_id, payment = self.paid_order(15000)
        status, reply = self.client.cancel(order_id, payment, 15000)
        self.assertEqual(status, 200)
        self.assertEqual(reply["error_code"], "000000")
        self.assertEqual(reply["order_status"], "REVERSED")
        self.assertEqual(reply["order_id"], order_id)
        self.assertNotEqual(reply["operation_id"], payment["operation_id"])
        _, status_reply = self.client.status(order_id)
        self.assertEqual(status_reply["order_state"], "REVERSED")
        refund = status_reply["order_operation_params"][1]
        self.assertEqual(refund["operation_type"], "REFUND")
        self.assertEqual(refund["operation_id"], reply["operation_id"])
        self.assertEqual(refund["response_code"], "00")
        _, again = self.client.cancel(order_id, payment, 1)
        self.assertRefused(again, "200002")

    def test_partial_cancels_refund_then_reverse(self):
        order_id, payment = self.paid_order(15000)
        _, first = self.client.cancel(order_id, payment, 5000)
        self.assertEqual(first["order_status"], "REFUNDED")
        _, too_much = self.client.cancel(order_id, payment, 10001)
        self.assertRefused(too_much, "200004")
        _, rest = self.client.cancel(order_id, payment, 10000)
        self.assertEqual(rest["order_status"], "REVERSED")

    def test_reversal_gives_back_the_whole_payment(self):
        order_id, payment = self.paid_order(15000)
        status, reply = self.client.cancel(order_id, payment, 15000, "REVERSE")
        self.assertEqual(status, 200, reply)
        self.assertEqual((reply["error_code"], reply["order_status"], reply["operation_type"],
                          reply["operation_sum"], reply["auth_code"]),
                         ("000000", "REVERSED", "REVERSE", 15000, "000000"))
        _, status_reply = self.client.status(order_id)
        self.assertEqual([(o["operation_type"], o["operation_sum"]) for o in status_reply["order_operation_params"]],
                         [("PAY", 15000), ("REVERSE", 15000)])
        _, again = self.client.cancel(order_id, payment, 1)
        self.assertRefused(again, "200002")

    def test_reversals_and_types_the_bank_refuses(self):
        cases = [
            ("a reversal of part", 0, 5000, "REVERSE", 200, "200007"),
            ("a reversal after a part refund", 5000, 10000, "REVERSE", 200, "200007"),
            ("an unknown type", 0, 5000, "RETURN", 400, "100400"),
            ("a lower-case type", 0, 5000, "reverse", 400, "100400"),
        ]
        for name, refunded, amount, operation_type, http_status, code in cases:
            with self.subTest(name):
                order_id, payment = self.paid_order(15000)
                if refunded:
                    self.client.cancel(order_id, payment, refunded)
                status, reply = self.client.cancel(order_id, payment, amount, operation_type)
                self.assertEqual(status, http_status, reply)
                self.assertRefused(reply, code)

    def test_refund_is_the_default_type(self):
        order_id, payment = self.paid_order(15000)
        _, reply = self.client.cancel(order_id, payment, 15000, "REFUND")
        self.assertEqual((reply["operation_type"], reply["order_status"]), ("REFUND", "REVERSED"))

    def test_reversal_in_the_cabinet(self):
        order_id, _ = self.paid_order(15000)
        status, reply = self.sandbox.control("POST", "/control/reverse", {"order_id": order_id})
        self.assertEqual(status, 200, reply)
        _, status_reply = self.client.status(order_id)
        self.assertEqual(status_reply["order_state"], "REVERSED")
        self.assertEqual(status_reply["order_operation_params"][1]["operation_type"], "REVERSE")
        self.assertEqual(status_reply["order_operation_params"][1]["auth_code"], "000000")
        status, _ = self.sandbox.control("POST", "/control/reverse", {"order_id": order_id})
        self.assertEqual(status, 409)

    def test_member_limits(self):
        order_id, payment = self.paid_order(15000)
        cases = [
            ("tid of 9", {"tid": "246012345"}, "tid"),
            ("auth_code of 9", {"auth_code": "123456789"}, "auth_code"),
            ("operation_id of 51", {"operation_id": "x" * 51}, "operation_id"),
            ("id_qr of 37", {"id_qr": "1" * 37}, "id_qr"),
            ("order_id of 37", {"order_id": "a" * 37}, "order_id"),
            ("order_id with a dot", {"order_id": "a.b"}, "order_id"),
            ("amount beyond 15 digits", {"cancel_operation_sum": 10 ** 15}, "cancel_operation_sum"),
        ]
        for name, change, member in cases:
            with self.subTest(name):
                body = {"order_id": order_id, "operation_id": payment["operation_id"],
                        "auth_code": payment["auth_code"], "id_qr": "24601234",
                        "cancel_operation_sum": 100, "operation_currency": "643", "tid": "24601234"}
                body.update(change)
                status, reply = self.client.call("/qr/order/v3/cancel", ".cancel", body)
                self.assertEqual(status, 400, reply)
                self.assertIn(member, reply["error_description"])
        _, status_reply = self.client.status(order_id)
        self.assertEqual(status_reply["order_state"], "PAID")
        body = creation_body()
        body["order_params_type"][0]["position_name"] = "x" * 257
        status, reply = self.client.call("/qr/order/v3/creation", ".create", body)
        self.assertEqual(status, 400, reply)
        self.assertIn("position_name", reply["error_description"])

    def test_cancel_refusals(self):
        order_id, payment = self.paid_order()
        cases = [
            ("other operation", dict(payment, operation_id=rq_uid()), "200003"),
            ("other auth code", dict(payment, auth_code="000000" if payment["auth_code"] != "000000" else "111111"), "200003"),
            ("no operation id", {"auth_code": payment["auth_code"]}, "200006"),
            ("no auth code", {"operation_id": payment["operation_id"]}, "200006"),
        ]
        for name, named_payment, code in cases:
            with self.subTest(name):
                status, reply = self.client.cancel(order_id, named_payment, 100)
                self.assertEqual(status, 200)
                self.assertRefused(reply, code)
        _, unknown = self.client.cancel(rq_uid(), payment, 100)
        self.assertRefused(unknown, "200001")
        _, unpaid = self.client.cancel(self.created_order(), payment, 100)
        self.assertRefused(unpaid, "200002")

    def test_revocation_of_created_and_paid_orders(self):
        order_id = self.created_order()
        status, reply = self.client.revoke(order_id)
        self.assertEqual(status, 200)
        self.assertEqual(reply["order_state"], "REVOKED")
        _, status_reply = self.client.status(order_id)
        self.assertEqual(status_reply["order_state"], "REVOKED")
        paid_id, _ = self.paid_order()
        _, refused = self.client.revoke(paid_id)
        self.assertRefused(refused, "200002")

    def test_customer_qr_payment_is_paid_at_once(self):
        status, reply = self.client.pay_by_customer_qr("https://qr.nspk.ru/BD100004", 5000)
        self.assertEqual(status, 200)
        self.assertEqual(reply["order_state"], "PAID")
        self.assertEqual(reply["error_code"], "000000")
        self.assertEqual(reply["order_operation_params"][0]["operation_sum"], 5000)
        _, status_reply = self.client.status(reply["order_id"])
        self.assertEqual(status_reply["order_state"], "PAID")

    def test_customer_qr_payment_declined(self):
        status, reply = self.client.pay_by_customer_qr("https://qr.nspk.ru/DECLINE")
        self.assertEqual(status, 200)
        self.assertRefused(reply, "200005")
        self.assertEqual(reply["order_state"], "DECLINED")
        _, status_reply = self.client.status(reply["order_id"])
        self.assertEqual(status_reply["order_state"], "DECLINED")

    def test_status_of_unknown_order_is_refused(self):
        status, reply = self.client.status(rq_uid())
        self.assertEqual(status, 200)
        self.assertRefused(reply, "200001")

    def test_control_expire_and_pay(self):
        order_id = self.created_order()
        status, _ = self.sandbox.control("POST", "/control/expire", {"order_id": order_id})
        self.assertEqual(status, 200)
        _, reply = self.client.status(order_id)
        self.assertEqual(reply["order_state"], "EXPIRED")
        status, _ = self.sandbox.control("POST", "/control/pay", {"order_id": order_id})
        self.assertEqual(status, 409)
        status, _ = self.sandbox.control("POST", "/control/pay", {"order_id": rq_uid()})
        self.assertEqual(status, 404)

    def test_control_lists_orders(self):
        order_id = self.created_order(700)
        _, orders = self.sandbox.control("GET", "/control/orders")
        self.assertEqual([(o["order_id"], o["order_state"], o["order_sum"]) for o in orders],
                         [(order_id, "CREATED", 700)])


class RequestCheckTest(SandboxTestCase):
    """Every malformed part of an order request is refused as a strict bank refuses it."""

    def send_creation(self, change_body=None, change_headers=None, raw_body=None, scope=".create"):
        token = self.client.token(scope)
        request_id = rq_uid()
        body = dict(creation_body(), rq_uid=request_id, rq_tm=now_text())
        if change_body:
            change_body(body)
        headers = self.client.api_headers(token, request_id)
        if change_headers:
            change_headers(headers)
        data = raw_body if raw_body is not None else json.dumps(body)
        return self.client.post("/qr/order/v3/creation", data, headers)

    def test_refusals(self):
        def set_member(name, value):
            return lambda body: body.__setitem__(name, value)

        def drop_member(name):
            return lambda body: body.pop(name)

        def set_header(name, value):
            return lambda headers: headers.__setitem__(name, value)

        cases = [
            ("rq_uid differs", set_member("rq_uid", rq_uid()), None, None, 400),
            ("rq_uid missing", drop_member("rq_uid"), None, None, 400),
            ("RqUID upper case", None, set_header("RqUID", "A" * 32), None, 400),
            ("rq_tm with offset", set_member("rq_tm", "2024-03-05T14:07:09+03:00"), None, None, 400),
            ("rq_tm with fraction", set_member("rq_tm", "2024-03-05T14:07:09.123Z"), None, None, 400),
            ("rq_tm impossible date", set_member("rq_tm", "2024-02-30T14:07:09Z"), None, None, 400),
            ("rq_tm missing", drop_member("rq_tm"), None, None, 400),
            ("order_sum zero", set_member("order_sum", 0), None, None, 400),
            ("order_sum negative", set_member("order_sum", -5), None, None, 400),
            ("order_sum fraction", set_member("order_sum", 150.5), None, None, 400),
            ("order_sum text", set_member("order_sum", "15000"), None, None, 400),
            ("order_sum boolean", set_member("order_sum", True), None, None, 400),
            ("order_sum missing", drop_member("order_sum"), None, None, 400),
            ("id_qr number", set_member("id_qr", 24601234), None, None, 400),
            ("member_id missing", drop_member("member_id"), None, None, 400),
            ("order_create_date local", set_member("order_create_date", "2024-03-05 14:07:09"), None, None, 400),
            ("positions not an array", set_member("order_params_type", {}), None, None, 400),
            ("position sum text", set_member("order_params_type", [{"position_name": "Tea", "position_sum": "10"}]), None, None, 400),
            ("sbp_member_id number", set_member("sbp_member_id", 100000000111), None, None, 400),
            ("client id header", None, set_header("x-ibm-client-id", "someone-else"), None, 401),
            ("no token", None, set_header("authorization", "Bearer "), None, 401),
            ("unknown token", None, set_header("authorization", "Bearer " + rq_uid()), None, 401),
            ("basic instead of bearer", None, set_header("authorization", "Basic eDp5"), None, 401),
            ("text content type", None, set_header("content-type", "text/plain"), None, 400),
            ("body not JSON", None, None, "order_sum=1", 400),
            ("body an array", None, None, "[]", 400),
        ]
        for name, change_body, change_headers, raw_body, expected in cases:
            with self.subTest(name):
                status, reply = self.send_creation(change_body, change_headers, raw_body)
                self.assertEqual(status, expected, reply)
                self.assertIn(reply["error_code"], ("100400", "100401"))
                self.assertTrue(reply["error_description"])

    def test_token_of_another_scope_is_refused(self):
        status, reply = self.send_creation(scope=".status")
        self.assertEqual(status, 401)
        self.assertEqual(reply["error_code"], "100401")

    def test_order_without_positions_or_sbp_member_is_accepted(self):
        def plain(body):
            body["order_params_type"] = []
            del body["sbp_member_id"]
        status, reply = self.send_creation(plain)
        self.assertEqual(status, 200, reply)
        self.assertEqual(reply["order_state"], "CREATED")

    def test_cancel_with_null_members_and_bad_amount(self):
        order_id, payment = self.paid_order()
        _, reply = self.client.cancel(order_id, {"operation_id": None, "auth_code": None}, 100)
        self.assertRefused(reply, "200006")
        status, reply = self.client.cancel(order_id, payment, 0)
        self.assertEqual(status, 400)
        status, reply = self.client.cancel(order_id, {"operation_id": 7, "auth_code": "1"}, 100)
        self.assertEqual(status, 400)

    def test_customer_qr_payment_needs_payload(self):
        status, reply = self.client.pay_by_customer_qr("")
        self.assertEqual(status, 400, reply)

    def test_unknown_path(self):
        status, reply = self.client.post("/qr/order/v3/unknown", "{}", {})
        self.assertEqual(status, 404)
        self.assertIn("error_code", reply)


class RegistryTest(SandboxTestCase):
    arguments = ("--registry-cap", "3")

    def setUp(self):
        super().setUp()
        self.now = datetime.datetime.now(datetime.timezone.utc)

    def around_now(self, before=datetime.timedelta(hours=1), after=datetime.timedelta(hours=1)):
        return self.now - before, self.now + after

    def registry(self, registry_type="REGISTRY", period=None):
        status, reply = self.client.registry(*(period or self.around_now()), registry_type)
        self.assertEqual(status, 200, reply)
        return reply

    def day_of_operations(self):
        """A part refund, a full cancellation, a reversal, an unpaid order and another terminal's payment."""
        refunded, payment = self.paid_order(15000)
        self.client.cancel(refunded, payment, 5000)
        cancelled, payment = self.paid_order(7000)
        self.client.cancel(cancelled, payment, 7000)
        reversed_id, payment = self.paid_order(3000)
        self.client.cancel(reversed_id, payment, 3000, "REVERSE")
        self.created_order(900)
        self.client.pay_by_customer_qr("https://qr.nspk.ru/BD10004", 4000)
        return refunded, cancelled, reversed_id

    def test_registry_lists_the_terminals_paid_and_cancelled_orders(self):
        refunded, cancelled, reversed_id = self.day_of_operations()
        reply = self.registry()
        self.assertEqual(reply["errorCode"], "000000")
        self.assertEqual(reply["idQR"], TERMINAL)
        self.assertRegex(reply["rqUid"], HEX32)
        self.assertNotIn("error_code", reply)
        orders = reply["registryData"]["orderParams"]["orderParam"]
        self.assertEqual([(o["orderId"], o["orderState"], o["amount"]) for o in orders],
                         [(refunded, "REFUNDED", 15000), (cancelled, "REVERSED", 7000),
                          (reversed_id, "REVERSED", 3000)])
        _, status = self.client.status(refunded)
        operations = orders[0]["orderOperationParams"]["orderOperationParam"]
        self.assertEqual([(o["operationType"], o["operationSum"], o["operationId"], o["authCode"],
                           o["rrn"], o["responseCode"]) for o in operations],
                         [(o["operation_type"], o["operation_sum"], o["operation_id"],
                           o["auth_code"], o["rrn"], o["response_code"])
                          for o in status["order_operation_params"]])
        reversal = orders[2]["orderOperationParams"]["orderOperationParam"][1]
        self.assertEqual((reversal["operationType"], reversal["authCode"]), ("REVERSE", "000000"))
        self.assertRegex(orders[0]["orderCreateDate"], ISO_UTC)
        self.assertEqual(orders[0]["partnerOrderNumber"], creation_body()["order_number"])
        self.assertEqual(orders[0]["currency"], "643")

    def test_quantity_gives_the_banks_totals(self):
        self.day_of_operations()
        reply = self.registry("QUANTITY")
        self.assertEqual(reply["errorCode"], "000000")
        self.assertNotIn("registryData", reply)
        self.assertEqual(reply["quantityData"], {"totalCount": 6, "totalPaymentAmount": 25000,
                                                 "totalRefundAmount": 15000, "totalAmount": 10000})

    def test_period_reads_creation_in_moscow_time(self):
        # 21:30 UTC on 1 March is 00:30 on 2 March in Moscow.
        self.sandbox.seed(1, 500, datetime.datetime(2026, 3, 1, 21, 30, tzinfo=datetime.timezone.utc))
        cases = [("the Moscow day", "2026-03-02", 1), ("the UTC day", "2026-03-01", 0)]
        for name, day, expected in cases:
            with self.subTest(name):
                status, reply = self.client.registry_call({
                    "idQR": TERMINAL, "startPeriod": day + "T00:00:00Z",
                    "endPeriod": day + "T23:59:59Z", "registryType": "REGISTRY"})
                self.assertEqual(status, 200, reply)
                self.assertEqual(len(reply["registryData"]["orderParams"]["orderParam"]), expected)

    def test_periods_and_types_the_bank_refuses(self):
        three_days = datetime.timedelta(days=3)
        second = datetime.timedelta(seconds=1)
        start = self.now - three_days
        cases = [
            ("exactly three days", (start, self.now), "REGISTRY", "000000"),
            ("three days and a second", (start - second, self.now), "REGISTRY", "170000"),
            ("totals over four days", (start - three_days / 3, self.now), "QUANTITY", "170000"),
            ("unknown registry type", self.around_now(), "DAILY", "050000"),
            ("lower-case registry type", self.around_now(), "registry", "050000"),
        ]
        for name, period, registry_type, code in cases:
            with self.subTest(name):
                reply = self.registry(registry_type, period)
                self.assertEqual(reply["errorCode"], code)
                self.assertEqual("errorDescription" in reply, code != "000000")
                self.assertEqual("registryData" in reply, code == "000000")

    def test_malformed_registry_requests(self):
        def changed(name, value):
            body = {"idQR": TERMINAL, "startPeriod": moscow_text(self.now),
                    "endPeriod": moscow_text(self.now), "registryType": "REGISTRY"}
            if value is None:
                del body[name]
            else:
                body[name] = value
            return body
        cases = [
            ("no idQR", changed("idQR", None)),
            ("empty idQR", changed("idQR", "")),
            ("numeric idQR", changed("idQR", 24601234)),
            ("idQR of 37", changed("idQR", "1" * 37)),
            ("no startPeriod", changed("startPeriod", None)),
            ("local startPeriod", changed("startPeriod", "2026-03-02 10:00:00")),
            ("end before start", changed("endPeriod", moscow_text(self.now - datetime.timedelta(seconds=1)))),
            ("no registryType", changed("registryType", None)),
            ("registryType not a string", changed("registryType", 1)),
            ("a member of another spelling", changed("id_qr", TERMINAL)),
            ("a member it does not know", changed("tid", TERMINAL)),
        ]
        for name, body in cases:
            with self.subTest(name):
                status, reply = self.client.registry_call(body)
                self.assertEqual(status, 400, reply)
                self.assertEqual(reply["error_code"], "100400")
        body = changed("idQR", TERMINAL)
        status, reply = self.client.call("/qr/order/v3/registry", REGISTRY_SCOPE, body)
        self.assertEqual(status, 400, reply)

    def test_token_of_another_scope_is_refused(self):
        status, reply = self.client.registry(*self.around_now(), scope=".status")
        self.assertEqual(status, 401)
        self.assertEqual(reply["error_code"], "100401")

    def test_the_cap_cuts_without_a_code(self):
        moment = self.now - datetime.timedelta(minutes=5)
        cases = [(3, 3), (1, 3)]
        for added, listed in cases:
            with self.subTest(added=added):
                self.sandbox.seed(added, 100, moment)
                reply = self.registry()
                self.assertEqual(reply["errorCode"], "000000")
                self.assertEqual(len(reply["registryData"]["orderParams"]["orderParam"]), listed)
        totals = self.registry("QUANTITY")["quantityData"]
        self.assertEqual(totals, {"totalCount": 4, "totalPaymentAmount": 400, "totalRefundAmount": 0,
                                  "totalAmount": 400})

    def test_registry_refusal_fault_in_camel_case(self):
        self.sandbox.fault(endpoint="/qr/order/v3/registry", kind="error_code", error_code="170000",
                           error_description="Too long")
        self.assertEqual(self.registry(), {"errorCode": "170000", "errorDescription": "Too long"})

    def test_seed_with_a_return(self):
        status, _ = self.sandbox.control("POST", "/control/seed", {
            "count": 1, "amount": 700, "refund": 100, "terminal": TERMINAL, "created": moscow_text(self.now)})
        self.assertEqual(status, 200)
        _, orders = self.sandbox.control("GET", "/control/orders")
        order = orders[0]
        self.assertEqual(order["order_state"], "REFUNDED")
        self.assertEqual([(op["operation_type"], op["operation_sum"]) for op in order["order_operation_params"]],
                         [("PAY", 700), ("REFUND", 100)])

    def test_seed_refuses_bad_settings(self):
        good = {"count": 1, "amount": 100, "terminal": TERMINAL, "created": moscow_text(self.now)}
        for name, value in (("count", 0), ("count", 5001), ("amount", "1"), ("terminal", ""),
                            ("created", "yesterday"), ("created", None), ("refund", 101), ("refund", "1")):
            with self.subTest(name=name, value=value):
                status, _ = self.sandbox.control("POST", "/control/seed", dict(good, **{name: value}))
                self.assertEqual(status, 400)


class RegistryScopeTest(SandboxTestCase):
    arguments = ("--registry-scope", SCOPE_BASE + ".registry")

    def token_status(self, scope):
        status, _ = self.client.post("/tokens/v2/oauth",
                                     "grant_type=client_credentials&scope=" + scope,
                                     self.client.token_headers())
        return status

    def test_the_registry_scope_is_a_setting(self):
        self.assertEqual(self.token_status(SCOPE_BASE + ".registry"), 200)
        self.assertEqual(self.token_status(REGISTRY_SCOPE), 400)


class PayAfterTest(SandboxTestCase):
    arguments = ("--pay-after", "0")

    def test_order_is_paid_by_timer(self):
        order_id = self.created_order(900)
        _, reply = self.client.status(order_id)
        self.assertEqual(reply["order_state"], "PAID")
        self.assertEqual(reply["order_operation_params"][0]["operation_sum"], 900)


class OrderLifetimeTest(SandboxTestCase):
    arguments = ("--order-lifetime", "0")

    def test_unpaid_order_expires(self):
        order_id = self.created_order()
        _, reply = self.client.status(order_id)
        self.assertEqual(reply["order_state"], "EXPIRED")
        _, revoked = self.client.revoke(order_id)
        self.assertRefused(revoked, "200002")


class TokenLifetimeTest(SandboxTestCase):
    arguments = ("--token-lifetime", "0")

    def test_expired_token_is_refused(self):
        status, reply = self.client.create()
        self.assertEqual(status, 401)
        self.assertEqual(reply["error_code"], "100401")


class PrefixTest(SandboxTestCase):
    arguments = ("--prefix", "/v2/", "--client-id", "merchant-7", "--client-secret", "s3cret")

    def test_prefix_and_credentials_from_command_line(self):
        self.assertTrue(self.sandbox.info["url"].endswith("/v2"))
        self.assertEqual(self.sandbox.info["client_id"], "merchant-7")
        self.assertEqual(self.sandbox.info["client_secret"], "s3cret")
        status, _ = self.client.create()
        self.assertEqual(status, 200)
        self.assertEqual(self.sandbox.counters()["requests"],
                         {"/tokens/v2/oauth": 1, "/qr/order/v3/creation": 1})


class FaultTest(SandboxTestCase):
    def status_path(self):
        return "/qr/order/v3/status"

    def test_replies_of_answering_faults(self):
        cases = [
            ({"kind": "http", "status": 503}, 503, lambda r: self.assertIsInstance(r, bytes)),
            ({"kind": "http"}, 500, lambda r: self.assertIsInstance(r, bytes)),
            ({"kind": "http", "status": 500, "json": True, "error_code": "5",
              "error_description": "Сбой"}, 500,
             lambda r: self.assertEqual(r, {"error_code": "5", "error_description": "Сбой"})),
            ({"kind": "text"}, 200, lambda r: self.assertIsInstance(r, bytes)),
            ({"kind": "array"}, 200, lambda r: self.assertIsInstance(r, list)),
            ({"kind": "empty"}, 200, lambda r: self.assertEqual(r, b"")),
            ({"kind": "large"}, 200, lambda r: self.assertGreaterEqual(len(r["padding"]), 10 * 1024 * 1024 - 100)),
            ({"kind": "error_code", "error_code": "42", "error_description": "Отказ"}, 200,
             lambda r: self.assertEqual(r, {"error_code": "42", "error_description": "Отказ"})),
            ({"kind": "error_code", "error_code": "5"}, 200,
             lambda r: self.assertEqual(r, {"error_code": "5"})),
            ({"kind": "delay", "seconds": 0.05}, 200,
             lambda r: self.assertEqual(r["error_code"], "200001")),
        ]
        for fault, expected_status, check in cases:
            with self.subTest(fault["kind"]):
                self.sandbox.fault(endpoint=self.status_path(), **fault)
                status, reply = self.client.status(rq_uid())
                self.assertEqual(status, expected_status)
                check(reply)

    def test_reply_fault_answers_the_given_object(self):
        self.sandbox.fault(endpoint=self.status_path(), kind="reply", status=302,
                           reply={"order_id": "other", "order_state": "PAID"})
        status, reply = self.client.status(rq_uid())
        self.assertEqual(status, 302)
        self.assertEqual(reply, {"order_id": "other", "order_state": "PAID"})

    def test_amend_fault_answers_over_what_the_bank_did(self):
        order_id, payment = self.paid_order(15000)
        self.sandbox.fault(endpoint="/qr/order/v3/cancel", kind="amend",
                           reply={"error_code": "130000", "order_status": "PAID"})
        status, reply = self.client.cancel(order_id, payment, 15000)
        self.assertEqual(status, 200)
        self.assertEqual((reply["error_code"], reply["order_status"], reply["order_id"]),
                         ("130000", "PAID", order_id))
        _, current = self.client.status(order_id)
        self.assertEqual(current["order_state"], "REVERSED")

    def test_close_before_answer(self):
        self.sandbox.fault(endpoint=self.status_path(), kind="close")
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError, ssl.SSLError)):
            self.client.status(rq_uid())

    def test_reset_in_the_middle_of_the_body(self):
        self.sandbox.fault(endpoint=self.status_path(), kind="reset")
        with self.assertRaises((http.client.IncompleteRead, ConnectionError, ssl.SSLError)):
            self.client.status(rq_uid())

    def test_reset_of_the_reply_after_the_bank_acted(self):
        order_id, payment = self.paid_order(15000)
        self.sandbox.fault(endpoint="/qr/order/v3/cancel", kind="reply_reset")
        with self.assertRaises((http.client.IncompleteRead, ConnectionError, ssl.SSLError)):
            self.client.cancel(order_id, payment, 15000)
        client = BankClient(self.sandbox)
        self.addCleanup(client.close)
        _, reply = client.status(order_id)
        self.assertEqual(reply["order_state"], "REVERSED")

    def test_spoiled_replies_after_the_bank_acted(self):
        cases = [
            ({"kind": "reply_cut"}, 200, lambda r: self.assertTrue(r.startswith(b'{"'))),
            ({"kind": "reply_html", "status": 200}, 200, lambda r: self.assertIn(b"<html>", r)),
            ({"kind": "reply_html", "status": 502}, 502, lambda r: self.assertIn(b"Bad Gateway", r)),
        ]
        for fault, expected_status, check in cases:
            with self.subTest(fault["kind"]):
                order_id, payment = self.paid_order(15000)
                self.sandbox.fault(endpoint="/qr/order/v3/cancel", **fault)
                status, reply = self.client.cancel(order_id, payment, 15000)
                self.assertEqual(status, expected_status)
                self.assertIsInstance(reply, bytes)
                check(reply)
                _, order = self.client.status(order_id)
                self.assertEqual(order["order_state"], "REVERSED")

    def test_stall_holds_the_answer_past_the_client_timeout(self):
        self.client.token(".status")
        self.sandbox.fault(endpoint="*", kind="stall")
        self.client.connection.sock.settimeout(0.2)
        with self.assertRaises(socket.timeout):
            self.client.token(".status")

    def test_stall_for_given_seconds_then_close(self):
        self.sandbox.fault(endpoint=self.status_path(), kind="stall", seconds=0.05)
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError, ssl.SSLError)):
            self.client.status(rq_uid())

    def test_skip_and_count(self):
        self.sandbox.fault(endpoint="/tokens/v2/oauth", kind="empty", skip=1, count=2)
        statuses = []
        for _ in range(4):
            status, reply = self.client.post(
                "/tokens/v2/oauth",
                "grant_type=client_credentials&scope=https://api.sberbank.ru/qr/order.status",
                self.client.token_headers())
            statuses.append(reply == b"")
        self.assertEqual(statuses, [False, True, True, False])

    def test_forever_and_any_endpoint(self):
        self.sandbox.fault(endpoint="*", kind="error_code", error_code="7", count=-1)
        for path in ("/tokens/v2/oauth", "/qr/order/v3/status", "/anything"):
            with self.subTest(path):
                self.assertEqual(self.client.post(path, "", {})[1], {"error_code": "7"})
        self.sandbox.reset()
        self.assertIn("access_token", json.dumps(self.client.post(
            "/tokens/v2/oauth",
            "grant_type=client_credentials&scope=https://api.sberbank.ru/qr/order.status",
            self.client.token_headers())[1]))

    def test_lagging_status_shows_the_order_before_its_change(self):
        order_id, payment = self.paid_order(15000)
        self.sandbox.fault(endpoint=self.status_path(), kind="lag", queries=3, count=-1)
        self.assertEqual(self.client.status(order_id)[1]["order_state"], "PAID")
        self.client.cancel(order_id, payment, 5000)
        states = [self.client.status(order_id)[1]["order_state"] for _ in range(4)]
        self.assertEqual(states, ["PAID", "PAID", "PAID", "REFUNDED"])
        _, lagging = self.sandbox.control("GET", "/control/orders")
        self.assertEqual(lagging[0]["order_state"], "REFUNDED")
        self.client.cancel(order_id, payment, 10000)
        replies = [self.client.status(order_id)[1] for _ in range(4)]
        self.assertEqual([reply["order_state"] for reply in replies],
                         ["REFUNDED", "REFUNDED", "REFUNDED", "REVERSED"])
        self.assertEqual([len(reply["order_operation_params"]) for reply in replies], [2, 2, 2, 3])
        self.assertEqual(replies[0]["error_code"], "000000")

    def test_lag_of_one_operation_type(self):
        order_id = self.created_order(15000)
        self.sandbox.fault(endpoint=self.status_path(), kind="lag", queries=1, count=-1,
                           operation="REFUND")
        self.sandbox.control("POST", "/control/pay", {"order_id": order_id})
        _, reply = self.client.status(order_id)
        self.assertEqual(reply["order_state"], "PAID")
        self.client.cancel(order_id, reply["order_operation_params"][0], 15000)
        states = [self.client.status(order_id)[1]["order_state"] for _ in range(2)]
        self.assertEqual(states, ["PAID", "REVERSED"])

    def test_lag_spares_changes_made_before_it(self):
        order_id, payment = self.paid_order(15000)
        self.client.cancel(order_id, payment, 15000)
        self.sandbox.fault(endpoint=self.status_path(), kind="lag", queries=2, count=-1)
        self.assertEqual(self.client.status(order_id)[1]["order_state"], "REVERSED")

    def test_fault_of_one_endpoint_spares_the_others(self):
        self.sandbox.fault(endpoint="/qr/order/v3/cancel", kind="http", status=503)
        status, _ = self.client.create()
        self.assertEqual(status, 200)
        self.assertEqual(self.sandbox.counters()["requests"]["/qr/order/v3/creation"], 1)

    def test_invalid_faults_are_refused(self):
        for fault in ({"kind": "explode"}, {"kind": "delay", "seconds": -1},
                      {"kind": "http", "status": 42}, {"kind": "http", "count": 0},
                      {"kind": "http", "skip": "1"}, {"endpoint": 5, "kind": "close"},
                      {"kind": "reply"}, {"kind": "close", "reply": {}},
                      {"kind": "lag", "queries": 0}):
            with self.subTest(fault=fault):
                status, reply = self.sandbox.control("POST", "/control/fault", fault)
                self.assertEqual(status, 400)
                self.assertIn("error", reply)


class CounterTest(SandboxTestCase):
    def test_requests_per_endpoint(self):
        order_id = self.created_order()
        self.client.status(order_id)
        self.client.status(order_id)
        self.assertEqual(self.sandbox.counters()["requests"], {
            "/tokens/v2/oauth": 3, "/qr/order/v3/creation": 1, "/qr/order/v3/status": 2})

    def test_one_handshake_per_kept_alive_connection(self):
        self.created_order()
        self.assertEqual(self.sandbox.counters()["handshakes"], 1)
        second = BankClient(self.sandbox)
        self.addCleanup(second.close)
        second.token(".status")
        self.client.token(".status")
        self.assertEqual(self.sandbox.counters()["handshakes"], 2)

    def test_log_masks_secrets(self):
        self.created_order()
        log = self.sandbox.log()
        self.assertEqual([entry["path"] for entry in log],
                         ["/tokens/v2/oauth", "/qr/order/v3/creation"])
        self.assertEqual(log[0]["headers"]["authorization"], "Basic ***")
        self.assertEqual(log[1]["headers"]["authorization"], "Bearer ***")
        self.assertRegex(log[1]["headers"]["rquid"], HEX32)
        self.assertEqual(json.loads(log[1]["body"])["order_sum"], 15000)
        text = json.dumps(log)
        self.assertNotIn(self.sandbox.info["client_secret"], text)

    def test_control_lists_issued_tokens(self):
        first = self.client.token(".create")
        second = self.client.token(".status")
        self.assertEqual(self.sandbox.control("GET", "/control/tokens")[1], [first, second])
        self.sandbox.reset()
        self.assertEqual(self.sandbox.control("GET", "/control/tokens")[1], [])

    def test_reset_clears_counters_log_and_orders(self):
        order_id = self.created_order()
        self.sandbox.reset()
        self.assertEqual(self.sandbox.counters()["requests"], {})
        self.assertEqual(self.sandbox.log(), [])
        _, reply = self.client.status(order_id)
        self.assertEqual(reply["error_code"], "200001")


class MutualTlsTest(SandboxTestCase):
    def handshake(self, context):
        connection = self.sandbox.connection(context)
        try:
            connection.request("POST", "/api/tokens/v2/oauth", body=b"")
            return connection.getresponse().status
        finally:
            connection.close()

    def test_client_certificates(self):
        self.assertEqual(self.handshake(self.sandbox.client_context()), 401)
        for certificate in (None, "foreign_client_pem"):
            with self.subTest(certificate=certificate):
                with self.assertRaises((ssl.SSLError, ConnectionError)):
                    self.handshake(self.sandbox.client_context(certificate))
        self.assertEqual(self.sandbox.counters()["handshakes"], 1)
        # The server counts a refused handshake after it has sent its alert.
        deadline = time.monotonic() + 10
        while self.sandbox.counters()["failed_handshakes"] < 2 and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertEqual(self.sandbox.counters()["failed_handshakes"], 2)

    def test_p12_forms(self):
        info = self.sandbox.info
        def read(path, *options):
            return subprocess.run(["openssl", "pkcs12", "-in", path, "-noout", "-passin",
                                   "pass:" + info["p12_password"], *options],
                                  capture_output=True).returncode
        self.assertEqual(read(info["client_p12"]), 0)
        self.assertNotEqual(read(info["client_p12_legacy"]), 0)
        self.assertEqual(read(info["client_p12_legacy"], "-legacy"), 0)
        self.assertEqual(read(info["foreign_client_p12"]), 0)


class NoClientAuthTest(SandboxTestCase):
    arguments = ("--no-client-auth",)

    def test_connection_without_client_certificate_is_refused(self):
        client = BankClient(self.sandbox, self.sandbox.connection(self.sandbox.client_context(None)))
        self.addCleanup(client.close)
        status, reply = client.post("/tokens/v2/oauth",
                                    "grant_type=client_credentials&scope=" + SCOPE_BASE + ".create",
                                    client.token_headers())
        self.assertEqual(status, 403)
        self.assertRefused(reply, "100403")
        self.assertEqual(self.sandbox.counters()["requests"], {"/tokens/v2/oauth": 1})
        self.assertEqual(self.sandbox.control("GET", "/control/tokens")[1], [])


class ServerCertificateTest(unittest.TestCase):
    def test_bad_server_certificates_fail_verification(self):
        for kind in ("unknown-ca", "wrong-host", "expired"):
            with self.subTest(kind):
                sandbox = SandboxProcess("--server-cert", kind)
                self.addCleanup(sandbox.stop)
                verified = BankClient(sandbox)
                self.addCleanup(verified.close)
                with self.assertRaises(ssl.SSLCertVerificationError):
                    verified.token(".create")
                unverified_context = sandbox.client_context(verify=False)
                unverified_context.verify_mode = ssl.CERT_NONE
                unverified = BankClient(sandbox, sandbox.connection(unverified_context))
                self.addCleanup(unverified.close)
                self.assertTrue(unverified.token(".create"))


class StoppingTest(unittest.TestCase):
    def test_stops_when_standard_input_closes(self):
        sandbox = SandboxProcess()
        sandbox.process.stdin.close()
        self.assertEqual(sandbox.process.wait(10), 0)
        sandbox.stop()

    def test_stops_on_sigterm(self):
        sandbox = SandboxProcess()
        self.addCleanup(sandbox.stop)
        sandbox.process.send_signal(signal.SIGTERM)
        self.assertEqual(sandbox.process.wait(10), 0)


if __name__ == "__main__":
    unittest.main()
