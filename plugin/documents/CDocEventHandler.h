// The bodies of the host's document-event callbacks. The three flags carry
// the outcome of a save-triggered upload to the workflows that have the host
// save a document themselves (check-in, save as a new document).
//
// For a document with a record: did-open binds the host document; can-be-saved
// refuses without edit permission and checks the document out first when the
// user has not; did-save uploads the local copy (or drops the record);
// will-close offers a check-in of uploaded changes; did-file-close drops the
// record unless a reopen was announced. Documents without a record are left
// alone.
//
// A failed did-save upload marks the record (m_bUploadPending), and so does a
// save while a request runs (a transfer takes user input), whose upload
// cannot start then: will-close then offers to try again, and a check-in
// sends the copy first. A copy that
// may hold edits the server lacks (an unsent upload, a saved non-PDF
// document) is kept when the host closes it: moved under the private
// directory's "unsent" folder, where no later download reuses its name, and
// the user is told where it is (see CLocalDocOpener).
#pragma once

#include <QByteArray>
#include <QString>

class CSPDocument;
struct _t_KR_Document;
struct _t_KR_DocView;

class CDocEventHandler {
public:
    // True after a successful upload, false after a failed one; the save-as-new
    // command sets it to true before it saves.
    static bool s_bUploadedBeforeSaveNewFile;
    // Set by the check-in command just before it has the host save; the
    // did-save upload clears it after every attempt, so still being set after
    // the save means no upload was tried.
    static bool s_bCheckinWithSaving;
    // Cleared by the did-save upload when it fails during a check-in; the
    // check-in command sets it back after reading it.
    static bool s_bUploadedWhenCheckinWithSaving;
    // The document the save-as-new command is having the host write (a
    // temporary copy of it); the did-save of that write is the command's own
    // and passes by: no upload, no question, the record is kept.
    static _t_KR_Document* s_pSaveNewFileDoc;

    static void KRDocDidOpen(void* client, _t_KR_Document* doc);
    // False vetoes the save.
    static bool KRDocCanBeSaved(void* client, _t_KR_Document* doc);
    // first: the host saved under another name (Save As); second is not read.
    static void KRDocDidSave(void* client, _t_KR_Document* doc, bool first, bool second);
    static void KRDocWillClose(void* client, _t_KR_Document* doc);
    static void KRDocDidFileClose(void* client, const wchar_t* path);
    static void KRDocWillReOpen(void* client, _t_KR_Document* doc, bool);
    static void KRDocOnFinishRender(void*, _t_KR_DocView*) {}
    // Not part of the registered record.
    static bool KRDocOwnerSaveAs(void*, _t_KR_Document*, const wchar_t*) { return true; }

    // Where the file close keeps an unsent copy: "unsent" inside the private
    // directory, made 0700 when missing; "" when it cannot be used.
    static QString UnsentDirectory();

    // Uploads the record's local copy and records the outcome on the record
    // (when it is still listed: the upload mark, and on success the size and
    // the copy as the server's bytes); true on success. The flags are the
    // caller's. `sent`, when given, takes CLocalDocOpener::CopySum of the copy
    // as the transfer began. `checkIn`: it is a check-in's, which a quit
    // during it ends too (the box says so).
    static bool UploadLocalCopy(CSPDocument* record, QByteArray* sent = nullptr,
                                bool checkIn = false);
    // Uploads the file at path to the URL (a model of its own: the record may
    // go while the transfer pumps events), `sent` being its CopySum as it
    // starts: a close meanwhile keeps the copy and tells what the server got
    // (CLocalDocOpener::EndSend); a quit says that it is not known. The
    // uploaded length goes to *length; true on success.
    static bool SendCopy(const QString& url, const QString& path, const QByteArray& sent,
                         quint64* length, bool checkIn = false);
};

// Gives the frame's document-event record its bodies; done by itself at load.
void InstallDocEventSeams();
