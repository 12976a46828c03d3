// The list-item properties of one document, keyed by display name and walked
// in the order the server listed them, with the item's content type, ID and
// location. It loads itself through the content-type and item commands.
#pragma once

#include <QMap>
#include <QString>
#include <functional>

#include "CDocProperty.h"

class CURLanalyzer;
class CHttpCommand;

class CDocPropertiesMgr {
public:
    typedef QMap<QString, CDocProperty*> PropMap;

    CDocPropertiesMgr();
    ~CDocPropertiesMgr();
    CDocPropertiesMgr(const CDocPropertiesMgr&) = delete;
    CDocPropertiesMgr& operator=(const CDocPropertiesMgr&) = delete;

    void Clean();
    // Null for the field types the model skips. A second field of a known
    // display name replaces the first, which is freed; the name keeps the
    // place of its first field.
    CDocProperty* CreateProperty(QString type, QString displayName);
    CDocProperty* GetProperty(QString displayName);

    void FistProperty();
    void NextProperty();
    bool IsPropDone() const;
    CDocProperty* CurrentProp();
    const QString& CurrentPropType();
    int Count() const { return m_props.size(); }

    bool IsRequiredPropEmpty() const;
    bool IsPropsChanged() const;
    void UndoPropsChange();
    void SetDefaultValueAsValue();

    void SetContentType(QString t) { m_strContentType = t; }
    void SetContentTypeID(QString t) { m_strContentTypeID = t; }
    void SetID(QString t) { m_strID = t; }
    void SetServerLocation(QString t) { m_strServerLocation = t; }
    void SetBrotherFileURL(QString& t) { m_strBrotherFileURL = t; }
    QString GetContentType() const { return m_strContentType; }
    QString GetContentTypeID() const { return m_strContentTypeID; }
    QString GetID() const { return m_strID; }
    QString GetServerLocation() const { return m_strServerLocation; }
    QString GetBrotherFileURL() const { return m_strBrotherFileURL; }

    bool GetList(CURLanalyzer& url, CHttpCommand* parent, bool report);
    bool GetListAndListItems(CURLanalyzer& url, CHttpCommand* parent, bool report);

    // The document's list name as the metadata request reports it (the
    // folder's getDocsMetaInfo under the parent); tests may replace it.
    static std::function<bool(CURLanalyzer&, CHttpCommand* parent, QString& listName)>
        s_fnGetDocsListName;

    struct CheckRequiredPropEmpty {
        bool operator()(const QString&, const CDocProperty* p) const {
            return p->IsRequired() && p->GetValue().isEmpty();
        }
    };
    struct CheckPropsChanged {
        bool operator()(const QString&, const CDocProperty* p) const { return p->IsChanged(); }
    };
    struct UndoPropsChangeFctr {
        void operator()(const QString&, CDocProperty* p) const { p->SetChanged(false); }
    };
    struct DefaultValueAsValueFctr {
        void operator()(const QString&, CDocProperty* p) const {
            const QString d = p->GetDefault();
            if (!d.isEmpty())
                p->SetValue(d);
        }
    };

    static const QString s_pcszProp_Text;
    static const QString s_pcszProp_Note;
    static const QString s_pcszProp_Number;
    static const QString s_pcszProp_Currency;
    static const QString s_pcszProp_DateTime;
    static const QString s_pcszProp_DateTime_DateOnly;
    static const QString s_pcszProp_Boolean;
    static const QString s_pcszProp_URL;
    static const QString s_pcszProp_Choice;
    static const QString s_pcszProp_MultiChoice;
    static const QString s_pcszProp_OutcomeChoice;
    static const QString s_pcszProp_Lookup;
    static const QString s_pcszProp_LookupMulti;
    static const QString s_pcszProp_User;
    static const QString s_pcszProp_UserMulti;
    static const QString s_pcszProp_Taxonomy;
    static const QString s_pcszProp_TaxonomyMulti;

private:
    template <class Pred>
    bool Any(Pred pred) const;
    template <class Fn>
    void ForEach(Fn fn);

    PropMap m_props;
    QMap<int, QString> m_order;
    QMap<int, QString>::const_iterator m_itOrder;
    PropMap::iterator m_itProp;
    QString m_strContentType;
    QString m_strContentTypeID;
    QString m_strID;
    QString m_strServerLocation;
    QString m_strBrotherFileURL;
};
