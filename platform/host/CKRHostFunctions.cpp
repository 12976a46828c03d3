// The host functions themselves: one implementation per selector over the core
// runtime (strings, XML) and the host's windows, documents and settings, each
// reached through a trampoline that journals the call with its arguments.
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QWidget>
#include <mutex>
#include <type_traits>

#include "CHostMainWindow.h"
#include "CHostSettings.h"
#include "CHostXml.h"
#include "CKRHost.h"
#include "CKRHostTable.h"
#include "kv_string.h"
#include "kv_xml.h"

// The declaration has to stand in Qt's own namespace, which these macros open when Qt was built
// with one. Outside it the name would be a different variable from the one QtCore exports.
QT_BEGIN_NAMESPACE
// Qt's table of hooks for tools that watch objects (exported by QtCore).
extern Q_CORE_EXPORT quintptr qtHookData[];
QT_END_NAMESPACE

struct _t_KZ_WideString {
    // The plug-in holds a pointer to this struct, not to the text, so the string inside can be
    // replaced while the handle keeps its address. FillOut relies on that when it reuses a handle.
    CKV_WideString s;
};
struct _t_KZ_ByteString {
    CKV_ByteString s;
};

namespace {
// A handle is entered as live under one of these kinds and asked for again under the same one, so
// a new function must pass the kind its handle was made with. Alive also puts the words into the
// fault text.
const char kWide[] = "wide string";
const char kByte[] = "byte string";
const char kXml[] = "XML element";
const char kBitmap[] = "bitmap";

// Current() is followed without a test, so a host must be current before a function here runs. The
// trampolines need it too, since they journal through H() first.
CKRHost& H() {
    return *CKRHost::Current();
}

// Null gives a null QString, so a caller with an optional text can pass it on untested, as
// KRAppAddRecentFile does with the name. Callers that must tell a missing text from an empty one
// test the pointer themselves.
QString FromWide(const wchar_t* text, int length = -1) {
    if (!text)
        return QString();
    CKV_WideStringC view(text, length);
    return CHostXml::ToQString(view);
}

// The cast takes wchar_t to be 32 bits wide, one element for each code point. A character such as
// U+1F600 is two units in the QString but one in the vector, so the length has to come from
// ucs4.size() and not from text.size().
CKV_WideString ToCore(const QString& text) {
    const QVector<uint> ucs4 = text.toUcs4();
    return CKV_WideString(reinterpret_cast<const wchar_t*>(ucs4.constData()), ucs4.size());
}

// The handle is noted as live the moment it is made and belongs to the plug-in until
// KZWideStringDestroy. One that is never destroyed is still live when CheckAtEnd looks for
// leftovers.
_t_KZ_WideString* NewWide(const CKV_WideString& s) {
    auto* ws = new _t_KZ_WideString{s};
    H().AddLive(ws, kWide);
    return ws;
}

_t_KZ_ByteString* NewByte(const CKV_ByteString& s) {
    auto* bs = new _t_KZ_ByteString{s};
    H().AddLive(bs, kByte);
    return bs;
}

// The handle is looked up by its address and not followed, so a stale pointer can be asked about.
// After the fault the call still returns, and each caller then answers something harmless of its
// own: 0, -1, null, false, or "empty".
bool Alive(const void* handle, const char* kind, const char* caller) {
    if (H().IsLive(handle, kind))
        return true;
    H().Fault(QString("%1 with a %2 that is not alive").arg(caller, kind));
    return false;
}

bool Wide(_t_KZ_WideString* ws, const char* caller) {
    return Alive(ws, kWide, caller);
}

bool Byte(_t_KZ_ByteString* bs, const char* caller) {
    return Alive(bs, kByte, caller);
}

// FillOut picks among these overloads by the type of the value. The one for a view lets
// KZXMLElementGetContent hand over text without building a string first when the handle already
// exists.
_t_KZ_WideString* NewHandle(const CKV_WideString& s) {
    return NewWide(s);
}
_t_KZ_WideString* NewHandle(const CKV_WideStringC& s) {
    return NewWide(CKV_WideString(s));
}
_t_KZ_ByteString* NewHandle(const CKV_ByteString& s) {
    return NewByte(s);
}
// The argument serves only to choose the overload and is not read, so KindOf may be called on a
// handle that has yet to be checked.
const char* KindOf(_t_KZ_WideString*) {
    return kWide;
}
const char* KindOf(_t_KZ_ByteString*) {
    return kByte;
}

// An out-parameter string: filled when it holds a handle, made when it is null.
template <class Handle, class Value>
bool FillOut(Handle** out, const Value& value, const char* caller) {
    // This comes before anything is made: a new handle with no place to go would stay live with
    // nobody able to destroy it.
    if (!out) {
        H().Fault(QString("%1 without a place for its result").arg(caller));
        return false;
    }
    // The plug-in must start its variable at null or at a live handle. A leftover value counts as
    // a dead handle: it is faulted, stays as it was, and the call answers false. A handle made
    // here is the plug-in's to destroy.
    if (!*out)
        *out = NewHandle(value);
    else if (Alive(*out, KindOf(*out), caller))
        (*out)->s = value;
    else
        return false;
    return true;
}

// A document handle must name an open document: a closed one's memory is
// gone in a reader.
bool Doc(_t_KR_Document* doc, const char* caller) {
    return H().CheckDocument(doc, caller);
}

// A widget the plug-in passes may be dead or made up: it is looked at only
// when it is among the application's widgets (compared by address).
bool LiveWidget(const QWidget* w) {
    // The list is built anew for each question and searched by pointer value alone. The const_cast
    // is there because the list holds non-const pointers; the widget is not touched.
    return w && QApplication::allWidgets().contains(const_cast<QWidget*>(w));
}

// Every QObject made since the start of the program and not yet destroyed,
// noted through Qt's object hooks (set before the program's own static
// objects are made), so that an object the plug-in passes is known alive or
// not without looking into it. Kept for the whole process: the hooks may run
// on any thread and after the last static destructor.
class CHostObjectWatch {
public:
    // Both old hooks are read before either is replaced, and s_watching is set last, so it is true
    // only when both slots hold this class's functions. Until then Alive answers true for whatever
    // it is asked.
    CHostObjectWatch() {
        // The table states its own size, and slot 4 is the highest used here. With a size of 5 the
        // slots 0 to 4 exist and the watch is set; with 4 the last one would lie beyond the end,
        // so nothing is changed.
        if (qtHookData[QHooksDataSize] <= QHooksRemoveQObject)
            return;
        // A debugging tool's hooks, when there are any, still run.
        s_previousAdd = qtHookData[QHooksAddQObject];
        s_previousRemove = qtHookData[QHooksRemoveQObject];
        qtHookData[QHooksAddQObject] = reinterpret_cast<quintptr>(&Added);
        qtHookData[QHooksRemoveQObject] = reinterpret_cast<quintptr>(&Removed);
        s_watching = true;
    }
    // True also when the watch could not be set: the host then takes the
    // plug-in's word, as it did before.
    static bool Alive(const QObject* o) {
        if (!s_watching)
            return true;
        std::lock_guard<std::mutex> lock(Lock());
        return Live().contains(o);
    }

private:
    // Qt's hook table (qtHookData): 1 its size, 3 object made, 4 object destroyed.
    enum { QHooksDataSize = 1, QHooksAddQObject = 3, QHooksRemoveQObject = 4 };
    // Made at the first use and never deleted, like the set below. Objects can be created before
    // other statics are ready and destroyed after static destructors have run, and the hooks still
    // need a working mutex and set then.
    static std::mutex& Lock() {
        static auto* lock = new std::mutex;
        return *lock;
    }
    static QSet<const QObject*>& Live() {
        static auto* live = new QSet<const QObject*>;
        return *live;
    }
    // Qt calls this from the QObject constructor, when the derived parts do not exist yet, so only
    // the address may be used.
    static void Added(QObject* o) {
        {
            // The inner block gives the lock back before the previous hook runs. That hook may
            // make or destroy a QObject itself, which would come back here and wait for ever on a
            // mutex that is not recursive.
            std::lock_guard<std::mutex> lock(Lock());
            Live().insert(o);
        }
        if (s_previousAdd)
            reinterpret_cast<void (*)(QObject*)>(s_previousAdd)(o);
    }
    static void Removed(QObject* o) {
        {
            // The address leaves the set while the object is being destroyed, before its memory
            // can be given out again. A later object at the same address is entered afresh, so
            // Alive tells whether some object lives there now, not whether it is the same one.
            std::lock_guard<std::mutex> lock(Lock());
            Live().remove(o);
        }
        if (s_previousRemove)
            reinterpret_cast<void (*)(QObject*)>(s_previousRemove)(o);
    }
    // Constant initial values are in place before any constructor runs. Were they computed at
    // start-up instead, they could be set after s_objectWatch was built and wipe out what it
    // stored.
    static inline quintptr s_previousAdd = 0, s_previousRemove = 0;
    static inline bool s_watching = false;
};
// Lower priorities are built earlier, and 101 is the first one open to programs. An object made
// before the hooks are set would not be in the set, and LiveObject would then call it dead and
// have its registration refused.
CHostObjectWatch s_objectWatch __attribute__((init_priority(101)));

// An object the host is to keep or connect to (not only widgets: a receiver).
bool LiveObject(const QObject* o) {
    // Null is not live. Where a receiver is optional, as in KRRibbonAddAction, the caller has to
    // let null through before asking.
    return o && CHostObjectWatch::Alive(o);
}

// A widget the host is to take in: a reader would use it at once.
bool Widget(QWidget* w, const char* caller) {
    // Null is a fault here because the widget is the very thing being handed over. A parent is
    // different: KRProgressCreate and KRSysShowMessageBox accept none and so call LiveWidget
    // themselves.
    if (!w) {
        H().Fault(QString("%1 without a widget").arg(caller));
        return false;
    }
    if (!LiveWidget(w)) {
        H().Fault(QString("%1 with a widget that is not alive").arg(caller));
        return false;
    }
    return true;
}

bool RibbonPage(_t_KR_RibbonPage* page, const char* caller) {
    if (H().MainWindow()->IsRibbonPage(page))
        return true;
    H().Fault(QString("%1 on a ribbon page the host never handed out").arg(caller));
    return false;
}

// An XML handle is the element's own address, with no struct around it as strings have. The cast
// is therefore all it takes, and it checks nothing.
CXML_Element* Xml(_t_KZ_XMLElement* e) {
    return reinterpret_cast<CXML_Element*>(e);
}
_t_KZ_XMLElement* Handle(CXML_Element* e) {
    return reinterpret_cast<_t_KZ_XMLElement*>(e);
}
// Only roots are entered as live, and the plug-in owns them until it releases them or adds them to
// a parent. Elements handed out by the Get functions belong to their tree and are not entered, so
// releasing one is a fault.
_t_KZ_XMLElement* NewRoot(CXML_Element* e) {
    if (e)
        H().AddLive(e, kXml);
    return Handle(e);
}
// A null name becomes an empty view. The XML functions use this for an element or a search without
// a namespace; a null tag they turn away themselves.
CKV_ByteStringC Text(const char* s) {
    return s ? CKV_ByteStringC(s) : CKV_ByteStringC();
}

// Returns the decoded text as a new string. Its caller KZWideStringFromUTF8 assigns the result, so
// the old text is replaced, and a null text leaves the string empty.
CKV_WideString AppendUtf8(const char* text, int length) {
    if (!text)
        return CKV_WideString();
    return CKV_WideString::FromUTF8(text, length);
}

// Journal values of the arguments.
QJsonValue J(bool v) {
    return v;
}
// A character is journaled as its number: 'A' appears as 65.
QJsonValue J(char v) {
    return int(v);
}
QJsonValue J(wchar_t v) {
    return double(v);
}
QJsonValue J(int v) {
    return v;
}
// Passed as a double because an int would turn the upper half negative: 0xFFFFFFFF is written as
// 4294967295 and not as -1.
QJsonValue J(unsigned v) {
    return double(v);
}
// Text pointers need overloads of their own, or the template below would take them and journal an
// address. Null becomes a JSON null, which keeps it apart from an empty text.
QJsonValue J(const char* v) {
    return v ? QJsonValue(QString::fromUtf8(v)) : QJsonValue();
}
QJsonValue J(const wchar_t* v) {
    return v ? QJsonValue(FromWide(v)) : QJsonValue();
}
QJsonValue J(const QString& v) {
    return v;
}
QJsonValue J(const QIcon& v) {
    return v.isNull() ? "null icon" : "icon";
}
// The name is read straight out of the record, so a record that is given must be a real one. A
// missing one is journaled as null, and KRRibbonAddAction faults it afterwards.
QJsonValue J(const _KR_RibbonActionInfo_* v) {
    return v ? QJsonValue(v->m_strName) : QJsonValue();
}
// By name only what is known to be alive; any other object by its address.
template <class T>
QJsonValue J(T* p) {
    // The branch is chosen at compile time from the declared type. A parameter declared as
    // QObject* or QAction* is not a widget here, so it is journaled by its address even if the
    // object behind it has a name.
    if constexpr (std::is_convertible_v<T*, const QWidget*>) {
        if (!p)
            return QJsonValue();
        // The journal is written before the implementation makes its own checks, so a dead widget
        // can get this far. Asking it for its name would read freed memory.
        if (!LiveWidget(p))
            return QString("0x%1").arg(quintptr(p), 0, 16);
        return p->objectName().isEmpty() ? QString(p->metaObject()->className()) : p->objectName();
    } else if constexpr (std::is_function_v<T>) {
        return p ? "function" : QJsonValue();
    } else {
        return p ? QJsonValue(QString("0x%1").arg(quintptr(p), 0, 16)) : QJsonValue();
    }
}
template <class... A>
QJsonArray Args(const A&... a) {
    // The braces evaluate the values from left to right, so the array follows the order of the
    // parameters. A function without parameters gives an empty array.
    return QJsonArray{J(a)...};
}
}  // namespace

namespace kvhost {

// ---- 0: extension tables
_t_KZ_HFT* KZHFTNew(int n) {
    return H().NewHFT(n);
}
bool KZHFTRegister(_t_KZ_HFT* hft, const char* name, int version) {
    return H().RegisterHFT(hft, QString::fromUtf8(name ? name : ""), version);
}
_t_KZ_HFT* KZHFTFind(const char* name, int version) {
    return H().FindHFT(QString::fromUtf8(name ? name : ""), version);
}
void* KZHFTGetEntry(_t_KZ_HFT* hft, int index) {
    return CKRHost::HFTEntry(hft, index);
}

// ---- 2: bitmaps (the plug-in never makes one; freeing is checked all the same)
void KZDIBitmapDestroy(_t_KZ_DIBitmap* bitmap) {
    H().TakeLive(bitmap, kBitmap, "KZDIBitmapDestroy");
}

// ---- 19: XML
_t_KZ_XMLElement* KZXMLElementParse(const void* data, unsigned size, bool saveSpaces,
                                    unsigned* error) {
    // Missing data and a failed parse end alike: a null handle, error 1 when the caller gave a
    // place for it, and nothing entered as live. On success error is set to 0, so the caller need
    // not clear it first.
    CXML_Element* root = data ? CHostXml::ParseTree(data, size, saveSpaces) : nullptr;
    if (error)
        *error = root ? 0 : 1;
    return NewRoot(root);
}
_t_KZ_XMLElement* KZXMLElementNew(const char* space, const char* tag) {
    if (!tag)
        return nullptr;
    return NewRoot(new CXML_Element(Text(space), Text(tag)));
}
_t_KZ_XMLElement* KZXMLElementNewFromQName(const char* qname) {
    if (!qname)
        return nullptr;
    return NewRoot(new CXML_Element(Text(qname)));
}
void KZXMLElementRelease(_t_KZ_XMLElement* e) {
    // The tree is freed only when the handle was a live root. A second release, or the release of
    // a child its parent has taken over, stops at the fault and leaves the memory alone.
    if (H().TakeLive(e, kXml, "KZXMLElementRelease")) {
        CHostXml::ReleaseTree(Xml(e));  // voids the lookup positions first
    }
}
bool KZXMLElementGetAttrValue(_t_KZ_XMLElement* e, const char* qname, _t_KZ_WideString** value) {
    if (!e || !qname)
        return false;
    // Read into a local first, so that a missing attribute answers false without making a handle
    // or touching the one the plug-in passed in.
    CKV_WideString v;
    if (!Xml(e)->GetAttrValue(Text(qname), v))
        return false;
    return FillOut(value, v, "KZXMLElementGetAttrValue");
}
bool KZXMLElementGetAttrInteger(_t_KZ_XMLElement* e, const char* qname, int* value) {
    if (!e || !qname || !value)
        return false;
    return Xml(e)->GetAttrInteger(Text(qname), *value);
}
bool KZXMLElementGetContent(_t_KZ_XMLElement* e, int index, _t_KZ_WideString** content) {
    // The index counts children of every kind, whereas KZXMLElementGetElementByIndex counts
    // elements only. A child that has no text to give answers false and leaves the plug-in's
    // handle as it was.
    if (!e || index < 0 || uint32(index) >= Xml(e)->CountChildren())
        return false;
    const CKV_WideStringL* text = Xml(e)->GetContentPtr(uint32(index));
    if (!text)
        return false;
    // Copied straight into the handle's own block, which a reused handle keeps.
    return FillOut(content, CKV_WideStringC(*text), "KZXMLElementGetContent");
}
_t_KZ_XMLElement* KZXMLElementGetElement(_t_KZ_XMLElement* e, const char* space, const char* tag,
                                         int index) {
    if (!e || !tag)
        return nullptr;
    return Handle(CHostXml::FindElement(Xml(e), space, tag, index));
}
_t_KZ_XMLElement* KZXMLElementGetElementByIndex(_t_KZ_XMLElement* e, int index) {
    if (!e || index < 0)
        return nullptr;
    // Counts the elements passed so far, skipping all other children. For the children text, a,
    // text, b and index 1, a is seen as number 0 and b as number 1, so b at position 3 is
    // returned.
    int seen = 0;
    for (uint32 i = 0; i < Xml(e)->CountChildren(); ++i) {
        if (Xml(e)->GetChildType(i) != CXML_Element::Element)
            continue;
        if (seen++ == index)
            return Handle(Xml(e)->GetElement(i));
    }
    return nullptr;
}
int KZXMLElementCountElements(_t_KZ_XMLElement* e, const char* space, const char* tag) {
    if (!e || !tag)
        return 0;
    return int(Xml(e)->CountElements(Text(space), Text(tag)));
}
void KZXMLElementSetAttrValue(_t_KZ_XMLElement* e, const char* qname, const wchar_t* value) {
    if (!e || !qname)
        return;
    // CHostXml is told before the tree is altered, here and in the two functions that add
    // children. A new function that changes a tree has to keep this order. A null value is written
    // as an empty one.
    CHostXml::TreeChanging();
    Xml(e)->SetAttrValue(Text(qname), CKV_WideStringC(value ? value : L""));
}
void KZXMLElementAddChildElement(_t_KZ_XMLElement* e, _t_KZ_XMLElement* child) {
    if (!e || !child)
        return;
    // The parent takes the child over: it is no longer a root of its own.
    if (!H().TakeLive(child, kXml, "KZXMLElementAddChildElement"))
        return;
    CHostXml::TreeChanging();
    // AddChildElement is judged by the number of children: 2 before and 3 after means the child
    // was taken, still 2 means it was refused.
    const uint32 before = Xml(e)->CountChildren();
    Xml(e)->AddChildElement(Xml(child));
    if (Xml(e)->CountChildren() == before) {
        H().Fault("KZXMLElementAddChildElement: the child was refused");
        // TakeLive has already struck the child off the list. It goes back on because the plug-in
        // still owns it and must be able to release it.
        H().AddLive(child, kXml);
    } else {
        CHostXml::Adopted(Xml(e), Xml(child));
    }
}
void KZXMLElementAddChildContent(_t_KZ_XMLElement* e, const wchar_t* content, bool cdata) {
    if (!e)
        return;
    CHostXml::TreeChanging();
    Xml(e)->AddChildContent(CKV_WideStringC(content ? content : L""), cdata);
}
bool KZXMLElementOutputStream(_t_KZ_XMLElement* e, _t_KZ_ByteString** out) {
    if (!e)
        return false;
    const QByteArray xml = CHostXml::Compose(Xml(e));
    return FillOut(out, CKV_ByteString(xml.constData(), xml.size()), "KZXMLElementOutputStream");
}

// ---- 25: byte strings
_t_KZ_ByteString* KZByteStringNew() {
    return NewByte(CKV_ByteString());
}
_t_KZ_ByteString* KZByteStringNewFromChar(char c) {
    return NewByte(CKV_ByteString(&c, 1));
}
_t_KZ_ByteString* KZByteStringNewFromStr(const char* text, int length) {
    if (!text)
        return NewByte(CKV_ByteString());
    // A negative length means up to the terminating zero, so "abc" with -1 gives 3 bytes.
    // KZByteStringNewFromBytes has no such rule: raw data carries no end mark, and a length of 0
    // or less gives an empty string there.
    return NewByte(CKV_ByteString(text, length < 0 ? int(strlen(text)) : length));
}
_t_KZ_ByteString* KZByteStringNewFromBytes(const unsigned char* data, int length) {
    if (!data || length <= 0)
        return NewByte(CKV_ByteString());
    return NewByte(CKV_ByteString(reinterpret_cast<const char*>(data), length));
}
void KZByteStringFromUnicode(_t_KZ_ByteString* bs, const wchar_t* text, int length) {
    if (Byte(bs, "KZByteStringFromUnicode"))
        bs->s =
            text ? CKV_WideString(CKV_WideStringC(text, length)).UTF8Encode() : CKV_ByteString();
}
void KZByteStringFromWideString(_t_KZ_ByteString* bs, _t_KZ_WideString* ws) {
    if (Byte(bs, "KZByteStringFromWideString") && Wide(ws, "KZByteStringFromWideString"))
        bs->s = ws->s.UTF8Encode();
}
void KZByteStringDestroy(_t_KZ_ByteString* bs) {
    // The struct is deleted only once it has been taken off the live list, so a second destroy is
    // a fault and not a double free.
    if (H().TakeLive(bs, kByte, "KZByteStringDestroy"))
        delete bs;
}
int KZByteStringGetLength(_t_KZ_ByteString* bs) {
    return Byte(bs, "KZByteStringGetLength") ? bs->s.GetLength() : 0;
}
bool KZByteStringIsEmpty(_t_KZ_ByteString* bs) {
    // A dead handle reads as empty, matching the length 0 that KZByteStringGetLength gives for it.
    return Byte(bs, "KZByteStringIsEmpty") ? bs->s.IsEmpty() : true;
}
void KZByteStringFill(_t_KZ_ByteString* bs, const char* text) {
    if (Byte(bs, "KZByteStringFill"))
        bs->s = CKV_ByteString(text ? text : "", text ? int(strlen(text)) : 0);
}
void KZByteStringConcatBS(_t_KZ_ByteString* bs, _t_KZ_ByteString* other) {
    if (Byte(bs, "KZByteStringConcatBS") && Byte(other, "KZByteStringConcatBS")) {
        // Both handles may be the same one. The copy keeps the source steady while the target
        // grows: "ab" added to itself gives "abab".
        const CKV_ByteString copy = other->s;
        bs->s += copy;
    }
}
void KZByteStringConcat(_t_KZ_ByteString* bs, const char* data, int length) {
    if (Byte(bs, "KZByteStringConcat") && data)
        bs->s += CKV_ByteStringC(data, length < 0 ? int(strlen(data)) : length);
}
const char* KZByteStringCastToLPCSTR(_t_KZ_ByteString* bs) {
    // The text stays the property of the handle. The plug-in must not free it, nor go on using it
    // once the string has been changed or destroyed.
    return Byte(bs, "KZByteStringCastToLPCSTR") ? bs->s.GetCStr() : nullptr;
}
void KZByteStringUTF8Decode(_t_KZ_ByteString* bs, _t_KZ_WideString** out) {
    if (Byte(bs, "KZByteStringUTF8Decode"))
        FillOut(out, bs->s.UTF8Decode(), "KZByteStringUTF8Decode");
}
QString KZByteStringToQString(_t_KZ_ByteString* bs) {
    if (!Byte(bs, "KZByteStringToQString"))
        return QString();
    // The length is passed along, so a zero byte inside the string does not cut the text short.
    return QString::fromUtf8(bs->s.GetCStr(), bs->s.GetLength());
}

// ---- 26: wide strings
_t_KZ_WideString* KZWideStringNew() {
    return NewWide(CKV_WideString());
}
_t_KZ_WideString* KZWideStringNewFromChar(char c) {
    // Where char is signed, the byte 0xE9 is -23 and would widen to a meaningless character. Going
    // through unsigned char makes it 233, the code point U+00E9.
    return NewWide(CKV_WideString(wchar_t(static_cast<unsigned char>(c))));
}
_t_KZ_WideString* KZWideStringNewFromWide(const wchar_t* text, int length) {
    if (!text)
        return NewWide(CKV_WideString());
    return NewWide(CKV_WideString(CKV_WideStringC(text, length)));
}
void KZWideStringDestroy(_t_KZ_WideString* ws) {
    if (H().TakeLive(ws, kWide, "KZWideStringDestroy"))
        delete ws;
}
bool KZWideStringIsEmpty(_t_KZ_WideString* ws) {
    return Wide(ws, "KZWideStringIsEmpty") ? ws->s.IsEmpty() : true;
}
int KZWideStringCompareText(_t_KZ_WideString* ws, const wchar_t* text) {
    // A null text is compared as an empty one. The -1 for a dead handle keeps the answer from
    // reading as "equal"; that the handle was dead shows only in the fault.
    return Wide(ws, "KZWideStringCompareText") ? ws->s.Compare(text ? text : L"") : -1;
}
void KZWideStringCopy(_t_KZ_WideString* ws, _t_KZ_WideString* source) {
    if (Wide(ws, "KZWideStringCopy") && Wide(source, "KZWideStringCopy"))
        ws->s = source->s;
}
void KZWideStringFill(_t_KZ_WideString* ws, const wchar_t* text) {
    if (Wide(ws, "KZWideStringFill"))
        ws->s = CKV_WideString(CKV_WideStringC(text ? text : L""));
}
void KZWideStringConcatWS(_t_KZ_WideString* ws, _t_KZ_WideString* other) {
    if (Wide(ws, "KZWideStringConcatWS") && Wide(other, "KZWideStringConcatWS")) {
        const CKV_WideString copy = other->s;
        ws->s += copy;
    }
}
void KZWideStringConcat(_t_KZ_WideString* ws, const wchar_t* text, int length) {
    if (Wide(ws, "KZWideStringConcat") && text)
        ws->s += CKV_WideStringC(text, length);
}
int KZWideStringDelete(_t_KZ_WideString* ws, int index, int count) {
    if (!Wide(ws, "KZWideStringDelete"))
        return 0;
    // An impossible range changes nothing and answers the current length: with 5 characters, index
    // 6 gives 5. An index equal to the length is let through, and a count that reaches past the
    // end is left to the core string.
    if (index < 0 || count < 0 || index > ws->s.GetLength())
        return ws->s.GetLength();
    return ws->s.Delete(index, count);
}
void KZWideStringLeft(_t_KZ_WideString* ws, int count, _t_KZ_WideString** out) {
    // A negative count is taken as 0. The part is cut out before FillOut assigns it, so the
    // plug-in may pass the same handle as source and result.
    if (Wide(ws, "KZWideStringLeft"))
        FillOut(out, ws->s.Left(qMax(0, count)), "KZWideStringLeft");
}
int KZWideStringFind(_t_KZ_WideString* ws, const wchar_t* sub, int start) {
    if (!Wide(ws, "KZWideStringFind") || !sub)
        return -1;
    // A negative start is taken as 0, so the search begins at the first character.
    return ws->s.Find(sub, qMax(0, start));
}
int KZWideStringFindChar(_t_KZ_WideString* ws, wchar_t c, int start) {
    if (!Wide(ws, "KZWideStringFindChar"))
        return -1;
    return ws->s.Find(c, qMax(0, start));
}
int KZWideStringRemoveChar(_t_KZ_WideString* ws, wchar_t c) {
    return Wide(ws, "KZWideStringRemoveChar") ? ws->s.Remove(c) : 0;
}
void KZWideStringUTF8Encode(_t_KZ_WideString* ws, _t_KZ_ByteString** out) {
    if (Wide(ws, "KZWideStringUTF8Encode"))
        FillOut(out, ws->s.UTF8Encode(), "KZWideStringUTF8Encode");
}
const wchar_t* KZWideStringCastToLPCWSTR(_t_KZ_WideString* ws) {
    return Wide(ws, "KZWideStringCastToLPCWSTR") ? ws->s.GetCStr() : nullptr;
}
void KZWideStringFromUTF8(_t_KZ_WideString* ws, const char* text, int length) {
    if (Wide(ws, "KZWideStringFromUTF8"))
        ws->s = AppendUtf8(text, length);
}
int KZWideStringCompare(_t_KZ_WideString* ws, const wchar_t* text) {
    return Wide(ws, "KZWideStringCompare") ? ws->s.Compare(text ? text : L"") : -1;
}
int KZWideStringCompareWS(_t_KZ_WideString* ws, _t_KZ_WideString* other) {
    if (!Wide(ws, "KZWideStringCompareWS") || !Wide(other, "KZWideStringCompareWS"))
        return -1;
    return ws->s.Compare(other->s);
}
QString KZWideStringToQString(_t_KZ_WideString* ws) {
    if (!Wide(ws, "KZWideStringToQString"))
        return QString();
    return CHostXml::ToQString(CKV_WideStringC(ws->s));
}

// ---- 45: the application
void KRAppGetAppTitle(_t_KZ_WideString** title) {
    FillOut(title, ToCore(H().AppTitle()), "KRAppGetAppTitle");
}
QWidget* KRAppGetMainFrameWnd() {
    return H().MainWindow();
}
_t_KR_Document* KRAppGetActiveDocument() {
    return H().ActiveDocument();
}
void KRAppSetActiveDocument(_t_KR_Document* doc) {
    // CheckDocument counts a missing document as a fault too, so the plug-in cannot clear the
    // active document through this call.
    if (H().CheckDocument(doc, "KRAppSetActiveDocument"))
        H().SetActiveDocument(doc);
}
bool KRAppRegisterPreferencePageHandler(KR_PrefPageCallbacks* record) {
    return H().RegisterPrefRecord(record);
}
bool KRAppRegisterSaveAsDialogHandler(KR_SaveAsCallbacks* record) {
    return H().RegisterSaveAsRecord(record);
}
void* KRAppRegisterRecentFileHandler(KR_RecentFileCallbacks* record) {
    return H().RegisterRecentRecord(record);
}
bool KRAppAddPreferencePage(QWidget* parent, QWidget* page, const QString& title) {
    CHostPreferenceDialog* dialog = CHostPreferenceDialog::Current();
    // Pages can be added only while the dialog is current. A null parent stands for that dialog;
    // any other is compared by address only, so a dead one is caught without being looked at.
    if (!dialog || (parent && parent != dialog)) {
        H().Fault("KRAppAddPreferencePage outside the preference dialog");
        return false;
    }
    if (!Widget(page, "KRAppAddPreferencePage"))
        return false;
    return dialog->AddPage(page, title);
}
bool KRAppRegisterAppEventHandler(KR_AppEventCallbacks* record) {
    return H().RegisterAppRecord(record);
}
void KRAppCollectData(_t_KR_Document* doc, const QString& category, const QString& item, int) {
    // No document is fine here (nothing active); a closed one is not.
    if (doc && !H().CheckDocument(doc, "KRAppCollectData"))
        return;
    H().CollectData(category + "/" + item);
}
int KRAppCountDocuments() {
    return H().Documents().size();
}
_t_KR_Document* KRAppGetDocument(int index) {
    // value() gives null for any index outside the list, negative ones included, and no fault is
    // noted.
    return H().Documents().value(index, nullptr);
}
bool KRAppRegisterDocEventHandler(KR_DocEventCallbacks* record) {
    return H().RegisterDocRecord(record);
}
bool KRAppIsExtensionUIDisabled() {
    return H().options().extensionUIDisabled;
}
bool KRAppAddStartPageWidget(QWidget* page) {
    if (!Widget(page, "KRAppAddStartPageWidget"))
        return false;
    return H().MainWindow()->AddStartPage(page);
}
int KRAppAddBackstageOpenPlace(QWidget*, int, const QIcon& icon, const QString& title,
                               const char* key, KR_PlaceCreateProc create,
                               KR_PlaceDestroyProc destroy, void* client) {
    if (!create)
        return -1;
    // The last two fields are the page and its holder. They start out null because neither is made
    // until the place is first chosen.
    return H().AddOpenPlace({title, QString::fromUtf8(key ? key : ""), icon, create, destroy,
                             client, nullptr, nullptr});
}
bool KRAppShowOpenPlace(const wchar_t* title) {
    const QString t = FromWide(title);
    for (const CKRHost::Place& place : H().OpenPlaces()) {
        // Choosing a place can run the plug-in's create procedure, which may change the list, so
        // the loop ends right after it, and the local title is passed on instead of the place's
        // own. True means that the title was found; whether a page came of it is not reported.
        if (place.title == t) {
            // Showing a place makes its page, as choosing it does.
            H().ChooseOpenPlace(t);
            return true;
        }
    }
    return false;
}
int KRAppAddSaveAsPlace(QWidget* dialog, QWidget*, int, const QIcon& icon, const QString& title,
                        const char*, KR_PlaceCreateProc create, KR_PlaceDestroyProc destroy,
                        void* client) {
    // The dialog pointer is only compared with the current one, so a stale one is caught unread. A
    // missing create procedure ends in the same fault and the same -1.
    CHostSaveAsDialog* current = CHostSaveAsDialog::Current();
    if (!current || dialog != current || !create) {
        H().Fault("KRAppAddSaveAsPlace outside the Save As dialog");
        return -1;
    }
    return current->AddPlace(icon, title, create, destroy, client);
}
bool KRAppAddRecentFile(const wchar_t* text, const wchar_t* name, int size, int time, int kind,
                        const QIcon&) {
    if (!text)
        return false;
    // The newest file goes to the front. An entry with the same text is not looked for, so adding
    // a file twice lists it twice.
    H().RecentFiles().prepend({FromWide(text), FromWide(name), size, time, kind});
    H().MainWindow()->ShowRecentFiles();
    return true;
}
bool KRAppRemoveRecentFile(const wchar_t* text) {
    const QString t = FromWide(text);
    QList<CKRHost::RecentFile>& files = H().RecentFiles();
    for (int i = 0; i < files.size(); ++i) {
        // Only the first match goes, which is the most recently added one. Returning at once also
        // means the indexes shifted by the removal are not used again.
        if (files.at(i).text == t) {
            files.removeAt(i);
            H().MainWindow()->ShowRecentFiles();
            return true;
        }
    }
    return false;
}
int KRAppCountRecentFiles() {
    return H().RecentFiles().size();
}
bool KRAppGetRecentFile(int index, _t_KZ_WideString** text) {
    if (index < 0 || index >= H().RecentFiles().size())
        return false;
    return FillOut(text, ToCore(H().RecentFiles().at(index).text), "KRAppGetRecentFile");
}

// ---- 46: settings
bool KRRegistryWriteInt(const wchar_t* section, const wchar_t* key, int value) {
    // Numbers are stored as text in the same place as strings, so a 42 written here is read back
    // as "42" by KRRegistryReadString.
    return section && key &&
           H().Settings().WriteString(FromWide(section), FromWide(key), QString::number(value));
}
bool KRRegistryWriteString(const wchar_t* section, const wchar_t* key, const wchar_t* value) {
    // A null value is refused and not stored as an empty one, so whatever the entry held before
    // stays.
    return section && key && value &&
           H().Settings().WriteString(FromWide(section), FromWide(key), FromWide(value));
}
int KRRegistryReadInt(const wchar_t* section, const wchar_t* key) {
    QString value;
    if (!section || !key || !H().Settings().ReadString(FromWide(section), FromWide(key), &value))
        return 0;
    // Text that is not a whole number gives 0: "12ab" reads as 0, not as 12. A missing entry gives
    // 0 as well, so a caller who must tell the cases apart has to read the string.
    return value.toInt();
}
bool KRRegistryReadString(const wchar_t* section, const wchar_t* key, _t_KZ_WideString** value) {
    QString text;
    if (!section || !key || !H().Settings().ReadString(FromWide(section), FromWide(key), &text))
        return false;
    return FillOut(value, ToCore(text), "KRRegistryReadString");
}
int KRRegistryCountEntries(const wchar_t* section) {
    return section ? H().Settings().CountEntries(FromWide(section)) : 0;
}
bool KRRegistryGetEntryName(const wchar_t* section, int index, _t_KZ_WideString** name) {
    QString text;
    if (!section || !H().Settings().EntryName(FromWide(section), index, &text))
        return false;
    return FillOut(name, ToCore(text), "KRRegistryGetEntryName");
}
bool KRRegistryRemoveSection(const wchar_t* section) {
    return section && H().Settings().RemoveSection(FromWide(section));
}
bool KRRegistryRemoveEntry(const wchar_t* section, const wchar_t* key) {
    return section && key && H().Settings().RemoveEntry(FromWide(section), FromWide(key));
}

// ---- 47: progress
void* KRProgressCreate(QWidget* parent, int) {
    // No parent is fine (an indicator of its own); a dead one is not.
    if (parent && !LiveWidget(parent)) {
        H().Fault("KRProgressCreate with a widget that is not alive");
        return nullptr;
    }
    return H().ProgressCreate(parent);
}
void KRProgressSetText(void* progress, const QString& text) {
    // All steps go through one function that is told which step it is. What a step has no use for
    // is passed as empty text or 0; "value" uses only the first of the two numbers.
    H().ProgressStep("text", progress, text, 0, 0);
}
void KRProgressSetRange(void* progress, int minimum, int maximum) {
    H().ProgressStep("range", progress, QString(), minimum, maximum);
}
void KRProgressSetCurValue(void* progress, int value) {
    H().ProgressStep("value", progress, QString(), value, 0);
}
void KRProgressDestroy(void* progress) {
    H().ProgressStep("destroy", progress, QString(), 0, 0);
}

// ---- 50 to 52: tool bar and ribbon
QWidget* KRToolbarGetTab(const QString& name) {
    return H().MainWindow()->ToolbarTab(name);
}
_t_KR_RibbonPage* KRRibbonGetPage(const QString& name) {
    return H().MainWindow()->RibbonPage(name);
}
_t_KR_RibbonGroup* KRRibbonAddGroup(_t_KR_RibbonPage* page, const QString& name,
                                    const QString& title) {
    if (!RibbonPage(page, "KRRibbonAddGroup"))
        return nullptr;
    return H().MainWindow()->AddRibbonGroup(page, name, title);
}
_t_KR_RibbonGroup* KRRibbonGetGroup(_t_KR_RibbonPage* page, const QString& name) {
    if (!RibbonPage(page, "KRRibbonGetGroup"))
        return nullptr;
    return H().MainWindow()->RibbonGroup(page, name);
}
QAction* KRRibbonAddAction(_t_KR_RibbonGroup* group, const _KR_RibbonActionInfo_* info, int, int) {
    if (!H().MainWindow()->IsRibbonGroup(group)) {
        H().Fault(QString("KRRibbonAddAction on a ribbon group the host never handed out"));
        return nullptr;
    }
    if (!info) {
        H().Fault(QString("KRRibbonAddAction without an action record"));
        return nullptr;
    }
    // Either receiver may be left out; one that is given is connected to.
    for (const QObject* receiver : {info->m_pReceiver, info->m_pUpdateReceiver})
        if (receiver && !LiveObject(receiver)) {
            H().Fault(QString("KRRibbonAddAction with a receiver that is not alive"));
            return nullptr;
        }
    return H().MainWindow()->AddRibbonAction(group, *info);
}
_t_KR_ToolbarPanel* KRToolbarAddPanel(QWidget* tab, const QString& name, int index) {
    if (!H().MainWindow()->IsToolbarTab(tab)) {
        H().Fault(QString("KRToolbarAddPanel on a tool-bar tab the host never handed out"));
        return nullptr;
    }
    return H().MainWindow()->AddPanel(tab, name, index);
}
bool KRToolbarPanelAddWidget(_t_KR_ToolbarPanel* panel, QWidget* widget, int index) {
    if (!H().MainWindow()->IsPanel(panel)) {
        H().Fault(QString("KRToolbarPanelAddWidget on a tool-bar panel the host never handed out"));
        return false;
    }
    if (!Widget(widget, "KRToolbarPanelAddWidget"))
        return false;
    return H().MainWindow()->AddToPanel(panel, widget, index);
}

// ---- 63: documents
_t_KR_Document* KRDocOpenFromFile(const wchar_t* path, const wchar_t*, int, int) {
    return path ? H().OpenFromFile(FromWide(path)) : nullptr;
}
bool KRDocClose(_t_KR_Document* doc, int, int, int) {
    return Doc(doc, "KRDocClose") && H().Close(doc);
}
bool KRDocGetFilePath(_t_KR_Document* doc, _t_KZ_WideString** path) {
    if (!Doc(doc, "KRDocGetFilePath"))
        return false;
    return FillOut(path, ToCore(doc->path), "KRDocGetFilePath");
}
bool KRDocSave(_t_KR_Document* doc, int, int, int, int) {
    return Doc(doc, "KRDocSave") && H().Save(doc);
}
_t_KR_PDFDoc* KRDocGetPDFDoc(_t_KR_Document* doc) {
    return Doc(doc, "KRDocGetPDFDoc") ? doc->pdf : nullptr;
}
bool KRDocIsModified(_t_KR_Document* doc) {
    // False means either an unmodified document or one that is not open; only the latter leaves a
    // fault.
    return Doc(doc, "KRDocIsModified") && doc->modified;
}
bool KRDocPrepareForCopy(_t_KR_Document* doc) {
    // There is nothing to prepare in this host, so the answer is just whether the document is
    // open. KRDocCanSaveCopy works the same way.
    return Doc(doc, "KRDocPrepareForCopy");
}
bool KRDocSaveAs(_t_KR_Document* doc, const wchar_t* path, int, int, int, int, const wchar_t*) {
    return Doc(doc, "KRDocSaveAs") && path && H().SaveAs(doc, FromWide(path));
}
bool KRDocGetFallbackSaveName(_t_KR_Document* doc, _t_KZ_WideString** name) {
    if (!Doc(doc, "KRDocGetFallbackSaveName"))
        return false;
    // Only the last suffix is dropped: "/tmp/a.b.pdf" gives "a.b", and a new document called
    // "Untitled1" keeps its name.
    return FillOut(name, ToCore(QFileInfo(doc->path).completeBaseName()),
                   "KRDocGetFallbackSaveName");
}
bool KRDocCanSaveCopy(_t_KR_Document* doc) {
    return Doc(doc, "KRDocCanSaveCopy");
}
bool KRDocGetDefaultSaveName(_t_KR_Document* doc, _t_KZ_WideString** name) {
    if (!Doc(doc, "KRDocGetDefaultSaveName"))
        return false;
    QString fileName = QFileInfo(doc->path).fileName();
    // The suffix is added only to a name without any dot. "Untitled1" becomes "Untitled1.pdf",
    // while "notes.txt" stays as it is.
    if (!fileName.contains('.'))
        fileName += ".pdf";
    return FillOut(name, ToCore(fileName), "KRDocGetDefaultSaveName");
}

// ---- 64, 65, 71
bool KRUIRegisterUpdateHandler(QObject* object, const QString& text, QObject* receiver,
                               const char* slot) {
    // Qt's SLOT() puts a '1' in front of the signature and SIGNAL() a '2'. A signal, or a plain
    // method name written without the macro, is therefore turned away here, before anything tries
    // to connect to it.
    if (!object || !receiver || !slot || slot[0] != '1') {
        H().Fault(QString("KRUIRegisterUpdateHandler with a bad slot for %1").arg(text));
        return false;
    }
    if (!LiveObject(object) || !LiveObject(receiver)) {
        H().Fault(QString("KRUIRegisterUpdateHandler with %1 that is not alive")
                      .arg(LiveObject(object) ? "a receiver" : "an object"));
        return false;
    }
    // Making a QPointer from a raw pointer touches the object, so both must have passed LiveObject
    // by now. The slot's text is copied, and the plug-in's own buffer need not last.
    H().UpdateHandlers().append({object, text, receiver, QByteArray(slot)});
    return true;
}
int KRSysShowMessageBox(const QString& text, int buttons, unsigned icon, const QString& title, int,
                        QWidget* parent) {
    // The box still comes, without its parent, so that the answers the
    // script queued stay in step.
    if (parent && !LiveWidget(parent)) {
        H().Fault("KRSysShowMessageBox with a widget that is not alive");
        parent = nullptr;
    }
    return H().ShowMessageBox(text, buttons, icon, title, parent);
}
bool KRPDFDocSaveAs(_t_KR_PDFDoc* pdf, const char* utf8Path, int, int) {
    if (!H().CheckPDFDoc(pdf, "KRPDFDocSaveAs") || !utf8Path)
        return false;
    // pdf->doc may be read only after CheckPDFDoc has accepted the pointer. The path arrives as
    // UTF-8 here, whereas KRDocSaveAs takes wide characters.
    return H().WritePDFCopy(pdf->doc, QString::fromUtf8(utf8Path));
}

}  // namespace kvhost

// The trampolines: journal (or, with no journal kept or written, only note
// the name), then the implementation above.
namespace {
// KRHostSelectors.h lists the functions, and each entry becomes one trampoline here. The argument
// list comes with its parentheses, so it can follow both Args and the implementation's name.
// Journaling first puts a call ahead of the events it sets off, such as the did-open inside
// KRDocOpenFromFile, and records the arguments as they came in. An entry needs a function of the
// same name in kvhost, or this does not compile.
#define KR_HOST_FN(name, cat, sel, ret, params, args)    \
    ret Journaled_##name params {                        \
        if (H().Journaling())                            \
            H().JournalCall(#name, cat, sel, Args args); \
        else                                             \
            H().NoteCall(#name);                         \
        return kvhost::name args;                        \
    }
#include "KRHostSelectors.h"
#undef KR_HOST_FN
}  // namespace

// The same list is expanded again, so table and trampolines cannot drift apart. The cast to void*
// drops the signature: whoever looks a function up must call it with exactly the types the list
// gives. A const array is private to its file by default; extern lets other files reach it.
extern const CKRHostTableEntry kKRHostTable[] = {
#define KR_HOST_FN(name, cat, sel, ret, params, args) \
    {cat, sel, #name, reinterpret_cast<void*>(&Journaled_##name)},
#include "KRHostSelectors.h"
#undef KR_HOST_FN
};
// Worked out from the array, so the count follows the list when an entry is added or removed.
extern const int kKRHostTableSize = sizeof(kKRHostTable) / sizeof(kKRHostTable[0]);
