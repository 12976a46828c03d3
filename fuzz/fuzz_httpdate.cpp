// Arbitrary date texts: a date read is valid and local, anything else null.
#include <stdint.h>
#include <stdlib.h>

#include <QDateTime>

#include "CPropfindCmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    QDateTime out;
    CPropfindCmd::GMT2SystemTime(text, out);
    if (!out.isNull() && (!out.isValid() || out.timeSpec() != Qt::LocalTime))
        abort();
    return 0;
}
