// Shared by the suites that act on an open SharePoint document in-process:
// the stand-in's model of one library with one document, and a record as the
// open command leaves it with its local copy shown by the host.
//
//   WriteLibraryModel(dir.filePath("model.json"), "/sites/s/Docs/a.pdf", bytes, "1.0", "alice");
//   CSPDocument* r = OpenTestRecord(*host, url, 1, bytes);   // checked out by the user
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "CKRHost.h"
#include "CSPDocument.h"
#include "CURLanalyzer.h"

// Sites "/" and "/sites/s", the library "/sites/s/Docs" and the document at
// that version, checked out by the holder ("" none); extra keys go into the
// document's entry.
inline void WriteLibraryModel(const QString& file, const QString& docPath, const QByteArray& bytes,
                              const QString& version, const QString& holder,
                              const QJsonObject& extra = QJsonObject()) {
    QJsonObject doc{{"path", docPath},
                    {"base64", QString::fromLatin1(bytes.toBase64())},
                    {"version", version},
                    {"checkout", holder}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        doc.insert(it.key(), it.value());
    const QJsonObject model{
        {"sites", QJsonArray{QJsonObject{{"path", "/"}}, QJsonObject{{"path", "/sites/s"}}}},
        {"lists", QJsonArray{QJsonObject{{"path", "/sites/s/Docs"}, {"title", "Docs"}}}},
        {"documents", QJsonArray{doc}}};
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(model).toJson());
}

// A record for the URL in that check-out state, major and minor versions, the
// server copy's length that of the bytes, its copy (named so, holding the
// bytes, recorded as the server's) in the private directory and opened in the host. The host's
// did-open binds it when a document-event record is registered; else bind it with
// SetKRDocument(host.FindDocument(r->GetLocalFilePath())).
inline CSPDocument* OpenTestRecord(CKRHost& host, const QString& url, quint32 state,
                                   const QByteArray& bytes, const QString& name = "a.pdf") {
    CSPDocument* r = CSPDocsManager::GetInstance().CreateDocument();
    r->SetURLanalyzer(new CURLanalyzer(url));
    r->GetStatus()->m_nCheckoutState = state;
    r->GetStatus()->m_nVersioningType = 3;
    r->GetStatus()->m_nContentLength = quint64(bytes.size());
    r->SetIfNonPDFDocument(!name.endsWith(".pdf"));
    const QString path = CLocalDocOpener::FakeCreateTempLocalFile(name);
    QFile copy(path);
    EXPECT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write(bytes);
    copy.close();
    CLocalDocOpener::RecordServerCopy(path);  // as the download records it
    r->AttachLocalDocOpener(new CLocalDocOpener(path));
    EXPECT_NE(host.OpenFromFile(path), nullptr);
    return r;
}
