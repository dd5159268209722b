// What the back end reads of a compiled ARB vertex or fragment program. The
// ARB program compiler owns the program; the program layer implements this
// interface over it. The back end lays the program's parameter
// bindings out as literal declarations, takes its IL, its slot layout and
// symbols through the two operations below, and its counters into the
// hardware information.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "analysis/frontend/resource_limits.h"
#include "gl/backend/backend_records.h"
#include "gl/backend/literal_declaration.h"
#include "gl/backend/stage_resource_map.h"
#include "gl/backend/uniform_layout.h"

namespace orv::backend {

// The program's words the hardware information takes, by the program field
// each number stands for (the ARB compiler's own numbering). A number that
// names no field of the program answers 0.
enum class ArbWord : uint32_t {
  kInstructionCount = 12,
  kAluRecords = 13,
  kTextureRecords = 14,
  kAttributeCount = 16,
  kParameterCount = 18,
  kTemporaryCount = 19,
  kAddressRegisters = 176,     // vertex
  kTextureIndirections = 178,  // fragment
  kProgramWord = 217,          // the object's third program word: no field
};

// A parameter binding: state bindings name a state block (kind below 64)
// with the element and the register inside it (a matrix variant's row
// offset already folded in); kind 64 is a local parameter at `index`;
// kinds 80 and 81 carry a literal value. `slot` is the constant register
// that receives the value (-1: `index`).
struct ArbParameterBinding {
  int32_t kind = 0;
  int32_t index = 0;
  int32_t subIndex = 0;
  const float* value = nullptr;  // kinds 80 and 81: four floats
  int32_t slot = -1;
};
inline constexpr int32_t kArbStateKindLimit = 64, kArbParameterKind = 64, kArbLiteralKindA = 80,
                         kArbLiteralKindB = 81;

// What a preparation operation of the program answers: status 0, or the
// failing status and the line the compile log takes.
struct ArbStepStatus {
  int32_t status = 0;
  std::string message;
  bool Ok() const { return status == 0; }
};
// The status of a program that ran out of input registers.
inline constexpr int32_t kArbStatusOutOfInputs = 9;

class ArbProgram {
 public:
  static constexpr uint32_t kSlotEntries = 42;

  virtual ~ArbProgram() = default;
  virtual std::span<const uint32_t> Tokens() const = 0;
  virtual int32_t Word(ArbWord word) const = 0;
  // The byte the vertex hardware information copies.
  virtual uint8_t FlagByte() const = 0;
  virtual std::span<const ArbParameterBinding> Parameters() const = 0;
  // Position input, fog-coordinate input (fixed when not negative) and an
  // override of the fog-coordinate input (when not negative).
  virtual std::array<int32_t, 3> InputNumbers() const = 0;
  // The constant registers the program leaves free, and the second set.
  virtual std::array<uint8_t, 32> FreeConstants(int which) const = 0;
  // Fills the slot map and the stage's resource map; called after
  // AppendSymbols.
  virtual ArbStepStatus FillSlots(std::vector<int32_t>& slotMap, std::span<int32_t> scratch,
                                  StageResourceMap& map) = 0;
  // Appends the program's symbols; reads the vertex limits (null: fragment).
  virtual ArbStepStatus AppendSymbols(std::vector<int32_t>& slotMap, std::span<int32_t> scratch,
                                      std::vector<BeiSymbol>& symbols, const ResourceLimits* limits) = 0;
  // The per-unit sampler types and their masks.
  virtual void SetSamplerTypes(SamplerTables& tables) = 0;
  // Frees what the program holds for the back end (a failed preparation).
  virtual void ReleaseOwnedArrays() = 0;
};

// The parameter bindings as literal declarations: state kinds at the state
// register, kind 64 supplied with the program, 80 and 81 literals. Other
// kinds are skipped.
void LayOutArbParameters(std::span<const ArbParameterBinding> parameters, StateLayoutFn stateLayout,
                         std::vector<LiteralDeclaration>& literals);

// The messages of an ARB compile the hardware refused.
inline constexpr char kArbTooManyAlu[] = "too many ALU instructions";
inline constexpr char kArbTooManyFetches[] = "too many texture/buffer instructions";
inline constexpr char kArbVertexFailure[] = "Unable to compile vertex shader on hardware";
inline constexpr char kArbFragmentFailure[] = "Unable to compile fragment shader on hardware";
inline constexpr char kArbInternalError[] = "Internal error.";

}  // namespace orv::backend
