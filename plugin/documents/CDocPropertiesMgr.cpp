/*
 * Keeps a document's properties in two maps that move together: m_props owns the objects by
 * display name, and m_order numbers those names in order of creation. CreateProperty fills both,
 * Clean empties both, and the walk (FistProperty, IsPropDone, NextProperty) steps through m_order
 * and looks each name up in m_props. The whole-set checks and changes run over m_props directly
 * through small functors. Loading is a chain of requests, each needing the result of the one
 * before: list name, content type ID, content type, then the item.
 */
#include "CDocPropertiesMgr.h"

#include "CGetListContentTypesCmd.h"
#include "CMetaInfoCommands.h"
#include "CURLanalyzer.h"

const QString CDocPropertiesMgr::s_pcszProp_Text = "Text";
const QString CDocPropertiesMgr::s_pcszProp_Note = "Note";
const QString CDocPropertiesMgr::s_pcszProp_Number = "Number";
const QString CDocPropertiesMgr::s_pcszProp_Currency = "Currency";
const QString CDocPropertiesMgr::s_pcszProp_DateTime = "DateTime";
// Not among the types CreateProperty compares against, unlike DateTime itself.
const QString CDocPropertiesMgr::s_pcszProp_DateTime_DateOnly = "DateOnly";
const QString CDocPropertiesMgr::s_pcszProp_Boolean = "Boolean";
const QString CDocPropertiesMgr::s_pcszProp_URL = "URL";
const QString CDocPropertiesMgr::s_pcszProp_Choice = "Choice";
const QString CDocPropertiesMgr::s_pcszProp_MultiChoice = "MultiChoice";
const QString CDocPropertiesMgr::s_pcszProp_OutcomeChoice = "OutcomeChoice";
const QString CDocPropertiesMgr::s_pcszProp_Lookup = "Lookup";
const QString CDocPropertiesMgr::s_pcszProp_LookupMulti = "LookupMulti";
const QString CDocPropertiesMgr::s_pcszProp_User = "User";
const QString CDocPropertiesMgr::s_pcszProp_UserMulti = "UserMulti";
const QString CDocPropertiesMgr::s_pcszProp_Taxonomy = "TaxonomyFieldType";
const QString CDocPropertiesMgr::s_pcszProp_TaxonomyMulti = "TaxonomyFieldTypeMulti";

std::function<bool(CURLanalyzer&, CHttpCommand*, QString&)> CDocPropertiesMgr::s_fnGetDocsListName =
    [](CURLanalyzer& url, CHttpCommand* parent, QString& listName) {
        CGetDocsMetaInfoCmd meta(url, true, false);
        if (!CHttpCommand::FakeExecute(meta, parent))
            return false;
        // A request that succeeds but reports no name still counts as failure, since the later
        // requests are built on it.
        listName = meta.GetListName();
        return !listName.isEmpty();
    };

CDocPropertiesMgr::CDocPropertiesMgr() : m_itOrder(m_order.constEnd()), m_itProp(m_props.end()) {}

CDocPropertiesMgr::~CDocPropertiesMgr() {
    Clean();
}

// Frees the properties, so pointers from CreateProperty, GetProperty or CurrentProp are dead
// afterwards. The content type, ID and location strings stay as they were.
void CDocPropertiesMgr::Clean() {
    for (CDocProperty* p : m_props)
        delete p;
    m_props.clear();
    m_order.clear();
    // Clearing the maps invalidates both iterators, so they are set to the end again.
    m_itOrder = m_order.constEnd();
    m_itProp = m_props.end();
}

CDocProperty* CDocPropertiesMgr::CreateProperty(QString type, QString displayName) {
    const QString skipped[] = {
        s_pcszProp_Note,      s_pcszProp_Number,      s_pcszProp_Currency,
        s_pcszProp_DateTime,  s_pcszProp_Boolean,     s_pcszProp_URL,
        s_pcszProp_Choice,    s_pcszProp_MultiChoice, s_pcszProp_OutcomeChoice,
        s_pcszProp_Lookup,    s_pcszProp_LookupMulti, s_pcszProp_User,
        s_pcszProp_UserMulti, s_pcszProp_Taxonomy,    s_pcszProp_TaxonomyMulti};
    // Runs before the name lookup: a skipped type leaves an existing property of the same name
    // untouched. Null is never stored, which lets the functors dereference without a check.
    for (const QString& s : skipped)
        if (type.compare(s, Qt::CaseInsensitive) == 0)
            return nullptr;
    // A type that is neither Text nor skipped gets the plain base class.
    CDocProperty* prop =
        type.compare(s_pcszProp_Text, Qt::CaseInsensitive) == 0 ? new CPropText : new CDocProperty;
    auto old = m_props.find(displayName);
    if (old != m_props.end()) {
        // Pointers handed out earlier for this name dangle from here on. m_order is left alone, so
        // Title, Owner, Title yields 0 Title, 1 Owner, with Title holding the newer object.
        delete old.value();
        old.value() = prop;
        return prop;
    }
    // The size is read before the insert below, so numbering starts at 0. Single entries are never
    // removed, so no number is used twice.
    m_order.insert(m_props.size(), displayName);
    m_props.insert(displayName, prop);
    return prop;
}

CDocProperty* CDocPropertiesMgr::GetProperty(QString displayName) {
    return m_props.value(displayName, nullptr);
}

// Start each walk here, after the properties have been created.
void CDocPropertiesMgr::FistProperty() {
    m_itOrder = m_order.constBegin();
}

void CDocPropertiesMgr::NextProperty() {
    if (m_itOrder != m_order.constEnd())
        ++m_itOrder;
}

bool CDocPropertiesMgr::IsPropDone() const {
    return m_itOrder == m_order.constEnd();
}

CDocProperty* CDocPropertiesMgr::CurrentProp() {
    if (IsPropDone())
        return nullptr;
    m_itProp = m_props.find(m_itOrder.value());
    return m_itProp == m_props.end() ? nullptr : m_itProp.value();
}

// Returns the current entry's key in m_props, which is its display name. The reference points into
// the map and holds until Clean; past the end it refers to a static empty string.
const QString& CDocPropertiesMgr::CurrentPropType() {
    static const QString none;
    if (IsPropDone())
        return none;
    m_itProp = m_props.find(m_itOrder.value());
    return m_itProp == m_props.end() ? none : m_itProp.key();
}

template <class Pred>
bool CDocPropertiesMgr::Any(Pred pred) const {
    for (auto it = m_props.constBegin(); it != m_props.constEnd(); ++it)
        if (pred(it.key(), it.value()))
            return true;
    return false;
}

// Visits in display name order, not in the order of m_order.
template <class Fn>
void CDocPropertiesMgr::ForEach(Fn fn) {
    for (auto it = m_props.begin(); it != m_props.end(); ++it)
        fn(it.key(), it.value());
}

bool CDocPropertiesMgr::IsRequiredPropEmpty() const {
    return Any(CheckRequiredPropEmpty());
}

bool CDocPropertiesMgr::IsPropsChanged() const {
    return Any(CheckPropsChanged());
}

void CDocPropertiesMgr::UndoPropsChange() {
    ForEach(UndoPropsChangeFctr());
}

// A property with an empty default keeps its present value.
void CDocPropertiesMgr::SetDefaultValueAsValue() {
    ForEach(DefaultValueAsValueFctr());
}

bool CDocPropertiesMgr::GetList(CURLanalyzer& url, CHttpCommand* parent, bool) {
    QString listName;
    // The function can be replaced, so an unset one and a success with an empty name are both
    // caught here.
    if (!s_fnGetDocsListName || !s_fnGetDocsListName(url, parent, listName) || listName.isEmpty())
        return false;
    CGetListContentTypesCmd types(url, listName);
    if (!CHttpCommand::FakeExecute(types, parent))
        return false;
    // Takes the ID found by the previous request, and this manager as its target.
    CGetListContentTypeCmd type(url, this, listName, types.m_strContentTypeID);
    return CHttpCommand::FakeExecute(type, parent);
}

bool CDocPropertiesMgr::GetListAndListItems(CURLanalyzer& url, CHttpCommand* parent, bool report) {
    // The list's content type is loaded before the item's values; if that fails, the item is not
    // requested.
    if (!GetList(url, parent, report))
        return false;
    // report affects this request alone, as GetList ignores its own.
    CGetListItemsCmd_PropValues items(url, this, false, true);
    if (!report)
        items.LetErrorEscape();
    return CHttpCommand::FakeExecute(items, parent);
}
