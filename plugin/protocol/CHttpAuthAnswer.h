// The Authorization values of the plain-http sign-in, written by the engine
// itself: Basic, Digest (MD5 and MD5-sess, with or without qop=auth) and
// NTLM (the negotiate message and an NTLMv2 authenticate message), and the
// reading of a 401's WWW-Authenticate values.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

class CHttpAuthAnswer {
public:
    struct Challenge {
        QByteArray scheme;                    // lower case: "basic", "digest", "ntlm", ...
        QMap<QByteArray, QByteArray> params;  // names in lower case, values unquoted
        QByteArray token;                     // the base64 of NTLM and Negotiate
    };
    // Every challenge of the header values (a value may hold several).
    static QList<Challenge> Parse(const QList<QByteArray>& values);

    static QByteArray Basic(const QString& user, const QString& password);

    // A Digest challenge this writer can answer: MD5 or MD5-sess, a nonce,
    // and no qop or one that offers "auth".
    static bool CanAnswerDigest(const Challenge& c);
    // nc counts the answers to this nonce (1 for the first); cnonce is made
    // when empty.
    static QByteArray Digest(const Challenge& c, const QString& user, const QString& password,
                             const QByteArray& method, const QByteArray& uri, int nc,
                             QByteArray cnonce = QByteArray());

    static QByteArray NtlmNegotiate();
    // The authenticate message for a challenge message (the token of the
    // server's "NTLM ..." value, base64); empty when the challenge is not
    // one. A user written "DOMAIN\user" signs in to that domain, "user@realm"
    // to none, a bare name to the server's.
    static QByteArray NtlmAuthenticate(const QByteArray& challengeToken, const QString& user,
                                       const QString& password);
    // Testing: the client challenge and time stamp the next message uses.
    static void SetNtlmFixedNonce(const QByteArray& clientChallenge, quint64 timestamp);
};
