/*
 * Asks whether named components should be installed and offers a web link for getting them later.
 * The constructor prepares the form and the link handler, then init turns the comma-separated type
 * into a readable name and description with the help of two tables and writes the labels. The link
 * comes from BuildLink, and a click on it passes through OpenLink before it reaches the desktop.
 * The sentences and table texts are translated in the "QObject" context.
 */
#include "CDlgComponentFound.h"

#include "IDesktopOpener.h"
#include "ui_CDlgComponentFound.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPushButton>
#include <QPixmap>
#include <QStringList>
#include <QUrl>

// Hosts of the redirect service and of the web site; a build may set its own.
#ifndef KV_REDIRECT_HOST
#define KV_REDIRECT_HOST "redirect.kavrisoftware.com"
#endif
#ifndef KV_WEBSITE_HOST
#define KV_WEBSITE_HOST "www.kavrisoftware.com"
#endif

namespace {

// The table texts are marked with QT_TRANSLATE_NOOP and translated here.
QString trq(const char* text) {
    // The context must equal the one in the QT_TRANSLATE_NOOP marks; with another, the lookup
    // finds nothing and the English text comes back.
    return QCoreApplication::translate("QObject", text);
}

// The reader's OCR component names and the language tags they are shown with.
const struct {
    // The rows are applied in turn to the same string, so a new value must not contain the key of
    // a later row.
    const char* key;
    // Not derivable from the key by punctuation alone: OCR_jp_jp becomes OCR_ja-JP and OCR_iw_iw
    // becomes OCR_he-IL.
    const char* value;
} kOcrNames[] = {
    {"OCR_ru_ru", QT_TRANSLATE_NOOP("QObject", "OCR_ru-RU")},
    {"OCR_nl_nl", QT_TRANSLATE_NOOP("QObject", "OCR_nl-NL")},
    {"OCR_ko_kr", QT_TRANSLATE_NOOP("QObject", "OCR_ko-KR")},
    {"OCR_tr_tr", QT_TRANSLATE_NOOP("QObject", "OCR_tr-TR")},
    {"OCR_zh_cn", QT_TRANSLATE_NOOP("QObject", "OCR_zh-CN")},
    {"OCR_efide", QT_TRANSLATE_NOOP("QObject", "OCR_efide")},
    {"OCR_pl_pl", QT_TRANSLATE_NOOP("QObject", "OCR_pl-PL")},
    {"OCR_pt_pt", QT_TRANSLATE_NOOP("QObject", "OCR_pt-PT")},
    {"OCR_jp_jp", QT_TRANSLATE_NOOP("QObject", "OCR_ja-JP")},
    {"OCR_lt_lt", QT_TRANSLATE_NOOP("QObject", "OCR_lt-LT")},
    {"OCR_lv_lv", QT_TRANSLATE_NOOP("QObject", "OCR_lv-LV")},
    {"OCR_et_ee", QT_TRANSLATE_NOOP("QObject", "OCR_et-EE")},
    {"OCR_fi_fi", QT_TRANSLATE_NOOP("QObject", "OCR_fi-FI")},
    {"OCR_th_th", QT_TRANSLATE_NOOP("QObject", "OCR_th-TH")},
    {"OCR_no_no", QT_TRANSLATE_NOOP("QObject", "OCR_nb-NO")},
    {"OCR_da_da", QT_TRANSLATE_NOOP("QObject", "OCR_da-DK")},
    {"OCR_is_is", QT_TRANSLATE_NOOP("QObject", "OCR_is-IS")},
    {"OCR_sv_sv", QT_TRANSLATE_NOOP("QObject", "OCR_sv-SE")},
    {"OCR_hy_hy", QT_TRANSLATE_NOOP("QObject", "OCR_hy_hy")},
    {"OCR_ro_ro", QT_TRANSLATE_NOOP("QObject", "OCR_ro-RO")},
    {"OCR_sk_sk", QT_TRANSLATE_NOOP("QObject", "OCR_sk-SK")},
    {"OCR_cs_cs", QT_TRANSLATE_NOOP("QObject", "OCR_cs-CZ")},
    {"OCR_hu_hu", QT_TRANSLATE_NOOP("QObject", "OCR_hu-HU")},
    {"OCR_ar_ar", QT_TRANSLATE_NOOP("QObject", "OCR_ar-AE")},
    {"OCR_iw_iw", QT_TRANSLATE_NOOP("QObject", "OCR_he-IL")},
    {"OCR_fo_fo", QT_TRANSLATE_NOOP("QObject", "OCR_fo-FO")},
    {"OCR_el_el", QT_TRANSLATE_NOOP("QObject", "OCR_el-GR")},
    {"OCR_eu_eu", QT_TRANSLATE_NOOP("QObject", "OCR_eu-ES")},
    {"OCR_bg_bg", QT_TRANSLATE_NOOP("QObject", "OCR_bg-BG")},
    {"OCR_ca_ca", QT_TRANSLATE_NOOP("QObject", "OCR_ca-ES")},
    {"OCR_hr_hr", QT_TRANSLATE_NOOP("QObject", "OCR_hr-HR")},
    {"OCR_gl_gl", QT_TRANSLATE_NOOP("QObject", "OCR_gl-ES")},
    {"OCR_mk_mk", QT_TRANSLATE_NOOP("QObject", "OCR_mk-MK")},
    {"OCR_mt_mt", QT_TRANSLATE_NOOP("QObject", "OCR_mt-MT")},
    {"OCR_sr_sr", QT_TRANSLATE_NOOP("QObject", "OCR_sr-Cyrl-RS")},
    {"OCR_sl_sl", QT_TRANSLATE_NOOP("QObject", "OCR_sl-SI")},
    {"OCR_uk_uk", QT_TRANSLATE_NOOP("QObject", "OCR_uk-UA")},
};

// Fills "%s" and "%d" in one pass, so that a name holding either is kept as it is.
QString fillTemplate(const QString& tmpl, const QString& name, int count) {
    // Only the template is scanned, never text already added: "%s (%d)" with the name "A%d" and
    // count 6 gives "A%d (6)".
    QString out;
    for (int i = 0; i < tmpl.size(); ++i) {
        // The bounds test comes before the look at the next character. A "%" at the end, or before
        // any other letter, is copied unchanged.
        if (tmpl[i] == QLatin1Char('%') && i + 1 < tmpl.size()) {
            if (tmpl[i + 1] == QLatin1Char('s')) {
                out += name;
                ++i;
                continue;
            }
            if (tmpl[i + 1] == QLatin1Char('d')) {
                out += QString::number(count);
                ++i;
                continue;
            }
        }
        out += tmpl[i];
    }
    return out;
}

QString encoded(const QString& value) {
    // A "&" or "=" inside a value becomes an escape and cannot start another parameter; a space
    // becomes "%20". The result is plain ASCII, so the Latin-1 conversion loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

}  // namespace

CDlgComponentFound::CDlgComponentFound(const ComponentInfo& info, QWidget* parent)
    : QDialog(parent), ui(new Ui_DlgComponentFound) {
    // Registers the compiled-in resources, needed when they are linked from a static library. It
    // must run before the first resource path is used and cannot be moved into a namespace.
    Q_INIT_RESOURCE(updater_res);
    ui->setupUi(this);
    ui->label_6->setPixmap(QPixmap(QStringLiteral("://res/tana_32.png")));
    ui->label_6->setFixedSize(32, 32);
    // Names for the two answers, so that scripted runs can find them.
    ui->buttonBox->button(QDialogButtonBox::Yes)->setObjectName(QStringLiteral("yesButton"));
    // The form has to keep both Yes and No in its button box, since button() gives null for one
    // that is absent.
    ui->buttonBox->button(QDialogButtonBox::No)->setObjectName(QStringLiteral("noButton"));
    // The link goes through the desktop opener, which knows only web links.
    connect(ui->label4, &QLabel::linkActivated, this, [](const QString& link) { OpenLink(link); });
    // Comes after setupUi, which creates the labels that init writes to.
    init(info);
}

CDlgComponentFound::~CDlgComponentFound() {
    // The Ui object is no QObject and has no parent to free it. The widgets it points to belong to
    // the dialog and go with it.
    delete ui;
}

QString CDlgComponentFound::BuildLink(const ComponentInfo& info) {
    QString cutVersion = info.version;
    const int lastDot = cutVersion.lastIndexOf(QLatin1Char('.'));
    if (lastDot >= 0)
        cutVersion.truncate(lastDot);
    // All four values go into one arg call, which fills the markers in a single pass. With chained
    // calls, an encoded slash "%2F" from one value could be taken for the marker %2.
    return QStringLiteral("https://") + QStringLiteral(KV_REDIRECT_HOST) +
           QStringLiteral(
               "/go.php?do=redirect&title=addons&product=%1&language=%2&version=%3&edition=%4")
               .arg(encoded(QStringLiteral("Kavri Reader for Mac")), encoded(info.languageCode),
                    encoded(info.version), encoded(info.edition)) +
           QStringLiteral("&utm_source=client-app&utm_medium=button&utm_campaign=orvelmac") +
           encoded(cutVersion);
}

bool CDlgComponentFound::OpenLink(const QString& link) {
    // Strict mode makes a malformed address invalid instead of repairing it.
    const QUrl url(link, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qDebug() << "CDlgComponentFound: refused to open link" << link;
        return false;
    }
    return IDesktopOpener::current()->openUrl(url);
}

// The steps depend on their order: the fixed table, then the comma list, then the OCR and PDF/A
// cases, which override what came before, and last the single-name sentence.
void CDlgComponentFound::init(const ComponentInfo& info) {
    const QString singleTemplate = QObject::tr("The %s component needs to be installed.");
    QString pluralTemplate =
        QObject::tr("The %s%[1](%d%[2] in total) components need to be installed.");
    // The markers are removed after translation, because the lookup needs the source text exactly
    // as written. What remains reads "The %s(%d in total) components need to be installed."
    pluralTemplate.remove(QStringLiteral("%[1]")).remove(QStringLiteral("%[2]"));

    const QString& type = info.type;
    QString name;
    QString description;
    // Set once label1 holds the plural sentence, so that the single-name step below leaves it
    // alone.
    bool manyParts = false;

    // A row matches the whole type in any letter case, so "sd" matches but "SD,FileOpen" does not
    // and is treated as a list. A null name means the type itself is shown; a null description
    // leaves the text empty.
    const struct {
        const char* type;
        const char* name;
        const char* description;
    } known[] = {
        {"SD", QT_TRANSLATE_NOOP("QObject", "Spell Check"),
         QT_TRANSLATE_NOOP("QObject",
                           "This component will allow you to export PDF files to Word, Excel, "
                           "PowerPoint, and HTML formats. ")},
        {"Kavri Spell Check Language", QT_TRANSLATE_NOOP("QObject", "Spell Check"),
         QT_TRANSLATE_NOOP("QObject",
                           "This component will help to find any spelling errors and highlight "
                           "them with squiggly lines. ")},
        {"Firefox Plugin", QT_TRANSLATE_NOOP("QObject", "Firefox Plugin"), nullptr},
        {"FileOpen", nullptr,
         QT_TRANSLATE_NOOP("QObject",
                           "This component will allow you to access documents encrypted with the "
                           "FileOpen software. ")},
        {"Dwg3DPlugins", nullptr,
         QT_TRANSLATE_NOOP("QObject", "This plugin can be used to display the 3D objects. ")},
    };
    bool matched = false;
    for (const auto& row : known) {
        if (type.compare(QLatin1String(row.type), Qt::CaseInsensitive) == 0) {
            if (row.name)
                name = trq(row.name);
            if (row.description)
                description = trq(row.description);
            matched = true;
            break;
        }
    }

    if (!matched) {
        name = type;
        // Replacing before the split handles every listed name at once: "OCR_ru_ru,OCR_jp_jp" ends
        // as "OCR_ru-RU/OCR_ja-JP".
        for (const auto& row : kOcrNames)
            name.replace(QLatin1String(row.key), trq(row.value), Qt::CaseSensitive);
        // Empty parts are dropped, so "A,,B" counts as two.
        const QStringList parts = name.split(QLatin1Char(','), Qt::SkipEmptyParts);
        name = QStringList(parts.mid(0, 5)).join(QLatin1Char('/'));
        // At most five names are displayed, but the count covers the full list: seven names give
        // five joined by slashes and "7 in total". Exactly five still use the single-name
        // sentence.
        if (parts.size() > 5) {
            manyParts = true;
            ui->label1->setText(fillTemplate(pluralTemplate, name, parts.size()));
        }
    }

    // One OCR name anywhere in the list is enough for this description, and it takes precedence
    // over the PDF/A case.
    if (type.contains(QLatin1String("OCR_"), Qt::CaseSensitive)) {
        description = QObject::tr(
            "This component will allow you to convert scanned or image-based content into "
            "selectable, searchable, and editable text.");
    } else if (type.startsWith(QLatin1String("PDF/A")) || type.startsWith(QLatin1String("pdf/a"))) {
        // With more than five names label1 is already written, so this name no longer reaches it
        // and only the description changes.
        name = QObject::tr("PDF/AEX");
        description = QObject::tr(
            "This component will allow you to check for compliance with PDF industry standards "
            "such as PDF/A. ");
    }
    ui->label2->setText(description);

    // Reached with no name by table rows that have none, such as FileOpen, and by a type made only
    // of commas.
    if (name.isEmpty())
        name = type;
    if (!manyParts) {
        // This type has a sentence of its own without a name. In the other branch the count of 0
        // goes unused, as the single template has no "%d".
        if (type.compare(QLatin1String("Dwg3DPlugins"), Qt::CaseInsensitive) == 0)
            ui->label1->setText(QObject::tr("You need to install the 3D related plugin. "));
        else
            ui->label1->setText(fillTemplate(singleTemplate, name, 0));
    }

    ui->label3->setText(QObject::tr(
        "Please click Yes to download and install this component. You can also download it "
        "at a later time from the following link. After downloading, you can install it "
        "from 'Install Updates' on the Help tab. "));

    // The visible text is the short page address, while the link behind it carries the full set of
    // parameters. Escaping turns each "&" between them into an entity, which the label decodes
    // again before it reports a click.
    const QString link = BuildLink(info);
    qDebug() << "CDlgComponentFound::init strHttpt: " << link;
    const QString page = QStringLiteral("https://") + QStringLiteral(KV_WEBSITE_HOST) +
                         QStringLiteral("/products/addons.php");
    // Double quotes: Qt's rich text decodes entities only in double-quoted values.
    ui->label4->setText(QStringLiteral("<a href=\"") + link.toHtmlEscaped() +
                        QStringLiteral("\">") + page.toHtmlEscaped() + QStringLiteral("</a>"));

    ui->label5->setText(
        QObject::tr("Note: Downloading the update requires an Internet connection."));
}
