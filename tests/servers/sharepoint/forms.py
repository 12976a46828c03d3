"""Forms sign-in: the 403 that names the sign-in page, the page itself and its cookies."""

import secrets
import urllib.parse

AUTH_COOKIE = "StandInAuth"      # HttpOnly: what the forms sign-in checks
SESSION_COOKIE = "StandInSession"  # plain: set beside it, never checked


def cookie_pairs(header):
    out = []
    for part in (header or "").split(";"):
        name, sep, value = part.strip().partition("=")
        if name and sep:
            out.append((name, value))
    return out


def new_session(state):
    token = secrets.token_hex(16)
    with state.lock:
        state.sessions.add(token)
    return token


def signed_in(h):
    from . import websignin
    if websignin.active(h):
        return websignin.signed_in(h)
    with h.ctx.lock:
        return any(n == AUTH_COOKIE and v in h.ctx.sessions
                   for n, v in cookie_pairs(h.headers.get("Cookie")))


def forms_required(h, path):
    from . import websignin
    if websignin.active(h):
        return websignin.forms_required(h, path)
    base = h.base_url()
    h.send_body(403, b"<html><body>403 FORBIDDEN</body></html>", "text/html", [
        ("X-Forms_Based_Auth_Required",
         base + "/_login/default.aspx?ReturnUrl=/_layouts/Error.aspx&Source=" +
         urllib.parse.quote(path, safe="")),
        ("X-Forms_Based_Auth_Return_Url", base + "/_layouts/Error.aspx"),
    ])


def sign_in(h, body):
    from . import websignin
    if websignin.active(h):
        return websignin.sign_in(h, body)
    query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(h.path).query))
    form = '<html><body><form method="post"><input name="user"><input name="password" ' \
           'type="password"><input type="submit"></form>%s</body></html>'
    if h.command != "POST":
        return h.send_body(200, (form % "").encode())
    fields = dict(urllib.parse.parse_qsl(body.decode("utf-8", errors="replace")))
    expected = h.ctx.accounts.password(fields.get("user", ""))
    if expected is None or expected != fields.get("password"):
        return h.send_body(200, (form % "<p>The user name or password is incorrect.</p>").encode())
    token = new_session(h.ctx)
    target = urllib.parse.urljoin(h.base_url() + "/", query.get("ReturnUrl", "/"))
    return h.send_body(302, b"<html><body>signed in</body></html>", "text/html", [
        ("Location", target),
        ("Set-Cookie", "%s=%s; path=/; HttpOnly" % (AUTH_COOKIE, token)),
        ("Set-Cookie", "%s=%s; path=/" % (SESSION_COOKIE, secrets.token_hex(4)))])
