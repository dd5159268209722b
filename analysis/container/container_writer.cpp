/*
 * Turns shader code, record tables and IL into an ELF32 image. Each Add method fills one section
 * in memory and hands it to Commit, which takes ownership and fixes its file offset from the
 * running total of data bytes. Finish then appends the name table and fills both headers, and
 * Serialize copies headers, section data and section headers into one new buffer. The order Init,
 * adds, Finish, Serialize matters, because offsets and header fields come from the totals reached
 * so far. A failed allocation throws std::bad_alloc.
 */
#include "analysis/container/container_writer.h"

#include "analysis/os/memory.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace orv {

using namespace container;

namespace {

constexpr int kHeapTag = 1;
constexpr const char kStrtabName[] = ".shstrtab";

std::unique_ptr<ShaderContainerSection> NewSection(const char* name, std::uint32_t type) {
  return std::make_unique<ShaderContainerSection>(name, type);
}

template <std::size_t N>
void AppendRecords(ShaderContainerSection& section, std::uint32_t count, const WordRecord<N>* records) {
  // A null table gives N zero words per record, so the section keeps the length that count
  // implies: three 7-word records make 84 bytes either way.
  for (std::uint32_t i = 0; i < count; ++i) {
    section.AppendWords(records == nullptr ? nullptr : records[i].data(), N);
  }
}

}  // namespace

// ---- ShaderContainerSection ----

ShaderContainerSection::ShaderContainerSection(const char* name, std::uint32_t type) : name_(name) {
  // Flags and alignment follow from the type alone. The offset and size stay zero until Commit,
  // the name offset until Finish.
  const SectionTypeRow row = SectionTypeFields(type);
  header_.type = type;
  header_.flags = row.flags;
  header_.addralign = row.addralign;
}

ShaderContainerSection::~ShaderContainerSection() { os::MemFree(kHeapTag, data_); }

void ShaderContainerSection::Reserve(std::uint32_t needed) {
  if (needed <= capacity_) return;
  if (needed > 0xFFFFFFF0u) throw std::bad_alloc();
  // Sections are appended a word at a time: growing by half again keeps
  // writing a section linear in its length.
  const std::uint64_t grown = std::max<std::uint64_t>(needed, std::uint64_t{capacity_} + capacity_ / 2);
  // The cap at 0xFFFFFFF0, itself a multiple of 16, keeps the rounding from passing 32 bits.
  // Needing 100 bytes with a capacity of 64 gives max(100, 96) = 100, rounded up to 112.
  const std::uint32_t capacity = static_cast<std::uint32_t>((std::min<std::uint64_t>(grown, 0xFFFFFFF0u) + 15) & ~15ull);
  auto* fresh = static_cast<std::uint8_t*>(os::MemAlloc(kHeapTag, capacity));
  // The old buffer is still in place, so a failed allocation leaves the section unchanged.
  if (fresh == nullptr) throw std::bad_alloc();
  if (length_ != 0) std::memcpy(fresh, data_, length_);
  os::MemFree(kHeapTag, data_);
  data_ = fresh;
  capacity_ = capacity;
}

void ShaderContainerSection::AppendBytes(const void* bytes, std::uint32_t length) {
  // An empty append does not allocate, so a section that receives no bytes keeps a null data_.
  if (length == 0) return;
  // Written as a subtraction so that the test itself cannot wrap.
  if (length > 0xFFFFFFFFu - length_) throw std::bad_alloc();
  Reserve(length_ + length);
  // A null source means zeros, which AppendZeros relies on. A real source must not point into this
  // section's own buffer, since Reserve may just have freed it.
  if (bytes != nullptr) {
    std::memcpy(data_ + length_, bytes, length);
  } else {
    std::memset(data_ + length_, 0, length);
  }
  length_ += length;
}

void ShaderContainerSection::AppendZeros(std::uint32_t length) { AppendBytes(nullptr, length); }

void ShaderContainerSection::AppendU32(std::uint32_t value) {
  std::uint8_t bytes[4];
  StoreU32(bytes, value);
  AppendBytes(bytes, 4);
}

void ShaderContainerSection::AppendWords(const std::uint32_t* words, std::uint32_t count) {
  if (words == nullptr) {
    // The largest count whose byte size fits in 32 bits: 0x3FFFFFFF * 4 is 0xFFFFFFFC, and one
    // more would wrap to 0.
    if (count > 0x3FFFFFFFu) throw std::bad_alloc();
    AppendZeros(count * 4);
    return;
  }
  for (std::uint32_t i = 0; i < count; ++i) AppendU32(words[i]);
}

void ShaderContainerSection::AppendCString(const char* text) {
  if (text != nullptr) AppendBytes(text, static_cast<std::uint32_t>(std::strlen(text)));
  AppendU8(0);
}

// ---- ShaderContainerWriter ----

void ShaderContainerWriter::Init(std::uint32_t programHeaderCount) {
  Clear();
  elf_ = {};
  program_ = {};
  programHeaderCount_ = programHeaderCount;
  // Offsets count from the start of the image: a 52-byte ELF header and one 32-byte program header
  // put the first section at 84.
  dataStart_ = kElfHeaderSize + kProgramHeaderSize * programHeaderCount;
  dataTotal_ = 0;
  shstrndx_ = 0;
}

void ShaderContainerWriter::Commit(std::unique_ptr<ShaderContainerSection> section) {
  SectionHeader& header = section->Header();
  // Sections are packed in commit order: after 84, sections of 10 and 28 bytes start at 84 and 94.
  // A section must be complete by now, as later bytes would not be in its size and would shift
  // those behind it.
  header.offset = dataStart_ + dataTotal_;
  header.size = section->Length();
  sections_.Push(section.get());
  // Released only after Push, so that the unique_ptr still frees the section should Push throw.
  section.release();
  dataTotal_ += header.size;
}

// No length prefix is stored; the header's size alone tells how long the code is.
void ShaderContainerWriter::AddText(std::uint32_t length, const void* bytes) {
  auto section = NewSection(".text", kSecText);
  section->AppendBytes(bytes, length);
  Commit(std::move(section));
}

// The record count is not stored either: it is the section size divided by 4 * N.
template <std::size_t N>
void ShaderContainerWriter::AddUserRecords(std::uint32_t count, const WordRecord<N>* records, const char* name,
                                           std::uint32_t k) {
  auto section = NewSection(name, kUserTypeBase + k);
  AppendRecords(*section, count, records);
  Commit(std::move(section));
}

void ShaderContainerWriter::AddRecords28(std::uint32_t count, const WordRecord<7>* records, const char* name,
                                         std::uint32_t k) {
  AddUserRecords(count, records, name, k);
}

void ShaderContainerWriter::AddRecords32(std::uint32_t count, const WordRecord<8>* records, const char* name,
                                         std::uint32_t k) {
  AddUserRecords(count, records, name, k);
}

void ShaderContainerWriter::AddRecords24(std::uint32_t count, const WordRecord<6>* records, const char* name,
                                         std::uint32_t k) {
  AddUserRecords(count, records, name, k);
}

void ShaderContainerWriter::AddOutputs(std::uint32_t count, const ContainerOutputRecord* outputs) {
  auto section = NewSection("outputs", kSecOutputs);
  for (std::uint32_t i = 0; i < count; ++i) {
    section->AppendWords(outputs[i].words, 4);
    section->AppendCString(outputs[i].name);
  }
  // Names make the entries vary in length, so entsize carries the number of entries instead of a
  // size. An entry named "pos" takes 16 + 4 = 20 bytes.
  section->Header().entsize = count;
  Commit(std::move(section));
}

void ShaderContainerWriter::AddInfo(const HwShaderInfo& info) {
  auto section = NewSection("info", kSecInfo);
  section->AppendWords(info.words, HwShaderInfo::kHeadWords);
  // A record whose arrays are missing still writes the layout its words
  // announce, so a reader never loses its place.
  section->AppendWords(info.extraWords, info.ExtraWordCount());
  if (info.HasBlocks()) {
    section->AppendBytes(info.blocks[0], HwShaderInfo::kBlockBytes);
    section->AppendBytes(info.blocks[1], HwShaderInfo::kBlockBytes);
  }
  Commit(std::move(section));
}

void ShaderContainerWriter::AddSymbols(std::uint32_t count, const ContainerSymbolRecord* symbols) {
  auto section = NewSection("symbols", kSecSymbols);
  section->AppendU32(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const ContainerSymbolRecord& symbol = symbols[i];
    section->AppendWords(symbol.head, kSymbolHeadWords);
    // The count comes from the head just written, so the strings start where the head says even
    // when extraWords is null and zeros are stored.
    section->AppendWords(symbol.extraWords, symbol.head[kSymbolWordCountIndex]);
    for (const char* text : symbol.strings) section->AppendCString(text);
  }
  Commit(std::move(section));
}

void ShaderContainerWriter::AddSoftVapIl(const SoftVapIl& record) {
  auto section = NewSection(".softvapil", kSecSoftVapIl);
  // The record's tables hold three entries per group.
  const std::uint32_t count = std::min(record.count, SoftVapIl::kMaxEntries);
  // The clamped count fits in one byte and is stored once for all groups.
  section->AppendU8(static_cast<std::uint8_t>(count));
  section->AppendU32(record.keyBytes);
  for (const auto& group : record.groups) {
    for (std::uint32_t i = 0; i < count; ++i) {
      // The code size comes before the key and the code after it. With 16 key bytes and 100 code
      // bytes an entry takes 4 + 16 + 100 = 120 bytes.
      section->AppendU32(group[i].codeBytes);
      section->AppendBytes(group[i].key, record.keyBytes);
      section->AppendBytes(group[i].code, group[i].codeBytes);
    }
  }
  Commit(std::move(section));
}

void ShaderContainerWriter::AddWordArray(const std::uint32_t* tokens, std::uint32_t count, const char* name,
                                         std::uint32_t k) {
  // Keeps the byte count in the prefix from wrapping.
  if (count > 0x3FFFFFFFu) throw std::bad_alloc();
  auto section = NewSection(name, kUserTypeBase + k);
  section->AppendU32(count * 4);
  section->AppendWords(tokens, count);
  Commit(std::move(section));
}

void ShaderContainerWriter::AddWordArray(const IntArray& tokens, const char* name, std::uint32_t k) {
  auto section = NewSection(name, kUserTypeBase + k);
  // The prefix counts bytes, not tokens: five tokens store 20.
  section->AppendU32(tokens.Count() * 4);
  for (std::int32_t token : tokens) section->AppendU32(static_cast<std::uint32_t>(token));
  Commit(std::move(section));
}

void ShaderContainerWriter::AddPassThruText(std::uint32_t length, const void* bytes) {
  auto section = NewSection(".passthrutext", kSecPassThruText);
  section->AppendBytes(bytes, length);
  Commit(std::move(section));
}

void ShaderContainerWriter::Finish(std::uint32_t family, std::uint32_t stage) {
  auto strtab = NewSection(kStrtabName, kSecStrtab);
  // The leading zero byte makes name offset 0 the empty string. Real names start at 1, so a first
  // section ".text" gets 1 and the next one 7.
  strtab->AppendU8(0);
  for (void* item : sections_) {
    auto& section = *static_cast<ShaderContainerSection*>(item);
    section.Header().name = strtab->Length();
    strtab->AppendCString(section.Name().Text());
  }
  // The table's own name goes in before Commit, so that the committed size covers it.
  const std::uint32_t strtabName = strtab->Length();
  strtab->AppendCString(kStrtabName);
  // Resetting the header drops the flags and alignment set by the constructor; the bytes already
  // appended are not touched.
  strtab->Header() = SectionHeader{};
  strtab->Header().name = strtabName;
  strtab->Header().type = kSecStrtab;
  Commit(std::move(strtab));

  // The name table was committed last, so its index is the count less one.
  shstrndx_ = sections_.Count() - 1;
  const std::uint32_t sectionCount = sections_.Count();
  // With data starting at 84, 100 data bytes and four 40-byte section headers, the size is 84 +
  // 100 + 160 = 344.
  const std::uint32_t fileSize = dataStart_ + dataTotal_ + kSectionHeaderSize * sectionCount;

  program_ = ProgramHeader{};
  program_.type = kProgramTypeLoad;
  program_.filesz = fileSize;
  program_.memsz = fileSize;

  elf_ = ElfHeader{};
  // After the ELF magic come the 32-bit class, little-endian data, version 1, the OS/ABI byte and
  // the ABI version; the remaining bytes are zero.
  const std::uint8_t ident[kIdentSize] = {0x7F, 'E', 'L', 'F', 1, 1, 1, kOsAbiContainer, 1};
  std::memcpy(elf_.ident, ident, kIdentSize);
  elf_.type = kElfTypeExec;
  elf_.machine = MachineForFamily(family);
  elf_.version = 1;
  elf_.entry = 0;
  elf_.phoff = kElfHeaderSize;
  elf_.shoff = dataStart_ + dataTotal_;
  // Known stages are stored one higher, so stage 0 becomes 1; a stage outside the range is stored
  // as 0.
  elf_.flags = stage < kStageCodeCount ? stage + 1 : 0;
  elf_.ehsize = kElfHeaderSize;
  elf_.phentsize = kProgramHeaderSize;
  elf_.phnum = 1;
  elf_.shentsize = kSectionHeaderSize;
  elf_.shnum = static_cast<std::uint16_t>(sectionCount);
  elf_.shstrndx = static_cast<std::uint16_t>(shstrndx_);
}

ContainerImage& ShaderContainerWriter::Serialize(ContainerImage& out) const {
  const std::uint32_t sectionCount = sections_.Count();
  const std::uint32_t size = dataStart_ + kSectionHeaderSize * sectionCount + dataTotal_;
  auto* image = static_cast<std::uint8_t*>(os::MemAlloc(kHeapTag, size));
  if (image == nullptr) throw std::bad_alloc();
  // Header space that no store below covers then holds zeros, not old heap contents.
  std::memset(image, 0, size);

  std::uint8_t* p = image;
  std::memcpy(p, elf_.ident, kIdentSize);
  StoreU16(p + 16, elf_.type);
  StoreU16(p + 18, elf_.machine);
  StoreU32(p + 20, elf_.version);
  StoreU32(p + 24, elf_.entry);
  StoreU32(p + 28, elf_.phoff);
  StoreU32(p + 32, elf_.shoff);
  StoreU32(p + 36, elf_.flags);
  StoreU16(p + 40, elf_.ehsize);
  StoreU16(p + 42, elf_.phentsize);
  StoreU16(p + 44, elf_.phnum);
  StoreU16(p + 46, elf_.shentsize);
  StoreU16(p + 48, elf_.shnum);
  StoreU16(p + 50, elf_.shstrndx);

  p = image + kElfHeaderSize;
  // This is the ELF32 field order, in which flags come after memsz.
  const std::uint32_t programWords[] = {program_.type,   program_.offset, program_.vaddr, program_.paddr,
                                        program_.filesz, program_.memsz,  program_.flags, program_.align};
  for (std::uint32_t word : programWords) {
    StoreU32(p, word);
    p += 4;
  }

  // Copying in list order without gaps reproduces the offsets Commit assigned and leaves p at
  // shoff for the section headers.
  p = image + dataStart_;
  for (const void* item : sections_) {
    const auto& section = *static_cast<const ShaderContainerSection*>(item);
    // An empty section may have a null data pointer, which memcpy must not receive.
    if (section.Length() != 0) std::memcpy(p, section.Data(), section.Length());
    p += section.Length();
  }
  for (const void* item : sections_) {
    const SectionHeader& h = static_cast<const ShaderContainerSection*>(item)->Header();
    const std::uint32_t words[] = {h.name, h.type, h.flags, h.addr,      h.offset,
                                   h.size, h.link, h.info,  h.addralign, h.entsize};
    for (std::uint32_t word : words) {
      StoreU32(p, word);
      p += 4;
    }
  }
  // A pointer already held in out is overwritten, not freed, so a caller reusing it must free the
  // old buffer first.
  out.data = image;
  out.size = size;
  return out;
}

void ShaderContainerWriter::Clear() {
  // The list holds untyped pointers; the cast is needed for the destructor to run and free the
  // section's bytes.
  for (void* item : sections_) delete static_cast<ShaderContainerSection*>(item);
  sections_.Free();
}

ContainerImage& WriteFetchShaderContainer(ContainerImage& out, std::uint32_t family, std::uint32_t stage,
                                          const HwShaderInfo& info, std::uint32_t inputCount,
                                          const WordRecord<7>* inputs, std::uint32_t codeLength,
                                          const void* code) {
  // If a step throws, the writer's destructor frees the sections and out keeps its previous
  // contents.
  ShaderContainerWriter writer;
  writer.Init(1);
  writer.AddText(codeLength, code);
  // AddUserRecords adds kUserTypeBase back, so the section's type ends up as exactly
  // kSecFetchInputs.
  writer.AddRecords28(inputCount, inputs, "inputs", kSecFetchInputs - kUserTypeBase);
  writer.AddInfo(info);
  writer.Finish(family, stage);
  writer.Serialize(out);
  writer.Clear();
  return out;
}

}  // namespace orv
