// KvXmlDocument's printing into a string, and the declaration's encoding
// setter that the store applies just before it prints. Apart from the parse
// (XmlDocument.cpp) and the locked file input and output
// (XmlDocumentFile.cpp): printing reads the tree only, takes no lock and
// touches no file.
#include "technic/xml/XmlDocument.h"

void SetEncoding(TiXmlDeclaration& declaration, const char* encoding) {
    // TinyXML has no setter; assignment copies the three texts (and the
    // location) but keeps the node's links to parent and siblings.
    const TiXmlDeclaration replacement(declaration.Version(), encoding != nullptr ? encoding : "",
                                       declaration.Standalone());
    declaration = replacement;
}

bool KvXmlDocument::PrintToString(std::string& out) const {
    TiXmlPrinter printer;
    printer.SetIndent("\t");
    printer.SetLineBreak("\n");
    if (!Accept(&printer)) {
        return false;
    }
    out = printer.Str();
    return true;
}
