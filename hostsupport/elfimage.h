// Whether a file is a shared object that this machine's dynamic loader can
// take without faulting or stopping the process.
//
// The dynamic loader trusts an object's headers.  It maps the loadable
// segments straight from the file (a page past the file's end is no memory
// at all, and the first touch of it ends the program by SIGBUS), maps each
// segment over the ones before it (segments that overlap replace each
// other's tables), writes where each relocation says, makes the range that
// PT_GNU_RELRO names read-only, whatever memory it is (the program's stack
// included, where no fault handler can run any more), and stops the whole
// process on its own assertions ("Inconsistency detected by ld.so", status
// 127, no handler runs) for a dynamic section whose entry sizes or
// relocation kind are not this machine's, for relative relocations that
// are not relative (or more of them counted than the table holds), for a
// GNU hash table whose filter is not a power of two words long, and for a
// version need naming a library the object does not need.  So these are
// refused here, from the file, before the dynamic loader sees it.  Damage
// that the loader meets as a fault (a symbol, a name, a hash chain, an
// initialiser or finaliser) is not looked for: the loader's guard ends the
// program with a message (loader.h).
#ifndef HOSTSUPPORT_ELFIMAGE_H
#define HOSTSUPPORT_ELFIMAGE_H

#include <sys/stat.h>

#include <string>

namespace hostsupport {

// False with *why (a sentence without the file's name, such as "it is cut
// short: ...") when the file open at fd, whose status is file, is no
// regular file, no ELF object, or an ELF object of this machine's class
// that fails one of the checks above.  True for an ELF object of another
// class or byte order, which the dynamic loader refuses from its header
// alone.  Reads with pread: the descriptor's offset stays.
bool ElfImageFits(int fd, const struct stat &file, std::string *why);

}  // namespace hostsupport

#endif
