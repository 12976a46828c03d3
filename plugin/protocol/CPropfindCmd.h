// WebDAV PROPFIND: depth 1 lists a folder into records keyed by display name,
// depth 0 probes one URL (does it exist, is it a folder).
#pragma once

#include <QCoreApplication>
#include <QDateTime>
#include <map>

#include "CHttpCommand.h"

class CHttpRequestHandler;

struct _directory_info {
    QString strHref;  // absolute
    bool bIsFolder = false;
    bool bSupported = false;
    bool bPDF = false;
    bool bPPDF = false;
    QDateTime lastModified;  // local time; null when absent or unreadable
    double dSize = 0;
};

typedef std::map<QString, _directory_info> DirectoryListing;

class CPropfindCmd : public CHttpCommand {
    Q_DECLARE_TR_FUNCTIONS(CPropfindCmd)
public:
    CPropfindCmd(CURLanalyzer& url, unsigned depth);
    void Execute() override;
    void HandleError() override;

    bool GetDirectoryInfo(DirectoryListing& listing);
    bool IsFolder();
    // An RFC 1123 date ("Mon, 15 Aug 2011 18:44:07 GMT") or an ISO 8601 time,
    // into local time; null when it does not read.
    static void GMT2SystemTime(QString text, QDateTime& out);
    // The same through Qt's parsers alone, which GMT2SystemTime keeps for
    // the texts its own readers do not take.
    static void GMT2SystemTimeGeneral(QString text, QDateTime& out);

    // The listing of a multistatus tree; requestURL resolves relative hrefs.
    static void ReadListing(_t_KZ_XMLElement* root, const QString& requestURL,
                            DirectoryListing& listing);
    static bool ReadIsFolder(_t_KZ_XMLElement* root);
    // A depth-1 answer as a tree in which every display name keeps its
    // blanks; null when it does not parse.
    static _t_KZ_XMLElement* ParseListing(QByteArray xml);

private:
    static _t_KZ_XMLElement* ParseListing(CHttpRequestHandler& engine);

    unsigned m_nDepth;
    XMLElement m_xmlReply;
};
