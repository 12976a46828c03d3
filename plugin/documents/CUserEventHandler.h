// The "Share" ribbon's four document actions on the host's active document:
// Check In, Check Out, Discard Check Out and Document Properties. An action is
// known by its object name, compared exactly. The check-in routine also serves
// the close question of the document events.
#pragma once

#include <QString>

class CSPDocument;

// The host's rectangle, as a drop-down procedure receives it.
struct __KZ_RECT__ {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

class CUserEventHandler {
public:
    static const char s_szCheckin[];
    static const char s_szCheckout[];
    static const char s_szDiscardCheckout[];
    static const char s_szDocProperty[];

    // Runs the action (a QObject) on the active document's record; nothing
    // without an action, an active SharePoint document, or while a workflow
    // is still running (its request or the open command).
    static void SPMenuExecuteProc(void* action);
    // Whether the action may run on the active document now.
    static bool SPMenuComputeEnabledProc(void* action);

    static void OnClickedCheckin(CSPDocument* doc);
    static void OnClickedCheckOut(CSPDocument* doc);

    static void SPFreeDataProc(void*) {}
    static bool SPBtnDropDownProc(void*, __KZ_RECT__) { return false; }
    static bool ToolButtonComputeEnabledProc(void*) { return true; }

    // True while an action or another workflow runs: a new action is refused.
    static bool IsWorkflowRunning();
};

// Gives the frame's ribbon its dispatcher; done by itself at load.
void InstallRibbonSeams();
