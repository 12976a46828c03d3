// Keeps an XML answer as its pieces arrive, leaving out the leading text of
// every element of one local name (with or without a prefix): the bytes from
// the end of its start tag to the first "<" after it. An item answer carries
// its whole document as such a text, which no reader uses; dropping it while
// the answer arrives keeps neither that text nor a second copy of the answer.
// Pieces may split a tag, a name or a quoted value anywhere; the work is one
// pass over the bytes. Empty elements ("<name/>") and elements that start
// with a child, a comment or CDATA lose nothing.
#pragma once

#include <QByteArray>

class CElementTextDropper {
public:
    explicit CElementTextDropper(QByteArray localName);

    void Append(const char* data, qint64 size);
    // What was kept; the filter starts over empty.
    QByteArray Take();
    qint64 KeptSize() const { return m_kept.size(); }

private:
    enum State {
        kText,     // outside any tag of interest
        kTagName,  // after "<": the tag's name so far runs from m_tagStart + 1
        kTagRest,  // a start tag of the name: its attributes, up to ">"
        kSkipping  // the element's text: dropped up to the next "<"
    };
    bool NameMatches() const;

    QByteArray m_name;
    QByteArray m_kept;
    State m_state = kText;
    int m_tagStart = 0;  // where the current tag's "<" was kept
    char m_quote = 0;    // the open quote of an attribute value in kTagRest
};
