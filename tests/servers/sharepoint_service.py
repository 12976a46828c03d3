#!/usr/bin/env python3
"""Local stand-in for a SharePoint server, for tests only (127.0.0.1, or ::1 with --host).

Started by the tests (tests/support/SharePointServer.h); prints "PORT <n>" once it
listens on a port chosen by the system, then takes one command per line on stdin.
Each command is answered with "OK" once it has taken effect, or "ERROR ...".
PREFIX, PATH and FILE arguments are percent-encoded (a blank as %20):

  model FILE                 replace the content with a JSON model (sharepoint/model.py)
  user NAME PASSWORD         an account (NAME may be DOMAIN\\user; matched ignoring case)
  users-clear                no accounts
  auth PREFIX SCHEMES        paths under PREFIX need one of SCHEMES (basic,digest,ntlm);
                             "none" lifts it; the longest prefix holds
  forms PREFIX on|off        forms sign-in: without a valid StandInAuth cookie a 403 with
                             X-Forms_Based_Auth_Required and X-Forms_Based_Auth_Return_Url
  fault PREFIX KIND [ARG] [times=N]   answer requests under PREFIX with a fault (N times,
                             or until "fault PREFIX none"); KIND is one of
                               401 (a loop of challenges), 403 (no forms headers),
                               500 (a soap:Fault on SOAP endpoints, ARG its text),
                               3xx (ARG the Location), any other status 2xx-5xx (204 and
                               304 without a body), cut / cut-chunked (ARG the size:
                               half the body, then the connection closes), cut-midchunk
                               (one chunk of ARG bytes announced, half sent); a cut
                               answer is paced by a small send buffer, so a half larger
                               than a few hundred KiB is cut while the client reads it;
                               length (Content-Length ARG, default
                               99999999999999999999, then 280 bytes and the close),
                               gzip (the normal answer compressed when the request
                               accepts gzip; ARG always: whatever it accepts; ARG cut:
                               the first tenth of the compressed stream, its length
                               announced), chunked (the normal answer in chunks, no
                               length), stall /
                               stall-chunked (1 KiB, then nothing), silent (no answer),
                               stall-upload (reads no body, never answers), early-answer
                               (201 before one byte of the body is read, then a close), trickle (ARG
                               SIZE:PIECE:MS, one piece every MS milliseconds), delay (ARG
                               milliseconds, then the normal answer), held (the body
                               read, the normal answer once "release" comes)
  challenge PREFIX VALUE     the 401s under PREFIX carry these WWW-Authenticate lines;
  switch PREFIX on|off       challenges that change between requests (sharepoint/authfaults.py)
  basicafter PREFIX on|off   Basic asked of a connection signed in with NTLM (authfaults.py)
  early401 PREFIX on|off     a body refused before it is read (sharepoint/authfaults.py)
  method-fault METHOD PREFIX KIND [ARG] [times=N]   the same faults for one method only
                             (e.g. PUT fails, everything else answers; sharepoint/methodfault.py)
  faults-clear               no faults of either kind
  header PREFIX NAME VALUE   add "NAME: VALUE" to every answer under PREFIX ("header PREFIX -"
                             drops them)
  session                    answers "SESSION StandInAuth=<value>": a valid sign-in cookie
  sessions-clear             every sign-in cookie becomes invalid
  signin MODE                the web sign-in's forms road (sharepoint/websignin.py)
  signin-tokens              answers "TOKENS" and the FedAuth values the sign-in handed out
  cert CERT KEY              serve this pair from the next connection on
  tls-silent on|off          accept connections and never start the TLS handshake
  davprefix P|-              PROPFIND answers use the DAV: prefix P (- : default namespace)
  soapprefix s|soap          SOAP replies under the envelope prefix s: (or the default soap:)
  putreplace 200|204         the status of a PUT that replaces a document (201: new)
  updatecode TEXT|-          the ErrorCode of a successful UpdateListItems (default
                             0x00000000; sharepoint/listitems.py)
  webhost HOST|-             the host[:port] written into answers (default: the Host header)
  davorigin ORIGIN|-         every PROPFIND href on ORIGIN (scheme://host[:port]), as a server
                             writes its configured public address
  headlength PATH N|none     HEAD of the (encoded) document path announces N, or no length
  davdates iso|rfc           getlastmodified in ISO 8601 or RFC 1123 (the default)
  document PATH              one JSON line describing the document, then "END"
  requests                   one JSON line per request so far, then "END"
  clear                      forget the requests so far
  release                    let held (stall, silent, held) connections go
  quit                       stop (so does the end of stdin)

The request log keeps the Authorization header as scheme and user name and the
Cookie header as cookie names: no password, digest or cookie value is kept.

Served: OPTIONS, HEAD, GET, PUT, PROPFIND (Depth 0 and 1) on the model; SOAP on
.../_vti_bin/<Service>.asmx (operations in sharepoint/soap.py: WebUrlFromPageUrl,
GetURLSegments, Echo; anything else a 500 soap:Fault); FrontPage RPC on
.../_vti_bin/_vti_aut/author.dll (getDocsMetaInfo, open service); the forms sign-in
page /_login/default.aspx (POST user and password: an HttpOnly and a plain cookie,
then 302 to ReturnUrl).
"""

import argparse
import json
import os
import socket
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from sharepoint import commands, server  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--plain", action="store_true")
    ap.add_argument("--model")
    ap.add_argument("--host", default="127.0.0.1", help="127.0.0.1, or ::1")
    opts = ap.parse_args()
    if not opts.plain and not (opts.cert and opts.key):
        ap.error("--cert and --key, or --plain")

    if not opts.plain:
        server.STATE.context = server.make_context(opts.cert, opts.key)
    if opts.model:
        with open(opts.model, encoding="utf-8") as f:
            server.STATE.model.load(json.load(f))
    if opts.host not in ("127.0.0.1", "::1"):
        ap.error("--host is 127.0.0.1 or ::1")
    cls = server.Server
    if ":" in opts.host:
        cls = type("Server6", (server.Server,), {"address_family": socket.AF_INET6})
    httpd = cls((opts.host, 0), server.Handler)
    server.STATE.port = httpd.server_address[1]
    print("PORT %d" % server.STATE.port, flush=True)
    threading.Thread(target=commands.commands, args=(httpd,), daemon=True).start()
    httpd.serve_forever(poll_interval=0.1)
    httpd.server_close()


if __name__ == "__main__":
    main()
