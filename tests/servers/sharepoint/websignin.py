"""The forms sign-in as the web sign-in meets it: a login form whose POST answers 302 to
the return URL with an HttpOnly, Secure "FedAuth" cookie and a plain one, and its
variants (stdin "signin MODE"):

  fedauth   the 403 names the login page and a return URL on this server
  foreign   the return URL names another server
  noheaders the 403 names nothing
  basic     as fedauth, the login page behind Basic (realm "StandIn Login")
  off       the older forms sign-in of forms.py

"signin-tokens" answers "TOKENS" and the FedAuth values handed out so far, for tests that
look for them where they must not be.
"""

import base64
import secrets
import urllib.parse

from . import forms

FEDAUTH = "FedAuth"
PLAIN = "SPSession"
REALM = "StandIn Login"
MODES = ("fedauth", "foreign", "noheaders", "basic", "off")


def mode(h):
    return getattr(h.ctx, "signin_mode", "off")


def set_mode(state, value):
    if value not in MODES:
        raise ValueError("unknown sign-in mode " + value)
    state.signin_mode = value


def active(h):
    return mode(h) != "off"


def signed_in(h):
    with h.ctx.lock:
        return any(n == FEDAUTH and v in h.ctx.sessions
                   for n, v in forms.cookie_pairs(h.headers.get("Cookie")))


def forms_required(h, path):
    body = b"<html><body>403 FORBIDDEN</body></html>"
    if mode(h) == "noheaders":
        return h.send_body(403, body)
    base = h.base_url()
    ret = base + "/_layouts/Error.aspx"
    if mode(h) == "foreign":
        ret = "https://foreign.invalid:%d/_layouts/Error.aspx" % h.ctx.port
    login = "/_login/default.aspx?ReturnUrl=/_layouts/Error.aspx&Source=" + \
        urllib.parse.quote(path, safe="")
    return h.send_body(403, body, "text/html", [
        ("X-Forms_Based_Auth_Required", base + login),
        ("X-Forms_Based_Auth_Return_Url", ret),
    ])


def _basic_ok(h):
    header = h.headers.get("Authorization") or ""
    scheme, _, rest = header.strip().partition(" ")
    if scheme.lower() != "basic":
        return False
    try:
        user, _, password = base64.b64decode(rest.strip()).decode("utf-8").partition(":")
    except ValueError:
        return False
    h.rec["user"] = user
    expected = h.ctx.accounts.password(user)
    return expected is not None and expected == password


# The user field has the focus once the page is loaded; the title says so last, so a
# client that waits for it can type at once.
FORM = ('<html><body onload="document.getElementById(\'user\').focus();'
        'document.title = \'Sign in\'"><form id="login" method="post">'
        '<input id="user" name="user" autofocus>'
        '<input id="password" name="password" type="password">'
        '<input id="go" type="submit" value="Sign in"></form>%s</body></html>')


def sign_in(h, body):
    if mode(h) == "basic" and not _basic_ok(h):
        return h.send_body(401, b"<html><body>401</body></html>", "text/html",
                           [("WWW-Authenticate", 'Basic realm="%s"' % REALM)])
    query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(h.path).query))
    if h.command != "POST":
        return h.send_body(200, (FORM % "").encode())
    fields = dict(urllib.parse.parse_qsl(body.decode("utf-8", errors="replace")))
    expected = h.ctx.accounts.password(fields.get("user", ""))
    if expected is None or expected != fields.get("password"):
        return h.send_body(200, (FORM % "<p>The user name or password is incorrect.</p>").encode())
    token = secrets.token_hex(16)
    with h.ctx.lock:
        h.ctx.sessions.add(token)
        if not hasattr(h.ctx, "signin_tokens"):
            h.ctx.signin_tokens = []
        h.ctx.signin_tokens.append(token)
    target = urllib.parse.urljoin(h.base_url() + "/", query.get("ReturnUrl", "/"))
    return h.send_body(302, b"<html><body>signed in</body></html>", "text/html", [
        ("Location", target),
        ("Set-Cookie", "%s=%s; path=/; HttpOnly; Secure" % (FEDAUTH, token)),
        ("Set-Cookie", "%s=%s; path=/" % (PLAIN, secrets.token_hex(4)))])


def tokens(state):
    with state.lock:
        return list(getattr(state, "signin_tokens", []))
