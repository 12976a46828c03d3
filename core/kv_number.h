// Decimal number parsers over counted text: they never read past the given
// length and never need a terminator. Malformed text gives a defined partial
// result; nothing is reported.
#ifndef KV_NUMBER_H
#define KV_NUMBER_H

#include "kv_base.h"
#include "kv_bytestring.h"

// 32.32 fixed point: value = integer + fraction / 2^32; a negative value has
// the integer one below its truncation and the fraction 2^32 minus the
// positive fraction. An integer part above 2147483647 gives 16777215.
void KV_atofix32(const CKV_ByteStringC& text, int& integer, unsigned int& fraction);

// A '.' anywhere makes a float (KV_atof); otherwise an int64 when valueSize
// is 8, else an int32. An integer beyond int64 gives 0. A null value or a
// valueSize below 4 stores nothing.
void KV_atonum(const CKV_ByteStringC& text, bool& isInteger, void* value, int valueSize);

// Single precision at every step; the characters are not checked for being
// digits ("1a" reads 59), eleven fraction characters at most.
float KV_atof(const CKV_ByteStringC& text);

#endif  // KV_NUMBER_H
