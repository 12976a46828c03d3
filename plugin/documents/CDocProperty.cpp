/*
 * Keeps a document's field values as host wide strings, loads field definitions from XML and
 * records which values were edited. The base reader takes the attributes common to the field
 * types; the subclass readers here call it first and then add their own. One scratch string serves
 * the successive reads, so each result is copied out before the next read. Edited text comes in
 * through ResetPropValue, which can refuse it by throwing, while SetValue stores without a check
 * and without marking a change.
 */
#include "CDocProperty.h"

#include <QTableWidget>

#include "KRHostCalls.h"
#include "KRWideText.h"

const QString CPropDateTime::s_lpszDefaultValueToday = "[today]";
QString CPropTaxonomy::m_sCsURL;
// Null is a constant initialiser, in place before any static object's constructor runs, so the
// editor that another source file installs at load is not overwritten.
CSimplePropEditStrategy* (*CPropText::s_pfnCreateTextStrategy)(CPropText*) = nullptr;

CDocProperty::CDocProperty() = default;

void CDocProperty::Fill(WideString& ws, const QString& text) {
    KZWideStringFill(ws, KRToWide(text).c_str());
}

QString CDocProperty::ReadAttr(_t_KZ_XMLElement* field, const char* name,
                               _t_KZ_WideString*& scratch) {
    if (scratch)
        KZWideStringFill(scratch, L"");
    // Takes the address because scratch may still be null here; if it is null afterwards as well,
    // the attribute reads as empty.
    KZXMLElementGetAttrValue(field, name, &scratch);
    return scratch ? KZWideStringToQString(scratch) : QString();
}

bool CDocProperty::IsRequired() const {
    return GetRequired() == QLatin1String("TRUE");
}

void CDocProperty::GetMetadataInfoFromXML(_t_KZ_XMLElement* field, _t_KZ_WideString*& scratch) {
    if (!field)
        return;
    SetRequired(ReadAttr(field, "Required", scratch));
    SetInternalName(ReadAttr(field, "Name", scratch));
    // Without a Default child the earlier default stays as it was.
    _t_KZ_XMLElement* def = KZXMLElementGetElement(field, nullptr, "Default", 0);
    if (def) {
        if (scratch)
            KZWideStringFill(scratch, L"");
        KZXMLElementGetContent(def, 0, &scratch);
        SetDefault(scratch ? KZWideStringToQString(scratch) : QString());
    }
}

void CDocProperty::SetItemTextValue(QTableWidget* table, int row, int column) {
    if (table)
        table->setItem(row, column, new QTableWidgetItem(GetValue()));
}

void CDocProperty::ResetPropValue(QString value) {
    if (IsRequired() && value.isEmpty())
        InitErrorTypeAndThrow(1);
    // A value that compares equal leaves the flag alone, so confirming an untouched edit marks
    // nothing for update.
    if (KZWideStringCompareText(m_wsValue, KRToWide(value).c_str()) != 0) {
        Fill(m_wsValue, value);
        m_bChanged = true;
    }
}

// Keeps the second part of each ";#" pair: "1;#Alice;#2;#Bob" yields "Alice", then the call on
// "2;#Bob" yields "Bob", giving "Alice; Bob". Trailing separators are cut first, and text without
// a separator comes back whole.
QString CDocProperty::GetMultiPropShowText(QString text) {
    static const QString sep = ";#";
    while (text.endsWith(sep))
        text.chop(sep.size());
    const int first = text.indexOf(sep);
    if (first < 0)
        return text;
    const int start = first + sep.size();
    const int next = text.indexOf(sep, start);
    if (next < 0)
        return text.mid(start);
    return text.mid(start, next - start) + "; " + GetMultiPropShowText(text.mid(next + sep.size()));
}

void CPropText::GetMetadataInfoFromXML(_t_KZ_XMLElement* field, _t_KZ_WideString*& scratch) {
    CDocProperty::GetMetadataInfoFromXML(field, scratch);
    int length = 0;
    // Left at 0 when the attribute cannot be read, which the text editor takes as no limit.
    if (field && KZXMLElementGetAttrInteger(field, "MaxLength", &length))
        m_nMaxLength = length;
}

CSimplePropEditStrategy* CPropText::CreateEditStrategy() {
    return s_pfnCreateTextStrategy ? s_pfnCreateTextStrategy(this) : nullptr;
}

// Marking type 21 as handled keeps the edit dialog open, since that dialog rejects itself on an
// error left unhandled.
void CPropNumorCur::HandleError() {
    CDocProperty::HandleError();
    if (!ErrorHandled() && GetErrorType() == 21)
        SetErrorHandled();
}

void CPropNumorCur::SetRange(double minimum, double maximum, bool percentage) {
    m_dMin = minimum;
    m_dMax = maximum;
    m_bPercentage = percentage;
}

// The limits are scaled, not v: with percentage on, a minimum of 0.25 is compared as 25, so 20 is
// too small. The 1e-7 margin absorbs floating-point rounding at the limit.
bool CPropNumorCur::SmallerThanMin(double v) const {
    const double f = m_bPercentage ? 100.0 : 1.0;
    return m_dMin * f - v > 1e-7;
}

bool CPropNumorCur::LargerThanMax(double v) const {
    const double f = m_bPercentage ? 100.0 : 1.0;
    return v - m_dMax * f > 1e-7;
}

void CPropLookup::GetMetadataInfoFromXML(_t_KZ_XMLElement* field, _t_KZ_WideString*& scratch) {
    CDocProperty::GetMetadataInfoFromXML(field, scratch);
    Fill(m_wsShowField, ReadAttr(field, "ShowField", scratch));
    Fill(m_wsList, ReadAttr(field, "List", scratch));
}

void CPropPersonGroup::GetMetadataInfoFromXML(_t_KZ_XMLElement* field, _t_KZ_WideString*& scratch) {
    CDocProperty::GetMetadataInfoFromXML(field, scratch);
    Fill(m_wsList, ReadAttr(field, "List", scratch));
    Fill(m_wsShowField, ReadAttr(field, "ShowField", scratch));
    if (ReadAttr(field, "UserSelectionMode", scratch) == QLatin1String("PeopleAndGroups"))
        m_nPeopleAndGroups = 1;
    int scope = 0;
    if (field && KZXMLElementGetAttrInteger(field, "UserSelectionScope", &scope))
        m_nScope = scope;
}
