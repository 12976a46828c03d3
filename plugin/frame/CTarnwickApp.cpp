#include "CTarnwickApp.h"

#include "CGlobalHandler.h"

CTarnwickApp theApp;

void CTarnwickApp::InitGlobal() {
    CGlobalHandler::GetInstance().Init();
}

void CTarnwickApp::ReleaseGlobal() {
    CGlobalHandler::GetInstance().UnInit();
}
