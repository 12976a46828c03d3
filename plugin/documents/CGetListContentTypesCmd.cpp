/*
 * Asks a SharePoint server which columns a document has and what values they hold, and puts the
 * answers into the properties manager. The column commands send their request and let a helper
 * turn each Field element of the reply into a property. The values command then fills those
 * properties, so the columns must have been read before it for values to have somewhere to go.
 * KRFollowPath and KRAttrText do the XML reading, turning absent elements into null and absent
 * attributes into empty text.
 */
#include "CGetListContentTypesCmd.h"

#include <QHash>

#include "CDocPropertiesMgr.h"
#include "CHttpHeadHelper.h"
#include "CHttpRequestHandler.h"
#include "CURLanalyzer.h"
#include "KRHostCalls.h"
#include "KRWideText.h"

// Takes the first child with the given tag at each step and stops with null as soon as one is
// absent. A null root gives null as well, so callers can pass a reply that never arrived, or the
// result of an earlier walk, and test once at the end.
_t_KZ_XMLElement* KRFollowPath(_t_KZ_XMLElement* root, std::initializer_list<const char*> tags) {
    _t_KZ_XMLElement* e = root;
    for (const char* tag : tags) {
        if (!e)
            return nullptr;
        e = KZXMLElementGetElement(e, nullptr, tag, 0);
    }
    return e;
}

// An absent attribute and an empty one look alike here; ReadAttr below is for callers that must
// tell them apart.
QString KRAttrText(_t_KZ_XMLElement* element, const char* name) {
    if (!element)
        return QString();
    WideString value;
    if (!KZXMLElementGetAttrValue(element, name, value.GetAddress()))
        return QString();
    return value.ToQString();
}

namespace {
const char* const kListItemsNetwork =
    "Could not retrieve the list items due to a network error.\nPlease check your network "
    "connection or contact the server administrator.\nThe error code is %d.";
const char* const kListItemsServer =
    "Could not retrieve the list items due to a server error.\nPlease contact the server "
    "administrator. \nThe status code is %d.";
const char* const kListItemsUnknown =
    "Could not retrieve the list items due to an unknown error.\nPlease contact the server "
    "administrator.";

void InstallListItemsMessages(CHttpErrorHandler& h) {
    // The texts are translated when a command is made, not when the constants are initialised, so
    // a translator installed after loading still applies.
    h.InitErrorHandler(QObject::tr(kListItemsNetwork), QObject::tr(kListItemsServer),
                       QObject::tr(kListItemsUnknown));
}
}  // namespace

CGetListContentTypesCmd::CGetListContentTypesCmd(CURLanalyzer& target, QString listName)
    : CHttpSOAPCommand(target), m_strListName(listName) {}

// The list name is the one given to the constructor; unlike CGetListCmd, this command does not ask
// the URL analyzer for it.
bool CGetListContentTypesCmd::CreateSOAPpkg(CSOAPpkgBuilder& builder) {
    builder.Build(CSOAPpkgBuilder::kGetListContentTypes, "GetListContentTypes", QString());
    builder.BuildParam("contentTypeId", "None");
    builder.BuildParam("listName", m_strListName);
    return true;
}

void CGetListContentTypesCmd::Execute() {
    if (!SendSOAP() || !GetContentTypesResult())
        m_bFailed = true;
}

// Keeps the ID of the first ContentType in the reply and ignores the others. Without one it
// returns false, which Execute turns into a failure.
bool CGetListContentTypesCmd::GetContentTypesResult() {
    _t_KZ_XMLElement* ct =
        KRFollowPath(m_xmlReply, {"Body", "GetListContentTypesResponse",
                                  "GetListContentTypesResult", "ContentTypes", "ContentType"});
    if (!ct)
        return false;
    m_strContentTypeID = KRAttrText(ct, "ID");
    return true;
}

// The same Field elements arrive under two different parents, so m_nType picks the path to follow.
// False means there is no manager or no Fields element; a Fields element without children is a
// success that creates nothing.
bool CGetDocPropsInfoHelper::GetUserDefinedColumnsResult() {
    if (!m_pProps)
        return false;
    _t_KZ_XMLElement* fields =
        m_nType == CONTENT_TYPE
            ? KRFollowPath(m_reply, {"Body", "GetListContentTypeResponse",
                                     "GetListContentTypeResult", "ContentType", "Fields"})
            : KRFollowPath(m_reply, {"Body", "GetListResponse", "GetListResult", "List", "Fields"});
    if (!fields)
        return false;
    const int count = KZXMLElementCountElements(fields, nullptr, "Field");
    WideString scratch;
    for (int i = 0; i < count; ++i) {
        _t_KZ_XMLElement* field = KZXMLElementGetElement(fields, nullptr, "Field", i);
        if (!field)
            continue;
        const QString type = KRAttrText(field, "Type");
        // One of these marks is enough to leave a column out. The comparison is exact, so "TRUE"
        // hides a column and "true" does not.
        const bool skip = KRAttrText(field, "Hidden") == QLatin1String("TRUE") ||
                          KRAttrText(field, "FromBaseType") == QLatin1String("TRUE") ||
                          KRAttrText(field, "ReadOnly") == QLatin1String("TRUE") ||
                          KRAttrText(field, "JoinType") == QLatin1String("INNER") ||
                          type == QLatin1String("Attachments");
        const QString displayName = KRAttrText(field, "DisplayName");
        if (skip) {
            // A skipped Note column may be the text companion of a property with the same display
            // name, so its static name is passed on before the column is dropped.
            if (type == CDocPropertiesMgr::s_pcszProp_Note)
                TrytoGetTaxRealStaticName(displayName, field);
            continue;
        }
        // A null result means no property was made for this type, and the column is passed over
        // without failing the rest.
        CDocProperty* prop = m_pProps->CreateProperty(type, displayName);
        if (!prop)
            continue;
        prop->SetType(type);
        prop->SetDisplayName(displayName);
        prop->GetMetadataInfoFromXML(field, *scratch.GetAddress());
    }
    return true;
}

// Gives an existing property the StaticName of the Note column that shares its display name. Later
// requests and updates then address that column, as they use GetInternalName. The property must
// already exist: if the Note column comes before it in the reply, nothing is changed.
void CGetDocPropsInfoHelper::TrytoGetTaxRealStaticName(QString displayName,
                                                       _t_KZ_XMLElement* field) {
    if (!field || displayName.isEmpty() || !m_pProps)
        return;
    if (CDocProperty* prop = m_pProps->GetProperty(displayName))
        prop->SetInternalName(KRAttrText(field, "StaticName"));
}

// The helper receives m_xmlReply before a request has been sent, so it may be used only once
// SendSOAP has succeeded, as Execute does.
CGetListContentTypeCmd::CGetListContentTypeCmd(CURLanalyzer& target, CDocPropertiesMgr* props,
                                               QString listName, QString contentTypeID)
    : CHttpSOAPCommand(target),
      m_strListName(listName),
      m_strContentTypeID(contentTypeID),
      m_helper(m_xmlReply, props, CGetDocPropsInfoHelper::CONTENT_TYPE) {}

bool CGetListContentTypeCmd::CreateSOAPpkg(CSOAPpkgBuilder& builder) {
    builder.Build(CSOAPpkgBuilder::kGetListContentType, "GetListContentType", QString());
    builder.BuildParam("contentTypeId", m_strContentTypeID);
    builder.BuildParam("listName", m_strListName);
    return true;
}

void CGetListContentTypeCmd::Execute() {
    // The short circuit matters: the helper reads the reply, which is meaningful only after a
    // successful send.
    if (!SendSOAP() || !m_helper.GetUserDefinedColumnsResult())
        m_bFailed = true;
}

CGetListCmd::CGetListCmd(CURLanalyzer& target, CDocPropertiesMgr* props, bool)
    : CHttpSOAPCommand(target), m_helper(m_xmlReply, props, CGetDocPropsInfoHelper::LIST) {
    InstallListItemsMessages(*this);
}

bool CGetListCmd::CreateSOAPpkg(CSOAPpkgBuilder& builder) {
    // The identifier is fetched before Build, so an empty one refuses the package with the builder
    // untouched.
    const QString list = m_pURLanalyzer->GetListID(this);
    if (list.isEmpty())
        return false;
    builder.Build(CSOAPpkgBuilder::kGetList, "GetList", QString());
    builder.BuildParam("listName", list);
    return true;
}

void CGetListCmd::Execute() {
    if (!SendSOAP()) {
        m_bFailed = true;
        return;
    }
    if (!m_helper.GetUserDefinedColumnsResult()) {
        // The request went through but the reply had no usable columns, so the general message is
        // shown here; a failed send above just sets the flag.
        HandleUnknownError();
        m_bFailed = true;
    }
}

CGetListItemsCmd_PropValues::CGetListItemsCmd_PropValues(CURLanalyzer& target,
                                                         CDocPropertiesMgr* props,
                                                         bool leaveOutPropColumns, bool readValues)
    : CHttpSOAPCommand(target),
      m_pProps(props),
      m_bLeaveOutPropColumns(leaveOutPropColumns),
      m_bReadValues(readValues) {
    InstallListItemsMessages(*this);
}

// Asks for a single item by its encoded URL. Execute uses this package, and GetListItemsResult
// reads its reply.
bool CGetListItemsCmd_PropValues::CreateSOAPpkg2(CSOAPpkgBuilder& builder) {
    const QString url = m_pURLanalyzer->GetEncodedURL();
    if (!m_pProps || url.isEmpty())
        return false;
    builder.Build(CSOAPpkgBuilder::kGetItem, "GetItem", QString());
    builder.BuildParam("Url", url);
    return true;
}

// Builds the other form of the question, a list query for the row whose FileLeafRef equals the
// document's file name, limited to the document's folder. Its reply has a different shape, which
// GetListItemsResult2 reads.
bool CGetListItemsCmd_PropValues::CreateSOAPpkg(CSOAPpkgBuilder& builder) {
    const QString list = m_pURLanalyzer->GetListID(this);
    if (list.isEmpty())
        return false;
    builder.Build(CSOAPpkgBuilder::kGetListItems, "GetListItems", QString());
    builder.BuildParam("listName", list);

    _t_KZ_XMLElement* query = KZXMLElementNewFromQName("Query");
    _t_KZ_XMLElement* where = KZXMLElementNewFromQName("Where");
    _t_KZ_XMLElement* eq = KZXMLElementNewFromQName("Eq");
    _t_KZ_XMLElement* ref = KZXMLElementNewFromQName("FieldRef");
    KZXMLElementSetAttrValue(ref, "Name", L"FileLeafRef");
    _t_KZ_XMLElement* value = KZXMLElementNewFromQName("Value");
    KZXMLElementSetAttrValue(value, "Type", L"Text");
    KZXMLElementAddChildContent(
        value,
        KRToWide(CSOAPpkgBuilder::XmlCharactersOnly(m_pURLanalyzer->GetPDFFileNmae())).c_str(),
        false);
    // The tree is joined from the inside out, giving Query, Where, Eq, and within Eq the field
    // reference followed by the value it is compared with.
    KZXMLElementAddChildElement(eq, ref);
    KZXMLElementAddChildElement(eq, value);
    KZXMLElementAddChildElement(where, eq);
    KZXMLElementAddChildElement(query, where);
    builder.BuildParam("query", query);

    _t_KZ_XMLElement* view = KZXMLElementNewFromQName("ViewFields");
    // These five are requested even when property columns are left out, because the content type
    // and ID among them are needed to write changes back. With three properties in the manager the
    // view lists eight fields.
    QStringList names = {"IsCheckedoutToLocal", "CheckoutUser", "ContentType", "ContentTypeId",
                         "ID"};
    if (!m_bLeaveOutPropColumns && m_pProps) {
        for (m_pProps->FistProperty(); !m_pProps->IsPropDone(); m_pProps->NextProperty())
            if (CDocProperty* p = m_pProps->CurrentProp())
                names << p->GetInternalName();
    }
    for (const QString& n : names) {
        _t_KZ_XMLElement* f = KZXMLElementNewFromQName("FieldRef");
        KZXMLElementSetAttrValue(f, "Name",
                                 KRToWide(CSOAPpkgBuilder::XmlCharactersOnly(n)).c_str());
        KZXMLElementAddChildElement(view, f);
    }
    builder.BuildParam("viewFields", view);

    _t_KZ_XMLElement* options = KZXMLElementNewFromQName("QueryOptions");
    _t_KZ_XMLElement* mandatory = KZXMLElementNewFromQName("IncludeMandatoryColumns");
    // Turns off the columns the server would otherwise add by itself, so the row is kept to the
    // fields named above.
    KZXMLElementAddChildContent(mandatory, L"FALSE", false);
    _t_KZ_XMLElement* folder = KZXMLElementNewFromQName("Folder");
    // The query matches on file name alone, so the folder is what separates two documents of the
    // same name in different folders.
    KZXMLElementAddChildContent(
        folder,
        KRToWide(CSOAPpkgBuilder::XmlCharactersOnly(m_pURLanalyzer->GetNonTerminalURLPath()))
            .c_str(),
        false);
    KZXMLElementAddChildElement(options, mandatory);
    KZXMLElementAddChildElement(options, folder);
    builder.BuildParam("queryOptions", options);
    return true;
}

void CGetListItemsCmd_PropValues::Execute() {
    // The builder and the head helper made from it are locals, and both have to outlive the
    // ProcessHttpRequest call that uses them.
    CSOAPpkgBuilder builder;
    if (!CreateSOAPpkg2(builder)) {
        m_bFailed = true;
        return;
    }
    CSOAPpkgHeadHelper head(builder);
    if (!CHttpRequestHandler::GetInstance().ProcessHttpRequest(this, m_pURLanalyzer, &head,
                                                               &builder, false)) {
        m_bFailed = true;
        return;
    }
    GetListItemsResult();
}

// A reply without Fields is taken as an answer with no values: the result is true and the
// properties keep what they held.
bool CGetListItemsCmd_PropValues::GetListItemsResult() {
    _t_KZ_XMLElement* fields = KRFollowPath(m_xmlReply, {"Body", "GetItemResponse", "Fields"});
    if (!fields || !m_pProps)
        return true;
    return GetListItemsDataXmlEle2(fields);
}

// Reads the content type and item ID by InternalName, ignoring case, but matches the properties by
// DisplayName, where case counts. The three identifying values are stored even when m_bReadValues
// is off, since an update sends them back.
bool CGetListItemsCmd_PropValues::GetListItemsDataXmlEle2(_t_KZ_XMLElement* fields) {
    if (!fields || !m_pProps)
        return false;
    // One pass over the answer: the first value of each display name, which
    // each property then looks up (a scan per property is quadratic in the
    // columns).
    QHash<QString, QString> firstValues;
    const int count = KZXMLElementCountElements(fields, nullptr, "FieldInformation");
    for (int i = 0; i < count; ++i) {
        _t_KZ_XMLElement* info = KZXMLElementGetElement(fields, nullptr, "FieldInformation", i);
        if (!info)
            continue;
        const QString name = KRAttrText(info, "InternalName");
        if (name.compare("ContentTypeId", Qt::CaseInsensitive) == 0)
            m_pProps->SetContentTypeID(KRAttrText(info, "Value"));
        else if (name.compare("ContentType", Qt::CaseInsensitive) == 0)
            m_pProps->SetContentType(KRAttrText(info, "Value"));
        else if (name.compare("ID", Qt::CaseInsensitive) == 0)
            m_pProps->SetID(KRAttrText(info, "Value"));
        if (!m_bReadValues)
            continue;
        const QString display = KRAttrText(info, "DisplayName");
        // The first value wins: if "Title" comes with "A" and later with "B", the property gets
        // "A".
        if (!firstValues.contains(display))
            firstValues.insert(display, KRAttrText(info, "Value"));
    }
    if (!m_bReadValues)
        return true;
    for (m_pProps->FistProperty(); !m_pProps->IsPropDone(); m_pProps->NextProperty()) {
        CDocProperty* prop = m_pProps->CurrentProp();
        if (!prop)
            continue;
        auto it = firstValues.constFind(prop->GetDisplayName());
        // A property the reply does not mention keeps its value, whereas one with an empty Value
        // attribute is set to empty.
        if (it != firstValues.constEnd())
            prop->SetValue(*it);
    }
    return true;
}

// Reads the first row of a GetListItems reply. No row, like no manager, returns true and changes
// nothing.
bool CGetListItemsCmd_PropValues::GetListItemsResult2() {
    _t_KZ_XMLElement* row = KRFollowPath(
        m_xmlReply,
        {"Body", "GetListItemsResponse", "GetListItemsResult", "listitems", "data", "row"});
    if (!row || !m_pProps)
        return true;
    return GetListItemsDataXmlEle(row);
}

namespace {
// The attribute's text into value when the element has it.
bool ReadAttr(_t_KZ_XMLElement* element, const QByteArray& name, QString& value) {
    // On false, value is left alone, so callers must test the result: the variable may still hold
    // the text of the attribute read before.
    WideString text;
    if (!KZXMLElementGetAttrValue(element, name.constData(), text.GetAddress()))
        return false;
    value = text.ToQString();
    return true;
}
}  // namespace

// The row carries its values as attributes instead of child elements, so each property is read
// directly by name and no table of values is needed.
bool CGetListItemsCmd_PropValues::GetListItemsDataXmlEle(_t_KZ_XMLElement* row) {
    if (!row || !m_pProps)
        return false;
    QString value;
    if (ReadAttr(row, "ows_ContentTypeId", value))
        m_pProps->SetContentTypeID(value);
    if (ReadAttr(row, "ows_ContentType", value))
        m_pProps->SetContentType(value);
    if (ReadAttr(row, "ows_ID", value))
        m_pProps->SetID(value);
    if (!m_bReadValues)
        return true;
    // The row names each column "ows_" and its internal name.
    for (m_pProps->FistProperty(); !m_pProps->IsPropDone(); m_pProps->NextProperty()) {
        CDocProperty* prop = m_pProps->CurrentProp();
        if (!prop)
            continue;
        const QString name = prop->GetInternalName();
        // A property with the internal name "Title" is read from "ows_Title". An empty name is
        // skipped because it would ask for the bare prefix, and an absent attribute leaves the
        // property's value unchanged.
        if (!name.isEmpty() && ReadAttr(row, "ows_" + name.toUtf8(), value))
            prop->SetValue(value);
    }
    return true;
}
