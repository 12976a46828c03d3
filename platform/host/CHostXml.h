// XML and text helpers of the host: composing a tree as XML text and turning
// host wide text into a QString.
#pragma once

#include <QByteArray>
#include <QString>

#include "kv_xml.h"

namespace CHostXml {
// The tree as UTF-8 XML, no declaration. Texts escape "&", "<" and ">",
// attribute values "&", "<" and the double quote; control characters (line
// breaks, tabs) and a space that opens a text are written as character
// references, so that reading the text back gives the same characters.
// Characters that XML can carry (NUL, most controls and surrogates it cannot:
// Compose writes U+FFFD for them).
QByteArray Compose(const CXML_Element* root);
bool IsXmlChar(uint c);

// UTF-32 to UTF-16: a unit above 0x10FFFF or a surrogate becomes U+FFFD.
QString ToQString(const CKV_WideStringC& text);
}  // namespace CHostXml
