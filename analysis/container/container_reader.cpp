/*
 * Reads sections of a compiled-shader container into caller-owned records. Each entry point opens
 * the image with OpenContainer, which validates the headers and builds a list of sections pointing
 * into the image, then hands RunPass a handler table and the targets to fill. RunPass checks every
 * section it will read before filling anything, so the fill functions can read without repeating
 * bounds checks. Filled data is copied out of the image. Legacy images given to LoadProgramBinary
 * leave this path early and go to ReadLegacyContainer.
 */
#include "analysis/container/container_reader.h"

#include "analysis/container/byte_cursor.h"
#include "analysis/os/memory.h"

#include <algorithm>
#include <iterator>
#include <cstring>
#include <new>

namespace orv {

using namespace container;

namespace {

// Passed to os::MemAlloc and os::MemFree alike, so a buffer allocated here is released under the
// same tag.
constexpr int kHeapTag = 1;

// Callers may pass null when they don't want a reason. Only the pointer is stored, so text must
// outlive the call; string literals do.
void SetReason(const char** reason, const char* text) {
  if (reason != nullptr) *reason = text;
}

// ---- header checks ----

struct IdentCheck {
  std::uint32_t offset;
  std::uint8_t value;
  const char* reason;
};
// Tested in order, and the first mismatch supplies the reason. The four magic bytes come first so
// that a file of another format is reported as such, not as an ELF image of the wrong class.
constexpr IdentCheck kIdentChecks[] = {
    {0, 0x7F, "not an ELF image"}, {1, 'E', "not an ELF image"},
    {2, 'L', "not an ELF image"},  {3, 'F', "not an ELF image"},
    {4, 1, "not a 32-bit ELF image"}, {5, 1, "not a little-endian ELF image"},
    {6, 1, "unknown ELF identification version"},
};

// ---- what each pass reads ----

// Everything a pass may fill; a pass only touches what its table names.
struct ReadTargets {
  // The fill functions dereference these pointers without testing them. An entry point must
  // therefore set each one that its handler table uses; the others stay null.
  HwShaderOutput* first = nullptr;
  HwShaderOutput* second = nullptr;
  ContainerInputTable* inputs = nullptr;
  ContainerFetchInputTable* fetchInputs = nullptr;
  ContainerConstantTable* constants = nullptr;
  ContainerLoopConstantTable* loopConstants = nullptr;
  ContainerOutputTable* outputs = nullptr;
  SoftVapIl* softVapIl = nullptr;
};

using CheckFn = bool (*)(const SectionEntry&, const char** reason);
using FillFn = bool (*)(const SectionEntry&, ReadTargets&, const char** reason);

// Ties a section type to its two steps. Whatever fill assumes about the section's size has to be
// established by check, because fill doesn't look again.
struct SectionHandler {
  std::uint32_t type;
  CheckFn check;
  FillFn fill;
};

bool OutOfMemory(const char** reason) {
  SetReason(reason, "out of memory");
  return false;
}

// A fresh owned copy of bytes (os::MemAlloc; 0 bytes gives the marker).
template <typename T>
bool CopyOwned(const std::uint8_t* bytes, std::uint32_t length, T*& target) {
  // The target is assigned only after the allocation succeeded, so a failure leaves it unchanged.
  auto* copy = static_cast<std::uint8_t*>(os::MemAlloc(kHeapTag, length));
  if (copy == nullptr) return false;
  if (length != 0) std::memcpy(copy, bytes, length);
  target = reinterpret_cast<T*>(copy);
  return true;
}

// Frees the previous buffer first, so copy must be null or a block from os::MemAlloc with this
// tag. Pointer and size are cleared before the new allocation; if that fails, the caller holds an
// empty buffer instead of a freed one. If a section type occurs twice, the later section replaces
// the earlier.
bool ReplaceBytes(const SectionEntry& s, std::uint32_t& size, std::uint8_t*& copy, const char** reason) {
  os::MemFree(kHeapTag, copy);
  copy = nullptr;
  size = 0;
  if (!CopyOwned(s.data, s.header.size, copy)) return OutOfMemory(reason);
  size = s.header.size;
  return true;
}

template <std::size_t N>
bool ResetTable(RecordTable<WordRecord<N>>& table, std::uint32_t count, const char** reason) {
  // The old items go first and the count drops to 0 before allocating, so a failed allocation
  // leaves an empty table. The count is raised only once the zero-initialized items exist.
  table.Release();
  table.count = 0;
  table.items = new (std::nothrow) WordRecord<N>[count]();
  if (table.items == nullptr) return OutOfMemory(reason);
  table.count = count;
  return true;
}

// Renumbers the kinds stored in the file: 0 becomes 2, 1 becomes 0 and 2 becomes 1. Other values
// pass through MapConstantKind unchanged.
constexpr std::uint32_t kConstantKindMap[] = {2, 0, 1};
constexpr std::uint32_t MapConstantKind(std::uint32_t kind) {
  return kind < std::size(kConstantKindMap) ? kConstantKindMap[kind] : kind;
}

// -- checks --

bool CheckNothing(const SectionEntry&, const char**) { return true; }

// For this section entsize holds the number of entries, not the size of one. Entries vary in
// length: a 16-byte head followed by a NUL-terminated text. As each takes at least 17 bytes,
// passing this walk also limits the count to size / 17 before FillOutputs allocates a table for
// it.
bool CheckOutputs(const SectionEntry& s, const char** reason) {
  ByteCursor cursor(s.data, s.header.size);
  for (std::uint32_t i = 0; i < s.header.entsize; ++i) {
    if (!cursor.Skip(kOutputHeadBytes) || !cursor.SkipCString()) {
      SetReason(reason, "\"outputs\" holds fewer entries than its header counts");
      return false;
    }
  }
  return true;
}

// Must pass before any word of the head is loaded; CheckInfo calls it first for that reason.
bool CheckInfoHead(const SectionEntry& s, const char** reason) {
  if (s.header.size < HwShaderInfo::kHeadBytes) {
    SetReason(reason, "\"info\" is shorter than its fixed head");
    return false;
  }
  return true;
}

bool CheckInfo(const SectionEntry& s, const char** reason) {
  if (!CheckInfoHead(s, reason)) return false;
  const std::uint32_t n = LoadU32(s.data + 4 * HwShaderInfo::kWordExtraCount);
  // Summed in 64 bits, since 4 * n can exceed 32 bits: n = 0x40000000 would wrap to 0 and seem to
  // fit. With n = 3 and both block flags set, the section needs the head, 12 bytes and two blocks.
  std::uint64_t needed = HwShaderInfo::kHeadBytes + 4ull * n;
  if (LoadU32(s.data + 4 * HwShaderInfo::kWordBlockFlagA) != 0 &&
      LoadU32(s.data + 4 * HwShaderInfo::kWordBlockFlagB) != 0) {
    needed += 2 * HwShaderInfo::kBlockBytes;
  }
  if (needed > s.header.size) {
    SetReason(reason, "\"info\" is shorter than the extra words and blocks it announces");
    return false;
  }
  return true;
}

// Walks every entry the count announces, so the whole layout must fit. A
// vertex shader without software-vertex code may carry an empty section.
bool CheckSoftVapIl(const SectionEntry& s, const char** reason) {
  if (s.header.size == 0) return true;
  ByteCursor cursor(s.data, s.header.size);
  std::uint8_t count = 0;
  std::uint32_t keyBytes = 0;
  // The section opens with 5 bytes: a one-byte entry count and a 32-bit key length shared by all
  // entries.
  bool ok = cursor.U8(count) && cursor.U32(keyBytes);
  // The count applies to each group, so count = 2 means 2 * kGroupCount entries in a row. Every
  // entry is a 32-bit code length, then the key, then the code. The first failed step ends the
  // loop through ok.
  for (std::uint32_t i = 0; ok && i < SoftVapIl::kGroupCount * count; ++i) {
    std::uint32_t codeBytes = 0;
    ok = cursor.U32(codeBytes) && cursor.Skip(keyBytes) && cursor.Skip(codeBytes);
  }
  if (!ok) SetReason(reason, "\".softvapil\" entries run past the section");
  return ok;
}

// -- fills --

bool FillText(const SectionEntry& s, ReadTargets& t, const char** reason) {
  return ReplaceBytes(s, t.first->codeSize, t.first->code, reason);
}
bool FillPassThruText(const SectionEntry& s, ReadTargets& t, const char** reason) {
  return ReplaceBytes(s, t.second->codeSize, t.second->code, reason);
}
bool FillIlFirst(const SectionEntry& s, ReadTargets& t, const char** reason) {
  return ReplaceBytes(s, t.first->ilSize, t.first->il, reason);
}
bool FillIlSecond(const SectionEntry& s, ReadTargets& t, const char** reason) {
  return ReplaceBytes(s, t.second->ilSize, t.second->il, reason);
}

bool FillInputTable(const SectionEntry& s, ContainerInputTable& table, const char** reason) {
  // The count comes from the section size, and an incomplete record at the end is ignored: 60
  // bytes give 2 records, with 4 bytes left over.
  const std::uint32_t count = s.header.size / kRecord28Bytes;
  if (!ResetTable(table, count, reason)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* r = s.data + i * kRecord28Bytes;
    // Only the first three of the seven words in the file are kept; the last two fields of the
    // table record start as zero.
    table.items[i] = {LoadU32(r), LoadU32(r + 4), LoadU32(r + 8), 0, 0};
  }
  return true;
}
bool FillInputs(const SectionEntry& s, ReadTargets& t, const char** reason) {
  return FillInputTable(s, *t.inputs, reason);
}

bool FillFetchInputs(const SectionEntry& s, ReadTargets& t, const char** reason) {
  const std::uint32_t count = s.header.size / kRecord28Bytes;
  if (!ResetTable(*t.fetchInputs, count, reason)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    for (std::uint32_t w = 0; w < 7; ++w) t.fetchInputs->items[i][w] = LoadU32(s.data + i * kRecord28Bytes + 4 * w);
  }
  return true;
}

bool FillConstants(const SectionEntry& s, ReadTargets& t, const char** reason) {
  const std::uint32_t count = s.header.size / kRecord28Bytes;
  if (!ResetTable(*t.constants, count, reason)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto& entry = t.constants->items[i];
    for (std::uint32_t w = 0; w < 7; ++w) entry[w] = LoadU32(s.data + i * kRecord28Bytes + 4 * w);
    // The first word is the kind and needs renumbering; the other six are stored as read.
    entry[0] = MapConstantKind(entry[0]);
  }
  return true;
}

// Words 0, 1, 3-7 of each 32-byte record; word 2 is not kept.
constexpr std::uint32_t kLoopConstantWords[] = {0, 1, 3, 4, 5, 6, 7};

bool FillLoopConstants(const SectionEntry& s, ReadTargets& t, const char** reason) {
  const std::uint32_t count = s.header.size / kRecord32Bytes;
  if (!ResetTable(*t.loopConstants, count, reason)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto& entry = t.loopConstants->items[i];
    for (std::uint32_t w = 0; w < 7; ++w) {
      // The source index comes from kLoopConstantWords, so from the third field on the positions
      // shift by one: entry[2] receives word 3 and entry[6] receives word 7.
      entry[w] = LoadU32(s.data + i * kRecord32Bytes + 4 * kLoopConstantWords[w]);
    }
    entry[0] = MapConstantKind(entry[0]);
  }
  return true;
}

bool FillOutputs(const SectionEntry& s, ReadTargets& t, const char** reason) {
  // Taken from entsize, as in CheckOutputs; the two walks must step through the entries in the
  // same way.
  const std::uint32_t count = s.header.entsize;
  if (!ResetTable(*t.outputs, count, reason)) return false;
  ByteCursor cursor(s.data, s.header.size);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* head = nullptr;
    cursor.Take(kOutputHeadBytes, head);  // checked before any fill
    cursor.SkipCString();
    // Keeps three of the four head words. The fourth and the text are stepped over only to reach
    // the next entry.
    t.outputs->items[i] = {LoadU32(head), LoadU32(head + 4), LoadU32(head + 8)};
  }
  return true;
}

bool FillInfo(const SectionEntry& s, ReadTargets& t, const char** reason) {
  HwShaderInfo& info = *t.first;
  // Drops what an earlier load left behind before the pointers below are set again.
  info.Release();
  const std::uint8_t* p = s.data;
  for (std::uint32_t w = 0; w < HwShaderInfo::kHeadWords; ++w) info.words[w] = LoadU32(p + 4 * w);
  p += HwShaderInfo::kHeadBytes;

  const std::uint32_t n = info.words[HwShaderInfo::kWordExtraCount];
  // The extra words are kept only if the head asks for it. CheckInfo has counted them in either
  // case.
  if (info.words[HwShaderInfo::kWordKeepExtraWords] != 0 && n > 0) {
    auto* extra = static_cast<std::uint32_t*>(os::MemAlloc(kHeapTag, 4ull * n));
    if (extra == nullptr) return OutOfMemory(reason);
    for (std::uint32_t i = 0; i < n; ++i) extra[i] = LoadU32(p + 4ull * i);
    info.extraWords = extra;
  }
  // Advances even when the extra words weren't kept, because the blocks come after them in the
  // file. With n = 3 the first block starts 12 bytes behind the head.
  p += 4ull * n;

  if (info.HasBlocks()) {
    for (std::uint8_t*& block : info.blocks) {
      if (!CopyOwned(p, HwShaderInfo::kBlockBytes, block)) return OutOfMemory(reason);
      p += HwShaderInfo::kBlockBytes;
    }
  }
  // The tail isn't stored in the section as such: it is zeroed, then its first word repeats block
  // flag B from the head.
  std::fill(std::begin(info.tail), std::end(info.tail), 0u);
  info.tail[0] = info.words[HwShaderInfo::kWordBlockFlagB];
  return true;
}

// Overwrites just the stage value words and leaves the rest of the record as the caller passed it.
// Unlike FillInfo it releases nothing and reads only from the head, which is why CheckInfoHead is
// paired with it.
bool FillStageValues(const SectionEntry& s, ReadTargets& t, const char**) {
  for (std::uint32_t i = 0; i < HwShaderInfo::kStageValueCount; ++i) {
    const std::uint32_t w = HwShaderInfo::kWordStageValues + i;
    t.first->words[w] = LoadU32(s.data + 4 * w);
  }
  return true;
}

bool FillS2hMap(const SectionEntry& s, ReadTargets& t, const char** reason) {
  return FillInputTable(s, *t.inputs, reason);
}

bool FillSoftVapIl(const SectionEntry& s, ReadTargets& t, const char** reason) {
  SoftVapIl& record = *t.softVapIl;
  // Emptied before the size test, so an empty section also clears what the record held before.
  record.Release();
  record.keyBytes = 0;
  if (s.header.size == 0) return true;
  ByteCursor cursor(s.data, s.header.size);
  std::uint8_t count = 0;
  std::uint32_t keyBytes = 0;
  // The results of the cursor calls are not tested here because CheckSoftVapIl has already walked
  // the same layout to its end.
  cursor.U8(count);
  cursor.U32(keyBytes);
  const std::uint32_t kept = std::min<std::uint32_t>(count, SoftVapIl::kMaxEntries);
  record.keyBytes = keyBytes;
  record.count = 0;
  for (auto& group : record.groups) {
    // Runs to the count in the file, not to kept. The next group begins after all entries of this
    // one, so with count = 5 the last two must still be stepped over or the following group would
    // be read from the wrong place.
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t codeBytes = 0;
      const std::uint8_t* key = nullptr;
      const std::uint8_t* code = nullptr;
      cursor.U32(codeBytes);
      cursor.Take(keyBytes, key);
      cursor.Take(codeBytes, code);
      if (i >= kept) continue;  // the record has room for three
      SoftVapIlEntry& entry = group[i];
      // Cleared first, so if the key or code copy fails, the pointer not yet filled is null.
      entry = {};
      entry.codeBytes = codeBytes;
      if (!CopyOwned(key, keyBytes, entry.key) || !CopyOwned(code, codeBytes, entry.code)) {
        // Keep what is owned reachable for Release.
        record.count = kept;
        return OutOfMemory(reason);
      }
    }
  }
  record.count = kept;
  return true;
}

// The full load of a program. Section types missing from a table are ignored by that pass, so IL
// sections don't disturb this one.
constexpr SectionHandler kLoadProgramHandlers[] = {
    {kSecText, CheckNothing, FillText},
    {kSecConstants, CheckNothing, FillConstants},
    {kSecInputs, CheckNothing, FillInputs},
    {kSecOutputs, CheckOutputs, FillOutputs},
    {kSecInfo, CheckInfo, FillInfo},
    {kSecFetchInputs, CheckNothing, FillFetchInputs},
    {kSecLoopConstants, CheckNothing, FillLoopConstants},
};

// Sends plain IL to the first output and patched IL to the second.
constexpr SectionHandler kIlHandlers[] = {
    {kSecIl, CheckNothing, FillIlFirst},
    {kSecPatchedIl, CheckNothing, FillIlSecond},
};

// The same section type can mean a different target here: patched IL goes to the first output,
// whereas kIlHandlers puts it in the second. The info section supplies stage values only, and the
// S2H map is stored through the inputs pointer.
constexpr SectionHandler kSoftVertexHandlers[] = {
    {kSecInfo, CheckInfoHead, FillStageValues},
    {kSecSoftVapIl, CheckSoftVapIl, FillSoftVapIl},
    {kSecS2hMapTable, CheckNothing, FillS2hMap},
    {kSecPatchedIl, CheckNothing, FillIlFirst},
    {kSecPassThruText, CheckNothing, FillPassThruText},
};

// Null means that the pass has no interest in this type, which is not an error.
template <std::size_t N>
const SectionHandler* FindHandler(const SectionHandler (&handlers)[N], std::uint32_t type) {
  for (const SectionHandler& h : handlers) {
    if (h.type == type) return &h;
  }
  return nullptr;
}

// Header, program header and section list of an image.
bool OpenContainer(const void* image, std::uint32_t imageSize, ElfHeader& elf, SectionList& list,
                   const char** reason) {
  if (image == nullptr) {
    SetReason(reason, "no image");
    return false;
  }
  const auto* begin = static_cast<const std::uint8_t*>(image);
  const std::uint8_t* end = begin + imageSize;
  const std::uint8_t* position = begin;
  if (!ElfReadHeader(position, end, elf, reason)) return false;

  // Clamped so that the pointer never goes beyond the end of the image; an offset that was too
  // large is then rejected by the test below.
  position = begin + std::min<std::uint64_t>(elf.phoff, imageSize);
  ProgramHeader program{};
  // The program header must be present and complete, but its values are not used further.
  if (elf.phoff > imageSize || !ContainerReadPhdr(position, end, program)) {
    SetReason(reason, "program header lies outside the image");
    return false;
  }

  if (elf.shoff > imageSize) {
    SetReason(reason, "section headers lie outside the image");
    return false;
  }
  position = begin + elf.shoff;
  // Section headers are read back to back, each successful read moving position on by 40 bytes.
  // With shnum = 0 the list stays empty and the open still succeeds.
  for (std::uint32_t i = 0; i < elf.shnum; ++i) {
    if (!ContainerReadSectionHeader(position, begin, end, list)) {
      SetReason(reason, "a section header or its data lies outside the image");
      return false;
    }
  }
  return true;
}

// Checks every section the pass reads, then fills; only running out of
// memory can stop a fill halfway.
template <std::size_t N>
bool RunPass(const ElfHeader& elf, const SectionList& list, const SectionHandler (&handlers)[N],
             ReadTargets& targets, const char** reason) {
  for (std::uint32_t i = 0; i < list.Count(); ++i) {
    // The section named by shstrndx is skipped by its index, whatever type its header gives. Both
    // loops must skip alike and use the same lookup, or a section could be filled without having
    // been checked.
    if (i == elf.shstrndx) continue;
    const SectionHandler* h = FindHandler(handlers, list[i].header.type);
    if (h != nullptr && !h->check(list[i], reason)) return false;
  }
  // Fills run in file order, and a failure here leaves the targets of earlier sections filled.
  for (std::uint32_t i = 0; i < list.Count(); ++i) {
    if (i == elf.shstrndx) continue;
    const SectionHandler* h = FindHandler(handlers, list[i].header.type);
    if (h != nullptr && !h->fill(list[i], targets, reason)) return false;
  }
  return true;
}

}  // namespace

namespace container {

bool ElfReadHeader(const std::uint8_t*& position, const std::uint8_t* end, ElfHeader& header, const char** reason) {
  // Compares the remaining length instead of forming position + 52, which could point past the end
  // of the image.
  if (end - position < static_cast<std::ptrdiff_t>(kElfHeaderSize)) {
    SetReason(reason, "image shorter than an ELF header");
    return false;
  }
  const std::uint8_t* p = position;
  std::memcpy(header.ident, p, kIdentSize);
  header.type = LoadU16(p + 16);
  header.machine = LoadU16(p + 18);
  header.version = LoadU32(p + 20);
  header.entry = LoadU32(p + 24);
  header.phoff = LoadU32(p + 28);
  header.shoff = LoadU32(p + 32);
  header.flags = LoadU32(p + 36);
  header.ehsize = LoadU16(p + 40);
  header.phentsize = LoadU16(p + 42);
  header.phnum = LoadU16(p + 44);
  header.shentsize = LoadU16(p + 46);
  header.shnum = LoadU16(p + 48);
  header.shstrndx = LoadU16(p + 50);
  // Moves on before the values are judged, so after a rejected header position is already behind
  // it; only an image that is too short leaves it in place.
  position += kElfHeaderSize;

  for (const IdentCheck& check : kIdentChecks) {
    if (header.ident[check.offset] != check.value) {
      SetReason(reason, check.reason);
      return false;
    }
  }
  const std::uint8_t osAbi = header.ident[7];
  if (osAbi != kOsAbiContainer && osAbi != kOsAbiLegacy) {
    SetReason(reason, "not a compiled-shader container (OS/ABI)");
    return false;
  }
  if (header.type != kElfTypeExec) {
    SetReason(reason, "not an executable ELF image");
    return false;
  }
  if (!IsAcceptedMachine(header.machine)) {
    SetReason(reason, "unknown machine");
    return false;
  }
  // The flags hold the stage code plus 1, so 1 is pixel and 7 is compute. Zero stands for no stage
  // and is refused.
  if (header.flags < 1 || header.flags > kStageCodeCount) {
    SetReason(reason, "unknown shader stage in the ELF flags");
    return false;
  }
  return true;
}

bool ContainerReadPhdr(const std::uint8_t*& position, const std::uint8_t* end, ProgramHeader& header) {
  if (end - position < static_cast<std::ptrdiff_t>(kProgramHeaderSize)) return false;
  std::uint32_t words[8];
  for (std::uint32_t i = 0; i < 8; ++i) words[i] = LoadU32(position + 4 * i);
  header = {words[0], words[1], words[2], words[3], words[4], words[5], words[6], words[7]};
  position += kProgramHeaderSize;
  return true;
}

bool ContainerReadSectionHeader(const std::uint8_t*& position, const std::uint8_t* image, const std::uint8_t* end,
                                SectionList& list) {
  if (end - position < static_cast<std::ptrdiff_t>(kSectionHeaderSize)) return false;
  std::uint32_t w[10];
  for (std::uint32_t i = 0; i < 10; ++i) w[i] = LoadU32(position + 4 * i);
  const SectionHeader header = {w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9]};
  const std::uint64_t imageSize = static_cast<std::uint64_t>(end - image);
  // Added in 64 bits: offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32 bits and pass. An
  // empty section placed exactly at the end of the image is accepted.
  if (static_cast<std::uint64_t>(header.offset) + header.size > imageSize) return false;
  position += kSectionHeaderSize;
  // The entry borrows its data from the image, so the image must stay alive as long as the list is
  // used.
  list.Push(SectionEntry{header, image + header.offset});
  return true;
}

}  // namespace container

namespace gsl {

bool LoadProgramBinary(const void* image, std::uint32_t imageSize, std::uint32_t* osAbi, HwShaderOutput& output,
                       ContainerInputTable& inputs, ContainerFetchInputTable& fetchInputs,
                       ContainerConstantTable& constants, ContainerLoopConstantTable& loopConstants,
                       ContainerOutputTable& outputs, const char** reason) {
  const auto* bytes = static_cast<const std::uint8_t*>(image);
  // The size test comes before the reads of bytes 7 and 18. ReadLegacyContainer isn't given
  // fetchInputs, so a legacy load leaves that table as the caller passed it.
  if (bytes != nullptr && imageSize >= kElfHeaderSize && bytes[7] == kOsAbiLegacy) {
    if (osAbi != nullptr) *osAbi = kOsAbiLegacy;
    const std::uint16_t machine = LoadU16(bytes + 18);
    // Narrower than IsAcceptedMachine, which also admits 126.
    if (machine < 123 || machine > 125) {
      SetReason(reason, "unknown machine in a legacy container");
      return false;
    }
    return ReadLegacyContainer(bytes, imageSize, output, inputs, constants, loopConstants, outputs, reason);
  }

  ElfHeader elf{};
  SectionList list;
  if (!OpenContainer(image, imageSize, elf, list, reason)) return false;
  // Written as soon as the container has opened, so the caller learns the OS/ABI even when a
  // section is rejected afterwards.
  if (osAbi != nullptr) *osAbi = elf.ident[7];
  ReadTargets targets;
  targets.first = &output;
  targets.inputs = &inputs;
  targets.fetchInputs = &fetchInputs;
  targets.constants = &constants;
  targets.loopConstants = &loopConstants;
  targets.outputs = &outputs;
  return RunPass(elf, list, kLoadProgramHandlers, targets, reason);
}

bool ExtractIlSections(const void* image, std::uint32_t imageSize, HwShaderOutput& first, HwShaderOutput& second,
                       const char** reason) {
  ElfHeader elf{};
  SectionList list;
  if (!OpenContainer(image, imageSize, elf, list, reason)) return false;
  ReadTargets targets;
  targets.first = &first;
  targets.second = &second;
  if (!RunPass(elf, list, kIlHandlers, targets, reason)) return false;
  // One of the two is enough. The test goes by size, so an IL section of zero bytes counts as
  // absent.
  if (first.ilSize == 0 && second.ilSize == 0) {
    SetReason(reason, "no IL section");
    return false;
  }
  return true;
}

}  // namespace gsl

bool ContainerReadSoftVertexSections(const void* image, std::uint32_t imageSize, HwShaderOutput& first,
                                     HwShaderOutput& second, ContainerInputTable& s2hMap, SoftVapIl& softVapIl,
                                     const char** reason) {
  ElfHeader elf{};
  SectionList list;
  if (!OpenContainer(image, imageSize, elf, list, reason)) return false;
  ReadTargets targets;
  targets.first = &first;
  targets.second = &second;
  // The S2H map has the same record layout as the inputs table and shares its target pointer and
  // fill code.
  targets.inputs = &s2hMap;
  targets.softVapIl = &softVapIl;
  return RunPass(elf, list, kSoftVertexHandlers, targets, reason);
}

}  // namespace orv
