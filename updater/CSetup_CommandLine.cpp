/*
 * Turns the reader's parameter string into a key and value table and answers queries from it.
 * parserParam cuts the text into entries and passes each to doParsePice, which fills m_params; the
 * getters read that table, so they give empty or zero results until something was parsed.
 */
#include "CSetup_CommandLine.h"

#include <QStringList>

CSetup_CommandLine::CSetup_CommandLine(QObject* parent) : QObject(parent) {}

CSetup_CommandLine::~CSetup_CommandLine() {
    m_params.clear();
}

bool CSetup_CommandLine::parserParam(const QString& text) {
    if (text.isEmpty())
        return false;

    // A piece without a colon is the rest of a value that held a comma.
    QStringList entries;
    const QStringList pieces = text.split(QLatin1Char(','), Qt::KeepEmptyParts);
    for (const QString& piece : pieces) {
        // For mainframerect:"10,20,300,200" the split gives four pieces; the last three hold no
        // colon and are joined back on with their commas.
        if (piece.contains(QLatin1Char(':')))
            entries.append(piece);
        else if (!entries.isEmpty())
            entries.last() += QLatin1Char(',') + piece;
    }

    for (const QString& entry : qAsConst(entries))
        doParsePice(entry);
    return !m_params.isEmpty();
}

void CSetup_CommandLine::doParsePice(const QString& entry) {
    if (entry.isEmpty())
        return;
    const int colon = entry.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return;
    const QString key = entry.left(colon);

    // An entry without any double quote is kept with an empty value.
    QString value;
    const int open = entry.indexOf(QLatin1Char('"'));
    if (open >= 0) {
        // Without a closing quote the value runs to the end of the entry.
        const int close = entry.indexOf(QLatin1Char('"'), open + 1);
        value = close < 0 ? entry.mid(open + 1) : entry.mid(open + 1, close - open - 1);
    }

    // QHash::insert would replace an earlier value, also one from a previous parserParam call.
    if (!m_params.contains(key))
        m_params.insert(key, value);
}

// An absent key or text that is no number converts to 0 and so counts as false.
bool CSetup_CommandLine::isExpress() const {
    return getValue(QStringLiteral("bExpress")).toInt() != 0;
}

QRect CSetup_CommandLine::getMainFrameRect() const {
    const QString value = getValue(QStringLiteral("mainframerect"));
    if (value.isEmpty())
        return QRect();
    // Missing numbers count as 0, which leaves the rectangle not valid.
    const QStringList parts = value.split(QLatin1Char(','), Qt::KeepEmptyParts);
    int numbers[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4 && i < parts.size(); ++i)
        numbers[i] = parts.at(i).toInt();
    return QRect(numbers[0], numbers[1], numbers[2], numbers[3]);
}

QString CSetup_CommandLine::getValue(const QString& key) const {
    return m_params.value(key);
}
