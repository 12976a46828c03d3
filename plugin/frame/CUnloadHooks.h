// Work that parts above the frame must do when the plug-in unloads (the request
// engine drops its network objects before the application goes).
#pragma once

class CUnloadHooks {
public:
    typedef void (*Proc)();
    // Adds a procedure once; they run in the reverse order of adding.
    static void Add(Proc proc);
    static void RunAll();
};
