#pragma once

#include <QPoint>
#include <QSize>
#include <QString>

// The updater's working directory under the user's home:
//   <home>/Library/Application Support/Kavri Software/updater
// It is not created here; whoever first needs a path below it creates the parents.
QString getUpdaterWorkDir();

// The per-run unpack folder: the working directory + "/uncompress/".
QString getUncompressDir();

// Top-left of a widget of the given size whose centre lies on the point
// (halves rounded toward zero).
QPoint centeredTopLeft(const QPoint& centre, const QSize& size);
