// ShaderCompileRecord: the back end's per-shader option record that an export
// call builds and hands to the front end with every compile and link. The
// back end reads it word by word, so the plain words keep their numbered
// layout; the words with a meaning of their own are named below, the others
// are reserved for the layers that read them. The parts it owns (six tables,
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
  static constexpr std::uint32_t kTableCount = 6;      // owned through words 9-14
  static constexpr std::uint32_t kIntTableItems = 16;  // words 21-23

  // Word numbers of the named fields. Reserved: 1, 4-8, 15-20, 24, 27-29,
  // 38, 40, 43-48, 50, 53, 187-190, 192-194, 198-203, 217-219, 221-244, 246.
  enum Word : std::uint32_t {
    kWordVertexLimitA = 0,        // written by the vertex stage's limit set-up
    kWordFragmentResultA = 2,     // fragment result, read while kWordFragmentResultB is 0
    kWordVertexLimitB = 3,        // written by the vertex stage's limit set-up; its info word
    kWordTables = 9,              // 9-14: the six owned tables
    kWordRenderTargetStates = 21, // 21-23: the int table, one state per render target
    kWordFetchShaderRequest = 25,
    kWordPointSize = 26,          // point-size flag; 0 turns "pointsize" outputs generic
    kWordOrderedSets = 30,        // 30-33 and 34-37
    kWordConstantKind = 39,       // constant-kind word: all constant records take kind 2
    kWordSoftwareVertexA = 41,    // the two software-vertex flags
    kWordSoftwareVertexB = 42,
    kWordStageMode = 49,
    kWordFloat14 = 51,            // float, 1.4 after Init
    kWordFloat07 = 52,            // float, 0.7 after Init
    kWordZelvanFetchOptions = 54, // 54-56
    kWordSlotMap = 57,            // 57-186: the 32-slot map (fetch options)
    kWordGeometryInfoA = 191,     // 191, 195, 196, 197: the geometry stage's four info words
    kWordGeometryInfoB = 195,
    kWordGeometryInfoC = 196,
    kWordGeometryInfoD = 197,
    kWordHullInfo = 204,
    kWordFirstFloat1 = 205,       // 205-210: floats, 1.0 after Init
    kWordComputeWords = 211,      // 211-214: the four compute words
    kWordFirstOption = 215,       // the back end's two option words; the export path
    kWordSecondOption = 216,      // sets the first for a geometry shader
    kWordFragmentResultB = 220,
    kWordFlatOutput = 245,        // flat output instead of a container
    kWordTessellation = 247,      // tessellation request of the hull and domain stages
  };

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
