#pragma once

#include <QPoint>
#include <QSize>
#include <QString>

#include <functional>

// The updater's working directory under the user's home:
//   <home>/Library/Application Support/Kavri Software/updater
// It is not created here; whoever first needs a path below it creates the parents.
QString getUpdaterWorkDir();

// The per-run unpack folder: the working directory + "/uncompress/".
QString getUncompressDir();

// Top-left of a widget of the given size whose centre lies on the point
// (halves rounded toward zero).
QPoint centeredTopLeft(const QPoint& centre, const QSize& size);

// Two runs of one user may overlap (two sessions, each with its own single-instance
// name): each keeps its working files under names of its own, and only removes
// what belongs to a run that has ended.

// Locks the open file exclusively without waiting. True when locked, and also
// when the file system refuses locks altogether (ENOLCK): names that are created
// exclusively keep the runs apart then. refused tells which of the two it was.
bool lockWorkFile(int fd, bool* refused = nullptr);

// True when the path (not followed when it is a link) still names the file open at fd.
bool pathNamesOpenFile(const QByteArray& nativePath, int fd);

// True when a process of that pid may still be running: its pid answers, or it
// lies beyond what this process can check.
bool runMayBeLive(qlonglong pid);

// Removes a file or folder that an ended run left at path: only when nobody holds
// its lock (where locks are refused, the caller's judgement of the pid decides,
// unless lockRequired), and only while the name still refers to what was locked.
// True when removed.
bool removeEndedRunEntry(const QString& path, bool lockRequired = false);

// This run's own folder in the working directory ("run-<pid>-<tag>"), made with
// its parents on first use (and again should it have gone), locked for the life
// of the process. Empty when it cannot be made.
QString currentRunFolder();
// Removes this run's folder with everything in it; the next use makes a new one.
void removeRunFolder();
// Removes the folders of ended runs; tells whether another run may be under way.
bool sweepEndedRuns();
// Empties the unpack folder (getUncompressDir()) unless otherRunMayBeLive, asked
// after the folder's entries were listed, says another run may use it. Only the
// listed entries go: a run that starts meanwhile, unseen by otherRunMayBeLive,
// keeps what it unpacks there. True when the folder was emptied.
bool emptyUncompressDir(const std::function<bool()>& otherRunMayBeLive);
