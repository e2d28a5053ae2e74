// The shipped answer of writeFileAtomically's fault seam: every step may go
// ahead. Kept in its own object file so that a test's --wrap reaches the
// calls in AtomicFile.cpp.
#include "technic/files/AtomicFile.h"

extern "C" int sc_atomic_file_fault(const char*) { return 0; }
