// The stand-in's answered requests as "METHOD path operation" lines, sign-in
// challenges (401) left out; an RPC form names its method and, for
// getDocsMetaInfo, the last segment of the folder or document it asks about.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include "SharePointServer.h"

inline QStringList AnsweredCalls(SharePointServer& server) {
    QStringList out;
    for (const SharePointServer::Request& r : server.requests()) {
        if (r.status() == 401)
            continue;
        QString op = r.soapOperation();
        const QJsonObject form = r.json.value("form").toObject();
        if (!form.isEmpty()) {
            op = form.value("method").toArray().at(0).toString().section(':', 0, 0);
            const QString list = form.value("url_list").toArray().at(0).toString();
            if (!list.isEmpty())
                op += " " + list.section('/', -1);
        }
        out << (r.method() + " " + r.decodedPath() + " " + op).trimmed();
    }
    return out;
}
