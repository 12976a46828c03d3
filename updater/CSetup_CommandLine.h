#pragma once

#include <QHash>
#include <QObject>
#include <QRect>
#include <QString>

// The parameter string that the reader leaves under "UpdateParam": entries of a
// key, a colon and a value in double quotes, separated by commas, for example
//   type:"Update List",updater:"Manual"
// A value may itself hold commas; the first occurrence of a key wins.
class CSetup_CommandLine : public QObject {
public:
    explicit CSetup_CommandLine(QObject* parent = nullptr);
    ~CSetup_CommandLine() override;

    // True when the table holds at least one key afterwards; null or empty text
    // leaves the table as it was.
    bool parserParam(const QString& text);
    void doParsePice(const QString& entry);

    QString getUpdaterType() const { return getValue(QStringLiteral("type")); }
    QString getUpdater() const { return getValue(QStringLiteral("updater")); }
    QString getInstallPath() const { return getValue(QStringLiteral("install")); }
    bool isInstall() const { return !getInstallPath().isEmpty(); }
    QString getVersion() const { return getValue(QStringLiteral("version")); }
    QString getProduct() const { return getValue(QStringLiteral("product")); }
    bool isExpress() const;
    // left, top, width, height; a null rectangle when the key is absent or empty.
    QRect getMainFrameRect() const;

    QString getValue(const QString& key) const;
    QString getReaderPathFromcmd() const { return QString(); }

private:
    QHash<QString, QString> m_params;
};
