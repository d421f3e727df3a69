// Whether a shared object is whole enough for the dynamic loader to map.
// The loader maps an object's loadable segments straight from its file; a
// page of a segment that lies past the file's end is no memory at all, and
// the first touch of it ends the program by SIGBUS.  So a file cut short is
// refused here, by what its own headers say, before the loader sees it.
#ifndef HOSTSUPPORT_ELFIMAGE_H
#define HOSTSUPPORT_ELFIMAGE_H

#include <sys/types.h>

#include <string>

namespace hostsupport {

// False with *why (a sentence without the file's name, such as "it is cut
// short: ...") when the file open at fd, of size bytes, is an ELF object of
// this machine's class whose ELF header, program headers or loadable
// segments reach past its end, or whose program headers are not of the
// size this machine's objects have.  True for every other file: one that
// is no ELF object, or of another class, is refused by the dynamic loader
// from its header alone.  Reads with pread: the descriptor's offset stays.
bool ElfImageFits(int fd, off_t size, std::string *why);

// The same for the file at path, opened without blocking (a FIFO never
// holds it up) and refused when it is no regular file.  True when it
// cannot be opened: the dynamic loader then says why.
bool ElfFileFits(const char *path, std::string *why);

}  // namespace hostsupport

#endif
