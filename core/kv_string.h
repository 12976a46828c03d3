// Chief header of the strings: byte and wide strings, their views, the
// allocator-bound forms and float text.
#ifndef KV_STRING_H
#define KV_STRING_H

#include "kv_bytestring.h"
#include "kv_widestring.h"
#include "kv_format.h"

#endif  // KV_STRING_H
