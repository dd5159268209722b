// Uniform blocks on the translation side: the per-block record the linker
// keeps for all six stages, the byte positions of block-member registers,
// and the declaration of block members as constant-buffer symbols (kind 33,
// registers marked 0x10000).
//
// Named block instances and members of `packed` (or unlaid-out) anonymous
// blocks are declared one symbol at a time; members of `shared` and
// `std140` anonymous blocks are declared all together on the first
// reference, so every member keeps its place however few the shader reads.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "gl/compiler/gl_compiler.h"
#include "glsl/tree/types.h"

namespace orv::glsl {
class TIntermSymbol;
}

namespace orv::SCL {

class GLSymbol;

inline constexpr int kDiagUniformBlockForbidden = 5;
inline constexpr int kDiagSamplerInUniformBlock = 6;
// Marks the register of a uniform-block member.
inline constexpr int32_t kUniformBlockMarker = 0x10000;
inline constexpr int32_t kUniformPositionKind = 3;

// What the linker keeps per block name: stage-indexed words, tables and
// maps the linker gives their meaning; here only their shape and initial
// values. A stage table starts with 256 words and grows with the block's
// rows (Grow), so a block of many rows never writes past it.
struct UniformBlockRecord {
  static constexpr size_t kStages = 6;
  static constexpr size_t kTableWords = 256;
  using StageTable = std::array<std::vector<int32_t>, kStages>;
  using StageMaps = std::array<std::map<int32_t, int32_t>, kStages>;

  UniformBlockRecord() { Init(); }

  // Index -1, stage slots -1, table C -1, every other word 0, maps empty.
  void Init();
  // A record copied onto itself is left as it is.
  void CopyFrom(const UniformBlockRecord& other);
  // Makes room for `rows` words in stage `stage` of the four tables, each
  // new word at its table's initial value.
  void Grow(size_t stage, size_t rows);

  int32_t index = -1;
  std::array<int32_t, kStages> stageWords{};
  StageTable tableA{};
  StageTable tableB{};
  StageTable tableC{};
  StageTable tableD{};
  std::array<StageMaps, 3> mapGroups{};
  std::array<int32_t, kStages> stageSlots{};
};

// One member of a block as the linker lists it for the position walk.
struct BlockMemberLayout {
  int32_t basicKind = 0;
  int32_t shape = 0;
  int32_t matrixLayout = 0;
  int32_t byteOffset = 0;
  uint8_t isArray = 0;
  int32_t memberWord = 0;
};

// Makes or overwrites the register's entry in the uniform positions.
void SetUniformPosition(GLCompiler& compiler, int32_t reg, int32_t buffer, int32_t byteOffset, int32_t memberWord,
                        int32_t kind);

// Gives every register of the block's members (samplers, images and
// members without registers skipped) its buffer and byte offset, advancing
// `registerCounter` by one per register. Outside compact mode a register
// sits at the member's offset + 16 per register + baseOffset; in compact
// mode the registers are stacked 16 bytes apart from 0. Double members
// under double emulation are noted as converted constants. Registers that
// would pass the int32 range are not given.
void RecordBlockMemberPositions(GLCompiler& compiler, std::span<const BlockMemberLayout> members,
                                int32_t& registerCounter, int32_t buffer, int32_t baseOffset, bool compact);

// Declares a named block instance, a structure in a block or a member of a
// packed anonymous block (diagnostic 5 in constant mode 1, 6 for samplers
// and images).
void DeclareUniformBlockSymbol(GLCompiler& compiler, GLSymbol* symbol, const glsl::TIntermSymbol* node);

// Declares every member of a shared or std140 anonymous block on the first
// reference (the compiler owns the symbols), or adds the current function
// to every member's users on later ones. Answers the member named `name`,
// null when none is.
GLSymbol* GetOrCreateUniformBlock(GLCompiler& compiler, const glsl::TTypeList& members, std::string_view name);

}  // namespace orv::SCL
