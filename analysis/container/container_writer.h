// Builds a compiled-shader container in memory: sections are added one by
// one, Finish adds the name table and the headers, Serialize lays the ELF32
// image out into one buffer that the caller owns.
#pragma once

#include "analysis/container/container_format.h"
#include "analysis/container/hw_shader_records.h"
#include "analysis/container/soft_vap_il.h"
#include "analysis/util/grow_array.h"
#include "analysis/util/grow_string.h"

#include <cstdint>
#include <memory>

namespace orv {

// {pointer, size} of a serialised image; the bytes come from os::MemAlloc.
struct ContainerImage {
  std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
};

// One entry of "outputs": four words, then the name (null: no name).
struct ContainerOutputRecord {
  std::uint32_t words[4];
  const char* name;
};

// One entry of "symbols": the 112-byte head (head[24] counts the extra words),
// the extra words, and four strings (null: absent).
struct ContainerSymbolRecord {
  std::uint32_t head[container::kSymbolHeadWords];
  const std::uint32_t* extraWords;
  const char* strings[container::kSymbolStringCount];
};

// One section: its header, an owned name and a byte buffer whose capacity is
// always a multiple of 16.
class ShaderContainerSection {
 public:
  ShaderContainerSection(const char* name, std::uint32_t type);
  ~ShaderContainerSection();
  ShaderContainerSection(const ShaderContainerSection&) = delete;
  ShaderContainerSection& operator=(const ShaderContainerSection&) = delete;

  void AppendBytes(const void* bytes, std::uint32_t length);
  void AppendZeros(std::uint32_t length);
  void AppendU8(std::uint8_t value) { AppendBytes(&value, 1); }
  void AppendU32(std::uint32_t value);
  // count words, or count zero words when words is null.
  void AppendWords(const std::uint32_t* words, std::uint32_t count);
  // The text and its NUL; a null text is just the NUL.
  void AppendCString(const char* text);

  container::SectionHeader& Header() { return header_; }
  const container::SectionHeader& Header() const { return header_; }
  const GrowString& Name() const { return name_; }
  const std::uint8_t* Data() const { return data_; }
  std::uint32_t Length() const { return length_; }
  std::uint32_t Capacity() const { return capacity_; }

 private:
  void Reserve(std::uint32_t needed);

  container::SectionHeader header_{};
  GrowString name_;
  std::uint8_t* data_ = nullptr;
  std::uint32_t length_ = 0;
  std::uint32_t capacity_ = 0;
};

class ShaderContainerWriter {
 public:
  ShaderContainerWriter() = default;
  ~ShaderContainerWriter() { Clear(); }
  ShaderContainerWriter(const ShaderContainerWriter&) = delete;
  ShaderContainerWriter& operator=(const ShaderContainerWriter&) = delete;

  // Empties the writer; section data starts after the program headers.
  void Init(std::uint32_t programHeaderCount);

  void AddText(std::uint32_t length, const void* bytes);
  // Record sections of type 0x80000000 + k.
  void AddRecords28(std::uint32_t count, const WordRecord<7>* records, const char* name, std::uint32_t k);
  void AddRecords32(std::uint32_t count, const WordRecord<8>* records, const char* name, std::uint32_t k);
  void AddRecords24(std::uint32_t count, const WordRecord<6>* records, const char* name, std::uint32_t k);
  void AddOutputs(std::uint32_t count, const ContainerOutputRecord* outputs);
  void AddInfo(const HwShaderInfo& info);
  void AddSymbols(std::uint32_t count, const ContainerSymbolRecord* symbols);
  void AddSoftVapIl(const SoftVapIl& record);
  // A u32 byte count, then the tokens.
  void AddWordArray(const IntArray& tokens, const char* name, std::uint32_t k);
  void AddWordArray(const std::uint32_t* tokens, std::uint32_t count, const char* name, std::uint32_t k);
  void AddPassThruText(std::uint32_t length, const void* bytes);

  // Adds ".shstrtab", names every section and fills the two headers.
  void Finish(std::uint32_t family, std::uint32_t stage);
  // The whole image in one os::MemAlloc buffer owned by the caller.
  ContainerImage& Serialize(ContainerImage& out) const;
  // Frees every section and the section list.
  void Clear();

  std::uint32_t SectionCount() const { return sections_.Count(); }
  const ShaderContainerSection& Section(std::uint32_t index) const {
    return *static_cast<const ShaderContainerSection*>(sections_[index]);
  }
  const container::ElfHeader& Elf() const { return elf_; }
  const container::ProgramHeader& Program() const { return program_; }

 private:
  // Places a filled section after the data so far and lists it.
  void Commit(std::unique_ptr<ShaderContainerSection> section);
  // One user section of fixed-size word records (the sized AddRecords forms).
  template <std::size_t N>
  void AddUserRecords(std::uint32_t count, const WordRecord<N>* records, const char* name, std::uint32_t k);

  container::ElfHeader elf_{};
  container::ProgramHeader program_{};
  PointerArray sections_;  // ShaderContainerSection*, owned
  std::uint32_t programHeaderCount_ = 1;
  std::uint32_t dataStart_ = container::kElfHeaderSize + container::kProgramHeaderSize;
  std::uint32_t dataTotal_ = 0;
  std::uint32_t shstrndx_ = 0;
};

// The fetch-shader container: ".text", "inputs" (fetch inputs), "info".
ContainerImage& WriteFetchShaderContainer(ContainerImage& out, std::uint32_t family, std::uint32_t stage,
                                          const HwShaderInfo& info, std::uint32_t inputCount,
                                          const WordRecord<7>* inputs, std::uint32_t codeLength,
                                          const void* code);

}  // namespace orv
