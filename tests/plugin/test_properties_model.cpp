// The properties model on its own: which field types become properties, the
// walk in creation order, duplicates, required and default handling, and the
// field reader over answers parsed by the host.
#include <QTableWidget>

#include "CDocPropertiesMgr.h"
#include "CGetListContentTypesCmd.h"
#include "frame_test_util.h"

namespace {
using PropertiesModelTest = FrameTest;

// The walk uses the manager's own cursor, not a separate iterator. Each call rewinds it with
// FistProperty and leaves it past the last property, so a second walk of the same manager must not
// run inside this loop.
QStringList Walk(CDocPropertiesMgr& m) {
    QStringList names;
    for (m.FistProperty(); !m.IsPropDone(); m.NextProperty()) {
        // Despite its name, CurrentPropType returns the display name of the property under the
        // cursor, not its field type. Every property walked here must have had its display name
        // set, as Make and the field reader do.
        EXPECT_EQ(m.CurrentProp()->GetDisplayName(), m.CurrentPropType());
        names << m.CurrentPropType();
    }
    return names;
}

// CreateProperty files the new object under the name but the tests set type and display name
// themselves. The result is null for field types that get no property, so only callers that use a
// supported type may use it unchecked. The manager keeps ownership; callers never delete the
// pointer.
CDocProperty* Make(CDocPropertiesMgr& m, const QString& type, const QString& name) {
    CDocProperty* p = m.CreateProperty(type, name);
    if (p) {
        p->SetType(type);
        p->SetDisplayName(name);
    }
    return p;
}

// The parsed tree is handed to the caller's element, which holds the handle from then on.
// ASSERT_NE returns from this helper only, so after a parse failure the calling test still runs on
// with a null handle.
void Parse(XMLElement& into, const QByteArray& xml) {
    unsigned error = 0;
    into.Reset(KZXMLElementParse(xml.constData(), unsigned(xml.size()), false, &error));
    ASSERT_NE(into.GetHandle(), nullptr) << xml.constData();
}

// The reader finds fields by their path through the answer, so the fragment must sit inside the
// full envelope. An empty fragment gives a valid answer with an empty Fields element, which the
// last part of the reader test relies on.
QByteArray ContentTypeAnswer(const QByteArray& fields) {
    return "<?xml version=\"1.0\"?><soap:Envelope "
           "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
           "<GetListContentTypeResponse xmlns=\"http://schemas.microsoft.com/sharepoint/soap/\">"
           "<GetListContentTypeResult><ContentType ID=\"0x0101\"><Fields>" +
           fields +
           "</Fields></ContentType></GetListContentTypeResult></GetListContentTypeResponse>"
           "</soap:Body></soap:Envelope>";
}
}  // namespace

TEST_F(PropertiesModelTest, TypesDecideWhatIsCreated) {
    struct Case {
        const char* type;
        enum { None, Plain, Text } made;
    };
    // Three outcomes are told apart: a CPropText, some other property, or none. Case does not
    // matter for the type (TEXT and text both give Text, choice is refused like Choice), and a
    // type outside the known ones, even an empty one, still gets a plain property.
    const Case cases[] = {{"Text", Case::Text},
                          {"TEXT", Case::Text},
                          {"text", Case::Text},
                          {"Note", Case::None},
                          {"Number", Case::None},
                          {"Currency", Case::None},
                          {"DateTime", Case::None},
                          {"Boolean", Case::None},
                          {"URL", Case::None},
                          {"Choice", Case::None},
                          {"choice", Case::None},
                          {"MultiChoice", Case::None},
                          {"OutcomeChoice", Case::None},
                          {"Lookup", Case::None},
                          {"LookupMulti", Case::None},
                          {"User", Case::None},
                          {"UserMulti", Case::None},
                          {"TaxonomyFieldType", Case::None},
                          {"TaxonomyFieldTypeMulti", Case::None},
                          {"DateOnly", Case::Plain},
                          {"Computed", Case::Plain},
                          {"", Case::Plain}};
    // A new manager for each type keeps the counts independent: a refused type must leave exactly
    // 0 entries, which a shared manager could not show.
    for (const Case& c : cases) {
        CDocPropertiesMgr m;
        CDocProperty* p = m.CreateProperty(c.type, "F");
        SCOPED_TRACE(c.type);
        // A refusal must leave nothing behind: no entry in the count and none in the walk order,
        // so the cursor is done right after the rewind.
        if (c.made == Case::None) {
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(m.Count(), 0);
            m.FistProperty();
            EXPECT_TRUE(m.IsPropDone());
            continue;
        }
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(m.GetProperty("F"), p);
        // The comparison works in both directions. A Text case must be a CPropText, and a Plain
        // case such as Computed must not be one.
        EXPECT_EQ(dynamic_cast<CPropText*>(p) != nullptr, c.made == Case::Text);
        EXPECT_EQ(p->CreateEditStrategy(), nullptr);  // no editor installed here
        EXPECT_EQ(p->CreateNotsimplePropDlg(), nullptr);
        EXPECT_TRUE(p->PrepareMetadataInfo(nullptr));
    }
}

TEST_F(PropertiesModelTest, WalkFollowsCreationAndDuplicatesKeepTheirPlace) {
    CDocPropertiesMgr m;
    CDocProperty* zeta = Make(m, "Text", "Zeta");
    Make(m, "Text", "Alpha");
    // A refused type takes no place in the order, so the walk below goes from Alpha straight to
    // Beta.
    EXPECT_EQ(Make(m, "Choice", "Mid"), nullptr);
    Make(m, "Computed", "Beta");
    EXPECT_EQ(Walk(m), QStringList({"Zeta", "Alpha", "Beta"}));
    EXPECT_EQ(m.GetProperty("zeta"), nullptr);  // exact name only

    // A second Zeta replaces the first (freed: the leak check would fail) and
    // is walked once, still first.
    CDocProperty* zeta2 = Make(m, "Computed", "Zeta");
    ASSERT_NE(zeta2, nullptr);
    // Only the address held in zeta is compared. The object behind it was freed by the
    // replacement, so it must not be dereferenced from here on.
    EXPECT_NE(zeta2, zeta);
    EXPECT_EQ(m.GetProperty("Zeta"), zeta2);
    // Four properties have been created by now, but the two named Zeta share one entry: Zeta,
    // Alpha, Beta.
    EXPECT_EQ(m.Count(), 3);
    EXPECT_EQ(Walk(m), QStringList({"Zeta", "Alpha", "Beta"}));
    Make(m, "Text", "Gamma");
    EXPECT_EQ(Walk(m), QStringList({"Zeta", "Alpha", "Beta", "Gamma"}));

    m.SetContentType("Document");
    m.Clean();
    m.FistProperty();
    EXPECT_TRUE(m.IsPropDone());
    // With nothing to walk, the current property is null rather than a stale pointer to an object
    // that Clean has freed.
    EXPECT_EQ(m.CurrentProp(), nullptr);
    EXPECT_EQ(m.GetContentType(), "Document");  // texts survive Clean
}

TEST_F(PropertiesModelTest, RequiredChangedAndDefaults) {
    // Only the exact text TRUE makes a property required. Lower case, an empty text and a trailing
    // blank all count as not required, so an empty value is then no problem.
    struct Case {
        const char* required;
        const char* value;
        bool empty;
    } const cases[] = {{"TRUE", "", true},  {"TRUE", "x", false}, {"FALSE", "", false},
                       {"true", "", false}, {"", "", false},      {"TRUE ", "", false}};
    for (const Case& c : cases) {
        CDocPropertiesMgr m;
        CDocProperty* p = Make(m, "Text", "P");
        p->SetRequired(c.required);
        p->SetValue(c.value);
        EXPECT_EQ(m.IsRequiredPropEmpty(), c.empty) << c.required << "/" << c.value;
    }

    CDocPropertiesMgr m;
    CDocProperty* a = Make(m, "Text", "A");
    CDocProperty* b = Make(m, "Text", "B");
    a->SetRequired("TRUE");
    a->SetValue("old");
    b->SetValue("keep");
    // Only A gets a default. B keeps an empty one, so the next call shows both branches: A goes
    // from old to dflt, while B stays at keep.
    a->SetDefault("dflt");
    m.SetDefaultValueAsValue();
    EXPECT_EQ(a->GetValue(), "dflt");
    EXPECT_EQ(b->GetValue(), "keep");  // empty default leaves it alone
    // Filling in defaults is not a user's edit, so it must not raise the changed flag.
    EXPECT_FALSE(m.IsPropsChanged());

    // Resetting to the value already held is no change; the flag depends on the old and new text
    // differing.
    a->ResetPropValue("dflt");
    EXPECT_FALSE(a->IsChanged());
    // Emptying a required value is reported by throwing the int 0, with the kind of error left on
    // the property as error type 1. ADD_FAILURE runs only if nothing was thrown.
    try {
        a->ResetPropValue("");
        ADD_FAILURE() << "a required value was emptied";
    } catch (int e) {
        EXPECT_EQ(e, 0);
        EXPECT_EQ(a->GetErrorType(), 1u);
    }
    // The refusal comes before anything is stored: the value and the changed flag are as they were
    // before the throw.
    EXPECT_EQ(a->GetValue(), "dflt");
    EXPECT_FALSE(m.IsPropsChanged());
    b->ResetPropValue("");  // not required: may be emptied
    EXPECT_TRUE(b->IsChanged());
    EXPECT_TRUE(m.IsPropsChanged());
    // Undo clears the changed flags but does not bring the old text back: B was keep, was emptied,
    // and is still empty afterwards.
    m.UndoPropsChange();
    EXPECT_FALSE(m.IsPropsChanged());
    EXPECT_EQ(b->GetValue(), "");
}

TEST_F(PropertiesModelTest, MultiValueShowText) {
    // The text is split at each ;# mark. If it starts with the mark, every piece is a value;
    // otherwise the pieces are pairs and only the second of each pair is shown. So
    // 1;#Alpha;#2;#Beta gives Alpha and Beta, dropping 1 and 2. The first half of a pair need not
    // be a number, empty pieces are dropped, and a text without the mark is shown whole.
    const char* const cases[][2] = {{";#Alpha;#Beta;#", "Alpha; Beta"},
                                    {"1;#Alpha;#2;#Beta", "Alpha; Beta"},
                                    {"plain", "plain"},
                                    {"", ""},
                                    {";#", ""},
                                    {";#;#;#", ""},
                                    {"a;#b", "b"},
                                    {"1;#A;#2;#B;#3;#C;#", "A; B; C"},
                                    {"x;#A;#y;#B;#z;#C", "A; B; C"}};
    for (const auto& c : cases)
        EXPECT_EQ(CDocProperty::GetMultiPropShowText(c[0]), c[1]) << c[0];
}

TEST_F(PropertiesModelTest, TableCellShowsTheValue) {
    CDocPropertiesMgr m;
    CDocProperty* p = Make(m, "Text", "P");
    p->SetValue("<b>v</b>");
    QTableWidget table(2, 2);
    p->SetItemTextValue(&table, 1, 1);
    // A new QTableWidget has no items, and item() returns null for an unset cell, so a non-null
    // item proves that SetItemTextValue created it. The markup must arrive as plain characters,
    // not be interpreted or stripped.
    ASSERT_NE(table.item(1, 1), nullptr);
    EXPECT_EQ(table.item(1, 1)->text(), "<b>v</b>");
}

TEST_F(PropertiesModelTest, FieldReaderSkipsAndReads) {
    XMLElement reply;
    // Each field differs from an accepted one in one respect where possible: Hidden, ReadOnly or
    // JoinType set, or a type that gets no property. The two hidden Note fields at the end create
    // nothing; one shares its display name with an accepted field, the other matches none.
    Parse(reply, ContentTypeAnswer(
                     "<Field Type='File' Name='FileLeafRef' DisplayName='Name' "
                     "FromBaseType='TRUE'/>"
                     "<Field Type='Text' Name='Zeta' DisplayName='Zeta' Required='TRUE' "
                     "MaxLength='10'><Default>zz</Default></Field>"
                     "<Field Type='Text' Name='Alpha_x0020_Code' DisplayName='Alpha'/>"
                     "<Field Type='Note' Name='Remarks' DisplayName='Remarks'/>"
                     "<Field Type='Choice' Name='Status' DisplayName='Status'/>"
                     "<Field Type='Computed' Name='DocIcon' DisplayName='Type'/>"
                     "<Field Type='Text' Name='H' DisplayName='H' Hidden='TRUE'/>"
                     "<Field Type='Text' Name='R' DisplayName='R' ReadOnly='TRUE'/>"
                     "<Field Type='Text' Name='J' DisplayName='J' JoinType='INNER'/>"
                     "<Field Type='Text' Name='L' DisplayName='L' Hidden='true'/>"
                     "<Field Type='Attachments' Name='Att' DisplayName='Att'/>"
                     "<Field Type='Note' Name='Zeta_0' StaticName='ZetaReal' DisplayName='Zeta' "
                     "Hidden='TRUE'/>"
                     "<Field Type='Note' Name='x' StaticName='Nope' DisplayName='Missing' "
                     "Hidden='TRUE'/>"));
    CDocPropertiesMgr m;
    CGetDocPropsInfoHelper reader(reply, &m, CGetDocPropsInfoHelper::CONTENT_TYPE);
    ASSERT_TRUE(reader.GetUserDefinedColumnsResult());
    // "Hidden='true'" is not "TRUE": compared as the server writes it.
    EXPECT_EQ(Walk(m), QStringList({"Zeta", "Alpha", "Type", "L"}));
    // Properties are looked up by display name, not by the Name attribute, which is why DocIcon is
    // found below as Type.
    CDocProperty* zeta = m.GetProperty("Zeta");
    ASSERT_TRUE(dynamic_cast<CPropText*>(zeta));
    // The cast needs no check of its own because the assertion above has already established the
    // dynamic type.
    EXPECT_EQ(static_cast<CPropText*>(zeta)->GetMaxLength(), 10);
    EXPECT_EQ(zeta->GetType(), "Text");
    EXPECT_TRUE(zeta->IsRequired());
    EXPECT_EQ(zeta->GetDefault(), "zz");
    EXPECT_EQ(zeta->GetInternalName(), "ZetaReal");  // the hidden Note of the same name
    CDocProperty* alpha = m.GetProperty("Alpha");
    EXPECT_FALSE(alpha->IsRequired());  // absent, not the previous field's "TRUE"
    EXPECT_EQ(alpha->GetRequired(), "");
    // The internal name comes from the Name attribute and stays in its encoded form; the _x0020_
    // is not turned back into a blank.
    EXPECT_EQ(alpha->GetInternalName(), "Alpha_x0020_Code");
    EXPECT_EQ(alpha->GetDefault(), "");
    EXPECT_EQ(m.GetProperty("Type")->GetType(), "Computed");

    // The list form reads the same fields under its own path, not this one.
    CDocPropertiesMgr other;
    // With LIST the reader looks under a different path, finds no fields in this answer and
    // reports failure. It must also leave other empty, since the last check counts on that.
    CGetDocPropsInfoHelper list(reply, &other, CGetDocPropsInfoHelper::LIST);
    EXPECT_FALSE(list.GetUserDefinedColumnsResult());
    CGetDocPropsInfoHelper none(reply, nullptr, CGetDocPropsInfoHelper::CONTENT_TYPE);
    EXPECT_FALSE(none.GetUserDefinedColumnsResult());

    XMLElement empty;
    Parse(empty, ContentTypeAnswer(""));
    CGetDocPropsInfoHelper nothing(empty, &other, CGetDocPropsInfoHelper::CONTENT_TYPE);
    // An answer with the right path but no fields is a success with nothing to create, unlike a
    // wrong path or a null manager, which both return false.
    EXPECT_TRUE(nothing.GetUserDefinedColumnsResult());
    EXPECT_EQ(other.Count(), 0);
}
