// ShaderCompileRecord: the back end's per-shader option record that an export
// call builds and hands to the front end with every compile and link. Plain
// words are addressed by their word number; the parts it owns (six tables,
// the int table, two ordered sets, the string array) are typed members whose
// word slots stay 0.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <span>
#include <string>

#include "analysis/util/grow_array.h"
#include "analysis/util/string_array.h"

namespace orv {

// 32 slots of four words behind two header words.
struct SlotMap32 {
  static constexpr std::uint32_t kSlotCount = 32;
  static constexpr std::uint32_t kWordCount = 2 + kSlotCount * 4;  // 130
  // Two header words 0, then every slot word -1.
  static void Init(std::span<std::int32_t, kWordCount> words);
};

// One entry of the six per-stage tables: four words 0 after Init, the fifth
// left to its user.
struct CompileRecordEntry {
  std::uint32_t words[5];
};

struct ShaderCompileRecord {
  static constexpr std::uint32_t kWordCount = 248;
  static constexpr std::uint32_t kTableCount = 6;  // owned through words 9-14
  static constexpr std::uint32_t kIntTableItems = 16;  // words 21-23
  static constexpr std::uint32_t kWordSlotMap = 57;    // words 57-186
  static constexpr std::uint32_t kWordGeometryStage = 215;
  // Float words.
  static constexpr std::uint32_t kWordFloat14 = 51;
  static constexpr std::uint32_t kWordFloat07 = 52;
  static constexpr std::uint32_t kWordFirstFloat1 = 205;  // 205-210

  std::int32_t words[kWordCount] = {};
  CompileRecordEntry* tables[kTableCount] = {};
  std::uint32_t tableEntryCount = 0;  // entries allocated in each table
  UIntArray intTable;             // one word per render target
  std::set<std::string> orderedSets[2];  // words 30-33, 34-37
  StringArray strings;                   // held within words 215-237

  ShaderCompileRecord() = default;
  ~ShaderCompileRecord() { Destroy(); }
  ShaderCompileRecord(const ShaderCompileRecord&) = delete;
  ShaderCompileRecord& operator=(const ShaderCompileRecord&) = delete;

  // Defaults of an export call (owned parts of an earlier Init are freed
  // first); the table sizes come from the capability counts that the
  // front-end context set at its creation.
  void Init();
  // Frees the owned parts; the record can be Init again afterwards.
  void Destroy();

  float FloatWord(std::uint32_t word) const;
  void SetFloatWord(std::uint32_t word, float value);
  std::span<std::int32_t, SlotMap32::kWordCount> SlotMapWords() {
    return std::span<std::int32_t, SlotMap32::kWordCount>(words + kWordSlotMap, SlotMap32::kWordCount);
  }
};

}  // namespace orv
