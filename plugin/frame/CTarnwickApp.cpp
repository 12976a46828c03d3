/*
 * Starts and stops the global handler; unload hooks run before its UnInit.
 */
#include "CTarnwickApp.h"

#include "CGlobalHandler.h"
#include "CUnloadHooks.h"

CTarnwickApp theApp;

void CTarnwickApp::InitGlobal() {
    CGlobalHandler::GetInstance().Init();
}

void CTarnwickApp::ReleaseGlobal() {
    CUnloadHooks::RunAll();
    CGlobalHandler::GetInstance().UnInit();
}
