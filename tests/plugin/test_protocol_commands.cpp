// The web-URL, segment, metadata and listing commands: their readers over
// stand-in pages and fixture trees, dates against python3, and every command
// on one stand-in document with the order of the stand-in's log.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QLocale>
#include <QUrlQuery>
#include <ctime>
#include <memory>
#include <vector>

#include "CMetaInfoCommands.h"
#include "CElementTextDropper.h"
#include "CPropfindCmd.h"
#include "CURLCommands.h"
#include "KRHostCalls.h"
#include "SharePointServer.h"
#include "protocol_test_util.h"

namespace {

// Local time is Berlin's for the date cases, so UTC and local differ.
struct BerlinTime {
    // Saves the current TZ and switches the process to Berlin time; the destructor puts the old
    // value back. While an object of this type lives, local times in the whole process are
    // Berlin's, so a test declares it before reading any date.
    BerlinTime() {
        m_old = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        // The C library keeps its own copy of the zone rules. Without this call localtime_r could
        // go on using the zone read earlier.
        tzset();
    }
    ~BerlinTime() {
        // qgetenv gives an empty array both for an unset variable and for an empty one, so both
        // come back as unset.
        if (m_old.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_old);
        tzset();
    }
    // TZ as it was before the switch, empty if there was none.
    QByteArray m_old;
};

// Turns a hand-written answer into a raw element handle, which the tests give to the Reset of a
// command's reply in place of one from a server. The error code is not looked at, so a malformed
// text shows up only in the checks that follow.
_t_KZ_XMLElement* Parse(const QByteArray& xml) {
    unsigned error = 0;
    return KZXMLElementParse(xml.constData(), unsigned(xml.size()), false, &error);
}

// python3's reading of a date, as local "yyyy-MM-ddTHH:mm:ss" under Berlin time,
// followed by the seconds since the epoch when asked.
QStringList PythonDates(const QStringList& texts, bool withInstant = false) {
    // A text that starts with four digits is read as ISO, any other as a mail date. "Z" is
    // rewritten to "+00:00", which older python versions need, and an ISO date without a zone
    // counts as UTC. For example "2011-08-15T18:44:07Z" prints "2011-08-15T20:44:07", as Berlin is
    // two hours ahead in August. An unreadable text prints "null", so each input still gets its
    // own line.
    const QString script =
        QString(
            "import sys, os, time, email.utils, datetime\n"
            "os.environ['TZ'] = 'Europe/Berlin'; time.tzset()\n"
            "for t in sys.argv[1:]:\n"
            "    t = t.strip()\n"
            "    try:\n"
            "        if t[:4].isdigit():\n"
            "            d = datetime.datetime.fromisoformat(t.replace('Z', '+00:00'))\n"
            "            if d.tzinfo is None: d = d.replace(tzinfo=datetime.timezone.utc)\n"
            "        else:\n"
            "            d = email.utils.parsedate_to_datetime(t)\n"
            "        text = d.astimezone().strftime('%Y-%m-%dT%H:%M:%S')\n"
            "        print(text + (' %d' % d.timestamp() if %1 else ''))\n"
            "    except Exception:\n"
            "        print('null')\n")
            .arg(withInstant ? "True" : "False");
    // Only the piece after the final line break is empty, so dropping empty parts leaves one entry
    // per text, in the order given. Callers compare the sizes before they index, because a script
    // that failed to run would return fewer.
    return QString::fromUtf8(RunPython(script, texts)).split('\n', Qt::SkipEmptyParts);
}

// Cases on this fixture hand pages, trees or texts straight to the readers; none of them executes
// a command.
class CommandsTest : public ProtocolTest {};

// Gives each page to both RPC commands as their reply text and checks what the getters find in it.
// A key stands on one item and its value on the next, behind a type mark such as "SR|" or "BX|".
TEST_F(CommandsTest, RpcReaders) {
    // The page and what is read from it: the check-out user, whether the document can be edited,
    // the list name and the site's user. A key that the page lacks gives an empty string, and for
    // the edit flag true.
    struct Case {
        const char* page;
        const char* checkout;
        bool edit;
        const char* list;
        const char* user;
    };
    // In the second page "SR|DOMAIN&#92;bob" must lose its type mark and have its entity decoded,
    // which gives DOMAIN\bob; the braces of the list name are decoded the same way. Only
    // "BX|false" turns the edit flag off. Blanks around a value are trimmed, and a key with no
    // item after it gives an empty value.
    const Case cases[] = {
        {"<ul>\n<li>document_name=a.pdf\n</ul>", "", true, "", ""},
        {"<li>vti_sourcecontrolcheckedoutby\n<li>SR|DOMAIN&#92;bob\n<li>vti_canmaybeedit\n"
         "<li>BX|false\n<li>vti_listname\n<li>SR|&#123;6B29FC40-CA47-1067-B31D-00DD010662DA"
         "&#125;\n<li>x\n",
         "DOMAIN\\bob", false, "{6B29FC40-CA47-1067-B31D-00DD010662DA}", ""},
        // the last item before "</ul>" ends there, not at the page's end
        {"<li>vti_listname\n<li>SR|&#123;abc&#125;</ul>\n</body></html>\n", "", true, "{abc}", ""},
        {"<li>vti_sourcecontrolcheckedoutby\n<li>SR| Tom &amp; Jerry \n</ul>", "Tom & Jerry", true,
         "", ""},
        {"<li>vti_canmaybeedit\n<li>BX|true\n", "", true, "", ""},
        // "vti_usernames" first: the reader looks for the exact key after it
        {"<li>vti_usernames\n<li>VX|a|b\n<li>vti_username\n<li>SR|DOMAIN&#92;alice\n</ul>", "",
         true, "", "DOMAIN\\alice"},
        {"<li>vti_username\n<li>SR|carol</ul></ul></body>", "", true, "", "carol"},
        {"<li>vti_username\n", "", true, "", ""},
    };
    // The address only gives the commands something to be built on; their replies are set by hand
    // below.
    CURLanalyzer url("http://127.0.0.1:9/sites/a/Docs/a.pdf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        CGetDocsMetaInfoCmd docs(url, false, true);
        docs.SetReplyText(c.page);
        EXPECT_EQ(docs.GetCheckOutUserName(), QString(c.checkout));
        EXPECT_EQ(docs.GetDocCanbeEdit(), c.edit);
        EXPECT_EQ(docs.GetListName(), QString(c.list));
        // The same page goes to the second command, so the pages without a user name also check
        // that it returns nothing for them.
        CGetWebMetaInfoCmd web(url);
        web.SetReplyText(c.page);
        EXPECT_EQ(web.GetSiteUserName(), QString(c.user));
    }
}

// Checks how the current version is found in a GetVersions reply: it is the result whose version
// starts with "@", split at the dot into major and minor.
TEST_F(CommandsTest, VersionsReader) {
    struct Case {
        const char* results;
        // Whether the reply counts as readable. This is separate from finding a version: a
        // readable reply may still leave both numbers empty.
        bool ok;
        const char* major;
        const char* minor;
    };
    // In the first case "1.0" has no mark and is passed over, and "@2.0" gives 2 and 0. Numbers
    // are read only when enabled is exactly "1"; "0" and "true" both succeed with empty numbers.
    // "@x.1" is skipped in favour of the later "@3.12", and "@7" gives nothing because it has no
    // dot. Only the reply without a versioning element fails.
    const Case cases[] = {
        {"<versioning enabled=\"1\"/><result version=\"1.0\"/><result version=\"@2.0\"/>", true,
         "2", "0"},
        {"<versioning enabled=\"0\"/><result version=\"@2.0\"/>", true, "", ""},
        {"<versioning enabled=\"true\"/><result version=\"@2.0\"/>", true, "", ""},
        {"<versioning enabled=\"1\"/><result version=\"@x.1\"/><result version=\"@3.12\"/>", true,
         "3", "12"},
        {"<versioning enabled=\"1\"/><result version=\"@7\"/>", true, "", ""},
        {"<result version=\"@2.0\"/>", false, "", ""},
    };
    CURLanalyzer url("http://127.0.0.1:9/sites/a/Docs/a.pdf");
    // Servers differ in the prefix they give the SOAP envelope, so every case is read under both,
    // with the same result expected.
    for (const char* prefix : {"soap", "s"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(prefix) + " " + c.results);
            // Both values go into a single arg call, which fills the markers in one pass, so
            // nothing inside the inserted results can be taken for a marker.
            const QByteArray xml =
                QString(
                    "<%1:Envelope xmlns:%1=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                    "<%1:Body><GetVersionsResponse xmlns=\"http://schemas.microsoft.com/"
                    "sharepoint/soap/\"><GetVersionsResult><results>%2</results>"
                    "</GetVersionsResult></GetVersionsResponse></%1:Body></%1:Envelope>")
                    .arg(prefix, c.results)
                    .toUtf8();
            CGetDocVersionsCmd cmd(url);
            cmd.Reply().Reset(Parse(xml));
            WideString major, minor;
            EXPECT_EQ(cmd.GetVersionsResult(major, minor), c.ok);
            EXPECT_EQ(major.ToQString(), QString(c.major));
            EXPECT_EQ(minor.ToQString(), QString(c.minor));
        }
    }
}

// Covers three readers: the list and item of a URL, the site address in a reply, and the rule by
// which such an address is accepted for a target.
TEST_F(CommandsTest, SegmentsAndWebURLReaders) {
    struct Case {
        const char* inner;
        bool ok;
        const char* list;
        const char* item;
    };
    // Success needs the exact text "true": "TRUE" and "false" both fail. The two ids are read out
    // whatever the result says, so a caller has to look at the return value and not at whether the
    // ids are filled. An absent id is an empty string.
    const Case cases[] = {
        {"<GetURLSegmentsResult>true</GetURLSegmentsResult><strListID>{L}</strListID>"
         "<strItemID>4</strItemID>",
         true, "{L}", "4"},
        {"<GetURLSegmentsResult>true</GetURLSegmentsResult>", true, "", ""},
        {"<GetURLSegmentsResult>TRUE</GetURLSegmentsResult><strListID>{L}</strListID>", false,
         "{L}", ""},
        {"<GetURLSegmentsResult>false</GetURLSegmentsResult><strListID>{L}</strListID>"
         "<strItemID>9</strItemID>",
         false, "{L}", "9"},
    };
    CURLanalyzer url("http://127.0.0.1:9/sites/a/Docs/a.pdf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inner);
        const QByteArray xml =
            QString(
                "<a:Envelope xmlns:a=\"http://schemas.xmlsoap.org/soap/envelope/\"><a:Body>"
                "<GetURLSegmentsResponse>%1</GetURLSegmentsResponse></a:Body></a:Envelope>")
                .arg(c.inner)
                .toUtf8();
        CGetURLSegmentsCmd cmd(url);
        cmd.Reply().Reset(Parse(xml));
        WideString list, item;
        EXPECT_EQ(cmd.GetURLSegmentsResult(list, item), c.ok);
        EXPECT_EQ(list.ToQString(), QString(c.list));
        EXPECT_EQ(item.ToQString(), QString(c.item));
    }
    // An empty result element is still an answer: the reader succeeds and hands back an empty
    // address, leaving it to the acceptance rule below to refuse it.
    CWebURLFromPageURLCmd web(url, true);
    web.Reply().Reset(
        Parse("<soap:Envelope xmlns:soap=\"x\"><soap:Body><WebUrlFromPageUrlResponse>"
              "<WebUrlFromPageUrlResult/></WebUrlFromPageUrlResponse></soap:Body>"
              "</soap:Envelope>"));
    WideString out;
    EXPECT_TRUE(web.GetWebURLFromPageURL(out));
    EXPECT_EQ(out.ToQString(), QString());

    // Only a site whose path prefixes the target's, on the target's own host.
    struct Web {
        // The site address as the server reports it.
        const char* answer;
        const char* kept;  // null: refused
    };
    const Web webs[] = {
        {"http://127.0.0.1:9/sites/a", "http://127.0.0.1:9/sites/a"},
        {"http://sp.example:80/SITES/A/", "http://127.0.0.1:9/sites/a"},
        {"https://other.example/sites/a/Docs", "http://127.0.0.1:9/sites/a/Docs"},
        {"http://127.0.0.1:9", "http://127.0.0.1:9"},
        {"http://127.0.0.1:9/sites/ab", nullptr},
        {"http://127.0.0.1:9/sites/b", nullptr},
        {"/sites/a", nullptr},
        {"ftp://127.0.0.1/sites/a", nullptr},
        {"", nullptr},
    };
    for (const Web& w : webs) {
        SCOPED_TRACE(w.answer);
        QString kept;
        // A null pointer in the table stands for a refusal, so the kept address is compared only
        // when one is expected.
        EXPECT_EQ(CCommandURLLookup::AcceptWebURL(url, w.answer, kept), w.kept != nullptr);
        if (w.kept) {
            EXPECT_EQ(kept, QString(w.kept));
        }
    }
    // A site path that the server writes with a raw blank is read as the
    // listing's hrefs are.
    CURLanalyzer spaced("http://127.0.0.1:9/sp%20ace/Docs/a.pdf");
    QString kept;
    // The target has "%20" where the answer has a plain blank, so the two match only if they are
    // compared decoded. The kept address carries the plain blank.
    EXPECT_TRUE(CCommandURLLookup::AcceptWebURL(spaced, "http://sp.example/sp ace", kept));
    EXPECT_EQ(kept, "http://127.0.0.1:9/sp ace");
    // The kept address has to survive being parsed again, since later requests are built from such
    // an address.
    EXPECT_EQ(CURLanalyzer(kept).GetURLPath(), "/sp ace");
}

TEST_F(CommandsTest, GMT2SystemTimeAgainstPython) {
    // Declared before the first date is read, and matches the zone the python script sets for
    // itself.
    BerlinTime berlin;
    // "Sun, 30 Mar 2025 01:30:00 GMT" falls half an hour after the change to summer time, so its
    // local text is 03:30. The form with "+02:00" is 16:44:07 in UTC and returns to 18:44:07 in
    // Berlin. The 32nd of August and "garbage" have to be refused by both sides.
    const QStringList texts{"Mon, 15 Aug 2011 18:44:07 GMT", "Sun, 06 Nov 1994 08:49:37 GMT",
                            "Sun, 30 Mar 2025 01:30:00 GMT", "2011-08-15T18:44:07Z",
                            "2024-12-31T23:59:59Z",          "2011-08-15T18:44:07+02:00",
                            "Mon, 32 Aug 2011 18:44:07 GMT", "garbage"};
    const QStringList expected = PythonDates(texts);
    // Stops here if python gave fewer lines, since the loop indexes both lists with the same
    // number.
    ASSERT_EQ(expected.size(), texts.size());
    for (int i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i].toStdString());
        // Made anew for each text, so the time of an earlier one cannot be mistaken for a result.
        QDateTime out;
        CPropfindCmd::GMT2SystemTime(texts[i], out);
        EXPECT_EQ(out.isNull() ? QString("null") : out.toString("yyyy-MM-ddTHH:mm:ss"),
                  expected[i]);
    }
}

// Around Berlin's changes of offset (and beside them, the forms that only the
// general reader takes): the local text and the instant against python3.
TEST_F(CommandsTest, GMT2SystemTimeAcrossOffsetChanges) {
    BerlinTime berlin;
    // Berlin moves its clocks at 01:00 UTC. On 30 March 00:59:59 GMT is 01:59:59 local and one
    // second later it is 03:00:00. On 26 October 00:30Z and 01:30Z are both 02:30 local, which is
    // why the instant is compared as well as the text. The neighbouring days check that the new
    // offset is not applied a day early or late.
    const QStringList texts{"Sun, 30 Mar 2025 00:59:59 GMT",
                            "Sun, 30 Mar 2025 01:00:00 GMT",
                            "Sat, 29 Mar 2025 01:00:00 GMT",
                            "Mon, 31 Mar 2025 01:00:00 GMT",
                            "Sun, 26 Oct 2025 00:59:59 GMT",
                            "Sun, 26 Oct 2025 01:00:00 GMT",
                            "2025-10-26T00:30:00Z",
                            "2025-10-26T01:30:00Z",
                            "2025-10-25T01:30:00Z",
                            "2025-10-27T01:30:00Z",
                            "2025-10-26T02:30:00+01:00",
                            "2025-10-26T02:30:00-05:30",
                            "Thu, 29 Feb 2024 12:00:00 GMT",
                            "Thu, 30 Feb 2024 12:00:00 GMT",
                            "2024-02-29T12:00:00",
                            "Thu, 01 Jan 1970 00:00:00 GMT",
                            "Fri, 31 Dec 1965 23:00:00 GMT",
                            "Fri, 31 Dec 2060 23:59:59 GMT",
                            "  Mon, 15 Aug 2011 18:44:07 GMT ",
                            "Mon, 15 Aug 2011 24:00:00 GMT",
                            "Mon, 15 Aug 2011 18:60:07 GMT",
                            "2011-08-15T18:44:07.250Z"};
    // With true, python adds the seconds since the epoch after a blank, the form that the
    // comparison string below copies.
    const QStringList expected = PythonDates(texts, true);
    ASSERT_EQ(expected.size(), texts.size());
    for (int i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i].toStdString());
        QDateTime out;
        CPropfindCmd::GMT2SystemTime(texts[i], out);
        // python reads "24:00:00" as a bad hour and keeps a fraction; the
        // listing rounds to the second (Qt's reading) and refuses the hour.
        if (texts[i].contains("24:00:00")) {
            EXPECT_TRUE(out.isNull());
            continue;
        }
        // The division and python's "%d" both cut off the fraction, so "18:44:07.250Z" gives
        // 1313433847 on either side and the kept or dropped quarter second does not show.
        const QString got = out.isNull() ? QString("null")
                                         : out.toString("yyyy-MM-ddTHH:mm:ss") + " " +
                                               QString::number(out.toMSecsSinceEpoch() / 1000);
        EXPECT_EQ(got, expected[i]);
        if (!out.isNull()) {
            // Comparing texts would not notice a value held in UTC or with a fixed offset that
            // happens to print the same, so the kind of time is checked on its own.
            EXPECT_EQ(out.timeSpec(), Qt::LocalTime);
        }
    }
}

// The hand readers against Qt's general reading of the same instants: every
// 5 days 7 h 13 min 7 s from 1969 to 2039, and the seconds and half hours
// around each change of offset, in zones with summer time of one hour (Berlin),
// of half an hour (Lord Howe), none (Kolkata) and in UTC.
long OffsetAt(time_t t) {
    // Gives the seconds east of UTC at an instant in the zone now set, for instance 3600 for
    // Berlin in winter and 7200 in summer, or 0 if the C library cannot convert it. The caller
    // must have run tzset after changing TZ.
    tm local;
    return localtime_r(&t, &local) ? local.tm_gmtoff : 0;
}

// The instants depend on the zone in force when this is called, because the extra ones are placed
// around that zone's own changes. Set TZ and call tzset first. The result is not guaranteed to be
// in time order, since the extras may reach past the next regular step.
std::vector<qint64> InstantsToCompare() {
    std::vector<qint64> out;
    // This comes to 457987 seconds. As it is not a whole number of days, the time of day shifts by
    // 7:13:07 with each step and the samples spread over the whole clock.
    const qint64 step = 5 * 86400 + 7 * 3600 + 13 * 60 + 7;
    // The start is before the epoch so that negative instants are read too, and the end lies past
    // 2038, where seconds no longer fit a signed 32-bit number. The walk gives 4873 regular
    // instants per zone.
    for (qint64 t = -31536000; t < 2200000000LL; t += step) {
        out.push_back(t);
        // With the same offset at both ends of the step there is no change to search for.
        if (OffsetAt(time_t(t)) == OffsetAt(time_t(t + step)))
            continue;
        // Bisection: lo keeps the old offset and hi has another one throughout. Each round halves
        // the gap, so a step of 457987 seconds takes about 19 rounds until the two are neighbours
        // and hi is the first second after the change.
        qint64 lo = t, hi = t + step;  // the first second of the new offset
        while (hi - lo > 1) {
            const qint64 mid = lo + (hi - lo) / 2;
            (OffsetAt(time_t(mid)) == OffsetAt(time_t(lo)) ? lo : hi) = mid;
        }
        // Seconds before and after the change, including half an hour, an hour and a day to either
        // side. If hi is 01:00:00Z on 30 March 2025 in Berlin, -1 gives 01:59:59 local and 0 gives
        // 03:00:00. The half hours matter for Lord Howe, whose clocks move by only that much.
        for (qint64 d : {-3601, -3600, -1800, -1, 0, 1, 1799, 1800, 3600, 86399, 86400, 86401})
            out.push_back(hi + d);
    }
    return out;
}

// GMT2SystemTime and GMT2SystemTimeGeneral have to give the same result for each instant in three
// written forms, in four zones.
TEST_F(CommandsTest, GMT2SystemTimeAgreesWithTheGeneralReader) {
    const QByteArray old = qgetenv("TZ");
    for (const char* zone : {"Europe/Berlin", "Australia/Lord_Howe", "Asia/Kolkata", "UTC"}) {
        SCOPED_TRACE(zone);
        qputenv("TZ", zone);
        // Has to come before InstantsToCompare, which looks for the changes of the zone set here.
        tzset();
        int mismatches = 0;
        for (qint64 t : InstantsToCompare()) {
            const QDateTime utc = QDateTime::fromSecsSinceEpoch(t, Qt::UTC);
            // The mail form, the ISO form with "Z" and an ISO form written at an offset of -9000
            // seconds, that is -02:30. The C locale keeps the day and month names English wherever
            // the test runs.
            for (const QString& text :
                 {QLocale::c().toString(utc, "ddd, dd MMM yyyy HH:mm:ss") + " GMT",
                  utc.toString("yyyy-MM-ddTHH:mm:ssZ"),
                  utc.toOffsetFromUtc(-9000).toString(Qt::ISODate)}) {
                QDateTime fast, general;
                CPropfindCmd::GMT2SystemTime(text, fast);
                CPropfindCmd::GMT2SystemTimeGeneral(text, general);
                // Equality of two QDateTime values compares only the instant, so the kind of time
                // and the printed text, which shows the offset, are compared too. The last
                // condition ties the result to t itself; otherwise two readers that are wrong in
                // the same way would pass.
                const bool same = !fast.isNull() && fast == general &&
                                  fast.timeSpec() == general.timeSpec() &&
                                  fast.toString(Qt::ISODate) == general.toString(Qt::ISODate) &&
                                  fast.toSecsSinceEpoch() == t;
                // The counter moves only for a difference, as the second half is not reached
                // otherwise. The first five per zone are printed, and the check after the loop
                // reports the total.
                if (!same && mismatches++ < 5)
                    ADD_FAILURE() << text.toStdString() << ": " << fast.toString().toStdString()
                                  << " / " << general.toString().toStdString();
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
    // Puts back the zone found at the start. The failures inside the loop do not end the test, so
    // this point is reached after mismatches as well.
    if (old.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", old);
    tzset();
}

// Builds one entry of a listing. The properties are put in as raw markup, so callers do their own
// escaping. Both values must go through one arg call: chained calls would search the inserted href
// again and take the "%2" in an href such as "Docs/%2E%2E/dots.pdf" for the second marker.
QByteArray Response(const QString& href, const QString& props) {
    return QString(
               "<D:response><D:href>%1</D:href><D:propstat><D:prop>%2</D:prop>"
               "</D:propstat></D:response>")
        .arg(href, props)
        .toUtf8();
}

// Entries named on another address inside the listed folder are kept on the
// folder's own scheme, host and port (a server writes its public address into
// every href); those outside it are left out.
TEST_F(CommandsTest, ListingTableKeepsOtherAddressEntriesInsideTheFolder) {
    // The listing gives local times, and PythonDates answers in Berlin time, so the two can be
    // compared only under this zone.
    BerlinTime berlin;
    const QString base = "http://127.0.0.1:9/sites/a/Docs/";
    const QString folder = "<D:displayname>Docs</D:displayname><Z:isFolder>t</Z:isFolder>";
    // Properties of a plain file: its display name, the mark that it is no folder, and any extra
    // markup such as a size or a date.
    auto doc = [](const QString& name, const QString& extra = QString()) {
        return "<D:displayname>" + name + "</D:displayname><Z:isFolder>f</Z:isFolder>" + extra;
    };
    QByteArray body;
    // The upper-case ending checks that the file type is found without regard to case, and the
    // size does not fit into 32 bits.
    body += Response(base + "Report.PDF", doc("Report.PDF",
                                              "<D:getcontentlength>5000000000</D:getcontentlength>"
                                              "<D:getlastmodified>Mon, 15 Aug 2011 18:44:07 GMT"
                                              "</D:getlastmodified>"));
    body += Response("/sites/a/Docs", folder);  // the folder itself, not first, relative
    body += Response(base + "notes.txt", doc("notes.txt",
                                             "<D:getcontentlength>12"
                                             "</D:getcontentlength><D:getlastmodified>"
                                             "2011-08-15T18:44:07Z</D:getlastmodified>"));
    // Has neither size nor date, so its time has to stay null.
    body += Response(base + "x.ppdf", doc("x.ppdf"));
    // An upper-case "T" marks a folder just as "t" does. The length of 77 is there to be ignored:
    // a folder's size is expected to be 0.
    body += Response(base + "Sub",
                     "<D:displayname>Sub</D:displayname><Z:isFolder>T</Z:isFolder>"
                     "<D:getcontentlength>77</D:getcontentlength>");
    body += Response(base + "f.pdf",
                     "<D:displayname>f.pdf</D:displayname><Z:isFolder>f"
                     "</Z:isFolder>");
    // An entry without a display name, or with an empty one, has nothing to be listed under and is
    // left out, although its href would supply a name.
    body += Response(base + "noname", "<Z:isFolder>f</Z:isFolder>");
    body += Response(base + "empty", "<D:displayname></D:displayname>");
    // The value is hexadecimal, and both 00000016 and 00000012 contain the bit 0x02, which marks a
    // hidden file among the Win32 attributes. Neither entry may be listed.
    body += Response(base + "hidden",
                     "<D:displayname>hidden</D:displayname>"
                     "<Z:Win32FileAttributes>00000016</Z:Win32FileAttributes>");
    body += Response(base + "hidden2",
                     "<D:displayname>hidden2</D:displayname>"
                     "<Z:Win32FileAttributes>00000012</Z:Win32FileAttributes>");
    // Names that do not denote a single entry of the folder: ".." points to its parent and "a/b"
    // is a path. Both are left out although their hrefs lie inside.
    body += Response(base + "up", doc(".."));
    body += Response(base + "ab", doc("a/b"));
    // These three lie inside the folder by path but differ in host, in scheme, or in host, port
    // and sign-in data. They are kept.
    body += Response("http://evil.example/sites/a/Docs/foreign.pdf", doc("foreign.pdf"));
    body += Response("https://127.0.0.1:9/sites/a/Docs/tls.pdf", doc("tls.pdf"));
    body += Response("http://user:pw@evil.example:81/sites/a/Docs/cred.pdf", doc("cred.pdf"));
    // These are outside. "Docsx" only begins with the same letters, so the comparison has to end
    // at a slash. The two paths with dots, one of them percent-encoded, leave the folder once they
    // are resolved. The last address is the folder itself.
    body += Response("http://evil.example/sites/a/Other/out.pdf", doc("out.pdf"));
    body += Response("http://evil.example/sites/a/Docsx/near.pdf", doc("near.pdf"));
    body += Response("http://evil.example/sites/a/Docs/../Other/up.pdf", doc("up.pdf"));
    body += Response("http://evil.example/sites/a/Docs/%2E%2E/dots.pdf", doc("dots.pdf"));
    body += Response("http://evil.example/sites/a/Docs", doc("self.pdf"));
    // Two entries with one display name: the later replaces the earlier, so the size expected
    // below is 2.
    body += Response(base + "dup1", doc("dup.pdf", "<D:getcontentlength>1</D:getcontentlength>"));
    body += Response(base + "dup2", doc("dup.pdf", "<D:getcontentlength>2</D:getcontentlength>"));
    const QByteArray xml =
        "<D:multistatus xmlns:D=\"DAV:\" xmlns:Z=\"urn:schemas-microsoft-com:\">" + body +
        "</D:multistatus>";
    XMLElement tree(xml.constData(), unsigned(xml.size()), false, nullptr);
    ASSERT_TRUE(tree.GetHandle());
    DirectoryListing listing;
    CPropfindCmd::ReadListing(tree, base, listing);

    QStringList names;
    for (const auto& e : listing)
        names << e.first;
    // Iteration runs in plain character order, upper case before lower case, and not in the order
    // of the answer.
    EXPECT_EQ(names, QStringList({"Report.PDF", "Sub", "cred.pdf", "dup.pdf", "f.pdf",
                                  "foreign.pdf", "notes.txt", "tls.pdf", "x.ppdf"}));
    // The href is built anew from the listed folder, so the other host, the https scheme, the port
    // 81 and the user and password in the address are all gone.
    for (const char* name : {"foreign.pdf", "tls.pdf", "cred.pdf"})
        EXPECT_EQ(listing[name].strHref, base + name) << name;
    // Without a listed server to address them on, such entries stay out.
    for (const QString& unusable : {QString(), QString("https://127.0.0.1:99999/sites/a/Docs/")}) {
        // With no address at all, or with a port above 65535, there is nothing to put the foreign
        // entries on.
        DirectoryListing none;
        CPropfindCmd::ReadListing(tree, unusable, none);
        EXPECT_EQ(none.count("foreign.pdf"), 0u) << unusable.toStdString();
    }
    const _directory_info& r = listing["Report.PDF"];
    EXPECT_TRUE(r.bPDF && r.bSupported && !r.bIsFolder && !r.bPPDF);
    // The size is held as a double, which represents this whole number exactly, so a direct
    // comparison works.
    EXPECT_EQ(r.dSize, 5000000000.0);
    EXPECT_EQ(r.strHref, base + "Report.PDF");
    // Both texts name the same instant in different forms, so both come out as 20:44:07 in Berlin.
    const QStringList dates =
        PythonDates({"Mon, 15 Aug 2011 18:44:07 GMT", "2011-08-15T18:44:07Z"});
    ASSERT_EQ(dates.size(), 2);
    EXPECT_EQ(r.lastModified.toString("yyyy-MM-ddTHH:mm:ss"), dates[0]);
    EXPECT_EQ(listing["notes.txt"].lastModified.toString("yyyy-MM-ddTHH:mm:ss"), dates[1]);
    // A file can be supported without being a PDF: the text file sets only that one flag.
    EXPECT_TRUE(listing["notes.txt"].bSupported && !listing["notes.txt"].bPDF &&
                !listing["notes.txt"].bPPDF);
    EXPECT_EQ(listing["notes.txt"].dSize, 12.0);
    EXPECT_TRUE(listing["x.ppdf"].bPPDF && listing["x.ppdf"].bSupported);
    EXPECT_TRUE(listing["x.ppdf"].lastModified.isNull());
    EXPECT_TRUE(listing["Sub"].bIsFolder && !listing["Sub"].bSupported);
    EXPECT_EQ(listing["Sub"].dSize, 0.0);
    EXPECT_TRUE(listing["f.pdf"].bPDF && !listing["f.pdf"].bIsFolder);
    EXPECT_EQ(listing["dup.pdf"].dSize, 2.0);

    // Only the folder: nothing. No response names the folder: the first is skipped.
    const QByteArray only =
        "<D:multistatus xmlns:D=\"DAV:\">" + Response(base, folder) + "</D:multistatus>";
    // The answer holds a single response for the folder, with its address ending in a slash, and
    // that must not turn into an entry of its own.
    DirectoryListing none;
    CPropfindCmd::ReadListing(XMLElement(only.constData(), unsigned(only.size()), false, nullptr),
                              base, none);
    EXPECT_TRUE(none.empty());
    const QByteArray nofolder = "<D:multistatus xmlns:D=\"DAV:\">" +
                                Response(base + "a.pdf", doc("a.pdf")) +
                                Response(base + "b.pdf", doc("b.pdf")) + "</D:multistatus>";
    DirectoryListing two;
    CPropfindCmd::ReadListing(
        XMLElement(nofolder.constData(), unsigned(nofolder.size()), false, nullptr), base, two);
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two.begin()->first, "b.pdf");

    // The probe names DAV: with the prefix "a" and binds Z to another namespace than the listing
    // above, so the reader must not depend on the usual prefix for DAV:. The response has no href
    // either.
    for (const char* v : {"t", "T"}) {
        const QByteArray probe =
            "<a:multistatus xmlns:a=\"DAV:\" xmlns:Z=\"z\"><a:response><a:propstat>"
            "<a:prop><Z:isFolder>" +
            QByteArray(v) +
            "</Z:isFolder></a:prop></a:propstat></a:response>"
            "</a:multistatus>";
        EXPECT_TRUE(CPropfindCmd::ReadIsFolder(
            XMLElement(probe.constData(), unsigned(probe.size()), false, nullptr)));
    }
}

// Names that differ only by blanks at their edges are entries of their own;
// a display name of blanks only, and the blanks that lay the answer out (also
// around values), are no text. The answer arrives in pieces of every size.
TEST_F(CommandsTest, ListingKeepsTheBlanksOfANameOnly) {
    const QString base = "http://127.0.0.1:9/sites/a/Docs/";
    // The folder's own response is laid out with line breaks and indents to show that such blanks
    // do not become names. The rest covers leading and trailing blanks, a tab as a reference and
    // as a raw character, a blank before an entity, a CDATA section, and values with blanks around
    // them. Names of blanks only and the hidden entry are to be dropped.
    const QByteArray xml =
        "<?xml version=\"1.0\"?>\n<D:multistatus xmlns:D=\"DAV:\" xmlns:Z=\"z\">\n"
        " <D:response>\n  <D:href>" +
        base.toUtf8() +
        "</D:href>\n  <D:propstat><D:prop><D:displayname>Docs</D:displayname>"
        "</D:prop></D:propstat>\n </D:response>\n" +
        Response(base + "a.pdf", "<D:displayname>a.pdf</D:displayname>") +
        Response(base + "%20a.pdf", "<D:displayname> a.pdf</D:displayname>") +
        Response(base + "a.pdf%20", "<D:displayname>a.pdf </D:displayname>") +
        Response(base + "%20%20a.pdf%20", "<D:displayname>  a.pdf </D:displayname>") +
        Response(base + "%09a.pdf", "<D:displayname>&#9;a.pdf</D:displayname>") +
        Response(base + "tab-raw", "<D:displayname>\ta.pdf</D:displayname>") +
        Response(base + "amp", "<D:displayname> &amp;b</D:displayname>") +
        Response(base + "c", "<D:displayname><![CDATA[ c ]]></D:displayname>") +
        Response(base + "blank", "<D:displayname>   </D:displayname>") +
        Response(base + "Sub%20",
                 "\n    <D:displayname>Sub </D:displayname>\n    <Z:isFolder>\n t \n</Z:isFolder>"
                 "\n    <Z:Win32FileAttributes> 00000010\n</Z:Win32FileAttributes>\n") +
        Response(base + "hidden",
                 "<D:displayname>hidden</D:displayname>"
                 "<Z:Win32FileAttributes>00000016 </Z:Win32FileAttributes>") +
        Response(base + "x.pdf",
                 "<D:displayname>x.pdf</D:displayname><D:getcontentlength> 12\n"
                 "</D:getcontentlength>") +
        "\n</D:multistatus>\n";
    const QStringList expected = {"\ta.pdf",  "\ta.pdf", " &b",   " a.pdf", " c ",
                                  "  a.pdf ", "Sub ",    "a.pdf", "a.pdf ", "x.pdf"};
    // "\ta.pdf" twice: the later of the two (a reference and a raw tab) stays
    for (int piece : {1, 3, 7, int(xml.size())}) {
        SCOPED_TRACE(piece);
        // The dropper is fed in pieces of 1, 3 and 7 bytes and then in one go. At one byte, every
        // tag and entity is split, so it must carry its state from one Append to the next.
        CElementTextDropper names("displayname", CElementTextDropper::kKeepLeadingBlanks);
        for (int i = 0; i < xml.size(); i += piece)
            names.Append(xml.constData() + i, qMin(piece, int(xml.size()) - i));
        const QByteArray kept = names.Take();
        XMLElement tree;
        // Parsing what the dropper kept has to give the same names as the whole answer does
        // further down.
        tree.Reset(CPropfindCmd::ParseListing(kept));
        ASSERT_TRUE(tree.GetHandle());
        DirectoryListing listing;
        CPropfindCmd::ReadListing(tree, base, listing);
        QStringList got;
        for (const auto& e : listing)
            got << e.first;
        // The list has ten names with the tab name twice. Without the repeat, and sorted the way
        // the listing iterates, nine remain to compare.
        QStringList want = expected;
        want.removeDuplicates();
        want.sort();
        EXPECT_EQ(got.join('|').toStdString(), want.join('|').toStdString());
        // The hrefs are kept decoded: "%20a.pdf" in the answer becomes " a.pdf" here. The blank is
        // part of the address, so the entries that differ only by it lead to different files.
        EXPECT_EQ(listing[" a.pdf"].strHref.toStdString(), (base + " a.pdf").toStdString());
        EXPECT_EQ(listing["a.pdf"].strHref.toStdString(), (base + "a.pdf").toStdString());
        EXPECT_EQ(listing["a.pdf "].strHref.toStdString(), (base + "a.pdf ").toStdString());
        // The entry with the raw tab came after the one with the reference, so its href is the one
        // that stays.
        EXPECT_EQ(listing["\ta.pdf"].strHref.toStdString(), (base + "tab-raw").toStdString());
        // The folder mark and the length stand between blanks and line breaks in the answer.
        // Unlike names, these values are read without them.
        EXPECT_TRUE(listing["Sub "].bIsFolder);
        EXPECT_EQ(listing["x.pdf"].dSize, 12.0);
    }
    // the whole answer in one parse, as the command reads it
    XMLElement whole;
    whole.Reset(CPropfindCmd::ParseListing(xml));
    DirectoryListing listing;
    CPropfindCmd::ReadListing(whole, base, listing);
    // Twelve entries follow the folder. The name of blanks only and the hidden one drop out, and
    // the two tab names fall together, which leaves nine.
    EXPECT_EQ(listing.size(), 9u);
    EXPECT_EQ(listing.count(" a.pdf") + listing.count("  a.pdf ") + listing.count("a.pdf "), 3u);
}

// In a long listing each entry gets the time of its own date, as
// GMT2SystemTime reads it alone, over the zone's changes of offset; an entry
// listed again under the same name replaces the earlier one, time and all.
TEST_F(CommandsTest, LongListingTimesAreEachEntrysOwn) {
    // Must come before InstantsToCompare, so that the extra instants lie around Berlin's changes.
    BerlinTime berlin;
    const QString base = "http://127.0.0.1:9/sites/a/Docs/";
    std::vector<qint64> instants = InstantsToCompare();
    ASSERT_GT(instants.size(), 600u);
    // The folder's own entry comes first. When no entry names the folder the reader skips the
    // first one, and f0.pdf would then be lost.
    QByteArray body = Response(base, "<D:displayname>Docs</D:displayname>");
    QStringList names, texts;
    for (size_t i = 0; i < instants.size(); ++i) {
        // The forms take turns by i % 4, so neighbouring entries differ in form. A reader that
        // carries something over from one date to the next would show up here.
        const QDateTime utc = QDateTime::fromSecsSinceEpoch(instants[i], Qt::UTC);
        // Both hand-read forms, Qt's general reader's form (fractions) and none.
        const QString text = i % 4 == 0
                                 ? QLocale::c().toString(utc, "ddd, dd MMM yyyy HH:mm:ss") + " GMT"
                             : i % 4 == 1 ? utc.toString("yyyy-MM-ddTHH:mm:ssZ")
                             : i % 4 == 2 ? utc.toString("yyyy-MM-ddTHH:mm:ss.zzzZ")
                                          : QString();
        // The index is part of the name, so names, texts and instants stay in step and no two of
        // these entries replace each other.
        const QString name = QString("f%1.pdf").arg(i);
        names << name;
        texts << text;
        // A null text means that the entry gets no date element at all, which is not the same as
        // an empty one.
        body += Response(base + name, "<D:displayname>" + name + "</D:displayname>" +
                                          (text.isNull() ? QString()
                                                         : "<D:getlastmodified>" + text +
                                                               "</D:getlastmodified>"));
    }
    // Repeated names: a dated entry replaced by one without a date, by one
    // with a date of the general reader's, by one with a hand-read date.
    const QString rfc = "Mon, 15 Aug 2011 18:44:07 GMT", general = "2011-08-15T18:44:07.250Z";
    // The texts of the first and the second entry under one name. Only the second may count:
    // r1.pdf starts with a date and has to end up with none.
    const struct {
        const char* name;
        QString first, second;
    } repeats[] = {{"r1.pdf", rfc, QString()},
                   {"r2.pdf", rfc, general},
                   {"r3.pdf", general, rfc},
                   {"r4.pdf", rfc, "2012-03-25T01:30:00Z"}};
    for (const auto& r : repeats)
        for (const QString& text : {r.first, r.second})
            body += Response(
                base + r.name,
                QString("<D:displayname>%1</D:displayname>").arg(r.name) +
                    (text.isNull() ? QString()
                                   : "<D:getlastmodified>" + text + "</D:getlastmodified>"));
    const QByteArray xml = "<D:multistatus xmlns:D=\"DAV:\">" + body + "</D:multistatus>";
    XMLElement tree(xml.constData(), unsigned(xml.size()), false, nullptr);
    ASSERT_TRUE(tree.GetHandle());
    DirectoryListing listing;
    CPropfindCmd::ReadListing(tree, base, listing);
    // Each of the four repeated names gives one entry, and the folder gives none.
    ASSERT_EQ(listing.size(), size_t(names.size()) + 4);

    // Reads one date by itself, giving the value that the entry in the long listing has to match.
    // A null text gives a null time.
    auto alone = [](const QString& text) {
        QDateTime t;
        if (!text.isNull())
            CPropfindCmd::GMT2SystemTime(text, t);
        return t;
    };
    int mismatches = 0;
    // Looks an entry up by name and compares instant, kind of time and text down to the
    // millisecond, which the entries with fractions need. After five differences it only goes on
    // counting.
    auto check = [&](const QString& name, const QString& text) {
        const QDateTime got = listing[name].lastModified, want = alone(text);
        const bool same = got.isNull() == want.isNull() && got == want &&
                          got.timeSpec() == want.timeSpec() &&
                          got.toString(Qt::ISODateWithMs) == want.toString(Qt::ISODateWithMs);
        if (!same && mismatches++ < 5)
            ADD_FAILURE() << name.toStdString() << " " << text.toStdString() << ": "
                          << got.toString(Qt::ISODateWithMs).toStdString() << " / "
                          << want.toString(Qt::ISODateWithMs).toStdString();
    };
    for (int i = 0; i < names.size(); ++i)
        check(names[i], texts[i]);
    for (const auto& r : repeats)
        check(r.name, r.second);
    EXPECT_EQ(mismatches, 0);
    // f1.pdf has the ISO form with "Z", so it is one of the entries that do have a date.
    EXPECT_EQ(listing["f1.pdf"].lastModified.timeSpec(), Qt::LocalTime);
    // The hand-read ones against python3's reading, over Berlin's changes in
    // the years the C library's zone rules cover (past 2037 Qt applies rules
    // of its own).
    QStringList handRead;
    // Some entries are left out below, so this keeps the number of the entry that each text in
    // handRead came from.
    std::vector<int> handIndex;
    // The remainders 0 and 1 are the two hand-read forms. The upper limit is the last second of
    // 2037 in UTC, and both ends of the range stay three days clear.
    for (int i = 0; i < names.size(); ++i)
        if (i % 4 < 2 && instants[size_t(i)] > 3 * 86400 &&
            instants[size_t(i)] < 2145916799LL - 3 * 86400) {
            handRead << texts[i];
            handIndex.push_back(i);
        }
    // All texts go to python in one call, which saves starting it once for each date.
    const QStringList python = PythonDates(handRead);
    ASSERT_EQ(python.size(), handRead.size());
    for (int k = 0; k < python.size(); ++k)
        EXPECT_EQ(listing[names[handIndex[size_t(k)]]].lastModified.toString("yyyy-MM-ddTHH:mm:ss"),
                  python[k])
            << handRead[k].toStdString();
}

// Every command on one stand-in document and its folder.
class CommandsRoadTest : public ProtocolTest {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        server.reset(new SharePointServer(SharePointServer::plain()));
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        m_previous = IURLLookup::install(&CCommandURLLookup::Instance());
    }
    void TearDown() override {
        // The lookup is shared by the whole process, so the one found before has to be put back
        // for the tests that follow.
        IURLLookup::install(m_previous);
        server.reset();
        ProtocolTest::TearDown();
    }
    // Gives one line per request as method, decoded path and, for SOAP, the operation, for example
    // "POST /sites/a/_vti_bin/SiteData.asmx GetURLSegments". The operation is left off when there
    // is none.
    QStringList Log() {
        QStringList out;
        for (const SharePointServer::Request& r : server->requests())
            out << r.method() + " " + r.decodedPath() +
                       (r.soapOperation().isEmpty() ? QString() : " " + r.soapOperation());
        return out;
    }
    std::unique_ptr<SharePointServer> server;
    // The lookup that was in use before SetUp, as returned by install.
    IURLLookup* m_previous = nullptr;
};

TEST_F(CommandsRoadTest, EveryCommandOnOneDocument) {
    const QString docPath = "/sites/a/Shared Documents/a.pdf";
    const QJsonObject model = server->document(docPath);
    ASSERT_TRUE(model.value("exists").toBool());
    CURLanalyzer doc(server->url("/sites/a/Shared%20Documents/a.pdf").toString());

    // The segments request asks for the site first, nested.
    EXPECT_EQ(doc.GetListID(nullptr), model.value("list").toString());
    EXPECT_EQ(doc.GetItemID(nullptr), QString::number(model.value("item").toInt()));
    EXPECT_EQ(doc.GetWebURL(nullptr, false), server->url("/sites/a").toString());
    // Three questions but only two requests: the list and the item come from the same reply, and
    // the site found on the way is kept for the third question.
    EXPECT_EQ(Log(),
              QStringList({"POST /sites/a/Shared Documents/_vti_bin/Webs.asmx WebUrlFromPageUrl",
                           "POST /sites/a/_vti_bin/SiteData.asmx GetURLSegments"}));
    // Empties the log, so that the methods compared at the end begin with the first command below.
    server->clearRequests();

    CGetOptionsCmd options(doc);
    EXPECT_TRUE(CHttpCommand::FakeExecute(options, nullptr));

    CGetDocsMetaInfoCmd meta(doc, false, false);
    EXPECT_TRUE(CHttpCommand::FakeExecute(meta, nullptr));
    EXPECT_EQ(meta.GetListName(), model.value("list").toString());
    EXPECT_EQ(meta.GetCheckOutUserName(), model.value("checkout").toString());
    EXPECT_TRUE(meta.GetDocCanbeEdit());

    // The same document with the folder flag set: the request then names the folder, and the list
    // has to be the same one.
    CGetDocsMetaInfoCmd folderMeta(doc, true, false);
    EXPECT_TRUE(CHttpCommand::FakeExecute(folderMeta, nullptr));
    EXPECT_EQ(folderMeta.GetListName(), model.value("list").toString());

    CGetWebMetaInfoCmd web(doc);
    EXPECT_TRUE(CHttpCommand::FakeExecute(web, nullptr));
    EXPECT_EQ(web.GetSiteUserName(), QString());  // anonymous

    CGetDocVersionsCmd versions(doc);
    EXPECT_TRUE(CHttpCommand::FakeExecute(versions, nullptr));
    const QString version = model.value("version").toString();
    EXPECT_EQ(versions.GetMajorVersion() + "." + versions.GetMinorVersion(), version);

    CGetContentLengthCmd length(doc);
    EXPECT_TRUE(CHttpCommand::FakeExecute(length, nullptr));
    // Compared as a 64-bit number, since a size may exceed what an int can hold.
    EXPECT_EQ(length.GetContentLength(), model.value("size").toVariant().toLongLong());

    // Depth 0 asks about the address itself, which is enough to tell a file from a folder. The
    // listing further down uses depth 1, which includes the folder's direct entries.
    CPropfindCmd probe(doc, 0);
    EXPECT_TRUE(CHttpCommand::FakeExecute(probe, nullptr));
    EXPECT_FALSE(probe.IsFolder());

    CURLanalyzer folder(server->url("/sites/a/Shared%20Documents").toString());
    CPropfindCmd folderProbe(folder, 0);
    EXPECT_TRUE(CHttpCommand::FakeExecute(folderProbe, nullptr));
    EXPECT_TRUE(folderProbe.IsFolder());

    CPropfindCmd list(folder, 1);
    EXPECT_TRUE(CHttpCommand::FakeExecute(list, nullptr));
    DirectoryListing listing;
    EXPECT_TRUE(list.GetDirectoryInfo(listing));
    ASSERT_EQ(listing.count("a.pdf"), 1u);
    EXPECT_TRUE(listing["a.pdf"].bPDF);
    EXPECT_EQ(listing["a.pdf"].dSize, model.value("size").toDouble());
    // QUrl::toString turns "%20" into a blank, which is the form in which a listing keeps its
    // hrefs. A fully encoded address would not match.
    EXPECT_EQ(listing["a.pdf"].strHref,
              server->url("/sites/a/Shared%20Documents/a.pdf").toString());
    ASSERT_EQ(listing.count("Sub Folder"), 1u);
    EXPECT_TRUE(listing["Sub Folder"].bIsFolder);

    const QList<SharePointServer::Request> reqs = server->requests();
    QStringList methods;
    for (const auto& r : reqs)
        methods << r.method();
    // Nine commands and nine requests: the site address is known from the lookups above, so none
    // of the commands asks for it again.
    EXPECT_EQ(methods, QStringList({"OPTIONS", "POST", "POST", "POST", "POST", "HEAD", "PROPFIND",
                                    "PROPFIND", "PROPFIND"}));
    // The bodies as python3's parse_qs read them on the stand-in.
    ASSERT_GE(reqs.size(), 4);
    auto form = [&](int i, const char* key) {
        return reqs[i].json.value("form").toObject().value(key).toArray();
    };
    EXPECT_EQ(form(1, "method"), QJsonArray({"getDocsMetaInfo:12.0.0.0"}));
    // The document is named relative to the site, while the folder in the next request is named by
    // its full address.
    EXPECT_EQ(form(1, "url_list"), QJsonArray({"[Shared Documents/a.pdf]"}));
    EXPECT_EQ(form(1, "listHiddenDocs"), QJsonArray({"false"}));
    EXPECT_EQ(form(2, "url_list"),
              QJsonArray({"[" + server->url("/sites/a").toString() + "/Shared Documents]"}));
    EXPECT_EQ(form(3, "method"), QJsonArray({"open service:12.0.0.0"}));
    // Neither an expected message box is left waiting nor was one shown: on this road all commands
    // stay silent.
    EXPECT_EQ(host->PendingMessageBoxes(), 0);
    EXPECT_TRUE(host->MessageBoxes().isEmpty());
}

TEST_F(CommandsRoadTest, ListingInEveryPrefix) {
    CURLanalyzer folder(server->url("/sites/a/Shared%20Documents").toString());
    // The empty prefix stands for an answer whose DAV elements carry none.
    for (const char* prefix : {"D", "a", ""}) {
        SCOPED_TRACE(prefix);
        ASSERT_TRUE(server->setDavPrefix(prefix));
        CPropfindCmd list(folder, 1);
        EXPECT_TRUE(CHttpCommand::FakeExecute(list, nullptr));
        DirectoryListing listing;
        list.GetDirectoryInfo(listing);
        QStringList names;
        for (const auto& e : listing)
            names << e.first;
        // "Sub Folder" comes first because upper-case letters sort before lower-case ones. The
        // folder itself is not listed.
        EXPECT_EQ(names, QStringList({"Sub Folder", "a.pdf"}));
        CPropfindCmd probe(folder, 0);
        EXPECT_TRUE(CHttpCommand::FakeExecute(probe, nullptr));
        EXPECT_TRUE(probe.IsFolder());
    }
}

// Replies whose envelope has the prefix s: (written by python3's xml.etree)
// read as the soap: ones do.
TEST_F(CommandsRoadTest, SoapRepliesUnderTheEnvelopePrefixS) {
    const QJsonObject model = server->document("/sites/a/Shared Documents/a.pdf");
    ASSERT_TRUE(model.value("exists").toBool());
    // Switched before the first request, as the lookups for site and segments read SOAP replies
    // too.
    ASSERT_TRUE(server->command("soapprefix s"));
    CURLanalyzer doc(server->url("/sites/a/Shared%20Documents/a.pdf").toString());
    EXPECT_EQ(doc.GetWebURL(nullptr, false), server->url("/sites/a").toString());
    EXPECT_EQ(doc.GetListID(nullptr), model.value("list").toString());
    EXPECT_EQ(doc.GetItemID(nullptr), QString::number(model.value("item").toInt()));

    CGetDocVersionsCmd versions(doc);
    EXPECT_TRUE(CHttpCommand::FakeExecute(versions, nullptr));
    EXPECT_EQ(versions.GetMajorVersion() + "." + versions.GetMinorVersion(),
              model.value("version").toString());
    // One request for each of the three operations: the versions command reuses the site address
    // that the first lookup found.
    EXPECT_EQ(Log(),
              QStringList({"POST /sites/a/Shared Documents/_vti_bin/Webs.asmx WebUrlFromPageUrl",
                           "POST /sites/a/_vti_bin/SiteData.asmx GetURLSegments",
                           "POST /sites/a/_vti_bin/Versions.asmx GetVersions"}));
    EXPECT_TRUE(host->MessageBoxes().isEmpty());

    // The same answer as python3 receives it: the envelope is s:, not soap:.
    const QString script =
        "import sys, urllib.request\n"
        "body = ('<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap='\n"
        "        '\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><GetVersions xmlns='\n"
        "        '\"http://schemas.microsoft.com/sharepoint/soap/\"><fileName>Shared Documents/'\n"
        "        'a.pdf</fileName></GetVersions></soap:Body></soap:Envelope>').encode()\n"
        "r = urllib.request.Request(sys.argv[1], data=body, headers={'Content-Type': "
        "'text/xml'})\n"
        "print(urllib.request.urlopen(r).read().decode())\n";
    const QString reply = QString::fromUtf8(
        RunPython(script, {server->url("/sites/a/_vti_bin/Versions.asmx").toString()}));
    EXPECT_TRUE(reply.contains("<s:Envelope xmlns")) << reply.toStdString();
    EXPECT_TRUE(reply.contains("<s:Body>"));
    EXPECT_TRUE(reply.contains("GetVersionsResponse"));
    EXPECT_FALSE(reply.contains("soap:"));
}

TEST_F(CommandsRoadTest, ListingDatesInBothForms) {
    CURLanalyzer folder(server->url("/sites/a/Shared%20Documents").toString());
    QList<QDateTime> seen;
    for (const char* form : {"rfc", "iso"}) {
        ASSERT_TRUE(server->command(QString("davdates ") + form));
        CPropfindCmd list(folder, 1);
        EXPECT_TRUE(CHttpCommand::FakeExecute(list, nullptr));
        DirectoryListing listing;
        list.GetDirectoryInfo(listing);
        seen << listing["a.pdf"].lastModified;
    }
    ASSERT_EQ(seen.size(), 2);
    // Two dates that both failed to read would be equal as well, so the first has to be a real
    // one.
    EXPECT_FALSE(seen[0].isNull());
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[1].timeSpec(), Qt::LocalTime);
}

TEST_F(CommandsRoadTest, ContentLengthOfHead) {
    CURLanalyzer doc(server->url("/sites/a/Shared%20Documents/a.pdf").toString());
    struct Case {
        const char* announced;
        qint64 length;
    };
    // 3000000000 is more than a signed 32-bit number holds, and 4294967297 is 2^32 + 1, which
    // would shrink to 1 in 32 bits. For "none" the length is expected to be 0 and the command
    // still succeeds.
    for (const Case& c :
         {Case{"3000000000", 3000000000LL}, Case{"none", 0}, Case{"4294967297", 4294967297LL}}) {
        SCOPED_TRACE(c.announced);
        ASSERT_TRUE(server->command(QString("headlength /sites/a/Shared%20Documents/a.pdf ") +
                                    c.announced));
        CGetContentLengthCmd cmd(doc);
        EXPECT_TRUE(CHttpCommand::FakeExecute(cmd, nullptr));
        EXPECT_EQ(cmd.GetContentLength(), c.length);
    }
}

TEST_F(CommandsRoadTest, WebURLFailuresAndThe404Probe) {
    CURLanalyzer missing(server->url("/sites/a/Shared%20Documents/none.pdf").toString());
    // Makes the request for the site address fail, which the lookup sends to _vti_bin below the
    // document's folder.
    server->setFault("/sites/a/Shared Documents/_vti_bin", "404");
    {
        // quiet: nothing shown
        QString web;
        EXPECT_FALSE(CCommandURLLookup::Instance().WebURL(missing, nullptr, true, web));
        EXPECT_TRUE(host->MessageBoxes().isEmpty());
    }
    {
        // not quiet: the warning once, even under an owner whose errors escape
        CPropfindCmd owner(missing, 0);
        owner.LetErrorEscape();
        // One box is announced, and the count after the call shows that exactly one appeared. The
        // counts in this test add up from block to block.
        host->ExpectMessageBox("could not be reached", KR_ICON_WARNING, KR_MB_OK);
        QString web;
        EXPECT_FALSE(CCommandURLLookup::Instance().WebURL(missing, &owner, false, web));
        EXPECT_EQ(host->MessageBoxes().size(), 1);
    }
    server->clearFaults();
    {
        // With its errors let out, the probe reports the failure only through its return value.
        // The count stays at the one box shown earlier.
        CPropfindCmd probe(missing, 0);
        probe.LetErrorEscape();
        EXPECT_FALSE(CHttpCommand::FakeExecute(probe, nullptr));
        EXPECT_EQ(host->MessageBoxes().size(), 1);
    }
    {
        // Here neither command lets its errors out, so the same 404 is shown to the user as an
        // error box and the count rises to two.
        CPropfindCmd parent(missing, 0);
        CPropfindCmd probe(missing, 0);
        host->ExpectMessageBox("could not be found on the server", KR_ICON_ERROR, KR_MB_OK);
        EXPECT_FALSE(CHttpCommand::FakeExecute(probe, &parent));
        EXPECT_EQ(host->MessageBoxes().size(), 2);
    }
    EXPECT_EQ(host->PendingMessageBoxes(), 0);
}

}  // namespace
