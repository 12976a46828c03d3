// Translations from a bundle built at test time: the application's .qm made by
// lrelease from a small .ts, and Qt's own German catalogue from the system.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTranslator>

#include "MyApplication.h"
#include "UpdaterApp.h"
#include "test_startup_support.h"

using namespace startup_test;

namespace {

// Serves both as the lookup key for translate() and as the expected text of the rows without a
// translation, because translate() returns its source text when no installed translator has an
// entry.
const char kLatest[] = "%1 is already the latest version.";

// Every test gets a new bundle folder, deleted with the fixture, while the settings are shared by
// the whole process and so are cleared both before and after each test.
class Languages : public ::testing::Test {
protected:
    // A failed ASSERT here leaves SetUp at once and the test body is skipped; TearDown still
    // clears the settings.
    void SetUp() override {
        ASSERT_TRUE(bundle.isValid());
        // The tests store this folder as "Lorvex_UpdateOldPath". The catalogues lie in
        // Contents/Resources/lang, beside MacOS and not below it, so a lookup has to step up from
        // this path first.
        macos = bundle.filePath(QStringLiteral("Kavri Reader.app/Contents/MacOS"));
        ASSERT_TRUE(QDir().mkpath(macos));
        const QString de =
            bundle.filePath(QStringLiteral("Kavri Reader.app/Contents/Resources/lang/de-DE"));
        ASSERT_TRUE(QDir().mkpath(de));
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(KV_STARTUP_QM), de + QStringLiteral("/lorvex_de-DE.qm")));
        // qt_de.qm only names its parts (qtbase_de.qm and others), which Qt loads
        // from the same folder.
        const QDir system(QStringLiteral(KV_QT_TRANSLATIONS));
        // Only this file is renamed to the full language code. The parts below keep their names,
        // since qt_de.qm refers to them by name.
        ASSERT_TRUE(QFile::copy(system.filePath(QStringLiteral("qt_de.qm")),
                                de + QStringLiteral("/qt_de-DE.qm")));
        // The "?" demands at least one character between "qt" and "_de.qm": qtbase_de.qm matches,
        // qt_de.qm itself does not.
        for (const QString& part : system.entryList({QStringLiteral("qt?*_de.qm")}, QDir::Files))
            ASSERT_TRUE(QFile::copy(system.filePath(part), de + QLatin1Char('/') + part));
        // A damaged catalogue for French.
        const QString fr =
            bundle.filePath(QStringLiteral("Kavri Reader.app/Contents/Resources/lang/fr-FR"));
        ASSERT_TRUE(QDir().mkpath(fr));
        QFile bad(fr + QStringLiteral("/lorvex_fr-FR.qm"));
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        // 300 equal bytes lack the header of a .qm file, so the file exists but QTranslator
        // refuses to load it.
        bad.write(QByteArray(300, '\x5a'));
        // Closing flushes the buffered bytes; the copy below would otherwise be made from an
        // incomplete file.
        bad.close();
        ASSERT_TRUE(QFile::copy(bad.fileName(), fr + QStringLiteral("/qt_fr-FR.qm")));
        clear();
    }
    void TearDown() override { clear(); }
    static void clear() {
        QSettings s(QStringLiteral("Kavri Software"), QStringLiteral("Kavri Reader"));
        s.clear();
        s.sync();
    }
    // Writes through to storage at once, so a QSettings object opened later reads the new value.
    static void set(const QString& key, const QVariant& value) {
        QSettings s(QStringLiteral("Kavri Software"), QStringLiteral("Kavri Reader"));
        s.setValue(key, value);
        s.sync();
    }

    QTemporaryDir bundle;
    QString macos;
};

TEST_F(Languages, TranslatorsByChosenLanguage) {
    struct Case {
        const char* lan;  // "nChooseLan", nullptr: absent
        // Expected result of installTranslator() for both catalogues, the application's and Qt's.
        bool installed;
        const char* latest;  // the application's text
        const char* cancel;  // a text of Qt's own
        // Checked apart from the installation: "37" still gives fr-FR although neither of its
        // files loads.
        const char* code;
    };
    const Case cases[] = {
        {"42", true, "%1 ist bereits die neueste Version.", "Abbrechen", "de-DE"},
        {nullptr, false, kLatest, "Cancel", "en-US"},  // 31, English: no files in the bundle
        {"3", false, kLatest, "Cancel", "en-US"},      // not in the table
        {"abc", false, kLatest, "Cancel", "en-US"},    // not a number: 0
        {"37", false, kLatest, "Cancel", "fr-FR"},     // damaged files
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lan ? c.lan : "absent");
        // Without this the absent row would still read the "42" stored by the row before it and
        // come out German.
        clear();
        set(QStringLiteral("Lorvex_UpdateOldPath"), macos);
        set(QStringLiteral("Preferences/Languages/nChooseCountry"), QStringLiteral("225"));
        if (c.lan)
            set(QStringLiteral("Preferences/Languages/nChooseLan"), QString::fromLatin1(c.lan));

        QSettings settings(QStringLiteral("Kavri Software"), QStringLiteral("Kavri Reader"));
        int language = 0, country = 0;
        readLanguageSettings(settings, language, country);
        EXPECT_EQ(getLanguageCode(language), QString::fromLatin1(c.code));
        {
            // The inner scope ends the translators' lives before the last check of the row; a
            // QTranslator removes itself from the application when destroyed.
            QTranslator app, qt;
            EXPECT_EQ(installTranslator(app, getLanFilePath(language, country)), c.installed);
            EXPECT_EQ(installTranslator(qt, getGLanFilePath(language, country)), c.installed);
            EXPECT_EQ(QCoreApplication::translate("QObject", kLatest), QString::fromUtf8(c.latest));
            EXPECT_EQ(QCoreApplication::translate("QProgressDialog", "Cancel"),
                      QString::fromUtf8(c.cancel));
            // Built after the translators are installed, so that its standard button takes its
            // label from them.
            QDialogButtonBox box(QDialogButtonBox::Cancel);
            EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QString::fromUtf8(c.cancel));
            if (c.installed) {
                // The placeholders are filled after the lookup, so the key must match the source
                // text exactly, with %1 and %2 still in it. Here %1 becomes 2.0 and %2 the product
                // name.
                EXPECT_EQ(QCoreApplication::translate(
                              "UpdaterApp",
                              "A new version (%1) of %2 is available. Do you want to download it?")
                              .arg(QStringLiteral("2.0"), UpdaterApp::GetProductName()),
                          QString::fromUtf8("Eine neue Version (2.0) von Kavri Reader ist "
                                            "verfügbar. Möchten Sie sie herunterladen?"));
            }
        }
        // Destroyed translators take their texts with them.
        EXPECT_EQ(QCoreApplication::translate("QProgressDialog", "Cancel"),
                  QStringLiteral("Cancel"));
    }
}

// Checks the same path lookup from outside, in the updater's own process, by the path it prints.
TEST_F(Languages, RealUpdaterLooksInTheBundle) {
    ChildHome child;
    ASSERT_TRUE(child.valid());
    child.setSetting(QStringLiteral("Lorvex_UpdateOldPath"), macos);
    child.setSetting(QStringLiteral("Preferences/Languages/nChooseLan"), QStringLiteral("42"));
    const RunResult r = runUpdater(child.env);
    ASSERT_TRUE(r.finished) << r.out.toStdString();
    EXPECT_EQ(r.exitCode, 0);
    // Comparing whole lines of the output means that a path with anything before or after it does
    // not pass, as it would in a substring search.
    EXPECT_TRUE(
        r.out.split(QLatin1Char('\n'))
            .contains(QStringLiteral("qm path: ") +
                      bundle.filePath(QStringLiteral(
                          "Kavri Reader.app/Contents/Resources/lang/de-DE/lorvex_de-DE.qm"))))
        << r.out.toStdString();
}

}  // namespace
