/*
 * Checks the dialog that offers a missing component: its texts, its download link and its answers.
 * A ComponentInfo goes into the constructor, which fills the labels, and the tests find those
 * labels by object name and compare them. The link is built by BuildLink(), embedded in a label's
 * anchor, and sent through OpenLink() to the current desktop opener, where a recorder takes it.
 * Answers are tried both on a shown dialog and inside exec(), where a ModalAnswerer has to be set
 * up beforehand.
 */
#include "CDlgComponentFound.h"
#include "IDesktopOpener.h"
#include "ModalAnswerer.h"
#include "TestApp.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

// The descriptions are compared whole, so the trailing space belongs to the expected text; kOcr is
// the one without it.
const char* kExport =
    "This component will allow you to export PDF files to Word, Excel, PowerPoint, and HTML "
    "formats. ";
const char* kFileOpen =
    "This component will allow you to access documents encrypted with the FileOpen software. ";
const char* k3D = "This plugin can be used to display the 3D objects. ";
const char* kOcr =
    "This component will allow you to convert scanned or image-based content into selectable, "
    "searchable, and editable text.";
const char* kPdfA =
    "This component will allow you to check for compliance with PDF industry standards such as "
    "PDF/A. ";
const char* kSpell =
    "This component will help to find any spelling errors and highlight them with squiggly "
    "lines. ";

// A missing label is recorded as a failure and read as empty text, so the test goes on without
// dereferencing null. ASSERT_NE cannot be used here, as it needs a function returning void.
QString label(QWidget* dlg, const char* name) {
    QLabel* l = dlg->findChild<QLabel*>(QLatin1String(name));
    EXPECT_NE(l, nullptr) << name;
    return l ? l->text() : QString();
}

// The href of the first anchor, as the rich-text engine reads the label's markup.
QString anchorHref(const QString& html) {
    // Parsing the markup, instead of searching the string, turns entities such as &amp; back into
    // plain characters, so the result can be compared with the link itself.
    QTextDocument doc;
    doc.setHtml(html);
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor())
                return it.fragment().charFormat().anchorHref();
    // Markup without an anchor gives an empty string.
    return QString();
}

// Name, language and edition are fixed here; a test that needs another language changes the
// returned copy.
ComponentInfo info(const QString& type, const QString& version = QStringLiteral("11.2.3.4")) {
    return ComponentInfo{QStringLiteral("Kavri Reader"), version, type, QStringLiteral("en-US"),
                         QStringLiteral("Business")};
}

// arg() replaces only numbered markers such as %1, so a name holding %d or %s comes through
// unchanged.
QString single(const char* name) {
    return QStringLiteral("The %1 component needs to be installed.").arg(QString::fromUtf8(name));
}

}  // namespace

class ComponentDialog : public ::testing::Test {
protected:
    // A QApplication must exist before the first widget is constructed.
    void SetUp() override { kvTestApp(); }
};

// The rows pin down how the type text becomes a headline. Language codes are rewritten only after
// an upper-case OCR_ prefix: OCR_jp_jp becomes OCR_ja-JP, while ocr_ru_ru stays as it is. PDF/A
// and pdf/a-2b both become PDF/AEX, but the mixed-case Pdf/A does not.
TEST_F(ComponentDialog, HeadlineAndDescription) {
    // Up to five names are joined with slashes in the singular sentence. With more, the first five
    // are shown with the total: X1,X2,,X3,X4,X5,X6,X7 drops its empty piece and counts 7. When no
    // name is left, as in ",,,", the text is shown unchanged.
    struct Case {
        const char* type;
        QString headline;
        const char* description;
    } cases[] = {
        {"sd", single("Spell Check"), kExport},
        {"SD", single("Spell Check"), kExport},
        {"kavri spell check language", single("Spell Check"), kSpell},
        {"FileOpen", single("FileOpen"), kFileOpen},
        {"fileopen", single("fileopen"), kFileOpen},
        {"firefox plugin", single("Firefox Plugin"), ""},
        {"DWG3DPLUGINS", QStringLiteral("You need to install the 3D related plugin. "), k3D},
        {"OCR_ru_ru", single("OCR_ru-RU"), kOcr},
        {"OCR_jp_jp", single("OCR_ja-JP"), kOcr},
        {"OCR_sr_sr", single("OCR_sr-Cyrl-RS"), kOcr},
        {"ocr_ru_ru", single("ocr_ru_ru"), ""},
        {"OCR_ru_ru,OCR_nl_nl", single("OCR_ru-RU/OCR_nl-NL"), kOcr},
        {"X1,X2,X3,X4,X5", single("X1/X2/X3/X4/X5"), ""},
        {"X1,X2,,X3,X4,X5,X6,X7",
         QStringLiteral("The X1/X2/X3/X4/X5(7 in total) components need to be installed."), ""},
        {"PDF/A", single("PDF/AEX"), kPdfA},
        {"pdf/a-2b", single("PDF/AEX"), kPdfA},
        {"Pdf/A", single("Pdf/A"), ""},
        {"PDF/A,X", single("PDF/AEX"), kPdfA},
        {",,,", single(",,,"), ""},
        {"Comp %d %s", single("Comp %d %s"), ""},
        {"A%d,B,C,D,E,F",
         QStringLiteral("The A%d/B/C/D/E(6 in total) components need to be installed."), ""},
        {"<b>bold</b>", single("<b>bold</b>"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        CDlgComponentFound dlg(info(QString::fromUtf8(c.type)));
        EXPECT_EQ(label(&dlg, "label1"), c.headline);
        EXPECT_EQ(label(&dlg, "label2"), QString::fromUtf8(c.description));
        // Outside text is shown as it is, never as markup.
        EXPECT_EQ(dlg.findChild<QLabel*>(QStringLiteral("label1"))->textFormat(), Qt::PlainText);
    }
}

TEST_F(ComponentDialog, FixedTextsAndForm) {
    CDlgComponentFound dlg(info(QStringLiteral("SD")));
    EXPECT_EQ(dlg.objectName(), QStringLiteral("DlgComponentFound"));
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Download Components"));
    // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
    EXPECT_EQ(dlg.minimumSize(), QSize(530, 260));
    EXPECT_EQ(dlg.maximumSize(), QSize(530, 260));
    EXPECT_EQ(label(&dlg, "label3"),
              QStringLiteral("Please click Yes to download and install this component. You can "
                             "also download it at a later time from the following link. After "
                             "downloading, you can install it from 'Install Updates' on the Help "
                             "tab. "));
    EXPECT_EQ(label(&dlg, "label5"),
              QStringLiteral("Note: Downloading the update requires an Internet connection."));
    QLabel* icon = dlg.findChild<QLabel*>(QStringLiteral("label_6"));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->size(), QSize(32, 32));
    auto* box = dlg.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->standardButtons(), QDialogButtonBox::Yes | QDialogButtonBox::No);
}

TEST_F(ComponentDialog, LinkCarriesEncodedValues) {
    struct Case {
        const char* version;
        const char* language;
        const char* campaign;
    } cases[] = {
        {"11.2.3.4", "en-US", "orvelmac11.2.3"},
        {"11", "en-US", "orvelmac11"},
        {"1.0 beta&x=1", "de-DE'><script>", "orvelmac1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        ComponentInfo in = info(QStringLiteral("SD"), QString::fromUtf8(c.version));
        in.languageCode = QString::fromUtf8(c.language);
        const QString link = CDlgComponentFound::BuildLink(in);
        // Strict parsing rejects badly encoded characters; the tolerant mode would repair them and
        // hide a missing encoding.
        const QUrl url(link, QUrl::StrictMode);
        ASSERT_TRUE(url.isValid()) << link.toStdString();
        EXPECT_EQ(url.scheme(), QStringLiteral("https"));
        EXPECT_EQ(url.path(), QStringLiteral("/go.php"));
        // Each value comes back whole from the query, whatever it holds.
        const QUrlQuery q(url);
        EXPECT_EQ(q.queryItemValue(QStringLiteral("do")), QStringLiteral("redirect"));
        EXPECT_EQ(q.queryItemValue(QStringLiteral("title")), QStringLiteral("addons"));
        // The default decoding may leave some characters percent-encoded, so values are requested
        // fully decoded for an exact comparison.
        EXPECT_EQ(q.queryItemValue(QStringLiteral("product"), QUrl::FullyDecoded),
                  QStringLiteral("Kavri Reader for Mac"));
        EXPECT_EQ(q.queryItemValue(QStringLiteral("language"), QUrl::FullyDecoded),
                  in.languageCode);
        EXPECT_EQ(q.queryItemValue(QStringLiteral("version"), QUrl::FullyDecoded), in.version);
        EXPECT_EQ(q.queryItemValue(QStringLiteral("edition")), QStringLiteral("Business"));
        EXPECT_EQ(q.queryItemValue(QStringLiteral("utm_source")), QStringLiteral("client-app"));
        EXPECT_EQ(q.queryItemValue(QStringLiteral("utm_medium")), QStringLiteral("button"));
        EXPECT_EQ(q.queryItemValue(QStringLiteral("utm_campaign"), QUrl::FullyDecoded),
                  QString::fromUtf8(c.campaign));
        EXPECT_FALSE(link.contains(QLatin1Char(' ')));

        // The label's anchor holds exactly that link, and its markup stays intact.
        CDlgComponentFound dlg(in);
        // The link passes through a second layer here, the label's HTML, which must neither alter
        // it nor let the language value add tags.
        const QString html = label(&dlg, "label4");
        EXPECT_TRUE(html.startsWith(QStringLiteral("<a href=\""))) << html.toStdString();
        EXPECT_FALSE(html.contains(QStringLiteral("<script>")));
        EXPECT_EQ(anchorHref(html).toStdString(), link.toStdString());
        EXPECT_TRUE(html.endsWith(
            QStringLiteral("\">https://www.kavrisoftware.com/products/addons.php</a>")))
            << html.toStdString();
    }
}

// Clicking the link hands it to the desktop opener; only web links are opened.
TEST_F(ComponentDialog, LinkOpensThroughTheDesktop) {
    // The recorder is declared first so that it outlives the scope that installs it.
    CRecordingDesktopOpener recorder;
    CScopedDesktopOpener scope(&recorder);
    ComponentInfo in = info(QStringLiteral("OCR_ru_ru"));
    CDlgComponentFound dlg(in);
    QLabel* l4 = dlg.findChild<QLabel*>(QStringLiteral("label4"));
    ASSERT_NE(l4, nullptr);
    // If the label opened links itself, a click would bypass the desktop opener and the recorder
    // would see nothing.
    EXPECT_FALSE(l4->openExternalLinks());

    // Emitting the signal stands in for a click, so the test does not depend on where the link is
    // drawn.
    emit l4->linkActivated(anchorHref(l4->text()));
    ASSERT_EQ(recorder.urls().size(), 1);
    // Compared as QUrl objects, so that the check concerns the address and not how its string was
    // formatted.
    EXPECT_EQ(QUrl(recorder.urls().at(0)), QUrl(CDlgComponentFound::BuildLink(in)));

    struct Case {
        const char* link;
        bool opened;
    } cases[] = {
        {"http://example.org/addons", true},
        {"HTTPS://example.org/", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org/x", false},
        {"/relative/path", false},
        {"https://", false},
        {"", false},
    };
    for (const Case& c : cases) {
        // Cleared for each row, so the count below belongs to this link alone.
        recorder.clear();
        EXPECT_EQ(CDlgComponentFound::OpenLink(QString::fromUtf8(c.link)), c.opened) << c.link;
        EXPECT_EQ(recorder.urls().size(), c.opened ? 1 : 0) << c.link;
    }
    EXPECT_TRUE(recorder.files().isEmpty());
}

TEST_F(ComponentDialog, YesAcceptsNoRejects) {
    struct Case {
        QDialogButtonBox::StandardButton button;
        int result;
    } cases[] = {{QDialogButtonBox::Yes, QDialog::Accepted},
                 {QDialogButtonBox::No, QDialog::Rejected}};
    // Each button gets a new dialog, because the result and the hidden state would carry over from
    // the previous click.
    for (const Case& c : cases) {
        CDlgComponentFound dlg(info(QStringLiteral("SD")));
        // show() returns at once, unlike exec(), so the click can be sent from here and result()
        // read straight afterwards.
        dlg.show();
        auto* box = dlg.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        ASSERT_NE(box, nullptr);
        QTest::mouseClick(box->button(c.button), Qt::LeftButton);
        EXPECT_EQ(dlg.result(), c.result);
        EXPECT_FALSE(dlg.isVisible());
    }
    // Closing the window without choosing a button must count as No.
    CDlgComponentFound dlg(info(QStringLiteral("SD")));
    dlg.show();
    dlg.close();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

// Run modally, as the update run does: the answer comes back from exec().
TEST_F(ComponentDialog, ModalAnswers) {
    struct Case {
        const char* button;
        int result;
    } cases[] = {{"yesButton", QDialog::Accepted}, {"noButton", QDialog::Rejected}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        ModalAnswerer answerer;
        const QString button = QString::fromLatin1(c.button);
        // The expectation has to be registered before exec(), which blocks until the dialog is
        // answered. The handler runs inside that call and presses the button, which ends it.
        answerer.expect(QStringLiteral("DlgComponentFound"), [button](QWidget* dlg) {
            EXPECT_EQ(ModalAnswerer::text(dlg, QStringLiteral("label1")),
                      QStringLiteral("The OCR_nl-NL component needs to be installed."));
            ModalAnswerer::click(dlg, button);
        });
        CDlgComponentFound dlg(info(QStringLiteral("OCR_nl_nl")));
        // exec() returns the same code that result() gave in the test above.
        EXPECT_EQ(dlg.exec(), c.result);
        // Confirms that the expected dialog really appeared and was handled, not merely that
        // exec() returned the right value.
        EXPECT_TRUE(answerer.done());
    }
}
