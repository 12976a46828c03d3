// Checks a document in through the Lists service (CheckInFile) with a version
// kind and a comment. Interactively its filter refuses while another user
// holds the document, asks for the version kind and comment, and has the host
// save unsaved changes first (the save uploads them); silently it sends a
// minor check-in with an empty comment and shows nothing for an answer that
// does not confirm it. Either way a copy whose upload failed before, or that
// was saved again while it was sent, is sent first (at most kMaxSends times
// while the copy keeps changing), and nothing is checked in while the server
// lacks the last save. A document closed while the check-in runs is not
// checked in.
//
// The ribbon's calling order: construct; load the record's properties under
// this command; FakeExecute(cmd, nullptr) and, while it fails with GetRetry()
// set (the user filled in required properties), run it again; on success read
// GetKeepCheckedOut().
#pragma once

#include <QCoreApplication>
#include <QString>
#include <functional>

#include "CHttpCommand.h"
#include "CSPDocument.h"

class CDocPropertiesMgr;

class CCheckinCmd : public CHttpSOAPCommand {
public:
    // versioningType as kept in the record's state block; silent for the
    // save-as-new road.
    CCheckinCmd(CURLanalyzer& target, int versioningType, bool silent);

    void Execute() override;
    bool Filter() override;
    bool CreateSOAPpkg(CSOAPpkgBuilder& builder) override;
    bool CheckInResult();
    void HandleError() override;
    bool HandleError_RequiredPropEmpty();
    bool HandleError_PromptServerInfo();
    void HandleUnknownError() override;
    bool GetServerErrorString(QString& out);

    int GetKeepCheckedOut() const { return m_nKeepCheckedOut; }
    bool GetRetry() const { return m_bRetry; }
    // After a success: the document was saved again while CheckInFile ran, so
    // the version lacks that save, which stays unsent.
    bool MissedLaterSave() const { return m_bMissedLaterSave; }
    QString GetCheckInType() const { return m_strCheckInType; }
    QString GetComment() const { return m_strComment; }

    // The document-properties dialog over a manager (forSave, flag,
    // itemExists); 1 when the user confirmed it, the dialog having written the
    // changes. Its launcher by default; tests put a double in its place.
    static std::function<int(CDocPropertiesMgr*, bool, bool, bool)> s_fnDocPropertyDlgDoModal;

private:
    // Has the host save the modified document, which uploads it, or sends
    // the copy an earlier save failed to upload; false when the check-in must
    // not be sent.
    bool SaveAndUpload();
    // Uploads the target record's copy when its last upload failed or a save
    // came while it was sent, again until the copy stays as it was sent;
    // false when an upload fails (it has shown why).
    bool SendPendingUpload();
    // The host closed the document this check-in is for while a request or a
    // dialog ran; its record is gone.
    bool Closed() const;
    // Closed(), and then says that nothing was checked in.
    bool StopWhenClosed();

    // Sends of a copy that keeps changing while it is sent.
    static constexpr int kMaxSends = 3;

    int m_nVersioningType;
    bool m_bSilent;
    int m_nKeepCheckedOut = 0;
    QString m_strCheckInType;
    QString m_strComment;
    bool m_bRetry = false;
    bool m_bMissedLaterSave = false;
    // The target's text and record, kept at construction; the record answers
    // IsListed() false once the host has closed the document.
    QString m_strTargetURL;
    CSPDocument* m_pRecord = nullptr;
    // The record whose URL model is the target stays while this command
    // lives, whatever the host closes meanwhile.
    CSPDocsManager::CRecordHold m_hold;
    // The properties dialog sends requests of its own; a failure among them
    // must not open it again.
    bool m_bInRequiredPropHandling = false;
};
