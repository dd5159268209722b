// Reads a compiled-shader container image back into the hardware shader
// records and the section tables. Images are untrusted: every offset, size and
// count is checked against the image, and a failed read says why.
#pragma once

#include "analysis/container/container_format.h"
#include "analysis/container/hw_shader_records.h"
#include "analysis/container/soft_vap_il.h"
#include "analysis/util/grow_array.h"

#include <cstdint>

namespace orv {

// Section tables, {count, items}; the reader frees old items before filling.
using ContainerInputTable = RecordTable<WordRecord<5>>;       // kind, two values, 2 unset (0)
using ContainerFetchInputTable = RecordTable<WordRecord<7>>;  // the record as written
using ContainerOutputTable = RecordTable<WordRecord<3>>;      // kind, two values
using ContainerConstantTable = RecordTable<WordRecord<7>>;    // kind mapped 0->2, 1->0, 2->1
using ContainerLoopConstantTable = RecordTable<WordRecord<7>>;  // word 2 dropped, kind mapped

namespace container {

// One section header with its data inside the image.
struct SectionEntry {
  SectionHeader header;
  const std::uint8_t* data;
};
using SectionList = GrowArray<SectionEntry>;

// Decodes and checks the 52-byte ELF header at position (advancing it).
bool ElfReadHeader(const std::uint8_t*& position, const std::uint8_t* end, ElfHeader& header,
                   const char** reason = nullptr);
// Reads the program header at position; its values are not used.
bool ContainerReadPhdr(const std::uint8_t*& position, const std::uint8_t* end, ProgramHeader& header);
// Decodes one section header at position (advancing it) and lists it with a
// pointer to its data; false when the header or the data leaves the image.
bool ContainerReadSectionHeader(const std::uint8_t*& position, const std::uint8_t* image,
                                const std::uint8_t* end, SectionList& list);

// Reads the legacy note-based form (OS/ABI 'b').
bool ReadLegacyContainer(const std::uint8_t* image, std::uint32_t imageSize, HwShaderOutput& output,
                         ContainerInputTable& inputs, ContainerConstantTable& constants,
                         ContainerLoopConstantTable& loopConstants, ContainerOutputTable& outputs,
                         const char** reason);

}  // namespace container

namespace gsl {

// Machine code, hardware information and interface tables. osAbi receives the
// image's OS/ABI byte (98 for the legacy form, which has its own reader).
bool LoadProgramBinary(const void* image, std::uint32_t imageSize, std::uint32_t* osAbi, HwShaderOutput& output,
                       ContainerInputTable& inputs, ContainerFetchInputTable& fetchInputs,
                       ContainerConstantTable& constants, ContainerLoopConstantTable& loopConstants,
                       ContainerOutputTable& outputs, const char** reason = nullptr);

// Copies ".il" into first and ".patchedil" into second (both initialised);
// true when either received IL.
bool ExtractIlSections(const void* image, std::uint32_t imageSize, HwShaderOutput& first, HwShaderOutput& second,
                       const char** reason = nullptr);

// A container read back into the output record and its tables; everything
// it owns is freed when it goes.
struct LoadedProgramBinary {
  HwShaderOutput output;
  ContainerInputTable inputs;
  ContainerFetchInputTable fetchInputs;
  ContainerConstantTable constants;
  ContainerLoopConstantTable loopConstants;
  ContainerOutputTable outputs;
  SoftVapIl softVapIl{};

  LoadedProgramBinary() {
    output.Init();
    softVapIl.Clear();
  }
  ~LoadedProgramBinary() {
    softVapIl.Release();
    output.Release();
  }
  LoadedProgramBinary(const LoadedProgramBinary&) = delete;
  LoadedProgramBinary& operator=(const LoadedProgramBinary&) = delete;

  bool Load(const void* image, std::uint32_t imageSize, const char** reason = nullptr) {
    std::uint32_t osAbi = 0;
    return LoadProgramBinary(image, imageSize, &osAbi, output, inputs, fetchInputs, constants, loopConstants, outputs,
                             reason);
  }
};

}  // namespace gsl

// The software-vertex extras of a vertex container: info words 58-61 and the
// patched IL into first, ".passthrutext" into second, "s2hmaptable" and
// ".softvapil" (at most three entries per group are kept).
bool ContainerReadSoftVertexSections(const void* image, std::uint32_t imageSize, HwShaderOutput& first,
                                     HwShaderOutput& second, ContainerInputTable& s2hMap, SoftVapIl& softVapIl,
                                     const char** reason = nullptr);

}  // namespace orv
