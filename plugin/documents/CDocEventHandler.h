// The bodies of the host's document-event callbacks. The three flags carry
// the outcome of a save-triggered upload to the workflows that have the host
// save a document themselves (check-in, save as a new document).
#pragma once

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
};
