// Arbitrary WWW-Authenticate texts: the reading ends, a list that begins with
// Basic may always be answered with it, and one whose first challenge is NTLM
// never is.
#include <QByteArray>
#include <cstdint>
#include <cstdlib>

#include "CHttpRequestState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), int(size));
    CHttpRqtStateSent::MayAnswerWithBasic(text);
    if (!CHttpRqtStateSent::MayAnswerWithBasic("bAsic " + text))
        abort();
    if (CHttpRqtStateSent::MayAnswerWithBasic("NTLM, " + text))
        abort();
    return 0;
}
