// Names what it was built from: the header's and the library's marks end up
// in the binary, where the test looks for them.
#include <tinyxml.h>

#include <cstdio>

#include "part/part.h"

int main()
{
    std::printf("%s %s %d\n", sc_tinyxml_header_mark, sc_tinyxml_library_mark(), part());
    return 0;
}
