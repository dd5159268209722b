// The link-time half of the translation: what turns a translated stage into
// a finished IL program and makes the stages of one program agree.
//
//   ConsolidateStages      stage interfaces linked, uniforms reconciled and
//                          placed in constant registers, samplers and images
//                          numbered (each stage's maps filled);
//   AssembleProgram        declarations, output write-back, the reached
//                          functions linked into one code stream, the
//                          language and version tokens, the limit check;
//   BuildUniformInfo       the program's uniform information list.
//
// Everything reaches the linker through LinkServices. The stage hooks that
// differ per stage (interface pairing, stage properties) are handed in by
// the program layer as StageLinkHooks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <span>
#include <string>
#include <vector>

#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/link/link_services.h"

namespace orv::SCL {

// ---- function linking
// One literal declaration copied into the program; `position` is the index
// of its register token in the output it was written to.
struct LiteralRecord {
  uint32_t registerType = 0;
  uint32_t registerNumber = 0;
  std::array<uint32_t, 4> values{};
  size_t position = 0;
  std::array<uint8_t, 4> used{};
};

// A literal operand written into the code: its token and its modifier word
// (0 when it has none).
struct OperandPosition {
  size_t token = 0;
  size_t modifier = 0;
};

// Sampler and image parameters bound by the calls linked so far.
struct FunctionBinding {
  std::vector<GLSymbol*> samplers;
  std::vector<uint32_t> samplerWords;
  std::vector<GLSymbol*> images;
  std::vector<uint32_t> imageWords;
  size_t samplerCursor = 0;
  size_t imageCursor = 0;
  bool bound = false;
};

// A specialised copy of a function for one binding of its sampler and
// image parameters; its body is linked after the program's own functions.
struct FunctionClone {
  GLFunction* function = nullptr;
  int32_t id = 0;
  FunctionBinding binding;
};

// State shared by every LinkFunctionTokens call of one assembly.
struct AssemblyState {
  std::vector<LiteralRecord> literals;
  std::vector<OperandPosition> operandPositions;
  std::unordered_map<uint32_t, uint32_t> literalMap;
  std::map<GLFunction*, FunctionBinding> bindings;
  // Copies made so far; a binding met again reuses its copy.
  std::vector<FunctionClone> clones;
  // The copy whose body is being linked (-1: a function's own body).
  int32_t linkingClone = -1;
  // The output writes that go before each emit of a stream (none when unset).
  std::function<const std::vector<uint32_t>*(uint32_t stream)> streamEmitTokens;
  // Final resource number of the last instruction with a resource field
  // in the input being linked; selects the per-sampler internal array element.
  int32_t lastResource = 0;
  // The temporary counter before the first converted double of this
  // assembly (-1: none yet); a cached compiler linked again after Reset
  // makes the same temporaries.
  int32_t tempsBeforeConversions = -1;
};

// Most sampler or image parameters one function may take.
inline constexpr size_t kMaxOpaqueParameters = 128;
// Most specialised copies one program may hold: nested functions called
// with different samplers would otherwise multiply without bound.
inline constexpr size_t kMaxFunctionClones = 256;

// Links one token list of `current` into `out`: calls bound, resource,
// literal, uniform and interface registers renumbered, main's frame
// dropped. False when the input cannot be walked (the compile is then
// failed with a message).
bool LinkFunctionTokens(GLCompiler& c, LinkServices& linker, AssemblyState& state, GLFunction* current,
                        const std::vector<uint32_t>& input, std::vector<uint32_t>& out, bool isMain);

// Rebuilds the program's literal declarations: whole-vector literals kept
// once per value set, single components gathered four to a literal, every
// literal operand rewritten. Applied only when it saves declarations and the
// declarations form one block of literals of types 1 and 32; answers the
// words saved (0: the program is unchanged).
int32_t PackLiterals(std::vector<uint32_t>& program, std::vector<LiteralRecord>& literals,
                     const std::vector<OperandPosition>& operands);

// ---- double-conversion prologue
// Internal subroutine slot of the prologue that turns every double constant
// and input the program reads into the emulated form once, before main.
inline constexpr size_t kConversionSlot = 17;
inline constexpr const char* kConversionName = "__ZEVX_IFI_DPEMU_CONVERSIONS(";
// Appends the conversion of `source` (IEEE doubles) into `destination`
// (emulated doubles) to the prologue, whose record is made on first use
// (id -2, no frame). False when it cannot be written; the reason is then in
// the compiler's messages.
bool EmitInputConversion(GLCompiler& c, const GLOperand& source, const GLOperand& destination);

// ---- program assembly
// What the function-table declarations read of a stage's subroutines: the
// implementations by plain name with their ids, the subroutine types in
// declaration order with the ids implementing each, and the subroutine
// uniforms that received registers, in order of first use.
struct SubroutineTables {
  struct Type {
    std::string name;
    std::vector<int32_t> functionIds;
  };
  std::map<std::string, int32_t> functionIds;
  std::vector<Type> types;
  std::vector<const GLSymbol*> uniforms;
};
// dcl_function_body of every implementation, one dcl_function_table per
// implementation (table numbers in name order) and a dcl_interface_ptr per
// uniform listing the tables of its type (none when no type has its name).
void DeclareFunctionTables(const SubroutineTables& tables, std::vector<uint32_t>& out);
// The tables of the translation's own subroutine record.
SubroutineTables SubroutineTablesOf(const SubroutineRecord& record);

struct StageLinkHooks {
  // The stage's property declarations (DeclareProgram step 7).
  std::function<void(std::vector<uint32_t>&)> declareProperties;
  // The output writes of a vertex stream, written before each of its emits
  // (the geometry stage writes its outputs per emitted vertex).
  std::function<const std::vector<uint32_t>*(uint32_t stream)> streamEmitTokens;
  // The stage's subroutines (DeclareProgram step 9); unset while the
  // translation keeps no subroutine record.
  std::function<const SubroutineTables*()> subroutineTables;
};

// The IL version token of a stage code (0 outside 0..5).
uint32_t IlVersionToken(int32_t stageCode);

// dcl_uav of every image (each used element of an image array) at its final
// UAV number; false, with the link failed, for a number past the field.
bool DeclareImageUavs(GLCompiler& c, LinkServices& linker);
void DeclareProgram(GLCompiler& c, LinkServices& linker, const StageLinkHooks& hooks);
// False when a reached function could not be linked.
bool AssembleFunctions(GLCompiler& c, LinkServices& linker, const StageLinkHooks& hooks = {});
// 1 when the stage is within its resource limits; `out` holds the program
// either way.
int32_t AssembleProgram(GLCompiler& c, const GLLinkOptions& options, std::vector<uint32_t>& out,
                        LinkServices& linker, bool lastBeforeFragment, const StageLinkHooks& hooks = {});

// ---- resource limits
// The per-stage limit tables of one set of limits (index: stage code).
struct LinkLimitTables {
  static constexpr int32_t kNone = 0x7FFFFFFF;
  std::array<int32_t, 6> constantBuffers{};
  std::array<int32_t, 6> constantRegisters{};
  std::array<int32_t, 6> inputRegisters{};
  std::array<int32_t, 6> outputRegisters{};
  std::array<int32_t, 6> patchRegisters{};
};
LinkLimitTables BuildLinkLimitTables(const glsl::ImplementationLimits& limits);
// The stage name limit messages use ("" outside 0..5).
const char* StageLimitName(int32_t stageCode);
int32_t CheckResourceLimits(GLCompiler& c, LinkServices& linker);

// ---- consolidation
bool CompareInitializers(GLSymbol& a, GLSymbol& b);
void ReconcileUniforms(LinkServices& linker, std::span<GLCompiler* const> stages);
// Places the stage's uniforms from `first` on; answers the next free
// constant register (also left in literalRegisterBase). `placedByStage`
// answers true for a uniform the stage places itself.
int32_t AssignConstantRegisters(GLCompiler& c, int32_t first,
                                const std::function<bool(GLSymbol&, int32_t)>& placedByStage = {});
bool NumberSamplers(LinkServices& linker, std::span<GLCompiler* const> stages);
// `colourCount`: the fragment stage's colour outputs (images follow them).
bool NumberImages(LinkServices& linker, std::span<GLCompiler* const> stages, int32_t colourCount);

// ---- pruning
// Drops from the uniform, input, output and sampler maps every symbol that
// no reached function uses; an unreached named block member also leaves
// blockMemberNames, and a stage-interface block no reached function uses as
// a whole keeps the members reached functions use (none: it goes).
void PruneUnreachedSymbols(GLCompiler& c);
// Marks every member of the stage's output blocks used before pruning.
void MarkOutputBlockMembersUsed(GLCompiler& c);

// ---- fragment outputs
// An application's binding of an output name: location and index.
struct FragmentOutputBinding {
  int32_t location = 0;
  int32_t index = 0;
};
struct FragmentOutputSettings {
  std::map<std::string, FragmentOutputBinding> bindings;
  int32_t maxDrawBuffers = 8;
  int32_t maxDualSourceDrawBuffers = 1;
  bool dualSourcePlacement = false;  // index 1 at L + maxDrawBuffers / 2 (else at 1)
  bool listBuiltIns = false;         // built-in outputs join the colour list
  bool interfaceReport = false;      // the colour count reads 0
};
struct ColourOutput {
  std::string name;
  int32_t word = 0;
  int32_t location = 0;
};
struct ColourOutputs {
  std::vector<ColourOutput> list;
  int32_t count = 0;
  uint32_t mask = 0;
};
// The fragment stage's output check: the two colour styles are not mixed,
// and every user output gets its colour location (outputRegisterMap and
// `colours`). Explicit locations count like bindings in both the check and
// the placement. False after an error reported through the compiler.
bool CheckFragmentOutputs(GLCompiler& c, const FragmentOutputSettings& settings, ColourOutputs& colours);

// ---- uniform information
uint32_t GetGLTypeEnumForShape(const SCLTypeDesc& desc);
// The initializer of a symbol as 32-bit words (empty: none; "gl_" names
// never have defaults).
std::vector<uint32_t> GetSymbolDefaultValues(const GLSymbol& symbol, int32_t& count);
void BuildUniformInfo(LinkServices& linker, std::span<GLCompiler* const> stages);

}  // namespace orv::SCL
