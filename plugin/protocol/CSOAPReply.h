// Small readers over a parsed host XML tree, shared by the commands' result
// readers: children by local name (any prefix), text content, attributes.
#pragma once

#include <QString>

#include "KRHostAPI.h"

class WideString;

namespace soapreply {
// The index-th child element named tag, whatever its prefix; null when absent.
_t_KZ_XMLElement* Child(_t_KZ_XMLElement* e, const char* tag, int index = 0);
int CountChildren(_t_KZ_XMLElement* e, const char* tag);
// The first text run of the element; empty when it has none.
QString Text(_t_KZ_XMLElement* e);
// The same through a host string the caller keeps for many texts.
QString Text(_t_KZ_XMLElement* e, WideString& buffer);
bool Attribute(_t_KZ_XMLElement* e, const char* name, QString& value);
// Root -> Body -> the given path of children; null when any step is missing.
_t_KZ_XMLElement* Path(_t_KZ_XMLElement* root, std::initializer_list<const char*> tags);
}  // namespace soapreply
