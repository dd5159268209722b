// Containers for the tests: a vertex shader with every section populated,
// built through the writer, small byte helpers over images, records given
// heap-owned arrays, and a holder for everything a load fills.
#pragma once

#include "analysis/container/container_reader.h"
#include "analysis/container/container_writer.h"
#include "analysis/os/memory.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace orv::testing {

// Owns a serialised image.
struct Image {
  std::vector<std::uint8_t> bytes;

  // Copies the writer's buffer into the vector, frees it and clears the source, so the caller has
  // nothing left to free and no stale pointer.
  static Image Take(ContainerImage& image) {
    Image out;
    out.bytes.assign(image.data, image.data + image.size);
    os::MemFree(1, image.data);
    image = {};
    return out;
  }
  std::uint32_t Size() const { return static_cast<std::uint32_t>(bytes.size()); }
  // The byte accessors do no bounds check; the caller must keep offset plus width inside the
  // image.
  std::uint32_t U32(std::uint32_t offset) const { return container::LoadU32(bytes.data() + offset); }
  std::uint16_t U16(std::uint32_t offset) const { return container::LoadU16(bytes.data() + offset); }
  void PutU32(std::uint32_t offset, std::uint32_t v) { container::StoreU32(bytes.data() + offset, v); }
  void PutU16(std::uint32_t offset, std::uint16_t v) { container::StoreU16(bytes.data() + offset, v); }

  // Section header field (word 0-9) of section i.
  std::uint32_t SectionWord(std::uint32_t i, std::uint32_t word) const {
    // The word at 32 is the file offset of the section headers, which are 40 bytes apiece. Word 4
    // of section 2 is therefore 2 * 40 + 4 * 4 = 96 bytes past that offset.
    return U32(U32(32) + i * 40 + word * 4);
  }
  void PutSectionWord(std::uint32_t i, std::uint32_t word, std::uint32_t v) {
    PutU32(U32(32) + i * 40 + word * 4, v);
  }
  // Index of the first section of the given type, or -1.
  int FindSection(std::uint32_t type) const {
    for (std::uint32_t i = 0; i < U16(48); ++i) {
      if (SectionWord(i, 1) == type) return static_cast<int>(i);
    }
    // Callers that cast the result to an unsigned index must know that the section exists.
    return -1;
  }
  std::string SectionName(std::uint32_t i) const {
    // The half-word at 50 is the index of the section that holds the names. Word 4 of its header
    // is the file offset of the strings, and word 0 of section i is the offset of its name among
    // them.
    const std::uint32_t strtab = SectionWord(U16(50), 4);
    return reinterpret_cast<const char*>(bytes.data() + strtab + SectionWord(i, 0));
  }
};

// Everything a fully populated vertex container carries.
struct VertexFixture {
  std::vector<std::uint8_t> text;
  std::vector<WordRecord<7>> inputs;
  std::vector<ContainerOutputRecord> outputs;
  std::vector<WordRecord<7>> constants;
  std::vector<WordRecord<8>> loopConstants;
  // Its array pointers refer to extraWords and blocks below, which are not heap blocks, so
  // HwShaderInfo::Release must not be called on it.
  HwShaderInfo info;
  std::vector<std::uint32_t> extraWords;
  std::uint8_t blocks[2][48];
  std::vector<ContainerSymbolRecord> symbols;
  std::vector<std::uint32_t> symbolExtra;
  std::vector<WordRecord<6>> scalarConstants;
  // The entries borrow from keys and codes below, so SoftVapIl::Release must not be called on it
  // either.
  SoftVapIl softVapIl;
  std::vector<std::uint8_t> keys[2][3];
  std::vector<std::uint8_t> codes[2][3];
  std::vector<std::uint32_t> il;
  std::vector<WordRecord<7>> s2hMap;
  std::vector<std::uint32_t> patchedIl;
  std::vector<std::uint8_t> passThru;

  VertexFixture(const VertexFixture&) = delete;  // info points into this object
  VertexFixture& operator=(const VertexFixture&) = delete;
  VertexFixture() {
    // The length of 70 is no multiple of 4, so a size rounded to whole words would show up. Values
    // wrap at 8 bits: i = 37 gives 260, stored as 4.
    for (std::uint32_t i = 0; i < 70; ++i) text.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    inputs = {{0, 1, 2, 0, 1, 2, 3}, {3, 4, 5, 4, 5, 4, 5}, {7, 0xFFFFFFFFu, 9, 3, 2, 1, 0}};
    // Covers the three name cases: a real name, a null pointer and an empty string.
    outputs = {{{0, 1, 2, 3}, "gl_Position"}, {{13, 5, 6, 7}, nullptr}, {{6, 8, 9, 0}, ""}};
    constants = {{0, 1, 2, 3, 4, 5, 6}, {1, 11, 12, 13, 14, 15, 16}, {2, 21, 22, 23, 24, 25, 26}};
    loopConstants = {{2, 11, 12, 13, 14, 15, 16, 17}, {0, 1, 99, 3, 4, 5, 6, 7}};
    info.Init();
    // Gives each zero word a value that encodes its index, so a misplaced word is noticed; the
    // words that Init set to -1 keep that value. Words 85 and 86 become 0x1055 and 0x1056, which
    // makes HasBlocks true.
    for (std::uint32_t w = 0; w < HwShaderInfo::kHeadWords; ++w) {
      if (info.words[w] == 0) info.words[w] = 0x1000 + w;
    }
    extraWords = {5, 0xFFFFFFFFu, 7};
    // Has to come after the fill loop, which left 0x1064 here. The count must match the array that
    // extraWords points at.
    info.words[HwShaderInfo::kWordExtraCount] = static_cast<std::uint32_t>(extraWords.size());
    info.words[HwShaderInfo::kWordKeepExtraWords] = 1;
    info.extraWords = extraWords.data();
    for (int b = 0; b < 2; ++b) {
      // Block 0 holds 0-47 and block 1 holds 100-147, so swapped blocks compare unequal.
      for (int i = 0; i < 48; ++i) blocks[b][i] = static_cast<std::uint8_t>(b * 100 + i);
      info.blocks[b] = blocks[b];
    }
    symbolExtra = {0xA1, 0xA2};
    ContainerSymbolRecord named{};
    for (std::uint32_t w = 0; w < 28; ++w) named.head[w] = 0x200 + w;
    // Overwrites the pattern value with the real length of symbolExtra. strings[1] stays null
    // between two names that are set, which covers a gap.
    named.head[container::kSymbolWordCountIndex] = 2;
    named.extraWords = symbolExtra.data();
    named.strings[0] = "u_matrix";
    named.strings[2] = "third";
    // The opposite extreme: a symbol with no extra words and no strings.
    ContainerSymbolRecord bare{};
    bare.head[0] = 25;
    symbols = {named, bare};
    scalarConstants = {{1, 0, 4, 0, 4, 0}, {0, 3, 2, 17, 2, 0x3F800000u}};
    softVapIl = {};
    softVapIl.keyBytes = 36;
    softVapIl.count = 2;
    for (int g = 0; g < 2; ++g) {
      for (int e = 0; e < 2; ++e) {
        keys[g][e].assign(36, static_cast<std::uint8_t>(0x10 * (g + 1) + e));
        // The code lengths are 5 and 8 in group 0, 6 and 9 in group 1. All four differ, so a
        // reader that mixes up entries or groups gets a wrong size. The third slot stays null,
        // since count is 2.
        codes[g][e].assign(5 + 3 * e + g, static_cast<std::uint8_t>(0xC0 + g * 8 + e));
        softVapIl.groups[g][e] = {keys[g][e].data(), codes[g][e].data(),
                                  static_cast<std::uint32_t>(codes[g][e].size())};
      }
    }
    il = {0x00000001, 0x00010200, 0x12345678, 0xDEADBEEF};
    s2hMap = {{0, 2, 4, 0, 1, 2, 3}, {0, 3, 5, 0, 1, 2, 3}};
    // One token longer than il and different from its third token on, so the two IL sections
    // cannot be mistaken for each other.
    patchedIl = {0x00000001, 0x00010200, 0x0BADF00D, 0xCAFEBABE, 0x00000007};
    passThru = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  }

  // The section order of a vertex shader's container.
  Image Write(std::uint32_t family = 90) const {
    ShaderContainerWriter writer;
    writer.Init(1);
    writer.AddText(static_cast<std::uint32_t>(text.size()), text.data());
    writer.AddRecords28(static_cast<std::uint32_t>(inputs.size()), inputs.data(), "inputs", 2);
    writer.AddOutputs(static_cast<std::uint32_t>(outputs.size()), outputs.data());
    writer.AddRecords28(static_cast<std::uint32_t>(constants.size()), constants.data(), "constants", 1);
    writer.AddRecords32(static_cast<std::uint32_t>(loopConstants.size()), loopConstants.data(), "loopconstants", 13);
    writer.AddInfo(info);
    writer.AddSymbols(static_cast<std::uint32_t>(symbols.size()), symbols.data());
    writer.AddRecords24(static_cast<std::uint32_t>(scalarConstants.size()), scalarConstants.data(),
                        "scalarconstants", 6);
    writer.AddSoftVapIl(softVapIl);
    writer.AddWordArray(il.data(), static_cast<std::uint32_t>(il.size()), ".il", 7);
    writer.AddRecords28(static_cast<std::uint32_t>(s2hMap.size()), s2hMap.data(), "s2hmaptable", 10);
    writer.AddWordArray(patchedIl.data(), static_cast<std::uint32_t>(patchedIl.size()), ".patchedil", 11);
    writer.AddPassThruText(static_cast<std::uint32_t>(passThru.size()), passThru.data());
    // Finish follows the last section and precedes Serialize. The family can be chosen by the
    // caller, while the stage is fixed to vertex.
    writer.Finish(family, container::kStageVertex);
    ContainerImage image;
    writer.Serialize(image);
    return Image::Take(image);
  }
};

// Gives a record heap-owned extra words and both blocks, as a loaded record has.
inline void GiveOwnedArrays(HwShaderInfo& info, std::uint32_t extraCount, std::uint32_t flagB) {
  // Overwrites the pointers without freeing them, so the record must own nothing beforehand. Both
  // blocks are allocated even when flagB is 0, which lets a caller build a record that holds
  // blocks while HasBlocks is false. The contents of the arrays are not set here;
  // HwShaderInfo::Release gives them back.
  info.words[HwShaderInfo::kWordExtraCount] = extraCount;
  info.extraWords = static_cast<std::uint32_t*>(os::MemAlloc(1, 4 * extraCount));
  info.words[HwShaderInfo::kWordBlockFlagA] = 1;
  info.words[HwShaderInfo::kWordBlockFlagB] = flagB;
  for (std::uint8_t*& block : info.blocks) block = static_cast<std::uint8_t*>(os::MemAlloc(1, 48));
}

// Everything gsl::LoadProgramBinary fills, released on destruction.
struct Loaded {
  HwShaderOutput out;
  ContainerInputTable inputs;
  ContainerFetchInputTable fetchInputs;
  ContainerConstantTable constants;
  ContainerLoopConstantTable loopConstants;
  ContainerOutputTable outputs;
  std::uint32_t osAbi = 0;
  const char* reason = nullptr;

  // Init has to run before any load, because the destructor releases the record even if no load
  // took place or the load failed.
  Loaded() { out.Init(); }
  ~Loaded() { out.Release(); }

  bool Load(const Image& image) { return Load(image.bytes.data(), image.Size()); }
  bool Load(const std::vector<std::uint8_t>& bytes) {
    return Load(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  }
  bool Load(const std::uint8_t* bytes, std::uint32_t size) {
    // Repeated calls fill the same record and tables, so a second load meets whatever the first
    // one left.
    return gsl::LoadProgramBinary(bytes, size, &osAbi, out, inputs, fetchInputs, constants, loopConstants,
                                  outputs, &reason);
  }
};

}  // namespace orv::testing
