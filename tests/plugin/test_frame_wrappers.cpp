// Owning wrappers over host handles, text between Qt and the host, and the
// subject/observer pair.
#include <QRegularExpression>
#include <climits>
#include <type_traits>
#include <vector>

#include "CSubject.h"
#include "KRWideText.h"
#include "KRWrappers.h"
#include "frame_test_util.h"

namespace {
using WrapperTest = FrameTest;

static_assert(!std::is_copy_constructible_v<WideString> && !std::is_copy_assignable_v<WideString>);
static_assert(!std::is_copy_constructible_v<ByteString> && !std::is_copy_assignable_v<ByteString>);
static_assert(!std::is_copy_constructible_v<XMLElement> && !std::is_copy_assignable_v<XMLElement>);
static_assert(!std::is_copy_constructible_v<DIBitmap> && !std::is_copy_assignable_v<DIBitmap>);

TEST_F(WrapperTest, WideStringLengths) {
    const wchar_t* text = L"abcdef";
    struct Case {
        unsigned long length;
        const char* expected;
    } cases[] = {
        {3, "abc"},
        {0, ""},
        {static_cast<unsigned long>(-1), "abcdef"},
        {static_cast<unsigned long>(INT_MAX) + 1, ""},
        {0x100000003UL, ""},  // would be 3 if the length were cut to 32 bits
    };
    for (const Case& c : cases) {
        WideString ws(text, c.length);
        ASSERT_NE(ws.GetHandle(), nullptr);
        EXPECT_EQ(ws.ToQString(), c.expected) << c.length;
    }
    EXPECT_EQ(host->LiveHandles(), 0);
}

TEST_F(WrapperTest, NonBmpTextSurvivesQtHostQt) {
    const QString texts[] = {QString::fromUtf8("plain"),
                             QString::fromUtf8("\u00E9\u4E2D\U0001F600\U0010FFFF"),
                             QString::fromUtf8("a\U0001D11Eb"), QString()};
    for (const QString& text : texts) {
        WideString ws(text);
        EXPECT_EQ(ws.ToQString(), text);
        EXPECT_EQ(KZWideStringToQString(ws), text);  // the host's own conversion
    }
    // Qt text with lone surrogates reaches the host as U+FFFD.
    const QChar broken[] = {QChar(0xD800), QChar('x'), QChar(0xDC00)};
    EXPECT_EQ(KRToWide(QString(broken, 3)), std::wstring(L"\uFFFDx\uFFFD"));
    const wchar_t outside[] = {0x110000, 0xDFFF, 0x1F600, 0};
    EXPECT_EQ(KRFromWide(outside), QString::fromUtf8("\uFFFD\uFFFD\U0001F600"));
    EXPECT_EQ(KRFromWide(nullptr), QString());
}

// Wide text to Qt, character by character: each valid code point as itself
// (two units above the BMP), anything else as U+FFFD; with and without a
// length, at the edges of the surrogates and of the planes.
TEST_F(WrapperTest, WideTextToQtAtTheEdges) {
    const std::vector<std::vector<wchar_t>> texts = {
        {L'a'},
        {0x7F, 0x80, 0x7FF, 0x800, 0xD7FF},
        {0xD7FF, 0xD800},
        {0xDBFF, L'x', 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF},
        {0x10000, 0x10FFFF, 0x110000, L'z'},
        {wchar_t(-1), L'y'},
        {L'q', wchar_t(0x7FFFFFFF)},
    };
    for (const std::vector<wchar_t>& t : texts) {
        QString want;
        for (wchar_t w : t) {
            const uint c = uint(w);
            const uint cp = c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? 0xFFFD : c;
            want += QString::fromUcs4(&cp, 1);
        }
        std::vector<wchar_t> z = t;
        z.push_back(0);
        EXPECT_EQ(KRFromWide(z.data()), want) << want.toStdString();
        EXPECT_EQ(KRFromWide(t.data(), long(t.size())), want) << want.toStdString();
        EXPECT_EQ(KRFromWide(t.data(), 1),
                  want.left(uint(t[0]) >= 0x10000 && uint(t[0]) <= 0x10FFFF ? 2 : 1));
    }
    EXPECT_TRUE(KRFromWide(L"").isEmpty());
    EXPECT_EQ(KRFromWide(L"abc", 0), QString(""));
}

TEST_F(WrapperTest, EveryHandleIsFreedOnce) {
    {
        WideString a, b('x'), c(L"text", static_cast<unsigned long>(-1));
        ByteString d, e('y'), f("bytes", -1);
        const unsigned char raw[] = {0, 1, 2};
        ByteString g(raw, 3);
        EXPECT_EQ(KZByteStringGetLength(g), 3);
        KZWideStringFill(a, L"filled");
        EXPECT_EQ(a.ToQString(), "filled");
        KRAppGetAppTitle(b.GetAddress());
        EXPECT_EQ(b.ToQString(), "Kavri Reader");
        EXPECT_EQ(host->LiveHandles(), 7);
    }
    EXPECT_EQ(host->LiveHandles(), 0);
    EXPECT_EQ(host->JournalNames().filter(QRegularExpression("Destroy$")).size(), 7);
}

TEST_F(WrapperTest, XmlElementParsesAndReleasesOnlyWhatItHolds) {
    const int before = host->Journal().size();
    { XMLElement empty; }
    { DIBitmap none(0u); }
    EXPECT_EQ(host->Journal().size(), before);  // no host call at all
    {
        unsigned error = 0;
        XMLElement bad("<", 1, false, &error);
        EXPECT_EQ(bad.GetHandle(), nullptr);
        EXPECT_NE(error, 0u);
        const QByteArray xml = "<a><b/></a>";
        XMLElement tree(xml.constData(), unsigned(xml.size()), false, nullptr);
        ASSERT_NE(tree.GetHandle(), nullptr);
        EXPECT_EQ(KZXMLElementCountElements(tree, nullptr, "b"), 1);
        tree.Reset(KZXMLElementNewFromQName("c"));
        EXPECT_EQ(host->LiveHandles(), 1);
    }
    EXPECT_EQ(host->JournalNames().count("KZXMLElementRelease"), 2);
}

class LenientWrapperTest : public FrameTest {
    void ChangeOptions(CKRHost::Options& o) override { o.strict = false; }
};

TEST_F(LenientWrapperTest, WithoutHostFunctionsTheWrappersHoldNothing) {
    host->Remove(26, 0);
    host->Remove(26, 2);
    host->Remove(25, 0);
    {
        WideString a, b(L"x", 1);
        ByteString c;
        EXPECT_EQ(a.GetHandle(), nullptr);
        EXPECT_EQ(b.GetHandle(), nullptr);
        EXPECT_EQ(c.GetHandle(), nullptr);
        EXPECT_EQ(a.ToQString(), QString());
    }
    EXPECT_FALSE(host->JournalNames().contains("KZWideStringDestroy"));
}

// The observer pair.
struct Probe : CObserver {
    explicit Probe(QStringList* log, const char* name) : log(log), name(name) {}
    void Update(CSubject* s) override {
        *log << name;
        if (attachOnUpdate) {
            CObserver* next = attachOnUpdate;
            attachOnUpdate = nullptr;
            s->Attach(next);
        }
        if (detachSelf)
            s->Detach(this);
    }
    QStringList* log;
    const char* name;
    CObserver* attachOnUpdate = nullptr;
    bool detachSelf = false;
};

TEST(Observer, Table) {
    QStringList log;
    Probe a(&log, "a"), b(&log, "b"), c(&log, "c");
    struct Case {
        const char* what;
        std::function<void(CSubject&)> build;
        QStringList updates;
        int remaining;
    } cases[] = {
        {"empty", [](CSubject&) {}, {}, 0},
        {"order kept, duplicates",
         [&](CSubject& s) {
             s.Attach(&a);
             s.Attach(&b);
             s.Attach(&a);
         },
         {"a", "b", "a"},
         3},
        {"detach removes the first entry only",
         [&](CSubject& s) {
             s.Attach(&a);
             s.Attach(&b);
             s.Attach(&a);
             s.Detach(&a);
         },
         {"b", "a"},
         2},
        {"detach of an absent observer",
         [&](CSubject& s) {
             s.Attach(&a);
             s.Detach(&c);
         },
         {"a"},
         1},
        {"null entries are skipped",
         [&](CSubject& s) {
             s.Attach(nullptr);
             s.Attach(&b);
             s.Attach(nullptr);
         },
         {"b"},
         3},
        {"detach all",
         [&](CSubject& s) {
             s.Attach(&a);
             s.Attach(&b);
             s.DetachAll();
         },
         {},
         0},
        {"attached during the walk is reached",
         [&](CSubject& s) {
             a.attachOnUpdate = &c;
             s.Attach(&a);
             s.Attach(&b);
         },
         {"a", "b", "c"},
         3},
    };
    for (const Case& k : cases) {
        CSubject subject;
        k.build(subject);
        log.clear();
        subject.Notify();
        EXPECT_EQ(log, k.updates) << k.what;
        EXPECT_EQ(subject.Count(), k.remaining) << k.what;
    }
    CObserverUpdater updater(nullptr);
    log.clear();
    updater(&a);
    CSubject s;
    CObserverUpdater{&s}(nullptr);
    CObserverUpdater{&s}(&b);
    EXPECT_EQ(log, QStringList({"b"}));
}
}  // namespace
