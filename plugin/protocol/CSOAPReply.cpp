/*
 * Null-tolerant lookups over a parsed XML tree: a missing element passes through as null, zero or
 * an empty string, so a caller can chain steps and test once at the end.
 */
#include "CSOAPReply.h"

#include "KRHostCalls.h"
#include "KRWrappers.h"

namespace soapreply {

_t_KZ_XMLElement* Child(_t_KZ_XMLElement* e, const char* tag, int index) {
    return e ? KZXMLElementGetElement(e, nullptr, tag, index) : nullptr;
}

int CountChildren(_t_KZ_XMLElement* e, const char* tag) {
    return e ? KZXMLElementCountElements(e, nullptr, tag) : 0;
}

QString Text(_t_KZ_XMLElement* e) {
    if (!e)
        return QString();
    WideString content;
    return Text(e, content);
}

// When the content read fails, the buffer is not looked at, so text left there by an earlier
// element cannot pass for this one's.
QString Text(_t_KZ_XMLElement* e, WideString& buffer) {
    if (!e || !KZXMLElementGetContent(e, 0, buffer.GetAddress()))
        return QString();
    return buffer.ToQString();
}

// On false, value keeps what the caller had in it.
bool Attribute(_t_KZ_XMLElement* e, const char* name, QString& value) {
    if (!e)
        return false;
    WideString v;
    if (!KZXMLElementGetAttrValue(e, name, v.GetAddress()))
        return false;
    value = v.ToQString();
    return true;
}

// An empty tag list yields Body itself.
_t_KZ_XMLElement* Path(_t_KZ_XMLElement* root, std::initializer_list<const char*> tags) {
    _t_KZ_XMLElement* e = root ? KZXMLElementGetElement(root, "", "Body", 0) : nullptr;
    for (const char* t : tags) {
        if (!e)
            return nullptr;
        e = Child(e, t);
    }
    return e;
}

}  // namespace soapreply
