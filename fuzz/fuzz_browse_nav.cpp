// Any listed folder and any href its listing names: the folder a navigation
// targets ends in exactly one "/" and is on the listed folder's server, as
// requested and once the window stands on it; the parent rule never
// lengthens a URL. Input: the folder URL, a newline, the href.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <QString>

#include "CPropfindCmd.h"
#include "CSPSiteBrowseDlg.h"
#include "CURLanalyzer.h"
#include "protocol_fuzz_host.h"

namespace {
[[noreturn]] void Fail(const char* what, const QString& a, const QString& b = QString()) {
    fprintf(stderr, "%s: [%s] [%s]\n", what, qPrintable(a), qPrintable(b));
    abort();
}

QString Escaped(QString text) {
    text.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
    return text;
}

QString Response(const QString& href, const QString& name) {
    return "<D:response><D:href>" + Escaped(href) +
           "</D:href><D:propstat><D:status>HTTP/1.1 200 OK</D:status><D:prop><D:displayname>" +
           name + "</D:displayname><Z:isFolder>t</Z:isFolder></D:prop></D:propstat></D:response>";
}

void CheckTarget(const QString& target) {
    if (!target.endsWith('/') || target.endsWith("//"))
        Fail("not one trailing slash", target);
}

void CheckParent(const QString& url) {
    QString u = url, parent;
    if (CSPSiteBrowseDlg::GetParentFloder(u, parent) && parent.size() >= url.size())
        Fail("a longer parent", url, parent);
    if (u != url)
        Fail("the URL changed", url, u);
}

bool SameServer(const CURLanalyzer& a, const CURLanalyzer& b) {
    return a.GetHostURLWithPort().compare(b.GetHostURLWithPort(), Qt::CaseInsensitive) == 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ProtocolFuzzHost();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    const int line = text.indexOf('\n');
    const QString folder = line < 0 ? QString("https://127.0.0.1:9/sites/a/") : text.left(line);
    const QString href = line < 0 ? text : text.mid(line + 1);
    CheckParent(folder);
    CheckParent(href);

    // The listed folder, as the window requests it.
    const QString listedText = CSPSiteBrowseDlg::FolderTarget(folder);
    CheckTarget(listedText);
    CURLanalyzer listed(listedText);
    // Only a folder that can be asked for is ever listed.
    if (listed.InvalidURL() || listed.GetURL().isEmpty() || listed.GetHostName().isEmpty() ||
        listed.GetInternetPort() == 0)
        return 0;
    const QByteArray xml =
        ("<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\" "
         "xmlns:Z=\"urn:schemas-microsoft-com:\">" +
         Response(listed.GetEncodedURL(), "self") + Response(href, "child") + "</D:multistatus>")
            .toUtf8();
    unsigned error = 0;
    XMLElement tree;
    tree.Reset(KZXMLElementParse(xml.constData(), unsigned(xml.size()), false, &error));
    DirectoryListing listing;
    CPropfindCmd::ReadListing(tree, listed.GetEncodedURL(), listing);
    for (const auto& e : listing) {
        const QString target = CSPSiteBrowseDlg::FolderTarget(e.second.strHref);
        CheckTarget(target);
        CheckParent(e.second.strHref);
        CheckParent(target);
        // Requested, then stood on (the current URL is reset to the
        // request's URL), both on the listed folder's server.
        CURLanalyzer request(target);
        if (!SameServer(request, listed))
            Fail("requested on another server", listed.GetURL(), request.GetURL());
        CURLanalyzer current;
        current.Reset(request.GetEncodedURL());
        if (!SameServer(current, listed))
            Fail("standing on another server", listed.GetURL(), current.GetURL());
        CheckParent(current.GetEncodedURL());
    }
    return 0;
}
