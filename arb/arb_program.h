// The ARB program object: what the compile hands to the back end. It holds
// the converted instruction array (ending in an end record), the attribute,
// parameter, constant and (vertex) result tables, the usage flags, the
// internal operands the compile reserved, and the IL token vector that
// EmitIL rebuilds.
//
// Contract:
// - The compile stages fill the object (ArbCompiler; the transfer writes the
//   instruction array and the tables); afterwards the back end only reads it
//   through the const accessors and the operations below.
// - The instruction array always ends in one record with kArbEndOpcode; a
//   program that was never transferred holds just that record.
// - Every record refers to registers by binding kind and assigned number,
//   never by pointer into the parser, so the object outlives the parser.
// - AppendToken grows the token vector geometrically: emitting n tokens costs
//   O(n) whatever n is.
// - BuildSymbols and EmitIL never read past the tables they are given; a
//   program out of input registers records kArbBackendOutOfInputs and
//   BuildSymbols reports the failure instead of handing on a broken layout.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "arb/arb_keywords.h"
#include "arb/arb_parser.h"
#include "arb/arb_records.h"
#include "arb/arb_variables.h"

namespace orv::arb {

inline constexpr std::size_t kArbParameterSlots = 256;   // bits of the free-parameter mask
inline constexpr std::size_t kArbAttributeSlots = 40;    // attribute table
inline constexpr std::size_t kArbResultSlots = 20;       // vertex result table
inline constexpr std::size_t kArbTextureUnits = 32;      // texture-target table
inline constexpr std::size_t kArbBufferUnits = 16;       // buffer table
inline constexpr std::size_t kArbInternalOperands = 13;  // ten temporaries, three constants
inline constexpr std::size_t kArbBuiltinAttributes = 15;
inline constexpr std::size_t kArbRelativeTexcoordResults = 16;
inline constexpr std::size_t kArbTexcoordInputs = 16;    // fragment.texcoord[0..15] -> v7..v22
// The back end's input-register table (BuildSymbols fills it, EmitIL reads it).
inline constexpr std::size_t kArbInputEntries = 41;
// Loop-counter temporaries the extended set reserves after the allocated ones.
inline constexpr std::uint32_t kArbLoopCounters = 64;

// The opcode of the record that ends every instruction array.
inline constexpr std::uint16_t kArbEndOpcode = 147;

// Target code of a buffer-table entry that a BUF instruction uses.
inline constexpr std::uint8_t kArbBufferTarget = 4;

// The back-end error code of a program that ran out of input registers.
inline constexpr std::int32_t kArbBackendOutOfInputs = 9;

// Internal operand slots and what the later stages read there.
enum ArbInternalOperand : std::uint8_t {
  kInternalCondition = 0,    // condition register of the C suffix (1, 2: C0, C1)
  kInternalAddressScratch = 3,  // 3, 4, 5: relatively read attribute sources 0-2
  kInternalConditional = 6,  // conditionally written result, IF/BRK condition
  kInternalAuxiliary = 7,    // also the auxiliary temporary without the extended set
  kInternalStackPointer = 8,
  kInternalZero = 10,
  kInternalOne = 11,
  kInternalThirtyTwo = 12,
};
// Kind codes of an internal operand (its IL register type).
enum ArbInternalKind : std::uint8_t {
  kInternalKindNone = 0,
  kInternalKindTemporary = 4,
  kInternalKindConstant = 32,
};
struct ArbInternalOperandSlot {
  std::uint32_t number = 0;
  std::uint8_t kind = kInternalKindNone;
  bool operator==(const ArbInternalOperandSlot&) const = default;
};

// The destination of a converted instruction.
struct ArbProgramDestination {
  ArbBinding binding;                 // kind and assigned number of the variable or element
  std::uint8_t writeMask = 0;         // ArbWriteMask bits
  bool relative = false;              // addressed through an address register (vertex)
  bool variableRelative = false;      // the variable is addressed relatively somewhere (vertex)
  ArbBindingKind addressKind = ArbBindingKind::kUnbound;  // the address register, when relative
  std::uint32_t addressNumber = 0;
  ArbSwizzle relativeComponents{};    // the address register's component, replicated
  std::int32_t offset = 0;            // constant after "+" when relative; else the element
  ArbConditionTest condition;         // conditional write (extended set)
};

// One source operand of a converted instruction.
struct ArbProgramOperand {
  bool hasVariable = false;           // false: unit or target operand, or none
  ArbBinding binding;                 // the element's binding; the array's first when relative
  ArbSwizzle swizzle{};
  ArbSwizzle relativeComponents{};    // the address register's component, replicated
  bool negate = false;
  bool absolute = false;
  // Relative: the signed offset from the array's first element. No variable:
  // the texture or buffer unit, or the target. Otherwise the element index.
  std::int32_t index = 0;
  std::int32_t offsetLiteral = -1;    // parameter slot holding a negative offset's magnitude; -1 none
  bool relative = false;
  ArbBindingKind addressKind = ArbBindingKind::kUnbound;
  std::uint32_t addressNumber = 0;
};

// suffixFlags holds ArbSuffix bits (arb_token.h).
struct ArbProgramInstruction {
  std::uint16_t opcode = 0;           // ArbOpcode, ArbInternalOpcode or kArbEndOpcode
  ArbProgramDestination dst;
  std::array<ArbProgramOperand, kArbSourceOperands> src{};
  std::uint8_t suffixFlags = 0;
  ArbConditionTest condition;         // of KIL and the flow statements
  std::uint32_t labelStart = 0;       // label name: span of the program text
  std::uint32_t labelLength = 0;
  std::uint32_t labelNumber = 0;
  std::uint32_t nesting = 0;          // fragment: the record's nesting depth
  std::uint32_t accessor = 0;         // fragment: UAV accessor number
};

// The IL token vector. Appending grows the storage geometrically.
class ArbTokenVector {
 public:
  // Returns the token's index.
  std::size_t Append(std::uint32_t token) {
    tokens_.push_back(token);
    return tokens_.size() - 1;
  }
  void Clear() { tokens_.clear(); }
  std::size_t Size() const { return tokens_.size(); }
  std::size_t Capacity() const { return tokens_.capacity(); }
  std::uint32_t& operator[](std::size_t i) { return tokens_[i]; }
  std::uint32_t operator[](std::size_t i) const { return tokens_[i]; }
  const std::vector<std::uint32_t>& Tokens() const { return tokens_; }

 private:
  std::vector<std::uint32_t> tokens_;
};

// What the compile sees of its context and options.
struct ArbProgramSettings {
  ArbCompileSwitches switches;
  bool chipGeneration0 = false;
};

// One symbol record: the words the back end's symbol takes from the program.
struct ArbSymbolRecord {
  std::int32_t semantic = 0;
  std::int32_t kind = 0;
  std::int32_t reg = 0;
  bool operator==(const ArbSymbolRecord&) const = default;
};
// Symbol kinds and semantics BuildSymbols writes.
enum ArbSymbolKind : std::int32_t { kArbSymbolScalar = 4, kArbSymbolVector3 = 10, kArbSymbolVector4 = 11 };
enum ArbSemantic : std::int32_t {
  kArbSemanticConstantBuffer = 0,
  kArbSemanticPosition = 3,
  kArbSemanticNormal = 4,
  kArbSemanticColor = 5,
  kArbSemanticSecondaryColor = 6,
  kArbSemanticFogcoord = 7,
  kArbSemanticTexcoord = 9,     // + coordinate set
  kArbSemanticGeneric = 25,     // + attribute number
  kArbSemanticAddedFog = 30,
};

// The input-register layout BuildSymbols makes and EmitIL declares.
struct ArbInputTables {
  std::array<std::int32_t, kArbInputEntries> registers{};  // -1: entry without a register
  std::array<std::int32_t, kArbInputEntries> indices{};    // IL usage index of the entry
  ArbInputTables() { registers.fill(-1); }
};

// Filled by EmitIL: vertex, the output register of result.texcoord[k];
// fragment, the input register of fragment.texcoord[k]; -1 where unused.
struct ArbTexcoordSlots {
  std::array<std::int32_t, kArbTexcoordInputs> registers{};
  ArbTexcoordSlots() { registers.fill(-1); }
};

// The sampler description SetSamplerTypes writes.
struct ArbSamplerDescription {
  std::array<std::int32_t, kArbTextureUnits> types{};
  std::uint32_t usedMask = 0;
  std::uint32_t shadowMask = 0;
  std::array<std::int32_t, kArbBufferUnits> bufferWords{};
};

// The compile stages that fill the object.
struct ArbBodyResult;
class ArbCompiler;
bool TransferToProgram(ArbCompiler& compiler);

class ArbProgram {
 public:
  virtual ~ArbProgram() = default;
  ArbProgram(const ArbProgram&) = delete;
  ArbProgram& operator=(const ArbProgram&) = delete;

  ArbStage Stage() const { return stage_; }
  const ArbProgramSettings& Settings() const { return settings_; }

  // --- the back end's operations ---
  // Rebuilds the token vector. False (with ErrorText set) when an
  // instruction could not be translated; the vector is then incomplete.
  virtual bool EmitIL(const ArbInputTables& inputs, ArbTexcoordSlots& texcoords) = 0;
  // EmitIL's first part: the token vector rebuilt up to the first
  // instruction (header, declarations, copies into the indexed array).
  virtual bool EmitDeclarations(const ArbInputTables& inputs, ArbTexcoordSlots& texcoords) = 0;
  // Vertex: assigns the input registers. Appends the symbol records. False
  // after recording a back-end error code (out of input registers).
  virtual bool BuildSymbols(ArbInputTables& inputs, std::vector<ArbSymbolRecord>& symbols,
                            std::uint32_t attributeLimit) = 0;
  // The comment text on the declarations, replacing `text`.
  virtual void DescribeDeclarations(std::string& text) const = 0;
  void SetSamplerTypes(ArbSamplerDescription& result) const;

  // --- flags and masks ---
  std::uint32_t Usage() const { return usage_; }  // ArbUsage bits
  std::uint32_t TexcoordMask() const { return texcoordMask_; }
  std::uint32_t TextureUnitMask() const { return textureUnitMask_; }
  std::uint32_t BufferUnitMask() const { return bufferUnitMask_; }
  const std::array<std::uint8_t, kArbTextureUnits>& TextureTargets() const { return textureTargets_; }
  const std::array<std::uint8_t, kArbBufferUnits>& BufferKinds() const { return bufferKinds_; }
  bool Compiled() const { return compiled_; }
  void SetCompiled(bool compiled) { compiled_ = compiled; }
  bool Extended() const { return extended_; }
  bool CompatibilityHeader() const { return compatibilityHeader_; }
  bool Option(ArbOption option) const { return options_[static_cast<unsigned>(option)]; }
  const std::array<bool, kArbOptionSlots>& Options() const { return options_; }

  // --- instructions and tables ---
  // The converted records, the end record last.
  const std::vector<ArbProgramInstruction>& Instructions() const { return instructions_; }
  std::uint32_t InstructionCount() const { return static_cast<std::uint32_t>(instructions_.size() - 1); }
  std::uint32_t AluRecords() const { return aluRecords_; }
  std::uint32_t TextureRecords() const { return textureRecords_; }
  const std::vector<ArbBinding>& Attributes() const { return attributes_; }
  const std::vector<ArbBinding>& Parameters() const { return parameters_; }
  const std::vector<ArbVector4>& Constants() const { return constants_; }
  // Entry i: the draw buffer instruction i writes (fragment result.color[n]), else 0.
  const std::vector<std::uint8_t>& DrawBuffers() const { return drawBuffers_; }
  std::uint32_t Temporaries() const { return temporaries_; }
  // Vertex: result-table index of result.texcoord[k] when written relatively.
  const std::vector<std::uint32_t>& TexcoordResults() const { return texcoordResults_; }
  const std::array<ArbInternalOperandSlot, kArbInternalOperands>& Internals() const { return internals_; }
  // Set: parameter slot unused.
  const std::bitset<kArbParameterSlots>& FreeParameters() const { return freeParameters_; }

  // --- errors ---
  std::int32_t BackendError() const { return backendError_; }
  const std::string& ErrorText() const { return errorText_; }
  std::int32_t ErrorPosition() const { return errorPosition_; }
  void SetError(std::string_view text, std::int32_t position);

  // --- the IL being emitted (the translation appends to it) ---
  const ArbTokenVector& Tokens() const { return tokens_; }
  std::size_t AppendToken(std::uint32_t token) { return tokens_.Append(token); }
  // Patching a token already appended (a count known only later).
  void SetToken(std::size_t index, std::uint32_t token) { tokens_[index] = token; }
  bool InMain() const { return inMain_; }
  void SetInMain(bool inMain) { inMain_ = inMain; }
  // Extended set: r(LoopCounterBase() + d) counts loop nesting level d.
  std::uint32_t LoopCounterBase() const { return loopCounterBase_; }
  std::uint32_t LoopDepth() const { return loopDepth_; }
  void SetLoopDepth(std::uint32_t depth) { loopDepth_ = depth; }

 protected:
  ArbProgram(ArbStage stage, const ArbProgramSettings& settings);

  // Header, texture and buffer declarations, literals and the constant buffer.
  void EmitHeader();
  void EmitTextureDeclaration(std::uint32_t unit);
  void EmitBufferDeclarations();
  void EmitConstantDeclarations();
  void ReserveLoopCounters();
  // Sets the in-main flag and appends the instructions' IL; `closeMain`
  // (what ends the main program) runs where main ends, or after the
  // instructions when main never ends before them. False after FailEmit.
  bool EmitBody(const std::function<bool(ArbProgram&, bool)>& closeMain);
  // Records `message` as the error text; returns false.
  bool FailEmit(std::string_view message);
  void AppendConstantBufferSymbol(std::vector<ArbSymbolRecord>& symbols) const;

  ArbStage stage_;
  ArbProgramSettings settings_;
  std::uint32_t usage_ = 0;
  std::uint32_t texcoordMask_ = 0;
  std::uint32_t textureUnitMask_ = 0;
  std::uint32_t bufferUnitMask_ = 0;
  std::array<std::uint8_t, kArbTextureUnits> textureTargets_{};
  std::array<std::uint8_t, kArbBufferUnits> bufferKinds_{};
  bool compiled_ = false;
  std::vector<ArbProgramInstruction> instructions_;
  std::uint32_t aluRecords_ = 0;
  std::uint32_t textureRecords_ = 0;
  std::vector<ArbBinding> attributes_;
  std::vector<ArbBinding> parameters_;
  std::uint32_t temporaries_ = 0;           // with the loop counters once EmitIL ran
  std::uint32_t allocatedTemporaries_ = 0;  // what the compile allocated
  std::uint32_t loopCounterBase_ = 0;
  std::uint32_t loopDepth_ = 0;
  std::vector<ArbVector4> constants_;
  std::vector<std::uint8_t> drawBuffers_;
  std::int32_t backendError_ = 0;
  std::string errorText_;
  std::int32_t errorPosition_ = -1;
  bool extended_ = false;
  bool compatibilityHeader_ = false;
  std::vector<std::uint32_t> texcoordResults_;
  std::array<ArbInternalOperandSlot, kArbInternalOperands> internals_{};
  std::bitset<kArbParameterSlots> freeParameters_;
  ArbTokenVector tokens_;
  bool inMain_ = false;
  std::array<bool, kArbOptionSlots> options_{};

  friend class ArbCompiler;
  friend bool TransferToProgram(ArbCompiler& compiler);
};

class ArbVertexProgram final : public ArbProgram {
 public:
  explicit ArbVertexProgram(const ArbProgramSettings& settings = {});

  bool EmitIL(const ArbInputTables& inputs, ArbTexcoordSlots& texcoords) override;
  bool EmitDeclarations(const ArbInputTables& inputs, ArbTexcoordSlots& texcoords) override;
  bool BuildSymbols(ArbInputTables& inputs, std::vector<ArbSymbolRecord>& symbols,
                    std::uint32_t attributeLimit) override;
  void DescribeDeclarations(std::string& text) const override;

  // Bases in the indexed temporary array x[].
  std::uint32_t StackBase() const { return stackBase_; }
  std::uint32_t TexcoordResultBase() const { return texcoordResultBase_; }
  std::uint32_t AttributeBase() const { return attributeBase_; }
  // No instruction and not position-invariant: nothing to compile.
  bool Empty() const { return empty_; }
  bool PositionWritten() const { return positionWritten_; }
  const std::vector<ArbBinding>& Results() const { return results_; }
  std::uint32_t AddressRegisters() const { return addressRegisters_; }
  bool PositionInvariant() const { return positionInvariant_; }
  // True when EmitIL appends the position transform.
  bool NeedsPositionTransform() const { return positionInvariant_ || !positionWritten_; }
  // state.matrix.mvp.row[0..3], allocated when the transform is generated.
  const std::array<ArbBinding, 4>& MvpRows() const { return mvpRows_; }
  // Entries of the input tables (-1 none), set by BuildSymbols.
  std::int32_t PositionEntry() const { return positionEntry_; }
  std::int32_t FogEntry() const { return fogEntry_; }
  std::int32_t AddedFogEntry() const { return addedFogEntry_; }
  bool PointSizeWritten() const { return pointSizeWritten_; }

 private:
  void EmitOutputDeclarations(ArbTexcoordSlots& texcoords);
  // What ends main: the position transform, the relatively written results' copies.
  bool CloseMain();

  std::uint32_t stackBase_ = 0;
  std::uint32_t texcoordResultBase_ = 0;
  std::uint32_t attributeBase_ = 0;
  bool empty_ = false;
  bool positionWritten_ = false;
  std::vector<ArbBinding> results_;
  std::uint32_t addressRegisters_ = 0;
  bool positionInvariant_ = false;
  std::array<ArbBinding, 4> mvpRows_{};
  std::int32_t positionEntry_ = -1;
  std::int32_t fogEntry_ = -1;
  std::int32_t addedFogEntry_ = -1;
  bool pointSizeWritten_ = false;

  friend class ArbCompiler;
  friend bool TransferToProgram(ArbCompiler& compiler);
};

class ArbFragmentProgram final : public ArbProgram {
 public:
  explicit ArbFragmentProgram(const ArbProgramSettings& settings = {});

  bool EmitIL(const ArbInputTables& inputs, ArbTexcoordSlots& texcoords) override;
  bool EmitDeclarations(const ArbInputTables& inputs, ArbTexcoordSlots& texcoords) override;
  bool BuildSymbols(ArbInputTables& inputs, std::vector<ArbSymbolRecord>& symbols,
                    std::uint32_t attributeLimit) override;
  void DescribeDeclarations(std::string& text) const override;

  bool SecondaryColorRead() const { return secondaryColorRead_; }
  bool FrontFace() const { return settings_.switches.frontFace; }
  bool FacingRead() const { return facingRead_; }
  bool FogcoordRead() const { return fogcoordRead_; }
  bool PositionRead() const { return positionRead_; }
  bool StuffedcoordRead() const { return stuffedcoordRead_; }
  bool PointcoordRead() const { return pointcoordRead_; }
  bool PrimcoordRead() const { return primcoordRead_; }
  bool KillUsed() const { return killUsed_; }
  bool DepthWritten() const { return depthWritten_; }
  bool StencilWritten() const { return stencilWritten_; }
  bool DrawBuffersOption() const { return drawBuffersOption_; }
  std::uint32_t FogMode() const { return fogMode_; }  // 0 none, 1 linear, 2 exp, 3 exp2
  bool FlatColour() const { return settings_.switches.flatColour; }
  std::uint32_t TextureIndirections() const { return textureIndirections_; }

 private:
  void EmitInputDeclarations();
  // What ends main when no instruction writes a result: black into oC0.
  bool CloseMain();
  // fragment.texcoord[k] is declared (read with a constant index, or all of
  // them when read relatively).
  bool TexcoordDeclared(std::uint32_t k) const;

  bool secondaryColorRead_ = false;
  bool facingRead_ = false;
  bool fogcoordRead_ = false;
  bool positionRead_ = false;
  bool stuffedcoordRead_ = false;
  bool pointcoordRead_ = false;
  bool primcoordRead_ = false;
  bool killUsed_ = false;
  bool depthWritten_ = false;
  bool stencilWritten_ = false;
  bool drawBuffersOption_ = false;
  std::uint32_t fogMode_ = 0;
  std::uint32_t textureIndirections_ = 0;

  friend bool TransferToProgram(ArbCompiler& compiler);
};

// Row offset of a matrix variant inside its 16-row state block: inverse 12,
// transpose 4, inverse transpose 8, anything else 0.
std::uint32_t ArbTextureTargetSize(std::uint32_t variant);
// The variant kind: 1, 2 and 3 unchanged, anything else 0.
std::uint32_t ArbTextureTargetKind(std::uint32_t variant);

}  // namespace orv::arb
