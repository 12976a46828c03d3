"""The threading HTTP server under the local stand-ins: each connection is wrapped in
TLS (or left plain) in its own thread, so a client that never completes its
handshake holds up nobody else."""

import http.server
import socketserver
import ssl

HOLD_LIMIT = 300.0  # no connection is held longer than this, whatever the test does


def cut(handler):
    """Ends a handler's connection at once, in the middle of its answer."""
    handler.wfile.flush()
    try:
        handler.connection.shutdown(2)
    except OSError:
        pass
    handler.connection.close()
    handler.close_connection = True


class TLSHTTPServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def current_tls(self):
        """(ssl context or None for plain http, whether to stay silent) for a new
        connection; subclasses decide."""
        raise NotImplementedError

    def stop_event(self):
        """The event that ends held connections."""
        raise NotImplementedError

    def finish_request(self, request, client_address):
        context, silent = self.current_tls()
        if context is None:
            return super().finish_request(request, client_address)
        if silent:
            self.stop_event().wait(HOLD_LIMIT)
            return None
        try:
            request.settimeout(HOLD_LIMIT)
            tls = context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return None
        try:
            super().finish_request(tls, client_address)
        except (ssl.SSLError, OSError):
            pass
        finally:
            try:
                tls.close()
            except OSError:
                pass
        return None

    def handle_error(self, request, client_address):
        pass
