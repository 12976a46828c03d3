/*
 * Procs() builds its list on first use, so Add works even during static initialisation; RunAll
 * walks a copy, so hooks may call Add.
 */
#include "CUnloadHooks.h"

#include <QVector>

namespace {
QVector<CUnloadHooks::Proc>& Procs() {
    static QVector<CUnloadHooks::Proc> s_procs;
    return s_procs;
}
}  // namespace

void CUnloadHooks::Add(Proc proc) {
    if (proc && !Procs().contains(proc))
        Procs().append(proc);
}

void CUnloadHooks::RunAll() {
    const QVector<Proc> procs = Procs();
    for (int i = procs.size() - 1; i >= 0; --i)
        procs[i]();
}
