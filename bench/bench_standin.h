// The SharePoint stand-in serving a model written for the benchmark, on plain
// http: started, or null with the reason printed. The large document of the
// benchmarks that carry one, and a model of the one library that holds it.
#ifndef KV_BENCH_STANDIN_H
#define KV_BENCH_STANDIN_H

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstring>
#include <memory>

#include "SharePointServer.h"

inline std::unique_ptr<SharePointServer> KV_StandIn(const QDir& dir, const QByteArray& model) {
    QFile file(dir.filePath("model.json"));
    if (!file.open(QIODevice::WriteOnly) || file.write(model) < 0) {
        fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        return nullptr;
    }
    file.close();
    SharePointServer::Options options = SharePointServer::plain();
    options.model = file.fileName();
    std::unique_ptr<SharePointServer> server(new SharePointServer(options));
    if (!server->start()) {
        fprintf(stderr, "stand-in: %s\n", qPrintable(server->error()));
        return nullptr;
    }
    return server;
}

// Pseudo-random bytes behind a PDF header; a `mark` after the header tells
// two versions of the document apart.
inline QByteArray KV_LargeDocument(int bytes, char mark = 0) {
    QByteArray doc(bytes, Qt::Uninitialized);
    quint64 x = 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < doc.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        doc[i] = char(x >> 32);
    }
    memcpy(doc.data(), "%PDF-1.4\n", 9);
    if (mark) {
        doc[9] = '%';
        doc[10] = mark;
    }
    return doc;
}

// The sites "/" and "/sites/s", the library "/sites/s/Docs" and the one
// document at `docPath` in base64, written piece by piece (a whole JSON
// document of that size is beyond QJsonDocument). `fields`: more members of
// the document, as JSON text ending in a comma ("\"version\": \"1.0\", ").
inline bool KV_WriteLargeDocumentModel(const QString& path, const char* docPath,
                                       const QByteArray& doc, const QByteArray& fields = {}) {
    const QByteArray head =
        R"({"sites": [{"path": "/"}, {"path": "/sites/s"}], "lists": [{"path": "/sites/s/Docs",)"
        R"( "title": "Docs"}], "documents": [{"path": ")" +
        QByteArray(docPath) + "\", " + fields + R"("base64": ")";
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(head) > 0 && f.write(doc.toBase64()) > 0 &&
           f.write("\"}]}") > 0;
}

#endif  // KV_BENCH_STANDIN_H
