// Keeps an XML answer as its pieces arrive, leaving out the leading text of
// every element of one local name (with or without a prefix): the bytes from
// the end of its start tag to the first "<" after it. An item answer carries
// its whole document as such a text, which no reader uses; dropping it while
// the answer arrives keeps neither that text nor a second copy of the answer.
//
// The markup is read as the host's parser reads it: comments, CDATA sections,
// processing instructions, the document type declaration with its internal
// subset, end tags, and start tags whose quoted values may hold ">", "<" or
// the other quote. A tag of the name inside any of them is no tag. Where the
// bytes leave that grammar (a stray quote or "<" in a tag, an unquoted value,
// a declaration of another kind), the rest of the answer is kept whole:
// nothing that was dropped before changes what the parser reads.
//
// Pieces may split a tag, a name, a quoted value or a delimiter anywhere; the
// work is one pass over the bytes. Empty elements ("<name/>") and elements
// that start with a child, a comment or CDATA lose nothing.
//
// With kKeepLeadingBlanks nothing is dropped: the white space that opens such
// an element's text is written as character references when other text
// follows it before the next "<". The host's parser skips white space at the
// start of every text; so parsed with its spaces saved, the element keeps its
// text whole, and a text that is all blank still gives no text.
#pragma once

#include <QByteArray>

class CElementTextDropper {
public:
    enum Mode { kDropText, kKeepLeadingBlanks };
    explicit CElementTextDropper(QByteArray localName, Mode mode = kDropText);

    void Append(const char* data, qint64 size);
    // What was kept; the filter starts over empty.
    QByteArray Take();
    qint64 KeptSize() const { return m_kept.size(); }

private:
    enum State {
        kText,           // text, up to the next "<"
        kMarkup,         // after "<": what kind of markup
        kBang,           // after "<!": a comment, CDATA or a document type (from m_declStart)
        kTagName,        // a start tag's name so far, from m_tagStart + 1
        kAttrSpace,      // in a start tag, between its name or a value and what follows
        kAttrName,       // an attribute's name
        kAttrEquals,     // before the "=" of an attribute
        kAttrValueOpen,  // before the opening quote of a value
        kAttrValue,      // inside a value, up to m_quote
        kEmptyTagEnd,    // after the "/" of "<name/>"
        kLiteral,        // up to and with m_literal, then m_after
        kPastGt,         // up to and with the next ">", then m_after
        kDoctype,        // the document type declaration, up to its own ">"
        kDoctypeMarkup,  // its internal subset, after "<"
        kDoctypeBang,    // its internal subset, after "<!"
        kDoctypeDash,    // its internal subset, after "<!-"
        kSkipping,       // the element's text: dropped up to the next "<"
        kLeading,        // the element's opening blanks, held in m_blanks
        kWhole           // the rest is kept as it comes
    };
    bool NameMatches() const;
    void StartLiteral(const char* literal, State after);
    // Feeds bytes of m_literal's search from p; returns where the literal
    // ended, or end.
    const char* ScanLiteral(const char* p, const char* end);

    QByteArray m_name;
    Mode m_mode;
    QByteArray m_kept;
    QByteArray m_blanks;  // kLeading: the blanks read so far
    State m_state = kText;
    State m_after = kText;
    bool m_inContent = false;  // the root's start tag has begun
    bool m_matching = false;   // the current start tag has the name
    int m_tagStart = 0;        // where the current tag's "<" was kept
    int m_declStart = 0;       // where the byte after "<!" was kept
    char m_quote = 0;          // the open quote of a value, or in the document type
    const char* m_literal = nullptr;
    int m_literalLength = 0;
    int m_matched = 0;      // bytes of m_literal matched so far
    int m_subsetDepth = 0;  // "[" open in the document type
};
