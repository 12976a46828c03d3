#pragma once

#include <QDialog>
#include <QString>

class Ui_DlgComponentFound;

// What the component road asks the user about.
struct ComponentInfo {
    QString productName;
    QString version;       // the reader's version, normally four numbers joined by dots
    QString type;          // requested component names, separated by commas
    QString languageCode;  // such as "en-US"
    QString edition;
};

// Offers one or more named components before anything is queried: Yes accepts,
// No and closing reject.
class CDlgComponentFound : public QDialog {
public:
    explicit CDlgComponentFound(const ComponentInfo& info, QWidget* parent = nullptr);
    ~CDlgComponentFound() override;

    // Fills the five labels; called once by the constructor.
    void init(const ComponentInfo& info);

    // The add-ons link for these parameters, every value percent-encoded.
    static QString BuildLink(const ComponentInfo& info);
    // Hands an http or https link to the desktop; anything else is refused.
    static bool OpenLink(const QString& link);

private:
    Ui_DlgComponentFound* ui;
};
