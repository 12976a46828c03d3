// One list-item property of a document and the family of field types. Only the
// single-line text type is ever created; the others keep their shape for the
// editors that may come to use them.
#pragma once

#include <QList>
#include <QLocale>
#include <QMultiMap>
#include <QString>
#include <QStringList>

#include "CErrorHandler.h"
#include "KRWrappers.h"

class QDialog;
class QTableWidget;
class QWidget;
class CSimplePropEditStrategy;

class CDocProperty : public CPropEditErrorHandler {
public:
    CDocProperty();
    ~CDocProperty() override = default;
    CDocProperty(const CDocProperty&) = delete;
    CDocProperty& operator=(const CDocProperty&) = delete;

    virtual bool PrepareMetadataInfo(QWidget*) { return true; }
    // Reads "Required", "Name" and the child "Default" of a field definition.
    // The scratch text is emptied before each read, so an absent attribute
    // reads as empty rather than as the previous one.
    virtual void GetMetadataInfoFromXML(_t_KZ_XMLElement* field, _t_KZ_WideString*& scratch);
    virtual void SetItemTextValue(QTableWidget* table, int row, int column);
    virtual CSimplePropEditStrategy* CreateEditStrategy() { return nullptr; }
    virtual QDialog* CreateNotsimplePropDlg() { return nullptr; }

    // Throws 0 with error type 1 when a required value would become empty.
    void ResetPropValue(QString value);
    static QString GetMultiPropShowText(QString text);

    QString GetType() const { return m_wsType.ToQString(); }
    QString GetDisplayName() const { return m_wsDisplayName.ToQString(); }
    QString GetInternalName() const { return m_wsInternalName.ToQString(); }
    QString GetRequired() const { return m_wsRequired.ToQString(); }
    QString GetValue() const { return m_wsValue.ToQString(); }
    QString GetDefault() const { return m_wsDefault.ToQString(); }
    bool IsRequired() const;
    bool IsChanged() const { return m_bChanged; }
    QString GetBrotherFileURL() const { return m_strBrotherFileURL; }

    void SetType(const QString& t) { Fill(m_wsType, t); }
    void SetDisplayName(const QString& t) { Fill(m_wsDisplayName, t); }
    void SetInternalName(const QString& t) { Fill(m_wsInternalName, t); }
    void SetRequired(const QString& t) { Fill(m_wsRequired, t); }
    // Stores a value as the server sent it; the changed flag stays.
    void SetValue(const QString& t) { Fill(m_wsValue, t); }
    void SetDefault(const QString& t) { Fill(m_wsDefault, t); }
    void SetChanged(bool on) { m_bChanged = on; }
    void SetBrotherFileURL(const QString& url) { m_strBrotherFileURL = url; }

    _t_KZ_WideString* ValueHandle() const { return m_wsValue.GetHandle(); }
    _t_KZ_WideString* DisplayNameHandle() const { return m_wsDisplayName.GetHandle(); }

protected:
    static void Fill(WideString& ws, const QString& text);
    // The attribute's text, empty when absent.
    static QString ReadAttr(_t_KZ_XMLElement* field, const char* name, _t_KZ_WideString*& scratch);

    WideString m_wsType;
    WideString m_wsDisplayName;
    WideString m_wsInternalName;
    WideString m_wsRequired;
    WideString m_wsValue;
    WideString m_wsDefault;
    bool m_bChanged = false;
    QString m_strBrotherFileURL;
};

class CPropText : public CDocProperty {
public:
    void GetMetadataInfoFromXML(_t_KZ_XMLElement* field, _t_KZ_WideString*& scratch) override;
    CSimplePropEditStrategy* CreateEditStrategy() override;
    int GetMaxLength() const { return m_nMaxLength; }

    // Makes the text editor; null until the editing dialogs install theirs.
    static CSimplePropEditStrategy* (*s_pfnCreateTextStrategy)(CPropText* prop);

private:
    int m_nMaxLength = 0;
};

class CPropMulText : public CDocProperty {
public:
    void GetMetadataInfoFromXML(_t_KZ_XMLElement*, _t_KZ_WideString*&) override {}

protected:
    int m_nLines = 1;
};

class CPropNumorCur : public CDocProperty {
public:
    void HandleError() override;
    bool SmallerThanMin(double v) const;
    bool LargerThanMax(double v) const;
    void SetRange(double minimum, double maximum, bool percentage);

protected:
    double m_dMin = 1.0;
    double m_dMax = 0.0;
    QString m_strFormat;
    QString m_strCurrency;
    int m_nDecimals = 5;
    bool m_bFlag = false;
    bool m_bPercentage = false;
    QLocale m_locale{QString()};
};

class CPropDateTime : public CDocProperty {
public:
    static const QString s_lpszDefaultValueToday;
};

class CPropBoolean : public CDocProperty {};

struct ContainerString {
    QStringList m_list;
    bool m_bFlag = false;
};

class CPropChoice : public CDocProperty, public ContainerString {};
class CPropMultiChoice : public CPropChoice {};

class CPropLookup : public CDocProperty, public ContainerString {
public:
    bool PrepareMetadataInfo(QWidget*) override { return false; }
    void GetMetadataInfoFromXML(_t_KZ_XMLElement* field, _t_KZ_WideString*& scratch) override;

protected:
    WideString m_wsShowField;
    WideString m_wsList;
};

class CPropLookupMulti : public CPropLookup {};

struct _usergroup_info {
    QString strID;
    QString strName;
};

class CPropPersonGroup : public CDocProperty {
public:
    bool PrepareMetadataInfo(QWidget*) override { return false; }
    void GetMetadataInfoFromXML(_t_KZ_XMLElement* field, _t_KZ_WideString*& scratch) override;
    int IsPeopleAndGroups() const { return m_nPeopleAndGroups; }
    int GetSelectionScope() const { return m_nScope; }

private:
    int m_nPeopleAndGroups = 0;
    WideString m_wsList;
    WideString m_wsShowField;
    int m_nScope = 0;
    QList<_usergroup_info> m_candidates;
};

class CPropURL : public CDocProperty {};

struct TAXONOMY_TERM {
    QString strID;
    QString strLabel;
};

class CPropTaxonomy : public CDocProperty {
public:
    bool PrepareMetadataInfo(QWidget*) override { return false; }
    bool GetTaxonomyTerms() { return true; }

    // The folder the save-as road saves into.
    static QString m_sCsURL;

protected:
    WideString m_wsSspId;
    WideString m_wsTermSetId;
    QString m_strAnchor;
    QMultiMap<QString, TAXONOMY_TERM> m_terms;
    int m_nValue = 0;
};
