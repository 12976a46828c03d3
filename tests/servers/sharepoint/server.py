"""The stand-in's HTTP(S) server: its state, its request log and the routing of a request."""

import base64
import binascii
import hashlib
import http.server
import itertools
import os
import re
import ssl
import sys
import threading
import time
import traceback
import urllib.parse

from tls_server import HOLD_LIMIT, TLSHTTPServer, cut as cut_connection

from . import auth, authfaults, dav, faults, forms, rpc, soap
from . import davwrite, lists, versions  # noqa: F401 (lists and versions register their operations)
from . import transfer  # noqa: F401 (registers the check-out operations)
from . import checkin  # noqa: F401 (registers the check-in operations)
from . import methodfault
from .model import LOCK as MODEL_LOCK, Model, under

EXEMPT = ("/_login/", "/_layouts/")  # sign-in pages: no authentication, no forms check


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.release = threading.Event()
        self.releases = 0  # "release" commands so far: a request waits for one after it came
        self.model = Model.default()
        self.accounts = auth.Accounts()
        self.auth_rules = {}   # prefix -> [schemes]
        self.forms = set()     # prefixes
        self.faults = {}       # prefix -> {"kind", "arg", "times"}
        self.headers = {}      # prefix -> [(name, value)] added to every answer
        self.sessions = set()  # valid values of AUTH_COOKIE
        self.requests = []
        self.dav_prefix = "D"
        self.put_replace_status = 200
        self.web_host = None
        self.context = None    # ssl.SSLContext, None for plain http
        self.tls_silent = False
        self.port = 0
        self.connections = itertools.count(1)

    @staticmethod
    def _longest(table, path):
        best = None
        for prefix in table:
            if under(path, prefix) and (best is None or len(prefix) > len(best)):
                best = prefix
        return best

    def schemes_for(self, path):
        with self.lock:
            p = self._longest(self.auth_rules, path)
            return list(self.auth_rules[p]) if p is not None else []

    def forms_for(self, path):
        with self.lock:
            return self._longest(self.forms, path) is not None

    def headers_for(self, path):
        with self.lock:
            return [nv for prefix, pairs in self.headers.items() if under(path, prefix)
                    for nv in pairs]

    def take_fault(self, path):
        with self.lock:
            p = self._longest(self.faults, path)
            if p is None:
                return None
            f = self.faults[p]
            if f["times"] is not None:
                f["times"] -= 1
                if f["times"] <= 0:
                    del self.faults[p]
            return dict(f)


STATE = State()


def _redact_cookie(value):
    return re.sub(r"=([^;]*)", "=*", value)


def _redact(name, value):
    lower = name.lower()
    if lower in ("authorization", "proxy-authorization"):
        return value.strip().partition(" ")[0] + " *"
    if lower == "cookie":
        return _redact_cookie(value)
    return value


class _Tee:
    """Keeps the raw header lines that http.client reads from the request."""

    def __init__(self, f):
        self.f = f
        self.lines = []

    def readline(self, *args):
        line = self.f.readline(*args)
        self.lines.append(line)
        return line

    def __getattr__(self, name):
        return getattr(self.f, name)


class _Counting:
    """Counts the bytes read from the connection, for the request log."""

    def __init__(self, f):
        self.f = f
        self.n = 0

    def read(self, *args):
        data = self.f.read(*args)
        self.n += len(data)
        return data

    def read1(self, *args):
        data = self.f.read1(*args)
        self.n += len(data)
        return data

    def readline(self, *args):
        line = self.f.readline(*args)
        self.n += len(line)
        return line

    def __getattr__(self, name):
        return getattr(self.f, name)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "SharePointStandIn/1.0"
    # An answer's head and body leave in two writes: with Nagle's algorithm on,
    # the body would wait for the client's delayed acknowledgement of the head on
    # a kept-alive connection (40 ms an answer), a wait that a server sending
    # both at once does not have.
    disable_nagle_algorithm = True

    def setup(self):
        super().setup()
        self.ctx = STATE
        self.conn_id = next(STATE.connections)
        self.ntlm_challenge = None
        self.ntlm_user = None
        self.user = None
        self.rec = None
        self.ntlm_failed = False
        self.rfile = self.counted = _Counting(self.rfile)

    def handle_one_request(self):
        # rec["wire_in"]: the request's bytes on the wire, head and body, and
        # what a refused client sent before the close; set when the answer
        # goes, and again when the request is done
        self.rec = None
        self.expects_continue = False
        self.signed_in_early = False
        self.wire_start = self.counted.n
        keep_alive = authfaults.keep_alive()
        if keep_alive is not None:
            # the server's keep-alive time-out: an idle connection is closed
            previous = self.connection.gettimeout()
            self.connection.settimeout(keep_alive)
            self.idle_timeout = previous
        super().handle_one_request()
        self.count_wire()

    def count_wire(self):
        if self.rec is not None:
            self.rec["wire_in"] = self.counted.n - self.wire_start

    def handle_expect_100(self):
        # Real servers send "100 Continue" when the body is wanted, after the
        # sign-in is checked, not as soon as the head is read (dispatch does).
        self.expects_continue = True
        return True

    def log_message(self, fmt, *args):
        if os.environ.get("SHAREPOINT_SERVICE_LOG"):
            sys.stderr.write("sharepoint_service: " + (fmt % args) + "\n")

    def parse_request(self):
        if hasattr(self, "idle_timeout"):
            self.connection.settimeout(self.idle_timeout)  # the request came
            del self.idle_timeout
        tee = _Tee(self.rfile)
        self.rfile = tee
        try:
            return super().parse_request()
        finally:
            self.rfile = tee.f
            self.raw_lines = tee.lines

    # -- sending -------------------------------------------------------------
    def send_response(self, code, message=None):
        self.final_answer = True
        self.count_wire()
        if self.rec is not None:
            self.rec["status"] = code
        super().send_response(code, message)

    def end_headers(self):
        # Only final answers (send_response) get them, not a "100 Continue".
        if getattr(self, "final_answer", False):
            for name, value in self.ctx.headers_for(self.rec_path):
                self.send_header(name, value)
            self.final_answer = False
        super().end_headers()

    def send_body(self, status, body, ctype="text/html", extra=(), head_only=False):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        if not head_only and self.command != "HEAD":
            self.wfile.write(body)

    def send_empty(self, status, extra=()):
        self.send_response(status)
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()

    def base_url(self):
        scheme = "https" if self.ctx.context is not None else "http"
        host = self.ctx.web_host or self.headers.get("Host") or "127.0.0.1:%d" % self.ctx.port
        return "%s://%s" % (scheme, host)

    def wait_release(self):
        # A "release" that came before this request reached the log is not
        # for it: a request that follows one let go is held again.
        before = getattr(self, "released_before", self.ctx.releases)
        deadline = time.time() + HOLD_LIMIT
        while (not self.ctx.stop.is_set() and self.ctx.releases == before and
               time.time() < deadline):
            time.sleep(0.05)

    def hold(self):
        self.wait_release()
        self.close_connection = True

    def cut(self):
        cut_connection(self)

    # -- reading -------------------------------------------------------------
    def read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            out = bytearray()
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(out)
                out += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    # -- verbs ---------------------------------------------------------------
    def do_GET(self):
        self.dispatch()

    do_HEAD = do_POST = do_PUT = do_OPTIONS = do_PROPFIND = do_DELETE = do_MKCOL = do_GET

    def dispatch(self):
        parts = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(parts.path or "/", errors="replace")
        self.rec_path = path
        self.user = None
        headers = [[k, _redact(k, v)] for k, v in self.headers.items()]
        raw = []
        for line in getattr(self, "raw_lines", []):
            text = line.decode("latin-1").rstrip("\r\n")
            name, sep, value = text.partition(":")
            raw.append(name + sep + _redact(name, value) if sep else text)
        self.rec = {
            "n": None, "conn": self.conn_id, "method": self.command, "path": self.path,
            "decoded_path": path, "headers": headers, "raw_headers": [r for r in raw if r],
            "auth": auth.describe(self.headers.get("Authorization")), "user": None,
            "cookies": [n for n, _ in forms.cookie_pairs(self.headers.get("Cookie"))],
            "depth": self.headers.get("Depth"), "status": None,
        }
        with self.ctx.lock:
            self.released_before = self.ctx.releases
            self.rec["n"] = len(self.ctx.requests)
            self.ctx.requests.append(self.rec)
        fault = methodfault.take(self.command, path) or self.ctx.take_fault(path)
        if fault and fault["kind"] == "stall-upload":
            return self.hold()  # reads nothing of the body: the client's send stalls
        if fault and fault["kind"] == "early-answer":
            # "201 Created" before one byte of the body is read, then a close
            self.send_body(201, b"", "text/plain")
            self.wfile.flush()
            time.sleep(authfaults.CLOSE_DELAY)
            self.close_connection = True
            return None
        if authfaults.refuse_before_body(self, path):
            return None
        if self.expects_continue and not authfaults.answer_expectation(self, path, EXEMPT):
            return None
        try:
            body = self.read_body()
        except (ValueError, OSError):
            self.close_connection = True
            return
        self.rec["body_length"] = len(body)
        if not path.lower().startswith("/_login/"):  # a sign-in body holds a password
            self.rec["body_sha256"] = hashlib.sha256(body).hexdigest()

        if fault and fault["kind"] == "delay":
            time.sleep(int(fault["arg"] or "1000") / 1000.0)
            fault = None
        if fault and fault["kind"] == "held":  # the body read, the answer waits for "release"
            self.rec["held"] = True
            self.wait_release()
            fault = None
        if fault and fault["kind"] in faults.REFRAMED:
            return faults.reframed(self, fault, lambda: self.normal_answer(path, body))
        if fault:
            return faults.answer(self, fault, path)
        return self.normal_answer(path, body)

    def normal_answer(self, path, body):
        """The normal answer: authentication, the forms sign-in, then the route."""
        exempt = any(path.lower().startswith(e) for e in EXEMPT)
        if not exempt:
            schemes = self.ctx.schemes_for(path)
            if (schemes and not self.signed_in_early and not authfaults.read_free(self) and
                    not self.authenticate(schemes)):
                return None
            if self.ctx.forms_for(path) and not forms.signed_in(self):
                return forms.forms_required(self, path)
        self.rec["user"] = self.user
        try:
            return self.route(path, body)
        except Exception:  # a fault of the stand-in itself: answer, and say why on stderr
            traceback.print_exc()
            self.close_connection = True
            return self.send_body(500, b"<html><body>stand-in failure</body></html>")

    def route(self, path, body):
        method = self.command
        lower = path.lower()
        if lower.startswith("/_login/"):
            return forms.sign_in(self, body)
        if lower.startswith("/_layouts/"):
            return self.send_body(200, b"<html><body>signed in</body></html>")
        if method == "POST" and rpc.is_endpoint(path):
            form = rpc.parse(body)
            self.rec["form"] = form
            site = self.ctx.model.site_of(path[:lower.rfind("/_vti_bin/")] or "/")
            status, page = rpc.answer(self, site["path"], form)
            return self.send_body(status, page, "application/x-vermeer-rpc")
        if method == "POST" and soap.is_endpoint(path):
            self.rec["soap_action"] = self.headers.get("SOAPAction")
            self.soap_body = body
            try:
                rec = soap.parse(body)
                self.rec["soap"] = rec
                with MODEL_LOCK:
                    answer = soap.answer(self, rec)
            except soap.Fault as f:
                return self.send_body(500, soap.fault_body(f.message, f.code),
                                      "text/xml; charset=utf-8")
            return self.send_body(200, answer, "text/xml; charset=utf-8")
        if method == "OPTIONS":
            return dav.options(self)
        if method in ("GET", "HEAD"):
            return dav.get(self, path)
        if method == "PUT" and checkin.put_refused(self, path):
            return None
        if method == "PUT":
            return dav.put(self, path, body)
        if method == "MKCOL":
            return davwrite.mkcol(self, path, body)
        if method == "DELETE":
            return davwrite.delete(self, path)
        if method == "PROPFIND" and not davwrite.propfind_body_ok(body):
            return self.send_body(400, b"<html><body>400 bad PROPFIND body</body></html>")
        if method == "PROPFIND":
            return dav.propfind(self, path, (self.headers.get("Depth") or "infinity").strip())
        return self.send_body(405, b"<html><body>405 method not allowed</body></html>")

    # -- authentication ------------------------------------------------------
    def unauthorized(self, values):
        closing = [("Connection", "close")] if getattr(self, "closing", False) else []
        self.send_body(401, b"<html><body>401 UNAUTHORIZED</body></html>", "text/html",
                       [("WWW-Authenticate", v) for v in values] + closing)

    def authenticate(self, schemes):
        schemes = authfaults.schemes_after_sign_in(self, self.rec_path, schemes)
        header = self.headers.get("Authorization")
        if not header and self.ntlm_user and "ntlm" in schemes:
            self.user = self.ntlm_user
            return True
        user = None
        if header:
            scheme, _, rest = header.strip().partition(" ")
            scheme = scheme.lower()
            if scheme == "basic" and "basic" in schemes:
                user = auth.check_basic(rest, self.ctx.accounts)
            elif scheme == "digest" and "digest" in schemes:
                user = auth.check_digest(rest, self.command, self.path, self.ctx.accounts)
                if user and auth.digest_stale(rest):
                    self.unauthorized(auth.challenges(schemes, stale=True))
                    return False
            elif scheme == "ntlm" and "ntlm" in schemes:
                try:
                    msg = base64.b64decode(rest.strip())
                except (ValueError, binascii.Error):
                    msg = b""
                kind = auth._ntlm_type(msg)
                if authfaults.ntlm_answered_with_basic(self.rec_path, kind):
                    self.ntlm_challenge = None
                    self.unauthorized(auth.challenges(["basic"]))
                    return False
                if kind == 1 and authfaults.ntlm_bare(self):
                    self.ntlm_challenge = None
                    self.unauthorized(["NTLM"])
                    return False
                if kind == 1:
                    type2, self.ntlm_challenge = auth.ntlm_challenge(msg)
                    self.ntlm_user = None
                    self.unauthorized(["NTLM " + base64.b64encode(type2).decode()])
                    return False
                if kind == 3 and self.ntlm_challenge:
                    user = auth.ntlm_verify(msg, self.ntlm_challenge, self.ctx.accounts)
                    self.ntlm_challenge = None
                    self.ntlm_user = user
                    self.ntlm_failed = self.ntlm_failed or user is None
        if user and authfaults.user_allowed(self.rec_path, user):
            self.user = user
            return True
        self.unauthorized(authfaults.challenges(self, auth.challenges(schemes)))
        return False


class Server(TLSHTTPServer):
    def current_tls(self):
        return STATE.context, STATE.tls_silent

    def stop_event(self):
        return STATE.stop


def make_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context
