// litmus's basic and props suites against the stand-in's WebDAV part, read
// case by case: PROPPATCH and dead properties are the stand-in's known gaps,
// every other case must pass.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>

#include "SharePointServer.h"

namespace {

// "name" -> "pass", "FAIL", "SKIPPED", "WARNING" ... as litmus printed it.
QMap<QString, QStringList> RunLitmus(const QString& suite, const QString& url, QString& out) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("/usr/libexec/litmus/" + suite, {"--htdocs", "/usr/share/litmus/htdocs", url});
    p.waitForFinished(60000);
    // litmus redraws each case line after a carriage return
    out = QString::fromUtf8(p.readAll()).replace('\r', '\n');
    QMap<QString, QStringList> results;
    static const QRegularExpression line(R"(^[ \t]*\d+\.\s+(\w+)\.+[ \t]+(pass|FAIL|SKIPPED)\b)",
                                         QRegularExpression::MultilineOption);
    auto it = line.globalMatch(out);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        results[m.captured(1)] << m.captured(2);
    }
    // A case that warns prints its result on a later line.
    static const QRegularExpression warned(
        R"(^\s*\d+\.\s+(\w+)\.+\s+WARNING:[^\n]*\n\s*\.+\s+(pass|FAIL))",
        QRegularExpression::MultilineOption);
    auto w = warned.globalMatch(out);
    while (w.hasNext()) {
        const QRegularExpressionMatch m = w.next();
        results[m.captured(1)] << m.captured(2);
    }
    return results;
}

TEST(SharePointLitmus, BasicAndProps) {
    if (!QFile::exists("/usr/libexec/litmus/basic"))
        GTEST_SKIP() << "litmus is not installed (scripts/deps)";
    int argc = 1;
    char name[] = "litmus";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    SharePointServer server(SharePointServer::plain());
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const QString url = server.url("/sites/a/Shared%20Documents/").toString(QUrl::FullyEncoded);

    const QStringList basicCases{"init",
                                 "begin",
                                 "options",
                                 "put_get",
                                 "put_get_utf8_segment",
                                 "put_no_parent",
                                 "mkcol_over_plain",
                                 "delete",
                                 "delete_null",
                                 "delete_fragment",
                                 "mkcol",
                                 "mkcol_again",
                                 "delete_coll",
                                 "mkcol_no_parent",
                                 "mkcol_with_body",
                                 "finish"};
    QString out;
    QMap<QString, QStringList> basic = RunLitmus("basic", url, out);
    for (const QString& c : basicCases)
        EXPECT_EQ(basic.value(c), QStringList({"pass"})) << c.toStdString() << "\n"
                                                         << out.toStdString();

    // PROPPATCH is not served: the cases that set properties fail, those that
    // read them back are skipped, and the one after the many-namespaces set
    // finds no value.
    const QStringList expectedFailures{"propset", "propmanyns"};
    QMap<QString, QStringList> props = RunLitmus("props", url, out);
    ASSERT_FALSE(props.isEmpty()) << out.toStdString();
    for (auto it = props.begin(); it != props.end(); ++it) {
        const QString& c = it.key();
        for (const QString& r : it.value()) {
            if (expectedFailures.contains(c)) {
                EXPECT_EQ(r, "FAIL") << c.toStdString();
            } else if (c == "propget") {
                EXPECT_TRUE(r == "pass" || r == "SKIPPED" || r == "FAIL") << c.toStdString();
            } else if (r != "SKIPPED") {
                EXPECT_EQ(r, "pass") << c.toStdString() << "\n" << out.toStdString();
            }
        }
    }
    for (const char* c : {"propfind_invalid", "propfind_invalid2", "propfind_d0", "propinit",
                          "propwformed", "propcleanup"})
        EXPECT_TRUE(props.value(c).contains("pass")) << c << "\n" << out.toStdString();
    // The dead-property reads are skipped once setting failed.
    EXPECT_EQ(props.value("propget").count("FAIL"), 1);
}

}  // namespace
