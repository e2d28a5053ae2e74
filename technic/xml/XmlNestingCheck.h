// How deep TinyXML's parse of a text would nest, found without parsing it.
//
// TinyXML parses an element inside an element by recursion, so a document
// nested tens of thousands of levels deep overflows the stack (and takes
// seconds first). The store measures a text with xmlParseDepth before every
// parse and refuses one deeper than kXmlMaxNestingDepth. Real configuration
// files nest about 5 levels.
//
//   xmlParseDepth("<a><b/><c><d/></c></a>", TIXML_ENCODING_UTF8, 256)   // 3
//   xmlParseDepth(<300 nested elements>, TIXML_ENCODING_UTF8, 256)      // 257
//
// The walk follows the library's own reading of the text step by step (its
// white space, name, text and entity readers, the multi-byte steps of UTF-8,
// the switch of encoding at the first declaration), so that no quote,
// comment or CDATA section can hide an element from it. It takes time
// linear in the text's length and memory bounded by the limit.
#ifndef TECHNIC_XMLNESTINGCHECK_H
#define TECHNIC_XMLNESTINGCHECK_H

#include <tinyxml.h>

// The deepest nesting of elements accepted by the store's parses.
constexpr int kXmlMaxNestingDepth = 256;

// The greatest number of elements that TinyXML's Parse(text, 0, encoding)
// would have open at once (a lone empty element counts 1; 0 for a text
// without elements). The count stops at limit + 1: any result above limit
// means "deeper than limit". Where the library's parse stops at an error,
// the walk stops too. text must end with a NUL byte and, like every text
// handed to the library, be followed by at least 4 more NUL bytes (a
// multi-byte step can run 3 bytes past the first NUL).
int xmlParseDepth(const char* text, TiXmlEncoding encoding, int limit);

#endif
