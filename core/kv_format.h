// Short text form of a float; Format and FormatV of the string classes are
// declared with the classes and defined in kv_format.cpp.
#ifndef KV_FORMAT_H
#define KV_FORMAT_H

#include "kv_base.h"

// Writes about six significant digits of value without an exponent into
// buffer (the caller provides 32 bytes) and returns the length. With flag > 0
// a whole number gets ".0". A zero byte follows the text.
int KV_ftoa(float value, char* buffer, int flag);

#endif  // KV_FORMAT_H
