// The Lists and Copy calls that learn a document's columns and their values:
// the list's content types, one content type's fields, the list's own fields
// and the document's item. The fields become properties of a
// CDocPropertiesMgr.
#pragma once

#include <initializer_list>

#include "CHttpCommand.h"

class CDocPropertiesMgr;

// The first child of each tag in turn, from the root; null when one is missing.
_t_KZ_XMLElement* KRFollowPath(_t_KZ_XMLElement* root, std::initializer_list<const char*> tags);
// An attribute's text; empty when absent.
QString KRAttrText(_t_KZ_XMLElement* element, const char* name);

class CGetListContentTypesCmd : public CHttpSOAPCommand {
public:
    CGetListContentTypesCmd(CURLanalyzer& target, QString listName);
    void Execute() override;
    bool CreateSOAPpkg(CSOAPpkgBuilder& builder) override;
    bool GetContentTypesResult();

    QString m_strContentTypeID;

private:
    QString m_strListName;
};

class CGetDocPropsInfoHelper {
public:
    enum GET_TYPE { LIST = 0, CONTENT_TYPE = 1 };
    CGetDocPropsInfoHelper(XMLElement& reply, CDocPropertiesMgr* props, GET_TYPE kind)
        : m_reply(reply), m_pProps(props), m_nType(kind) {}
    bool GetUserDefinedColumnsResult();
    void TrytoGetTaxRealStaticName(QString displayName, _t_KZ_XMLElement* field);

private:
    XMLElement& m_reply;
    CDocPropertiesMgr* m_pProps;
    GET_TYPE m_nType;
};

class CGetListContentTypeCmd : public CHttpSOAPCommand {
public:
    CGetListContentTypeCmd(CURLanalyzer& target, CDocPropertiesMgr* props, QString listName,
                           QString contentTypeID);
    void Execute() override;
    bool CreateSOAPpkg(CSOAPpkgBuilder& builder) override;

private:
    QString m_strListName;
    QString m_strContentTypeID;
    CGetDocPropsInfoHelper m_helper;
};

class CGetListCmd : public CHttpSOAPCommand {
public:
    CGetListCmd(CURLanalyzer& target, CDocPropertiesMgr* props, bool unused);
    void Execute() override;
    bool CreateSOAPpkg(CSOAPpkgBuilder& builder) override;

private:
    CGetDocPropsInfoHelper m_helper;
};

class CGetListItemsCmd_PropValues : public CHttpSOAPCommand {
public:
    CGetListItemsCmd_PropValues(CURLanalyzer& target, CDocPropertiesMgr* props,
                                bool leaveOutPropColumns, bool readValues);
    void Execute() override;
    // The GetListItems form of the request; Execute() sends the GetItem form.
    bool CreateSOAPpkg(CSOAPpkgBuilder& builder) override;
    virtual bool CreateSOAPpkg2(CSOAPpkgBuilder& builder);
    // The GetItem answer: content type, its ID, the item ID and, when asked,
    // each property's value from the first field of its display name.
    bool GetListItemsResult();
    // The "Fields" of a GetItem answer, as GetListItemsResult reads them;
    // false without them or without a manager.
    bool GetListItemsDataXmlEle2(_t_KZ_XMLElement* fields);
    // The GetListItems answer's first row (CreateSOAPpkg's form): true, and
    // nothing changed, when it has none.
    bool GetListItemsResult2();
    // One GetListItems row: its "ows_ContentTypeId", "ows_ContentType" and
    // "ows_ID" and, when asked, each property's "ows_" + internal name, each
    // where the row has it; false without a row or a manager.
    bool GetListItemsDataXmlEle(_t_KZ_XMLElement* row);
    // The answer's "Stream" holds the whole document in base64: no reader
    // wants it.
    QByteArray UnreadElement() const override { return "Stream"; }

private:
    CDocPropertiesMgr* m_pProps;
    bool m_bLeaveOutPropColumns;
    bool m_bReadValues;
};
