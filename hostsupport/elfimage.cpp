// An ELF object checked, through its file, for what the dynamic loader
// takes on trust.
#include "elfimage.h"

#include <elf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "wholefile.h"

namespace hostsupport {
namespace {

using morv::ReadAt;

// The relocations this machine's dynamic loader takes for the PLT: x86-64
// (and every other 64-bit machine this system is built for) has addends.
constexpr Elf64_Xword kPltRelocations = DT_RELA;

// Bounds on what is read of a damaged file.
constexpr size_t kMaxDynamicEntries = 4096;
constexpr size_t kMaxVersionNeeds = 4096;
constexpr size_t kMaxName = 4096;
constexpr size_t kRelocationsPerRead = 4096;

const std::string kDamaged = "its dynamic section is damaged: ";
const std::string kUnmapped = " lies outside what the loader maps from the file";

// "it is cut short: <what> ends at byte <end>, the file at byte <size>".
std::string CutShort(const char *what, uint64_t end, uint64_t size) {
  return std::string("it is cut short: ") + what + " ends at byte " + std::to_string(end) +
         ", the file at byte " + std::to_string(size);
}

// The end of a range, or UINT64_MAX when it overflows.
uint64_t EndOf(uint64_t offset, uint64_t length) {
  return length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
}

// The object as the dynamic loader maps it: its loadable segments.
struct Image {
  int fd;
  std::vector<Elf64_Phdr> loads;
};

// Whether the object's bytes [address, address + length) are mapped from
// the file by one loadable segment; their offset in the file in *offset.
bool Maps(const Image &image, uint64_t address, uint64_t length, uint64_t *offset) {
  for (const Elf64_Phdr &s : image.loads) {
    if (address >= s.p_vaddr && EndOf(address, length) <= EndOf(s.p_vaddr, s.p_filesz)) {
      *offset = s.p_offset + (address - s.p_vaddr);
      return true;
    }
  }
  return false;
}

// Whether the object's bytes [address, address + length) lie in the
// memory of one loadable segment.
bool InMemory(const Image &image, uint64_t address, uint64_t length) {
  for (const Elf64_Phdr &s : image.loads)
    if (address >= s.p_vaddr && EndOf(address, length) <= EndOf(s.p_vaddr, s.p_memsz)) return true;
  return false;
}

bool ReadMapped(const Image &image, uint64_t address, void *out, size_t length) {
  uint64_t offset;
  return Maps(image, address, length, &offset) && ReadAt(image.fd, out, length, static_cast<off_t>(offset));
}

// The loadable segments as the dynamic loader maps them, each over the
// ones before it: in the order of their addresses, none in another's
// bytes, and two sharing a page only where the file gives both the same
// bytes there.
bool SegmentsFit(const std::vector<Elf64_Phdr> &loads, std::string *why) {
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  for (size_t k = 0; k < loads.size(); ++k) {
    const Elf64_Phdr &s = loads[k];
    if (s.p_filesz > s.p_memsz) {
      *why = "a loadable segment is damaged: it takes more bytes from the file than it has";
      return false;
    }
    if (EndOf(s.p_vaddr, s.p_memsz) == UINT64_MAX) {
      *why = "a loadable segment is damaged: it ends past the last address";
      return false;
    }
    if (k == 0) continue;
    const Elf64_Phdr &p = loads[k - 1];
    if (s.p_vaddr < p.p_vaddr) {
      *why = "its loadable segments are not in the order of their addresses";
      return false;
    }
    const uint64_t end = p.p_vaddr + p.p_memsz;
    const bool sharePage = p.p_memsz > 0 && (end - 1) / page == s.p_vaddr / page;
    if (end > s.p_vaddr ||
        (sharePage && (p.p_filesz != p.p_memsz || p.p_vaddr - p.p_offset != s.p_vaddr - s.p_offset))) {
      *why = "its loadable segments overlap";
      return false;
    }
  }
  return true;
}

// The entries of the dynamic section, by tag (the last of a tag counts, as
// for the dynamic loader), and the libraries it needs.
struct Dynamic {
  std::map<Elf64_Sxword, Elf64_Xword> values;
  std::vector<Elf64_Xword> needed;
  bool Has(Elf64_Sxword tag) const { return values.count(tag) > 0; }
  Elf64_Xword operator[](Elf64_Sxword tag) const { return Has(tag) ? values.at(tag) : 0; }
};

struct Tag {
  Elf64_Sxword tag;
  const char *name;
};
#define MORV_TAG(t) Tag{t, #t}

// The entries that must come with a table, and the entry sizes the dynamic
// loader takes for granted (0: any value).
bool EntriesFit(const Dynamic &d, std::string *why) {
  const struct {
    Tag table, entry;
    Elf64_Xword size;
  } rules[] = {
      {MORV_TAG(DT_SYMTAB), MORV_TAG(DT_SYMENT), sizeof(Elf64_Sym)},
      {MORV_TAG(DT_STRTAB), MORV_TAG(DT_STRSZ), 0},
      {MORV_TAG(DT_RELA), MORV_TAG(DT_RELASZ), 0},
      {MORV_TAG(DT_RELA), MORV_TAG(DT_RELAENT), sizeof(Elf64_Rela)},
      {MORV_TAG(DT_REL), MORV_TAG(DT_RELSZ), 0},
      {MORV_TAG(DT_REL), MORV_TAG(DT_RELENT), sizeof(Elf64_Rel)},
      {MORV_TAG(DT_RELR), MORV_TAG(DT_RELRSZ), 0},
      {MORV_TAG(DT_RELR), MORV_TAG(DT_RELRENT), sizeof(Elf64_Relr)},
      {MORV_TAG(DT_PLTREL), MORV_TAG(DT_JMPREL), 0},
      {MORV_TAG(DT_PLTREL), MORV_TAG(DT_PLTRELSZ), 0},
  };
  for (const Tag &needed : {MORV_TAG(DT_SYMTAB), MORV_TAG(DT_STRTAB)}) {
    if (!d.Has(needed.tag)) {
      *why = kDamaged + "it has no " + needed.name;
      return false;
    }
  }
  for (const auto &rule : rules) {
    if (!d.Has(rule.table.tag)) continue;
    if (!d.Has(rule.entry.tag)) {
      *why = kDamaged + rule.table.name + " comes without " + rule.entry.name;
      return false;
    }
    if (rule.size != 0 && d[rule.entry.tag] != rule.size) {
      *why = kDamaged + rule.entry.name + " is " + std::to_string(d[rule.entry.tag]) + ", not " +
             std::to_string(rule.size);
      return false;
    }
  }
  if (d.Has(DT_PLTREL) && d[DT_PLTREL] != kPltRelocations) {
    *why = kDamaged + "DT_PLTREL is " + std::to_string(d[DT_PLTREL]) + ", not DT_RELA (" +
           std::to_string(kPltRelocations) + ")";
    return false;
  }
  return true;
}

// Every table the dynamic section names lies in what the loader maps from
// the file (those without a size entry: their first entry or header).
bool TablesFit(const Image &image, const Dynamic &d, std::string *why) {
  const struct {
    Tag table;
    Elf64_Sxword sizeTag;  // DT_NULL: the fixed size
    uint64_t size;
  } tables[] = {
      {MORV_TAG(DT_SYMTAB), DT_NULL, sizeof(Elf64_Sym)},
      {MORV_TAG(DT_STRTAB), DT_STRSZ, 0},
      {MORV_TAG(DT_RELA), DT_RELASZ, 0},
      {MORV_TAG(DT_REL), DT_RELSZ, 0},
      {MORV_TAG(DT_RELR), DT_RELRSZ, 0},
      {MORV_TAG(DT_JMPREL), DT_PLTRELSZ, 0},
      {MORV_TAG(DT_HASH), DT_NULL, 2 * sizeof(Elf64_Word)},
      {MORV_TAG(DT_GNU_HASH), DT_NULL, 4 * sizeof(Elf64_Word)},
      {MORV_TAG(DT_VERSYM), DT_NULL, sizeof(Elf64_Half)},
      {MORV_TAG(DT_VERNEED), DT_NULL, sizeof(Elf64_Verneed)},
      {MORV_TAG(DT_VERDEF), DT_NULL, sizeof(Elf64_Verdef)},
      {MORV_TAG(DT_INIT_ARRAY), DT_INIT_ARRAYSZ, 0},
      {MORV_TAG(DT_FINI_ARRAY), DT_FINI_ARRAYSZ, 0},
  };
  for (const auto &t : tables) {
    uint64_t offset;
    if (d.Has(t.table.tag) &&
        !Maps(image, d[t.table.tag], t.sizeTag == DT_NULL ? t.size : d[t.sizeTag], &offset)) {
      *why = kDamaged + "the table of " + t.table.name + kUnmapped;
      return false;
    }
  }
  return true;
}

// Whether a relocation of this type is relative: the object's address
// added, its symbol never looked at.
bool IsRelative(uint64_t type) {
#if defined(__x86_64__)
  return type == R_X86_64_RELATIVE || type == R_X86_64_RELATIVE64;
#else
  (void)type;
  return false;
#endif
}

// Calls check(index, relocation) for the first `count` relocations of the
// table at address, read in batches; false as soon as check is.
template <typename Check>
bool EveryRelocation(const Image &image, uint64_t address, uint64_t count, Check check) {
  std::vector<Elf64_Rela> batch;
  for (uint64_t done = 0; done < count; done += batch.size()) {
    batch.resize(std::min<uint64_t>(count - done, kRelocationsPerRead));
    if (!ReadMapped(image, address + done * sizeof(Elf64_Rela), batch.data(),
                    batch.size() * sizeof(Elf64_Rela)))
      return true;  // the file changed meanwhile: the loader's guard has it
    for (size_t k = 0; k < batch.size(); ++k)
      if (!check(done + k, batch[k])) return false;
  }
  return true;
}

// The relocations that DT_RELACOUNT counts as relative, which the dynamic
// loader applies without looking at their type, after asserting it: a
// count that runs past DT_RELASZ's table would take the PLT's relocations,
// which follow it, for relative ones.
bool RelativeRelocationsFit(const Image &image, const Dynamic &d, std::string *why) {
  if (!d.Has(DT_RELA) || !d.Has(DT_RELACOUNT)) return true;
  const uint64_t count = d[DT_RELACOUNT], held = d[DT_RELASZ] / sizeof(Elf64_Rela);
  if (count > held) {
    *why = "its relocations are damaged: DT_RELACOUNT counts " + std::to_string(count) +
           " relative relocations, DT_RELASZ holds " + std::to_string(held);
    return false;
  }
#if defined(__x86_64__)
  return EveryRelocation(image, d[DT_RELA], count, [&](uint64_t k, const Elf64_Rela &r) {
    if (IsRelative(ELF64_R_TYPE(r.r_info))) return true;
    *why = "its relocations are damaged: relocation " + std::to_string(k) +
           " is counted as relative (DT_RELACOUNT) but is of type " +
           std::to_string(ELF64_R_TYPE(r.r_info));
    return false;
  });
#else
  (void)image;
  return true;
#endif
}

// The highest version index that the object's version needs and
// definitions give, as the dynamic loader computes it for its table of
// versions (0: it makes none); false when they lie outside what it maps.
bool HighestVersionIndex(const Image &image, const Dynamic &d, uint64_t *high, std::string *why) {
  *high = 0;
  for (uint64_t need = d[DT_VERNEED], k = 0; d.Has(DT_VERNEED) && k < kMaxVersionNeeds; ++k) {
    Elf64_Verneed n;
    if (!ReadMapped(image, need, &n, sizeof n)) break;  // VersionNeedsFit says so
    for (uint64_t aux = EndOf(need, n.vn_aux), j = 0; j < kMaxVersionNeeds; ++j) {
      Elf64_Vernaux a;
      if (!ReadMapped(image, aux, &a, sizeof a)) {
        *why = kDamaged + "its version needs" + kUnmapped;
        return false;
      }
      *high = std::max<uint64_t>(*high, a.vna_other & 0x7fff);
      if (a.vna_next == 0) break;
      aux = EndOf(aux, a.vna_next);
    }
    if (n.vn_next == 0) break;
    need = EndOf(need, n.vn_next);
  }
  for (uint64_t def = d[DT_VERDEF], k = 0; d.Has(DT_VERDEF) && k < kMaxVersionNeeds; ++k) {
    Elf64_Verdef v;
    if (!ReadMapped(image, def, &v, sizeof v)) {
      *why = kDamaged + "its version definitions" + kUnmapped;
      return false;
    }
    *high = std::max<uint64_t>(*high, v.vd_ndx & 0x7fff);
    if (v.vd_next == 0) break;
    def = EndOf(def, v.vd_next);
  }
  return true;
}

// The versions of the symbols up to `last` that relocations name: the
// dynamic loader takes each as an index into its table of versions,
// unchecked, and a version read from past the table's end can make it
// stop the process.
bool VersionIndexesFit(const Image &image, const Dynamic &d, uint64_t last, std::string *why) {
  if (!d.Has(DT_VERSYM)) return true;
  uint64_t high = 0;
  if (!HighestVersionIndex(image, d, &high, why)) return false;
  if (high == 0 || last == 0) return true;
  uint64_t offset;
  if (!Maps(image, d[DT_VERSYM], (last + 1) * sizeof(Elf64_Half), &offset)) {
    *why = kDamaged + "the table of DT_VERSYM" + kUnmapped;
    return false;
  }
  std::vector<Elf64_Half> versions(last + 1);
  if (!ReadAt(image.fd, versions.data(), versions.size() * sizeof(Elf64_Half), static_cast<off_t>(offset)))
    return true;  // the file changed meanwhile: the loader's guard has it
  for (uint64_t k = 1; k <= last; ++k) {
    if ((versions[k] & 0x7fff) <= high) continue;
    *why = "its symbol versions are damaged: symbol " + std::to_string(k) + " has version " +
           std::to_string(versions[k] & 0x7fff) + ", the highest is " + std::to_string(high);
    return false;
  }
  return true;
}

// Every relocation writes inside the object's memory (the dynamic loader
// writes where a relocation says, and a write that lands in the program's
// own memory would not fault), and names a symbol whose version is one the
// object has.
bool RelocationsFit(const Image &image, const Dynamic &d, std::string *why) {
  const struct {
    Tag table;
    Elf64_Sxword sizeTag;
  } tables[] = {{MORV_TAG(DT_RELA), DT_RELASZ}, {MORV_TAG(DT_JMPREL), DT_PLTRELSZ}};
  uint64_t lastSymbol = 0;
  for (const auto &t : tables) {
    if (!d.Has(t.table.tag)) continue;
    const bool fit = EveryRelocation(image, d[t.table.tag], d[t.sizeTag] / sizeof(Elf64_Rela),
                                     [&](uint64_t k, const Elf64_Rela &r) {
      if (ELF64_R_TYPE(r.r_info) == 0) return true;  // R_*_NONE: not applied
      if (!IsRelative(ELF64_R_TYPE(r.r_info)))  // applied without its symbol
        lastSymbol = std::max<uint64_t>(lastSymbol, ELF64_R_SYM(r.r_info));
      if (InMemory(image, r.r_offset, sizeof(Elf64_Addr))) return true;
      *why = "its relocations are damaged: relocation " + std::to_string(k) + " of " +
             t.table.name + " writes outside the object";
      return false;
    });
    if (!fit) return false;
  }
  return VersionIndexesFit(image, d, lastSymbol, why);
}
#undef MORV_TAG

// The GNU hash table's filter, whose length in words the dynamic loader
// asserts is a power of two.
bool GnuHashFits(const Image &image, const Dynamic &d, std::string *why) {
  Elf64_Word head[4] = {};
  if (!d.Has(DT_GNU_HASH) || !ReadMapped(image, d[DT_GNU_HASH], head, sizeof head)) return true;
  const Elf64_Word words = head[2];
  if ((words & (words - 1)) != 0) {
    *why = "its GNU hash table is damaged: its filter has " + std::to_string(words) +
           " words, not a power of two";
    return false;
  }
  return true;
}

// The name at `at` in the string table; false when it is not in the table
// or has no end there.
bool NameAt(const Image &image, const Dynamic &d, uint64_t at, std::string *name) {
  if (at >= d[DT_STRSZ]) return false;
  std::string text(std::min<uint64_t>(d[DT_STRSZ] - at, kMaxName), '\0');
  if (!ReadMapped(image, d[DT_STRTAB] + at, text.data(), text.size())) return false;
  const size_t end = text.find('\0');
  if (end == std::string::npos) return false;
  name->assign(text, 0, end);
  return true;
}

// Each library the version needs name is one the object needs: the
// dynamic loader asserts that it has loaded it.
bool VersionNeedsFit(const Image &image, const Dynamic &d, std::string *why) {
  if (!d.Has(DT_VERNEED)) return true;
  std::vector<std::string> needed;
  for (Elf64_Xword at : d.needed) {
    std::string name;
    if (NameAt(image, d, at, &name)) needed.push_back(name);
  }
  uint64_t address = d[DT_VERNEED];
  for (size_t k = 0; k < kMaxVersionNeeds; ++k) {
    Elf64_Verneed need;
    if (!ReadMapped(image, address, &need, sizeof need)) {
      *why = kDamaged + "its version needs" + kUnmapped;
      return false;
    }
    if (k == 0 && need.vn_version != 1) return true;  // the dynamic loader refuses it itself
    std::string file;
    if (!NameAt(image, d, need.vn_file, &file) ||
        std::find(needed.begin(), needed.end(), file) == needed.end()) {
      *why = kDamaged + "its version needs name a library it does not need";
      return false;
    }
    if (need.vn_next == 0) return true;
    address = EndOf(address, need.vn_next);
  }
  *why = kDamaged + "its version needs do not end";
  return false;
}

// The dynamic section, read where the dynamic loader reads it (at its
// address, up to its first DT_NULL), and what it names.
bool DynamicFits(const Image &image, const Elf64_Phdr &segment, std::string *why) {
  std::vector<Elf64_Dyn> entries(
      std::min<uint64_t>(segment.p_filesz / sizeof(Elf64_Dyn), kMaxDynamicEntries));
  if (!ReadMapped(image, segment.p_vaddr, entries.data(), entries.size() * sizeof(Elf64_Dyn))) {
    *why = kDamaged + "it" + kUnmapped;
    return false;
  }
  Dynamic d;
  const auto end = std::find_if(entries.begin(), entries.end(),
                                [](const Elf64_Dyn &e) { return e.d_tag == DT_NULL; });
  if (end == entries.end()) {
    *why = kDamaged + "it has no end";
    return false;
  }
  for (auto e = entries.begin(); e != end; ++e) {
    if (e->d_tag == DT_NEEDED) d.needed.push_back(e->d_un.d_val);
    d.values[e->d_tag] = e->d_un.d_val;
  }
  return EntriesFit(d, why) && TablesFit(image, d, why) && RelativeRelocationsFit(image, d, why) &&
         RelocationsFit(image, d, why) &&
         GnuHashFits(image, d, why) && VersionNeedsFit(image, d, why);
}

}  // namespace

bool ElfImageFits(int fd, const struct stat &file, std::string *why) {
  if (S_ISDIR(file.st_mode)) {
    *why = "it is a directory, not a shared object";
    return false;
  }
  if (!S_ISREG(file.st_mode)) {
    *why = "it is not a regular file";
    return false;
  }
  const uint64_t fileSize = file.st_size < 0 ? 0 : static_cast<uint64_t>(file.st_size);
  unsigned char ident[EI_NIDENT] = {};
  if (!ReadAt(fd, ident, SELFMAG, 0) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
    *why = "it is not a shared object (not an ELF file)";
    return false;
  }
  Elf64_Ehdr header;
  if (!ReadAt(fd, ident, sizeof ident, 0) || (ident[EI_CLASS] == ELFCLASS64 &&
                                              !ReadAt(fd, &header, sizeof header, 0))) {
    *why = CutShort("its ELF header", sizeof header, fileSize);
    return false;
  }
  if (ident[EI_CLASS] != ELFCLASS64 ||
      ident[EI_DATA] != (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB))
    return true;
  if (header.e_phnum == 0) return true;  // the dynamic loader refuses it by its header
  if (header.e_phentsize != sizeof(Elf64_Phdr)) {
    *why = "its program headers are not of this machine's size";
    return false;
  }
  const uint64_t tableSize = uint64_t{header.e_phnum} * sizeof(Elf64_Phdr);
  const uint64_t tableEnd = EndOf(header.e_phoff, tableSize);
  std::vector<Elf64_Phdr> table(header.e_phnum);
  if (tableEnd > fileSize ||
      !ReadAt(fd, table.data(), tableSize, static_cast<off_t>(header.e_phoff))) {
    *why = CutShort("its program header table", tableEnd, fileSize);
    return false;
  }
  Image image{fd, {}};
  const Elf64_Phdr *dynamic = nullptr, *relro = nullptr;
  for (const Elf64_Phdr &segment : table) {
    if (segment.p_type == PT_DYNAMIC) dynamic = &segment;
    if (segment.p_type == PT_GNU_RELRO) relro = &segment;
    if (segment.p_type != PT_LOAD) continue;
    const uint64_t end = EndOf(segment.p_offset, segment.p_filesz);
    if (end > fileSize) {
      *why = CutShort("a loadable segment", end, fileSize);
      return false;
    }
    image.loads.push_back(segment);
  }
  if (!SegmentsFit(image.loads, why)) return false;
  // The dynamic loader makes this range read-only once it has relocated
  // the object, whatever memory it names.
  if (relro && relro->p_memsz > 0 && !InMemory(image, relro->p_vaddr, relro->p_memsz)) {
    *why = "its range read-only after relocation (PT_GNU_RELRO) lies outside its loadable segments";
    return false;
  }
  // No dynamic section: the dynamic loader refuses it with a message.
  return !dynamic || DynamicFits(image, *dynamic, why);
}

}  // namespace hostsupport
