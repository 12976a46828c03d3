// Checking a document out to the current user and discarding that check-out,
// through the Lists service. Both succeed only on a result of "true".
#pragma once

#include <QCoreApplication>
#include <memory>

#include "CHttpCommand.h"
#include "CSPDocument.h"

class CCheckoutCmd : public CHttpSOAPCommand {
    Q_DECLARE_TR_FUNCTIONS(QObject)
public:
    explicit CCheckoutCmd(CURLanalyzer& target);
    void Execute() override;
    // Refuses for a document another user holds (with a box) or whose server
    // copy changed since it was opened (silently, see the flag).
    bool Filter() override;
    bool CreateSOAPpkg(CSOAPpkgBuilder& builder) override;
    bool FailedDuetoDocOnServerUpdated() const { return m_bServerCopyChanged; }

private:
    bool m_bServerCopyChanged = false;
    // The record of the document, held from the filter on: a close while the
    // request waits is told with what it did.
    CSPDocument* m_pRecord = nullptr;
    std::unique_ptr<CSPDocsManager::CRecordHold> m_pHold;
};

class CUndoCheckoutCmd : public CHttpSOAPCommand {
    Q_DECLARE_TR_FUNCTIONS(QObject)
public:
    // ownWarning: an unconfirmed discard shows this command's own warning.
    CUndoCheckoutCmd(CURLanalyzer& target, bool ownWarning);
    void Execute() override;
    // Asks first; refuses for a document another user holds.
    bool Filter() override;
    bool CreateSOAPpkg(CSOAPpkgBuilder& builder) override;
    void HandleUnknownError() override;

    // Skips the question: for undoing a check-out the plug-in itself just made.
    void SetAskFirst(bool ask) { m_bAskFirst = ask; }

private:
    bool m_bOwnWarning;
    bool m_bAskFirst = true;
    // As for the check-out.
    CSPDocument* m_pRecord = nullptr;
    std::unique_ptr<CSPDocsManager::CRecordHold> m_pHold;
};
