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

// The index-th child element of e named tag (any prefix when space is empty
// or null), as CXML_Element::GetElement(space, tag, index) answers. Callers
// that walk the children by rising index (0, 1, 2, ...) pay for the walk once:
// each thread remembers where its last few indexed lookups stopped and resumes
// there. The tree is only read, so threads may look up in one tree at once.
CXML_Element* FindElement(const CXML_Element* e, const char* space, const char* tag, int index);
// A parsed tree (null when the text does not start with an element). Its
// records come from blocks that the tree owns, its root's from the default
// manager as any root's; ReleaseTree frees it.
CXML_Element* ParseTree(const void* data, size_t size, bool saveSpaces);
// After parent took over the root child: a tree holds the blocks of the trees
// it adopted.
void Adopted(const CXML_Element* parent, const CXML_Element* child);
// Frees a root made by any host call, with the blocks its tree holds; voids
// the remembered positions first.
void ReleaseTree(CXML_Element* root);
// Voids the remembered lookup positions of all threads (TreeChanging without
// the rest).
void VoidCursors();
// Every parsed tree may have changed: each is walked when freed.
void TreesChanged();
// Every host call that changes or frees a tree calls this before doing so: it
// voids the remembered positions of all threads, so that none is followed into
// a changed tree, a freed one, or another tree made at a freed one's address,
// and counts every parsed tree as changed (TreesChanged).
void TreeChanging();
}  // namespace CHostXml
