// Chief header of the code pages: the built-in tables and their objects, the
// character maps and the whole-text conversions.
#ifndef KV_CODEPAGES_H
#define KV_CODEPAGES_H

#include "kv_charmap.h"
#include "kv_codepage.h"
#include "kv_encoding.h"

#endif  // KV_CODEPAGES_H
