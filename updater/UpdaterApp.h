#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

class CSetup_CommandLine;
class CReaderModuleManager;
class DlgDownload;
class QWidget;
class UpdateListener;

// One run of the updater: reads the parameter string, starts the local-host
// listener, prepares the working directory and follows the road the
// parameters choose. main() reads m_bFinished once the run returns.
class UpdaterApp : public QObject {
    Q_OBJECT
public:
    explicit UpdaterApp(QObject* parent = nullptr);
    ~UpdaterApp() override;

    void runUpdate(int language, int country);
    void runUpdateVisible(int language, int country);

    // Centre of the reader's main window ("Window Position", "Window Size"),
    // or of the default screen's available area when they are not both stored.
    static QPoint GetMainAppCenterPos();
    // Moves the widget so that its centre lies on the rectangle's centre; an
    // invalid rectangle leaves it where it is.
    static void ResetPostion(const QRect& rect, QWidget* widget);
    static QString GetProductName();

    CSetup_CommandLine* m_pCommandLine;
    CReaderModuleManager* m_pModuleManager;
    DlgDownload* m_pDlgDownload;
    UpdateListener* m_pUpdateListener;
    // Set once the run is over and nothing is left for the event loop.
    bool m_bFinished;
    int m_nLanguage;
    int m_nCountry;

private:
    // Empties the unpack folder and makes it again; false when it cannot be made.
    bool prepareUncompressDir();
    void runUpdateListRoad();
    void runComponentRoad(const QString& type);
    // Hands the selection to the download window; ends the run when it is empty.
    void startDownloads();
    void showLatestVersion(bool centred);
    static void moveCentreTo(QWidget* widget, const QPoint& centre);
};
