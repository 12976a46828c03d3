// Arbitrary WWW-Authenticate values (one a line) and NTLM challenge messages:
// every challenge read is answered or refused without harm; an NTLM answer is
// an authenticate message; a Digest answer names the server's nonce.
#include <stdint.h>
#include <stdlib.h>

#include <QByteArray>
#include <QList>

#include "CHttpAuthAnswer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    for (const CHttpAuthAnswer::Challenge& c : CHttpAuthAnswer::Parse(input.split('\n'))) {
        if (c.scheme.isEmpty())
            abort();
        if (CHttpAuthAnswer::CanAnswerDigest(c)) {
            const QByteArray answer =
                CHttpAuthAnswer::Digest(c, "user", "pw", "GET", "/a", 1, "cn");
            const QByteArray nonce = c.params.value("nonce");
            if (!answer.startsWith("Digest username=\"user\"") ||
                (!nonce.contains('"') && !nonce.contains('\\') && !answer.contains(nonce)))
                abort();
        }
        if (!c.token.isEmpty())
            CHttpAuthAnswer::NtlmAuthenticate(c.token, "DOM\\user", "pw");
    }
    // the whole input as a challenge message
    const QByteArray out =
        QByteArray::fromBase64(CHttpAuthAnswer::NtlmAuthenticate(input.toBase64(), "user", "pw"));
    if (!out.isEmpty() && (!out.startsWith(QByteArray("NTLMSSP\0\3\0\0\0", 12)) || out.size() < 64))
        abort();
    return 0;
}
