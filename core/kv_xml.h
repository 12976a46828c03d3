// Chief XML header: the element tree, its parser and its composer.
#ifndef KV_XML_H
#define KV_XML_H

#include "kv_xmlelement.h"
#include "kv_xmlparser.h"
#include "kv_xmlcomposer.h"

#endif  // KV_XML_H
