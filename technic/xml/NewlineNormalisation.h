// Newline normalisation: every CR LF and every lone CR of a text turned into
// LF, as XML's line-end handling asks before a parse. Kept apart from the
// document that applies it because it is plain text work, with no tree and
// no lock: the parse from memory and the file load both apply it.
//
//   std::string out;
//   normaliseNewlines("a\r\nb\rc\n", out);   // out == "a\nb\nc\n"
//   std::string text = "x\r\ny";
//   normaliseNewlinesInPlace(text);          // text == "x\ny"
#ifndef TECHNIC_NEWLINENORMALISATION_H
#define TECHNIC_NEWLINENORMALISATION_H

#include <string>

// Copies text (up to its first NUL) into out with CR LF and lone CR turned
// into LF; every other byte is copied unchanged. out is replaced.
void normaliseNewlines(const char* text, std::string& out);

// normaliseNewlines within text itself (which only ever shrinks).
void normaliseNewlinesInPlace(std::string& text);

#endif
