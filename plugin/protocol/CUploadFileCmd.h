// Sending a local file to a document's URL with HTTP PUT. The body is an open
// file handed to the request engine, reopened from its start for every send.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QtGlobal>

#include "CHttpCommand.h"
#include "CHttpHeadHelper.h"

class QFile;

class CUploadFilePkgBuilder : public CRPCpkgBuilder {
public:
    explicit CUploadFilePkgBuilder(QString path) : m_strPath(path) {}
    ~CUploadFilePkgBuilder() override;

    // A fresh read-only file for each (re)send; null when it cannot be opened.
    QFile* GetPkgBodyFile() override;
    // Low 32 bits of the open file's size; 0 without one.
    unsigned GetRequestDataLength() override;
    bool PkgBodyContainsPDFFile() override { return true; }
    QFile* CurrentFile() const { return m_pFile; }

private:
    QFile* m_pFile = nullptr;
    QString m_strPath;
};

class CUploadFileCmd : public CHttpCommand {
    Q_DECLARE_TR_FUNCTIONS(QObject)
public:
    CUploadFileCmd(CURLanalyzer& target, QString localPath);
    void Execute() override;
    // 409 and 413 have boxes of their own; other failures the base handling.
    void HandleError() override;

    QString GetLocalPath() const { return m_strLocalPath; }
    // Bytes sent by a successful Execute(); 0 before.
    quint64 GetUploadedLength() const { return m_nUploadedLength; }

private:
    QString m_strLocalPath;
    quint64 m_nUploadedLength = 0;
};
