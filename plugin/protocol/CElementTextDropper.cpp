/*
 * Runs a state machine over the bytes of an XML answer and copies them to m_kept, except for the
 * text right after a matching start tag, which is dropped or has its opening blanks rewritten.
 * Append takes one piece at a time and carries on from the state the last piece left. Bytes that
 * break the expected grammar switch to kWhole, which holds until Take hands over the result and
 * resets the machine.
 */
#include "CElementTextDropper.h"

#include <cstring>
#include <utility>

namespace {
// The host parser's name bytes: letters, digits, "-", ".", "_" and the bytes
// 0x80 to 0xFD (0xFE and 0xFF are white space to it); ":" separates prefixes.
bool IsNameByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || (c >= 0x80 && c <= 0xFD);
}
// Where the parser takes a name to begin: ":" or a name byte other than a
// digit, "-" or ".".
bool IsNameStart(unsigned char c) {
    return c == ':' || (IsNameByte(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.');
}
// White space as XML has it; the parser takes every other byte up to 0x20
// as space as well, which leaves the grammar here.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
// Null means that c is not in the rest of this piece; callers then treat the whole rest alike and
// wait for the next piece.
const char* Find(const char* from, const char* end, char c) {
    return static_cast<const char*>(memchr(from, c, size_t(end - from)));
}
const char kCommentOpen[] = "--";
const char kCDataOpen[] = "[CDATA[";
const char kDoctypeOpen[] = "DOCTYPE";
}  // namespace

CElementTextDropper::CElementTextDropper(QByteArray localName, Mode mode)
    : m_name(std::move(localName)), m_mode(mode) {}

// Compares the tail of the name just kept with m_name, then looks at what stands before it. With
// m_name "body", "body" and "x:body" match, while "xbody", ":body" and "a:x:body" do not: the last
// has a prefix of 3 bytes that holds a ":" itself. Valid only while m_kept ends with the tag's
// name.
bool CElementTextDropper::NameMatches() const {
    const char* name = m_kept.constData() + m_tagStart + 1;
    const int length = m_kept.size() - m_tagStart - 1;
    const int local = m_name.size();
    if (length < local || memcmp(name + length - local, m_name.constData(), size_t(local)) != 0)
        return false;
    if (length == local)
        return true;
    // "prefix:name" with a prefix of its own, free of ":"
    const int prefix = length - local - 1;
    return prefix > 0 && name[prefix] == ':' && !memchr(name, ':', size_t(prefix));
}

// Only the pointer is stored, so literal must outlive the search; the callers pass string
// constants. m_matched restarts at 0, so the two dashes that open a comment cannot also count as
// the ones that close it.
void CElementTextDropper::StartLiteral(const char* literal, State after) {
    m_literal = literal;
    m_literalLength = int(strlen(literal));
    m_matched = 0;
    m_after = after;
    m_state = kLiteral;
}

// Progress lives in m_matched, so a literal split between pieces is still found. A return of end
// can also mean that the literal finished on the last byte; the caller tells by comparing
// m_matched with m_literalLength.
const char* CElementTextDropper::ScanLiteral(const char* p, const char* end) {
    const char* lit = m_literal;
    const int len = m_literalLength;
    while (p < end) {
        if (m_matched == 0) {
            p = Find(p, end, lit[0]);
            if (!p)
                return end;
        }
        const char c = *p++;
        if (c == lit[m_matched]) {
            if (++m_matched == len)
                return p;
            continue;
        }
        // The bytes seen are the matched start of the literal and c: keep the
        // longest tail of them that starts the literal again (as the parser
        // does, so that "]]]>" ends a search for "]]>").
        const int total = m_matched + 1;
        // For "]]>" with 2 bytes matched and c "]", total is 3; k = 2 compares lit[1] and c with
        // "]]", both fit, and m_matched stays 2, so a following ">" completes the literal. The
        // largest k must be tried first: a shorter tail would miss that end.
        int k = m_matched;
        for (; k > 0; --k) {
            int j = 0;
            for (; j < k; ++j) {
                const int at = total - k + j;
                if ((at < m_matched ? lit[at] : c) != lit[j])
                    break;
            }
            if (j == k)
                break;
        }
        m_matched = k;
    }
    return end;
}

void CElementTextDropper::Append(const char* p, qint64 size) {
    if (!p || size <= 0)
        return;
    const char* const end = p + size;
    if (m_name.isEmpty()) {
        m_kept.append(p, int(size));
        return;
    }
    // A turn may change only the state and leave p alone, so that the next state reads the same
    // byte. That is how a switch to kWhole loses nothing: the byte that did not fit is still at p,
    // or already in m_kept.
    while (p < end) {
        switch (m_state) {
            case kWhole:
                m_kept.append(p, int(end - p));
                return;
            case kSkipping: {
                // Without a "<" the state holds, so the skip goes on through later pieces. The "<"
                // itself stays unread for kText, which must record it as m_tagStart.
                const char* lt = Find(p, end, '<');
                if (!lt)
                    return;
                p = lt;
                m_state = kText;
                break;
            }
            case kLeading: {
                // Blanks wait in m_blanks because the byte after them decides their form, and it
                // may come only with a later piece.
                while (p < end && IsBlank(*p))
                    m_blanks.append(*p++);
                if (p == end)
                    return;
                if (*p == '<') {
                    m_kept.append(m_blanks);  // all blank: the parser skips it
                } else {
                    // A space and a tab before "x" become "&#32;&#9;x". Blanks further on in the
                    // text are copied unchanged by kText.
                    for (char c : std::as_const(m_blanks))
                        m_kept.append("&#").append(QByteArray::number(int(c))).append(';');
                }
                m_blanks.clear();
                m_state = kText;
                break;
            }
            case kText: {
                const char* lt = Find(p, end, '<');
                if (!lt) {
                    m_kept.append(p, int(end - p));
                    return;
                }
                m_kept.append(p, int(lt - p + 1));
                // An index, not a pointer, as m_kept may reallocate while the tag grows.
                m_tagStart = m_kept.size() - 1;
                m_state = kMarkup;
                p = lt + 1;
                break;
            }
            case kMarkup: {
                const unsigned char c = static_cast<unsigned char>(*p);
                if (c == '!') {
                    m_kept.append(*p++);
                    m_declStart = m_kept.size();
                    m_state = kBang;
                } else if (c == '?') {
                    m_kept.append(*p++);
                    StartLiteral("?>", kText);
                } else if (c == '/') {
                    // An end tag runs to its first ">", as the parser reads it.
                    m_kept.append(*p++);
                    m_after = kText;
                    m_state = kPastGt;
                } else if (IsNameStart(c)) {
                    // Set at the first start tag and cleared only by Take; from here on kBang
                    // accepts CDATA and no longer a document type.
                    m_inContent = true;
                    m_state = kTagName;
                } else {
                    m_state = kWhole;
                }
                break;
            }
            case kBang: {
                // One byte at a time: the opener may be split anywhere.
                m_kept.append(*p++);
                const int seen = m_kept.size() - m_declStart;
                const char* opened = m_kept.constData() + m_declStart;
                // True while the bytes so far are a start of word: after "[CD" seen is 3 and CDATA
                // is still possible, while "[CX" fits no opener and leads to kWhole.
                auto opens = [seen, opened](const char* word) {
                    return seen <= int(strlen(word)) && !memcmp(opened, word, size_t(seen));
                };
                if (opens(kCommentOpen)) {
                    if (seen == 2)
                        StartLiteral("-->", kText);
                } else if (m_inContent && opens(kCDataOpen)) {
                    if (seen == 7)
                        StartLiteral("]]>", kText);
                } else if (!m_inContent && opens(kDoctypeOpen)) {
                    if (seen == 7) {
                        m_quote = 0;
                        m_subsetDepth = 0;
                        m_state = kDoctype;
                    }
                } else {
                    m_state = kWhole;  // another declaration, or one out of its place
                }
                break;
            }
            case kTagName: {
                const char* q = p;
                // A name cut off by the end of the piece stays in kTagName and the next piece adds
                // to it; the comparison waits for the byte that ends the name, since "bod" may yet
                // become "body".
                while (q < end && (IsNameByte(static_cast<unsigned char>(*q)) || *q == ':'))
                    ++q;
                m_kept.append(p, int(q - p));
                p = q;
                if (q == end)
                    return;
                // The name ends before this byte, which the next state reads.
                m_matching = NameMatches();
                m_state = IsBlank(*q) || *q == '>' || *q == '/' ? kAttrSpace : kWhole;
                break;
            }
            // The three states share the skipping of blanks and differ in which byte they accept
            // next. A ">" or "/" counts only in kAttrSpace, so an attribute without a value ends
            // in kWhole.
            case kAttrSpace:
            case kAttrEquals:
            case kAttrValueOpen: {
                while (p < end && IsBlank(*p))
                    m_kept.append(*p++);
                if (p == end)
                    return;
                const unsigned char c = static_cast<unsigned char>(*p);
                if (m_state == kAttrSpace && c == '>') {
                    m_kept.append(*p++);
                    // m_matching was settled at the end of the name and has held through the
                    // attributes.
                    m_state = !m_matching ? kText : m_mode == kDropText ? kSkipping : kLeading;
                } else if (m_state == kAttrSpace && c == '/') {
                    m_kept.append(*p++);
                    m_state = kEmptyTagEnd;
                } else if (m_state == kAttrSpace && IsNameStart(c)) {
                    m_state = kAttrName;
                } else if (m_state == kAttrEquals && c == '=') {
                    m_kept.append(*p++);
                    m_state = kAttrValueOpen;
                } else if (m_state == kAttrValueOpen && (c == '"' || c == '\'')) {
                    m_kept.append(*p++);
                    m_quote = char(c);
                    m_state = kAttrValue;
                } else {
                    m_state = kWhole;  // no value in quotes, or a stray byte in the tag
                }
                break;
            }
            case kAttrName: {
                const char* q = p;
                while (q < end && (IsNameByte(static_cast<unsigned char>(*q)) || *q == ':'))
                    ++q;
                m_kept.append(p, int(q - p));
                p = q;
                if (q < end)
                    m_state = kAttrEquals;
                break;
            }
            case kAttrValue: {
                // Only the quote that opened the value closes it.
                const char* q = Find(p, end, m_quote);
                if (!q) {
                    m_kept.append(p, int(end - p));
                    return;
                }
                m_kept.append(p, int(q - p + 1));
                p = q + 1;
                m_quote = 0;
                m_state = kAttrSpace;
                break;
            }
            case kEmptyTagEnd:
                if (*p != '>') {
                    m_state = kWhole;
                    break;
                }
                m_kept.append(*p++);
                m_state = kText;
                break;
            case kLiteral: {
                const char* q = ScanLiteral(p, end);
                m_kept.append(p, int(q - p));
                if (m_matched == m_literalLength) {
                    m_matched = 0;
                    m_state = m_after;
                }
                p = q;
                break;
            }
            case kPastGt: {
                const char* gt = Find(p, end, '>');
                if (!gt) {
                    m_kept.append(p, int(end - p));
                    return;
                }
                m_kept.append(p, int(gt - p + 1));
                p = gt + 1;
                m_state = m_after;
                break;
            }
            case kDoctype: {
                // Quoted literals and the bracketed internal subset may hold
                // ">"; comments and processing instructions in the subset may
                // hold quotes and brackets.
                const char c = *p++;
                m_kept.append(c);
                // An open quote is looked at first, so brackets and ">" inside it count for
                // nothing. In [<!ENTITY a "]>">]> the quoted "]>" is ignored, the next ">" comes
                // at depth 1 and changes nothing, "]" brings the depth to 0 and the last ">" ends
                // the declaration.
                if (m_quote) {
                    if (c == m_quote)
                        m_quote = 0;
                } else if (c == '"' || c == '\'') {
                    m_quote = c;
                } else if (c == '[') {
                    ++m_subsetDepth;
                } else if (c == ']') {
                    if (m_subsetDepth > 0)
                        --m_subsetDepth;
                } else if (c == '>') {
                    if (m_subsetDepth == 0)
                        m_state = kText;
                } else if (c == '<' && m_subsetDepth > 0) {
                    m_state = kDoctypeMarkup;
                }
                break;
            }
            case kDoctypeMarkup:
                // The byte after "<": read again as the declaration's own
                // unless it opens a processing instruction or "<!".
                if (*p == '?') {
                    m_kept.append(*p++);
                    StartLiteral("?>", kDoctype);
                } else if (*p == '!') {
                    m_kept.append(*p++);
                    m_state = kDoctypeBang;
                } else {
                    // Left unread on purpose: the byte may be a quote, a bracket or ">", which
                    // kDoctype has to count.
                    m_state = kDoctype;
                }
                break;
            case kDoctypeBang:
                if (*p == '-') {
                    m_kept.append(*p++);
                    m_state = kDoctypeDash;
                } else {
                    m_state = kDoctype;
                }
                break;
            case kDoctypeDash:
                // "<!--" opens a comment; "<!-" and anything else runs to ">".
                if (*p == '-') {
                    m_kept.append(*p++);
                    StartLiteral("-->", kDoctype);
                } else {
                    m_after = kDoctype;
                    m_state = kPastGt;
                }
                break;
        }
    }
}

QByteArray CElementTextDropper::Take() {
    // Blanks still held had neither text nor "<" after them, so they go out unchanged.
    m_kept.append(m_blanks);  // the answer ended in them
    m_blanks.clear();
    QByteArray out;
    out.swap(m_kept);
    // m_name and m_mode stay, so the same object can filter another answer.
    m_state = kText;
    m_after = kText;
    m_inContent = false;
    m_matching = false;
    m_tagStart = 0;
    m_declStart = 0;
    m_quote = 0;
    m_literal = nullptr;
    m_literalLength = 0;
    m_matched = 0;
    m_subsetDepth = 0;
    return out;
}
