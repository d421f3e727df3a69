// The extent of an ELF object checked against its file's size.
#include "elfimage.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "wholefile.h"

namespace hostsupport {
namespace {

using morv::ReadAt;

// "it is cut short: <what> ends at byte <end>, the file at byte <size>".
std::string CutShort(const char *what, uint64_t end, uint64_t size) {
  return std::string("it is cut short: ") + what + " ends at byte " + std::to_string(end) +
         ", the file at byte " + std::to_string(size);
}

// The end of a range of the file, or UINT64_MAX when it overflows.
uint64_t EndOf(uint64_t offset, uint64_t length) {
  return length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
}

}  // namespace

bool ElfImageFits(int fd, off_t size, std::string *why) {
  const uint64_t fileSize = size < 0 ? 0 : static_cast<uint64_t>(size);
  unsigned char ident[EI_NIDENT] = {};
  if (!ReadAt(fd, ident, sizeof ident, 0)) return true;  // too short to be ELF at all
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_CLASS] != ELFCLASS64 ||
      ident[EI_DATA] != (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB))
    return true;

  Elf64_Ehdr header;
  if (fileSize < sizeof header || !ReadAt(fd, &header, sizeof header, 0)) {
    *why = CutShort("its ELF header", sizeof header, fileSize);
    return false;
  }
  if (header.e_phnum == 0) return true;  // the dynamic loader refuses it by its header
  if (header.e_phentsize != sizeof(Elf64_Phdr)) {
    *why = "its program headers are not of this machine's size";
    return false;
  }
  const uint64_t tableSize = uint64_t{header.e_phnum} * sizeof(Elf64_Phdr);
  const uint64_t tableEnd = EndOf(header.e_phoff, tableSize);
  if (tableEnd > fileSize) {
    *why = CutShort("its program header table", tableEnd, fileSize);
    return false;
  }
  std::vector<Elf64_Phdr> table(header.e_phnum);
  if (!ReadAt(fd, table.data(), tableSize, static_cast<off_t>(header.e_phoff))) {
    *why = CutShort("its program header table", tableEnd, fileSize);
    return false;
  }
  for (const Elf64_Phdr &segment : table) {
    if (segment.p_type != PT_LOAD) continue;
    const uint64_t end = EndOf(segment.p_offset, segment.p_filesz);
    if (end > fileSize) {
      *why = CutShort("a loadable segment", end, fileSize);
      return false;
    }
  }
  return true;
}

bool ElfFileFits(const char *path, std::string *why) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return true;
  struct stat info;
  bool fits = false;
  if (fstat(fd, &info) != 0) {
    *why = std::string("cannot be examined: ") + std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    *why = "not a regular file";
  } else {
    fits = ElfImageFits(fd, info.st_size, why);
  }
  close(fd);
  return fits;
}

}  // namespace hostsupport
