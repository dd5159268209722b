// What the compiler object builds from other subsystems: the provisional and
// per-target chip models, the scalar/vector opcode table and the peephole
// pattern table. The product's parts come with those subsystems; tests pass
// their own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sc/core/chip_select.h"

namespace orv::sc {

class Compiler;
class HwLimits;
class HwChip;
struct SCCompileOutput;
struct SCHandle;

// One compile request as the client handed it over.
struct CompileCall {
  SCCompileOutput* output = nullptr;
  const uint32_t* program = nullptr;
  uint32_t programWords = 0;  // the token count of the program
  const uint32_t* optionWords = nullptr;
  SCHandle* handle = nullptr;
};

class SCInstOperandTable;
struct ArenaVector;
struct PeepholeBucket;

// The compiler's peephole pattern table, placed in the peephole arena; its
// operations (building, registration, lookup) live in sc/peephole.
struct PeepholePatternTable {
  Compiler* compiler = nullptr;
  uint32_t patternCount = 0;
  // Pattern variables get -2, -3, ... in creation order.
  int32_t nextVariableRegister = -1;
  SCInstOperandTable* operandTable = nullptr;
  // 256 entries, each null or the patterns filed under that hash.
  PeepholeBucket** buckets = nullptr;
  uint32_t variableCount = 0;
  int32_t highestNodeId = -1;
};

class CompilerParts {
 public:
  // Builds the provisional model in `block` (from the client); null when it cannot.
  virtual std::size_t ProvisionalLimitsSize() const = 0;
  virtual HwLimits* BuildProvisionalLimits(void* block, Compiler* compiler) const = 0;
  // Builds the holder for a chip-model row, taking its storage through
  // Compiler::ClientAlloc; null when this build has no model for the row.
  // The holder goes into Compiler::holder as soon as it exists, so that a
  // failed allocation after it still returns it with the compiler.
  virtual HwChip* BuildChipHolder(Compiler* compiler, const ChipModelRow& row) const = 0;
  // Scalar/vector opcode table holder built in `block`; false on failure.
  virtual std::size_t ScOpcodeTableSize() const = 0;
  virtual bool BuildScOpcodeTable(void* block, Compiler* compiler) const = 0;
  virtual void ReleaseScOpcodeTable(void* block) const = 0;
  virtual void BuildPeepholeTable(PeepholePatternTable* table, Compiler* compiler) const = 0;
  // The compile driver: runs the request and answers the compiler status. A
  // build without one fails every compile with the internal status (13)
  // rather than answering success without code.
  virtual int32_t RunCompile(Compiler* compiler, const CompileCall& call) const;

 protected:
  ~CompilerParts() = default;
};

// The parts this build of the library has. The core never defines it: the
// product binds it where the libraries are put together (deliverables/), and
// anything else that creates compilers through the C interface links that
// binding or passes its own parts.
const CompilerParts& ProductCompilerParts();

}  // namespace orv::sc
