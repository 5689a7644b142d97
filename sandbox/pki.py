"""Throwaway PKI of the bank sandbox, made with the openssl command.

One folder holds everything: the sandbox CA, server certificates for each
--server-cert choice, the merchant's client certificate in the forms a
merchant may be handed, and a client certificate from a CA the sandbox does
not trust. Keys are made once per folder and reused; a file lock keeps test
programs that start at the same time from making them twice.
"""

import datetime
import fcntl
import os
import secrets
import ssl
import subprocess

SERVER_CERT_KINDS = ("good", "unknown-ca", "wrong-host", "expired")

_CONFIG = """\
[req]
distinguished_name = dn
prompt = no

[dn]
CN = sandbox

[ca]
default_ca = sandbox_ca

[sandbox_ca]
dir = {db}
database = $dir/index.txt
new_certs_dir = $dir
serial = $dir/serial
default_md = sha256
policy = any_name
unique_subject = no
copy_extensions = none
email_in_dn = no

[any_name]
commonName = supplied

[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash

[server_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1,DNS:localhost
authorityKeyIdentifier = keyid

[wrong_host_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:bank.invalid
authorityKeyIdentifier = keyid

[client_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = clientAuth
authorityKeyIdentifier = keyid
"""

_COMPLETE_MARK = "pki-complete"

# The client certificate near its end is made valid for this many days, and
# made again once fewer than the renewal days are left, so that it always
# expires within the month but is never found expired.
EXPIRING_VALIDITY_DAYS = 20
EXPIRING_RENEWAL_DAYS = 10
_DATE_FORMAT = "%Y%m%d%H%M%SZ"


class PkiError(Exception):
    pass


class Pki:
    """Paths of the files in a PKI folder, made on first use."""

    def __init__(self, directory):
        self.directory = os.path.abspath(directory)

    def path(self, name):
        return os.path.join(self.directory, name)

    @property
    def ca(self):
        return self.path("ca.pem")

    @property
    def client_p12(self):
        return self.path("client.p12")

    @property
    def client_p12_legacy(self):
        return self.path("client-legacy.p12")

    @property
    def client_pem(self):
        return self.path("client.pem")

    @property
    def expiring_client_p12(self):
        return self.path("expiring-client.p12")

    @property
    def foreign_client_p12(self):
        return self.path("foreign-client.p12")

    @property
    def foreign_client_pem(self):
        return self.path("foreign-client.pem")

    def server_cert(self, kind):
        return self.path("server-%s.pem" % kind)

    def server_key(self, kind):
        return self.path("server-%s-key.pem" % kind)

    def password(self):
        with open(self.path("p12-password"), encoding="utf-8") as f:
            return f.read().strip()

    def ensure(self):
        os.makedirs(self.directory, mode=0o700, exist_ok=True)
        with open(self.path(".lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if not os.path.exists(self.path(_COMPLETE_MARK)):
                _Maker(self).make()
                with open(self.path(_COMPLETE_MARK), "w") as mark:
                    mark.write("done\n")
            if self._expiring_needs_renewal():
                _Maker(self).make_expiring_client()

    def _expiring_needs_renewal(self):
        try:
            result = subprocess.run(("openssl", "x509", "-enddate", "-noout",
                                     "-in", self.path("expiring-client.pem")),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, text=True, check=True)
            expiry = ssl.cert_time_to_seconds(result.stdout.strip().partition("=")[2])
        except (OSError, subprocess.CalledProcessError, ValueError):
            return True
        left = expiry - datetime.datetime.now(datetime.timezone.utc).timestamp()
        return (left < EXPIRING_RENEWAL_DAYS * 86400 or not os.path.exists(self.expiring_client_p12))


class _Maker:
    def __init__(self, pki):
        self.pki = pki
        self.db = pki.path("ca-db")
        self.config = pki.path("openssl.cnf")

    def make(self):
        self._prepare()
        self._write_password()
        self._make_ca("ca", "Bank Sandbox CA")
        self._make_ca("other-ca", "Unknown Authority")
        self._make_server("good", "ca", "server_ext", "127.0.0.1")
        self._make_server("unknown-ca", "other-ca", "server_ext", "127.0.0.1")
        self._make_server("wrong-host", "ca", "wrong_host_ext", "bank.invalid")
        self._make_server("expired", "ca", "server_ext", "127.0.0.1",
                          dates=("20200101000000Z", "20200201000000Z"))
        self._make_client("client", "ca", "Merchant")
        self._make_client("foreign-client", "other-ca", "Foreign Merchant")
        self._export_p12("client", self.pki.client_p12, [])
        self._export_legacy_p12()
        self._export_p12("foreign-client", self.pki.foreign_client_p12, [])
        self._p12_to_pem(self.pki.client_p12, self.pki.client_pem)
        self._p12_to_pem(self.pki.foreign_client_p12, self.pki.foreign_client_pem)

    def make_expiring_client(self):
        self._prepare()
        now = datetime.datetime.now(datetime.timezone.utc)
        dates = ((now - datetime.timedelta(days=1)).strftime(_DATE_FORMAT),
                 (now + datetime.timedelta(days=EXPIRING_VALIDITY_DAYS)).strftime(_DATE_FORMAT))
        self._sign("expiring-client", "ca", "client_ext", "Merchant Near Expiry", dates)
        self._export_p12("expiring-client", self.pki.expiring_client_p12, [])

    def _prepare(self):
        os.makedirs(self.db, exist_ok=True)
        open(os.path.join(self.db, "index.txt"), "w").close()
        with open(os.path.join(self.db, "serial"), "w") as f:
            f.write("%032X\n" % secrets.randbits(120))
        with open(self.config, "w") as f:
            f.write(_CONFIG.format(db=self.db))

    def _write_password(self):
        fd = os.open(self.pki.path("p12-password"),
                     os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(secrets.token_urlsafe(18))

    def _environment(self):
        env = dict(os.environ)
        env["SANDBOX_P12_PASSWORD"] = self.pki.password()
        return env

    def _run(self, *arguments):
        result = subprocess.run(("openssl",) + arguments, env=self._environment(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        if result.returncode != 0:
            raise PkiError("openssl %s failed: %s" % (arguments[0], result.stderr.strip()))

    def _new_key(self, name):
        key = self.pki.path(name + "-key.pem")
        self._run("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                  "-out", key)
        os.chmod(key, 0o600)
        return key

    def _make_ca(self, name, common_name):
        key = self._new_key(name)
        self._run("req", "-config", self.config, "-new", "-x509", "-key", key,
                  "-subj", "/CN=" + common_name, "-days", "3650",
                  "-extensions", "ca_ext", "-out", self.pki.path(name + ".pem"))

    def _sign(self, name, ca, extensions, common_name, dates=None):
        key = self._new_key(name)
        request = self.pki.path(name + ".csr")
        self._run("req", "-config", self.config, "-new", "-key", key,
                  "-subj", "/CN=" + common_name, "-out", request)
        validity = ["-startdate", dates[0], "-enddate", dates[1]] if dates else ["-days", "3650"]
        self._run("ca", "-batch", "-config", self.config, "-notext",
                  "-cert", self.pki.path(ca + ".pem"), "-keyfile", self.pki.path(ca + "-key.pem"),
                  "-extensions", extensions, *validity,
                  "-in", request, "-out", self.pki.path(name + ".pem"))
        os.remove(request)

    def _make_server(self, kind, ca, extensions, common_name, dates=None):
        self._sign("server-" + kind, ca, extensions, common_name, dates)

    def _make_client(self, name, ca, common_name):
        self._sign(name, ca, "client_ext", common_name)

    def _export_p12(self, name, output, algorithms):
        self._run("pkcs12", "-export", *algorithms,
                  "-in", self.pki.path(name + ".pem"), "-inkey", self.pki.path(name + "-key.pem"),
                  "-name", name, "-passout", "env:SANDBOX_P12_PASSWORD", "-out", output)
        os.chmod(output, 0o600)

    def _export_legacy_p12(self):
        try:
            self._export_p12("client", self.pki.client_p12_legacy, ["-legacy"])
        except PkiError:
            self._export_p12("client", self.pki.client_p12_legacy,
                             ["-certpbe", "PBE-SHA1-RC2-40", "-keypbe", "PBE-SHA1-3DES",
                              "-macalg", "sha1"])

    def _p12_to_pem(self, p12, output):
        self._run("pkcs12", "-in", p12, "-passin", "env:SANDBOX_P12_PASSWORD",
                  "-passout", "env:SANDBOX_P12_PASSWORD", "-out", output)
        os.chmod(output, 0o600)
