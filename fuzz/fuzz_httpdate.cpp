// Arbitrary date texts: a date read is valid and local, anything else null;
// the hand readers agree with Qt's general reading wherever that one reads.
#include <stdint.h>
#include <stdlib.h>

#include <QDateTime>

#include "CPropfindCmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    QDateTime out, general;
    CPropfindCmd::GMT2SystemTime(text, out);
    if (!out.isNull() && (!out.isValid() || out.timeSpec() != Qt::LocalTime))
        abort();
    CPropfindCmd::GMT2SystemTimeGeneral(text, general);
    if (!general.isNull() &&
        (out != general || out.toString(Qt::ISODate) != general.toString(Qt::ISODate)))
        abort();
    return 0;
}
