#include "CElementTextDropper.h"

#include <cstring>
#include <utility>

namespace {
// Bytes of an XML name other than ":" (non-ASCII bytes count as name bytes).
bool IsNameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || (c & 0x80);
}
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
const char* Find(const char* from, const char* end, char c) {
    return static_cast<const char*>(memchr(from, c, size_t(end - from)));
}
}  // namespace

CElementTextDropper::CElementTextDropper(QByteArray localName) : m_name(std::move(localName)) {}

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

void CElementTextDropper::Append(const char* p, qint64 size) {
    if (!p || size <= 0)
        return;
    const char* const end = p + size;
    if (m_name.isEmpty()) {
        m_kept.append(p, int(size));
        return;
    }
    while (p < end) {
        switch (m_state) {
            case kSkipping: {
                const char* lt = Find(p, end, '<');
                if (!lt)
                    return;
                p = lt;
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
                m_tagStart = m_kept.size() - 1;
                m_state = kTagName;
                p = lt + 1;
                break;
            }
            case kTagName: {
                const char* q = p;
                while (q < end && (IsNameByte(*q) || *q == ':'))
                    ++q;
                m_kept.append(p, int(q - p));
                p = q;
                if (q == end)
                    return;
                // The name ends before this byte, which the next state reads.
                m_quote = 0;
                m_state = (*q == '>' || IsBlank(*q)) && NameMatches() ? kTagRest : kText;
                break;
            }
            case kTagRest: {
                // The start tag ends at the first ">" outside a quoted value.
                const char* q = p;
                for (; q < end; ++q) {
                    const char c = *q;
                    if (m_quote)
                        m_quote = c == m_quote ? 0 : m_quote;
                    else if (c == '"' || c == '\'')
                        m_quote = c;
                    else if (c == '>')
                        break;
                }
                if (q == end) {
                    m_kept.append(p, int(end - p));
                    return;
                }
                m_kept.append(p, int(q - p + 1));
                p = q + 1;
                m_state = m_kept.at(m_kept.size() - 2) == '/' ? kText : kSkipping;
                break;
            }
        }
    }
}

QByteArray CElementTextDropper::Take() {
    QByteArray out;
    out.swap(m_kept);
    m_state = kText;
    m_tagStart = 0;
    m_quote = 0;
    return out;
}
