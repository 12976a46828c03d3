"""HTTP authentication of the stand-in: Basic, Digest (MD5, qop=auth) and NTLM (v2).

Only the scheme and the user name of an Authorization header ever leave this module
(for the request log); passwords, digests and NTLM responses do not.
"""

import base64
import binascii
import hashlib
import hmac
import os
import re
import struct
import threading
import time

from .md4 import md4

REALM = "SharePoint stand-in"
NTLM_DOMAIN = "STANDIN"
NTLM_SERVER = "SPHOST"

_lock = threading.Lock()
_nonces = {}  # Digest nonce -> time issued (bounded below)
_stale = set()  # nonces that still check but are answered stale=true


class Accounts:
    """User names (matched ignoring case, with or without a DOMAIN\\ part) and passwords."""

    def __init__(self):
        self._users = {}

    def add(self, user, password):
        with _lock:
            self._users[user.lower()] = (user, password)

    def clear(self):
        with _lock:
            self._users.clear()

    def password(self, user, domain=""):
        with _lock:
            for key in ((domain + "\\" + user).lower() if domain else None, user.lower()):
                if key and key in self._users:
                    return self._users[key][1]
        return None


def make_nonces_stale():
    """Every Digest nonce issued so far is answered stale=true from now on."""
    with _lock:
        _stale.update(_nonces)


def digest_stale(rest):
    with _lock:
        return _digest_params(rest).get("nonce") in _stale


def challenges(schemes, stale=False):
    """The WWW-Authenticate values for a 401, one per scheme, in the order given."""
    out = []
    for scheme in schemes:
        if scheme == "basic":
            out.append('Basic realm="%s"' % REALM)
        elif scheme == "digest":
            nonce = binascii.hexlify(os.urandom(16)).decode()
            with _lock:
                if len(_nonces) > 4096:
                    _nonces.clear()
                _nonces[nonce] = time.time()
            out.append('Digest realm="%s", qop="auth", algorithm=MD5, nonce="%s", opaque="%s"%s'
                       % (REALM, nonce, hashlib.md5(REALM.encode()).hexdigest(),
                          ", stale=TRUE" if stale else ""))
        elif scheme == "ntlm":
            out.append("NTLM")
    return out


def describe(header):
    """(scheme, user) of an Authorization header, for the log; the user may be None."""
    if not header:
        return None
    scheme, _, rest = header.strip().partition(" ")
    lower = scheme.lower()
    user = None
    try:
        if lower == "basic":
            user = base64.b64decode(rest.strip(), validate=True).decode("utf-8").partition(":")[0]
        elif lower == "digest":
            user = _digest_params(rest).get("username")
        elif lower == "ntlm":
            msg = base64.b64decode(rest.strip())
            if _ntlm_type(msg) == 3:
                domain, name = _ntlm_names(msg)
                user = (domain + "\\" + name) if domain else name
    except (ValueError, UnicodeDecodeError, struct.error, binascii.Error):
        user = None
    return {"scheme": scheme, "user": user}


def _digest_params(text):
    params = {}
    for m in re.finditer(r'\s*([A-Za-z0-9_-]+)\s*=\s*(?:"((?:[^"\\]|\\.)*)"|([^,\s]*))\s*,?', text):
        params[m.group(1).lower()] = m.group(2) if m.group(2) is not None else m.group(3)
    return params


def check_basic(rest, accounts):
    try:
        user, sep, password = base64.b64decode(rest.strip(), validate=True).decode("utf-8").partition(":")
    except (ValueError, UnicodeDecodeError, binascii.Error):
        return None
    expected = accounts.password(user)
    if sep and expected is not None and hmac.compare_digest(expected.encode(), password.encode()):
        return user
    return None


def check_digest(rest, method, path, accounts):
    p = _digest_params(rest)
    user, nonce = p.get("username"), p.get("nonce")
    with _lock:
        known = nonce in _nonces
    if not user or not known or p.get("realm") != REALM or p.get("qop") != "auth":
        return None
    if p.get("uri") != path or p.get("algorithm", "MD5").upper() != "MD5":
        return None
    password = accounts.password(user)
    if password is None:
        return None

    def h(s):
        return hashlib.md5(s.encode("utf-8")).hexdigest()

    ha1 = h("%s:%s:%s" % (user, REALM, password))
    ha2 = h("%s:%s" % (method, p.get("uri")))
    expected = h("%s:%s:%s:%s:%s:%s" % (ha1, nonce, p.get("nc", ""), p.get("cnonce", ""), "auth", ha2))
    if hmac.compare_digest(expected, p.get("response", "")):
        return user
    return None


# -- NTLM ------------------------------------------------------------------
_SIG = b"NTLMSSP\x00"
_UNICODE, _OEM, _REQUEST_TARGET, _NTLM = 0x1, 0x2, 0x4, 0x200
_ALWAYS_SIGN, _TARGET_DOMAIN, _EXTENDED, _TARGET_INFO = 0x8000, 0x10000, 0x80000, 0x800000


def _ntlm_type(msg):
    if len(msg) < 12 or not msg.startswith(_SIG):
        return 0
    return struct.unpack("<I", msg[8:12])[0]


def _field(msg, offset):
    length, _, start = struct.unpack("<HHI", msg[offset:offset + 8])
    if start + length > len(msg):
        raise ValueError("field outside the message")
    return msg[start:start + length]


def _text(raw, flags):
    return raw.decode("utf-16-le") if flags & _UNICODE else raw.decode("latin-1")


def _ntlm_names(msg):
    flags = struct.unpack("<I", msg[60:64])[0] if len(msg) >= 64 else _UNICODE
    return _text(_field(msg, 28), flags), _text(_field(msg, 36), flags)


def ntlm_challenge(type1):
    """The type 2 message (bytes) answering a type 1 message, and its server challenge."""
    flags = struct.unpack("<I", type1[12:16])[0] if len(type1) >= 16 else _UNICODE
    unicode = bool(flags & _UNICODE) or not flags & _OEM
    challenge = os.urandom(8)
    target = NTLM_DOMAIN.encode("utf-16-le" if unicode else "latin-1")

    def av(kind, value):
        raw = value.encode("utf-16-le")
        return struct.pack("<HH", kind, len(raw)) + raw

    info = (av(2, NTLM_DOMAIN) + av(1, NTLM_SERVER) + av(4, "standin.test") +
            av(3, "sphost.standin.test") + struct.pack("<HH", 0, 0))
    out_flags = ((_UNICODE if unicode else _OEM) | _REQUEST_TARGET | _NTLM | _ALWAYS_SIGN |
                 _TARGET_DOMAIN | _EXTENDED | _TARGET_INFO)
    head = 48
    msg = (_SIG + struct.pack("<I", 2) + struct.pack("<HHI", len(target), len(target), head) +
           struct.pack("<I", out_flags) + challenge + b"\x00" * 8 +
           struct.pack("<HHI", len(info), len(info), head + len(target)) + target + info)
    return msg, challenge


def ntlm_verify(type3, challenge, accounts):
    """The user name ("DOMAIN\\user" when a domain was sent) of a valid NTLMv2 type 3
    message, else None. NTLMv1 answers are refused: they need DES, which this
    library does not carry, and no current client sends them to a server that
    offers target information."""
    try:
        if _ntlm_type(type3) != 3:
            return None
        domain, user = _ntlm_names(type3)
        nt = _field(type3, 20)
    except (ValueError, UnicodeDecodeError, struct.error):
        return None
    if not user or len(nt) <= 24:
        return None
    password = accounts.password(user, domain)
    if password is None:
        return None
    nt_hash = md4(password.encode("utf-16-le"))
    ntowf2 = hmac.new(nt_hash, (user.upper() + domain).encode("utf-16-le"), "md5").digest()
    proof = hmac.new(ntowf2, challenge + nt[16:], "md5").digest()
    if not hmac.compare_digest(proof, nt[:16]):
        return None
    return (domain + "\\" + user) if domain else user
