// ReadFault: breaks the file under a stream just before a chosen fread(),
// for a scope, so that a read stops part-way as it does when another
// program cuts the file or the device fails. The test must link with
// -Wl,--wrap=fread (sc_add_test ... WRAP fread); this unit defines the
// wrapper. Every other fread() goes through unchanged.
//
//   {
//       ReadFault fault(ReadFault::CutShort, 2, path, 100000);
//       XmlFile::readFile(path, text);   // false: the second read ends short
//       fault.seen();                     // freads made so far
//   }
//
// One fault at a time per process; not for use from several threads.
#ifndef TESTS_SUPPORT_READFAULT_H
#define TESTS_SUPPORT_READFAULT_H

#include <string>

class ReadFault {
public:
    enum Kind {
        CutShort,  // the file at path is truncated to `size` bytes: the read ends short, no error
        Fail,      // a write-only descriptor takes the stream's place: the read fails (EBADF)
    };
    // Before the nth fread (from 1) in this scope, the file is broken as
    // kind says. path and size serve CutShort only.
    ReadFault(Kind kind, int nth, const std::string& path = "", long size = 0);
    ~ReadFault();
    ReadFault(const ReadFault&) = delete;
    ReadFault& operator=(const ReadFault&) = delete;

    // How many freads were made in this scope so far.
    int seen() const;
};

#endif
