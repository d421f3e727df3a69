// Host streams: the in-memory byte vectors a class reads and writes its
// stored window forms through, and the table's block and byte slots.
// Uses the class host's state (classstate.h) and the core table.
#include <algorithm>
#include <cstring>

#include "window/classstate.h"

namespace host::win {

// The read status a class sees through the table's ReadStatus slot: ReadBlock sets it to the
// length of the block it returns, or 0 when it returns none, and a short ReadBytes sets it back to
// 0.
int32_t gReadStatus = 0;

namespace {

// Appends a 32-bit value low byte first; for example 300 becomes 0x2C, 0x01, 0, 0. Each block in a
// stream is such a length word followed by that many bytes.
void PutWord(HostStream *s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s->bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void *ReadBlock(HostStream *s, int32_t) {
  gReadStatus = 0;
  if (!s) {
    Say("ReadBlock: no stream");
    return nullptr;
  }
  // Fewer than 4 bytes left means there is no length word, so the read returns null and the
  // position stays where it was.
  if (s->bytes.size() - s->pos < 4) return nullptr;
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(s->bytes[s->pos + i]) << (8 * i);
  // A length larger than the bytes that follow, or too large for an int32, means a broken stream.
  // The position jumps to the end so every later read finds nothing.
  if (n > s->bytes.size() - s->pos - 4 || n > static_cast<uint32_t>(INT32_MAX)) {
    Say("ReadBlock: the stream ends inside a block");
    s->pos = s->bytes.size();
    return nullptr;
  }
  s->pos += 4;
  // A zero-length block is consumed but yields null, the same as no block, and the status stays 0.
  if (n == 0) return nullptr;
  void *block = Core()->MemAlloc(n);
  std::memcpy(block, s->bytes.data() + s->pos, n);
  s->pos += n;
  gReadStatus = static_cast<int32_t>(n);  // how far the class may read
  return block;
}

void WriteBlock(HostStream *s, int32_t, const void *data, int32_t bytes) {
  if (!s) return;
  // A negative size or missing data still writes a zero length word. That keeps the framing
  // intact, and the reader later gets an empty block.
  if (bytes < 0 || (bytes > 0 && !data)) {
    Say("WriteBlock: no data for a block of " + std::to_string(bytes) + " bytes");
    PutWord(s, 0);
    return;
  }
  PutWord(s, static_cast<uint32_t>(bytes));
  const uint8_t *p = static_cast<const uint8_t *>(data);
  s->bytes.insert(s->bytes.end(), p, p + bytes);
}

int32_t ReadBytes(HostStream *s, void *dest, int32_t n) {
  if (!s || !dest || n < 0) {
    Say("ReadBytes: no stream, destination or count");
    return 0;
  }
  size_t avail = s->bytes.size() - s->pos;
  // Copies what is left, up to n, and zero-fills the rest of the destination. With 3 bytes left
  // and n = 5, 3 bytes are copied, 2 are zeroed and 3 is returned.
  size_t take = std::min(avail, static_cast<size_t>(n));
  if (take > 0) std::memcpy(dest, s->bytes.data() + s->pos, take);
  std::memset(static_cast<uint8_t *>(dest) + take, 0, static_cast<size_t>(n) - take);
  s->pos += take;
  if (take < static_cast<size_t>(n)) gReadStatus = 0;
  return static_cast<int32_t>(take);
}

void WriteBytes(HostStream *s, const void *source, int32_t n) {
  if (!s) return;
  if (n < 0 || (n > 0 && !source)) {
    Say("WriteBytes: no data");
    return;
  }
  const uint8_t *p = static_cast<const uint8_t *>(source);
  s->bytes.insert(s->bytes.end(), p, p + n);
}

}  // namespace

void InstallStreamSlots(UtilityFuncTable &t) {
  t.ReadStatus = &gReadStatus;
  t.ReadBlock = ReadBlock;
  t.WriteBlock = WriteBlock;
  t.ReadBytes = ReadBytes;
  t.WriteBytes = WriteBytes;
}

// The new stream holds its own copy of the bytes and starts at position 0; FreeStream deletes it.
HostStream *NewStream(const std::vector<uint8_t> &bytes) {
  HostStream *s = new HostStream;
  s->bytes = bytes;
  return s;
}

const std::vector<uint8_t> &StreamBytes(HostStream *s) { return s->bytes; }

void FreeStream(HostStream *s) { delete s; }

}  // namespace host::win
