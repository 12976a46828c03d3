// The one QApplication of a test process, made on first use and kept to the end
// (destroying it among the static destructors would outlive Qt's own statics).
#pragma once

class QApplication;

QApplication* kvTestApp();
