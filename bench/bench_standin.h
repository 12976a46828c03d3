// The SharePoint stand-in serving a model written for the benchmark, on plain
// http: started, or null with the reason printed.
#ifndef KV_BENCH_STANDIN_H
#define KV_BENCH_STANDIN_H

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdio>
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

#endif  // KV_BENCH_STANDIN_H
