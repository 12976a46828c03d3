// The Lists calls on the document's own list: the site's list collection
// (asked for the list's attributes, such as its versioning flags) and the
// update batch that writes changed properties back.
#pragma once

#include <functional>

#include "CHttpCommand.h"

class CDocPropertiesMgr;

class CGetListCollectionCmd : public CHttpSOAPCommand {
public:
    explicit CGetListCollectionCmd(CURLanalyzer& target);
    void Execute() override;
    bool CreateSOAPpkg(CSOAPpkgBuilder& builder) override;
    // Attributes of the document's list in the last reply; empty when the list
    // is missing. List identifiers compare ignoring case (GUID text).
    QString GetListProperty(QString attribute);
    QString GetItemCount(QString listID);

private:
    QString ListAttribute(const QString& listID, const char* attribute);
};

class CUpdateListItemsCmd : public CHttpSOAPCommand {
public:
    CUpdateListItemsCmd(CURLanalyzer& target, CDocPropertiesMgr* props, bool force);
    void Execute() override;
    bool Filter() override;
    bool CreateSOAPpkg(CSOAPpkgBuilder& builder) override;
    bool GetUpdateListItemsResult(QString& errorCode, QString& errorText);
    // Whether a result's ErrorCode text is the number zero (the update held).
    static bool IsSuccessCode(const QString& code);

    // Whether another user holds the document at the target: 1 yes, 0 no (or
    // no open record), -1 the check failed (it reported through the command).
    // The open-document records install theirs; the default finds none.
    static std::function<int(CURLanalyzer& target, CHttpCommand* owner)> s_fnCheckedOutByAnother;

private:
    CDocPropertiesMgr* m_pProps;
    bool m_bForce;
};
