/*
 * Builds and reads two SOAP calls about the target document's list. The collection command fetches
 * the lists' attributes, which its getters then look up in the stored reply, so Execute has to
 * come first. The update command first asks a replaceable hook whether another user holds the
 * document, then sends the changed properties as one batch and reads the result code back.
 * Failures end up in m_bFailed, while a refusal by the hook sets m_bStop instead.
 */
#include "CGetListCollectionCmd.h"

#include <QObject>

#include "CDocPropertiesMgr.h"
#include "CGetListContentTypesCmd.h"
#include "CHttpHeadHelper.h"
#include "CURLanalyzer.h"
#include "CResourcesMgr.h"
#include "KRHostCalls.h"
#include "KRWideText.h"

// Until another function is installed this answers 0, so Filter lets every update through.
std::function<int(CURLanalyzer&, CHttpCommand*)> CUpdateListItemsCmd::s_fnCheckedOutByAnother =
    [](CURLanalyzer&, CHttpCommand*) { return 0; };

CGetListCollectionCmd::CGetListCollectionCmd(CURLanalyzer& target) : CHttpSOAPCommand(target) {
    InitErrorHandler(QObject::tr("This operation could not be completed due to a network "
                                 "error.\nPlease check your network connection or contact the "
                                 "server administrator.\nThe error code is %d."),
                     QObject::tr("This operation could not be completed due to a server "
                                 "error.\nPlease contact the server administrator.\nThe status "
                                 "code is %d."),
                     QString());
}

bool CGetListCollectionCmd::CreateSOAPpkg(CSOAPpkgBuilder& builder) {
    builder.Build(CSOAPpkgBuilder::kGetListCollection, "GetListCollection", QString());
    return true;
}

void CGetListCollectionCmd::Execute() {
    if (!SendSOAP())
        m_bFailed = true;
}

// Walks the List elements of the reply and answers from the first whose ID matches. An empty
// listID has to return before the loop: KRAttrText gives empty text for an absent ID, so an empty
// identifier would match a list that has none. No reply, no match and an absent attribute all give
// an empty string.
QString CGetListCollectionCmd::ListAttribute(const QString& listID, const char* attribute) {
    _t_KZ_XMLElement* lists = KRFollowPath(
        m_xmlReply, {"Body", "GetListCollectionResponse", "GetListCollectionResult", "Lists"});
    if (!lists || listID.isEmpty())
        return QString();
    const int count = KZXMLElementCountElements(lists, nullptr, "List");
    for (int i = 0; i < count; ++i) {
        _t_KZ_XMLElement* list = KZXMLElementGetElement(lists, nullptr, "List", i);
        if (list && KRAttrText(list, "ID").compare(listID, Qt::CaseInsensitive) == 0)
            return KRAttrText(list, attribute);
    }
    return QString();
}

QString CGetListCollectionCmd::GetListProperty(QString attribute) {
    // The byte array is a named local so that the pointer from constData stays valid during the
    // call.
    const QByteArray name = attribute.toUtf8();
    return ListAttribute(m_pURLanalyzer->GetListID(nullptr), name.constData());
}

QString CGetListCollectionCmd::GetItemCount(QString listID) {
    return ListAttribute(listID, "ItemCount");
}

CUpdateListItemsCmd::CUpdateListItemsCmd(CURLanalyzer& target, CDocPropertiesMgr* props, bool force)
    : CHttpSOAPCommand(target), m_pProps(props), m_bForce(force) {
    InitErrorHandler(QObject::tr("Could not update the list items due to a network error.\nPlease "
                                 "check your network connection or contact the server "
                                 "administrator.\nThe error code is %d."),
                     QObject::tr("Could not update the list items due to a server error.\nPlease "
                                 "contact the server administrator. \nThe status code is %d."),
                     QObject::tr("Could not update the list items due to an unknown "
                                 "error.\nPlease contact the server administrator."));
}

// True stops the update before anything is sent. A forced update, or an empty hook, skips the
// check. An answer of 1 shows the warning here, while -1 stops without a message because the check
// has already reported its failure.
bool CUpdateListItemsCmd::Filter() {
    if (m_bForce || !s_fnCheckedOutByAnother)
        return false;
    const int held = s_fnCheckedOutByAnother(*m_pURLanalyzer, this);
    if (held == 1) {
        CResourcesMgr::GetInstance().ShowMsgBoxWarning(
            QObject::tr("Could not update the list items as the document is checked out by "
                        "another user."),
            KRAppGetMainFrameWnd());
        return true;
    }
    return held < 0;
}

namespace {
// Name and value both pass through XmlCharactersOnly, since property text may hold characters that
// XML does not allow.
void AddField(_t_KZ_XMLElement* method, const QString& name, const QString& value) {
    _t_KZ_XMLElement* field = KZXMLElementNewFromQName("Field");
    KZXMLElementSetAttrValue(field, "Name",
                             KRToWide(CSOAPpkgBuilder::XmlCharactersOnly(name)).c_str());
    KZXMLElementAddChildContent(field, KRToWide(CSOAPpkgBuilder::XmlCharactersOnly(value)).c_str(),
                                false);
    KZXMLElementAddChildElement(method, field);
}
}  // namespace

// Returning false refuses the package, either for want of properties or because the list
// identifier is empty. The batch holds one Method with the changed properties and four fixed
// fields: with two of five properties changed it carries six Field elements.
bool CUpdateListItemsCmd::CreateSOAPpkg(CSOAPpkgBuilder& builder) {
    if (!m_pProps)
        return false;
    builder.Build(CSOAPpkgBuilder::kUpdateListItems, "UpdateListItems", QString());
    const QString list = m_pURLanalyzer->GetListID(nullptr);
    if (list.isEmpty())
        return false;
    builder.BuildParam("listName", list);
    _t_KZ_XMLElement* batch = KZXMLElementNewFromQName("Batch");
    KZXMLElementSetAttrValue(batch, "OnError", L"Continue");
    _t_KZ_XMLElement* method = KZXMLElementNewFromQName("Method");
    KZXMLElementSetAttrValue(method, "Cmd", L"Update");
    KZXMLElementSetAttrValue(method, "ID", L"1");
    for (m_pProps->FistProperty(); !m_pProps->IsPropDone(); m_pProps->NextProperty()) {
        CDocProperty* p = m_pProps->CurrentProp();
        if (p && p->IsChanged())
            AddField(method, p->GetInternalName(), p->GetValue());
    }
    // These four go in whether or not anything changed; they carry the document's address, its
    // item ID and its content type.
    AddField(method, "FileRef", m_pURLanalyzer->GetEncodedURL());
    AddField(method, "ID", m_pProps->GetID());
    AddField(method, "ContentTypeId", m_pProps->GetContentTypeID());
    AddField(method, "ContentType", m_pProps->GetContentType());
    KZXMLElementAddChildElement(batch, method);
    builder.BuildParam("updates", batch);
    return true;
}

bool CUpdateListItemsCmd::IsSuccessCode(const QString& code) {
    // "0x00000000" as servers write it now, "0" as older ones did: any
    // writing of the number zero, hexadecimal with "0x" or decimal.
    const QString text = code.trimmed();
    // "0x00000000" loses its prefix and parses as hexadecimal 0, a success; "0x81020026" parses to
    // a nonzero value, a failure. A bare "0x" leaves no digits, so the conversion fails.
    bool ok = false;
    qulonglong value = 1;
    if (text.startsWith("0x", Qt::CaseInsensitive))
        value = text.mid(2).toULongLong(&ok, 16);
    else
        value = text.toULongLong(&ok, 10);
    // The ok flag is needed because a failed conversion also returns 0, which would pass
    // unreadable text off as success.
    return ok && value == 0;
}

// Reads the first Result, which is enough for the single Method sent. A reply without an ErrorCode
// counts as success and leaves both output strings as they were; a zero code clears them. On
// failure errorCode gets the raw text, and errorText stays empty if the server gave none.
bool CUpdateListItemsCmd::GetUpdateListItemsResult(QString& errorCode, QString& errorText) {
    _t_KZ_XMLElement* result = KRFollowPath(
        m_xmlReply,
        {"Body", "UpdateListItemsResponse", "UpdateListItemsResult", "Results", "Result"});
    _t_KZ_XMLElement* code = KRFollowPath(result, {"ErrorCode"});
    if (!code)
        return true;
    WideString text;
    KZXMLElementGetContent(code, 0, text.GetAddress());
    const QString codeText = text.ToQString();
    if (IsSuccessCode(codeText)) {
        errorCode.clear();
        errorText.clear();
        return true;
    }
    errorCode = codeText;
    errorText.clear();
    if (_t_KZ_XMLElement* et = KRFollowPath(result, {"ErrorText"})) {
        WideString t;
        KZXMLElementGetContent(et, 0, t.GetAddress());
        errorText = t.ToQString();
    }
    return false;
}

void CUpdateListItemsCmd::Execute() {
    if (Filter()) {
        // A filtered update is a stop, not a failure, so m_bFailed stays as it was.
        m_bStop = true;
        return;
    }
    if (!SendSOAP()) {
        m_bFailed = true;
        return;
    }
    QString code, text;
    if (!GetUpdateListItemsResult(code, text)) {
        // The server's own text is preferred, and the general message stands in when there is
        // none.
        if (!text.isEmpty())
            HandleknownError(text);
        else
            HandleUnknownError();
        m_bFailed = true;
    }
}
