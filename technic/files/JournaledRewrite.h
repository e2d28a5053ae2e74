// JournaledRewrite: replaces a file's content where a rename is no commit
// point, so that a power cut at any moment leaves the old or the new text
// within reach, and finishes at the next start what a cut interrupted.
//
// On FAT (vfat, msdos, exfat) the kernel writes directory sectors and FAT
// sectors in no fixed order: a rename over the file freed the old text's
// clusters and dropped the temporary name before the new entry reached the
// card, and a check at boot then cut the file to 0 bytes. So the way here
// never frees a cluster of the old text before the new text is durable:
//
//   copy      the new text goes to ".<name>.new-<length>-<crc32>" beside the
//             file (O_EXCL), the copy and then the directory are synced: a
//             complete copy is on the card under a name of its own before
//             the file is touched. The name carries the text's length and
//             CRC-32 (8 lower-case hex digits), so a reader proves the copy
//             complete from its bytes, whatever size its entry claims.
//   in place  the file is first grown to the new length when that is longer
//             (a full card fails here, and the old text is cut back to its
//             own length, whole), then written from offset 0, synced, cut
//             to the new length and synced again.
//   drop      the copy is removed and the directory synced.
//
//   writeFileJournaled("/hd1/moduleConfig/moduleConfig.xml", text).ok();  // true: new text durable
//   // ... power cut during the in-place write; at the next start:
//   RecoveryResult r = recoverInterruptedRewrite("/hd1/moduleConfig/moduleConfig.xml");
//   r.kind      // RecoveryResult::Finished: the file holds the copy's text
//   r.copy      // ".moduleConfig.xml.new-2417-5f0c31aa"
//
// A failure names its step: copy-open, copy-write, copy-fsync, copy-close,
// copy-dirsync (the file untouched, the copy removed); open, grow (the file
// untouched, the copy removed); write, fsync, cut, close (the file may hold
// part of the new text; the copy stays, proven, for the next recovery);
// remove-copy, dirsync (the new text is in place and durable). Each step
// asks the fault seam sc_atomic_file_fault (technic/files/AtomicFile.h) first.
//
// A link stays a link (its target is written), and mode and owner stay, as
// the file itself is written. One writer per file at a time: a second
// writer's copy of the same text fails copy-open with EEXIST. Prints
// nothing.
#ifndef TECHNIC_JOURNALEDREWRITE_H
#define TECHNIC_JOURNALEDREWRITE_H

#include "technic/files/AtomicFile.h"

#include <string>

// Whether a rename over an existing file in dir is a commit point, as on
// ext4 and the other journalling or log-structured file systems: false on
// FAT (vfat, msdos, exfat: fstatfs's magic number), true for every other
// file system and when dir cannot be asked (the rename's own steps fail
// then).
bool renameIsCommitPoint(const std::string& dir);

// Replaces the content of the file at path by text (created when missing)
// the journaled way above, on any file system.
AtomicWriteResult writeFileJournaled(const std::string& path, const std::string& text);

// The same for a target that writeFileAtomically has resolved and checked
// (a regular file the process may write, or none). Not for other callers.
AtomicWriteResult rewriteWithCopy(const std::string& target, const std::string& text);

// The copy's path for text written to target (a resolved path):
// "<dir>/.<name>.new-<length>-<crc32>".
std::string journalCopyPath(const std::string& target, const std::string& text);

// What recoverInterruptedRewrite found and did.
struct RecoveryResult {
    enum Kind {
        Nothing,    // no copy beside the file
        Finished,   // a copy proved itself: the file now holds its text, durably; the copy is gone
        Discarded,  // only copies that did not prove themselves: removed, the file untouched
        Failed      // a step failed; see failure (a proven copy stays for the next try)
    };
    Kind kind = Nothing;
    // Finished: the proven copy's name; Discarded: the first removed copy's
    // name; Failed: the copy being used, when there was one. No directory.
    std::string copy;
    // Failed: the step and errno value.
    AtomicWriteResult failure;
};

// Run at a program's start, before anything reads the file at path (links
// resolved), when no other process writes it. Looks for copies left beside
// it by an interrupted writeFileJournaled: regular files named as
// journalCopyPath makes them. A copy whose first <length> bytes have the
// CRC-32 of its name proves itself: the file is brought to its text in
// place (unless it already holds exactly that text), synced, and the copies
// are removed. Copies that do not prove themselves are removed and the file
// is not touched. Nothing else is touched.
RecoveryResult recoverInterruptedRewrite(const std::string& path);

// The CRC-32 (IEEE 802.3, as zlib's crc32) of text.
unsigned long textCrc32(const std::string& text);

#endif
