// Chief XML header: the element tree and its parser.
#ifndef KV_XML_H
#define KV_XML_H

#include "kv_xmlelement.h"
#include "kv_xmlparser.h"

#endif  // KV_XML_H
