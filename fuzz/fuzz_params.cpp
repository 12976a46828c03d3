// Parses arbitrary text as the reader's parameter string and checks that every
// key and value found is a piece of the input.
#include "CSetup_CommandLine.h"

#include <QRect>
#include <QString>

#include <cstdint>
#include <cstdlib>

// One parser object takes the text, and its getters are then compared with what parserParam
// returned: a value may be non-empty only after a successful parse. Getters whose result has no
// rule to test are still called, so that their code runs on the input too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    CSetup_CommandLine cmd;
    const bool parsed = cmd.parserParam(text);
    // A successful parse needs at least one colon in the text.
    if (parsed && !text.contains(QLatin1Char(':')))
        abort();
    const QString keys[] = {QStringLiteral("type"),         QStringLiteral("updater"),
                            QStringLiteral("install"),      QStringLiteral("version"),
                            QStringLiteral("product"),      QStringLiteral("bExpress"),
                            QStringLiteral("mainframerect")};
    for (const QString& key : keys) {
        const QString value = cmd.getValue(key);
        if (!value.isEmpty() && (!parsed || !text.contains(value)))
            abort();
    }
    if (cmd.isInstall() != !cmd.getInstallPath().isEmpty())
        abort();
    const QRect rect = cmd.getMainFrameRect();
    // A null QRect has width and height 0, so any other rectangle needs text under its key.
    if (cmd.getValue(QStringLiteral("mainframerect")).isEmpty() && !rect.isNull())
        abort();
    (void)cmd.isExpress();
    (void)cmd.getUpdaterType();
    return 0;
}
