// The records the ARB parser produces and the later stages read: the binding
// of a variable or array element, the operands and the instruction record,
// and the growable buffer of instruction records.
//
// References between records are typed (ArbVariable pointers into the
// variable table, whose entries never move), never packed into index words.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv::arb {

struct ArbVariable;

// What a variable (or array element) is bound to.
enum class ArbBindingKind : std::uint8_t {
  kTemp = 0,
  kAttrib = 1,
  kParam = 2,
  kOutput = 3,
  kAddress = 4,
  kUnbound = 5,
};

// What a binding names. The numbers are the codes the allocation, the
// transfer and the back end share; rows of a matrix follow its base code.
enum ArbBindingCode : std::uint16_t {
  kCodeTemp = 0,
  kCodeAddress = 1,
  // Vertex attributes.
  kCodeVertexAttrib = 2,
  kCodeVertexColor = 3,  // index 0 primary, 1 secondary
  kCodeVertexTexcoord = 4,
  kCodeVertexFogcoord = 5,
  kCodeVertexPosition = 6,
  kCodeVertexNormal = 7,
  kCodePointSize = 8,
  kCodePointAttenuation = 9,
  // Fragment attributes.
  kCodeFragmentColor = 10,  // index 0 primary, 1 secondary
  kCodeFragmentTexcoord = 11,
  kCodeFragmentFogcoord = 12,
  kCodeFragmentPosition = 13,
  kCodeFragmentStuffedcoord = 14,
  kCodeFragmentPointcoord = 15,
  kCodeFragmentPrimcoord = 16,
  kCodeFragmentFacing = 17,
  // Parameters: state.
  kCodeMaterialAmbient = 18,  // index 1 for .back
  kCodeMaterialDiffuse = 19,
  kCodeMaterialSpecular = 20,
  kCodeMaterialEmission = 21,
  kCodeMaterialShininess = 22,
  kCodeLightAmbient = 23,  // index: light number
  kCodeLightDiffuse = 24,
  kCodeLightSpecular = 25,
  kCodeLightPosition = 26,
  kCodeLightAttenuation = 27,
  kCodeLightSpotDirection = 28,
  kCodeLightHalf = 29,
  kCodeLightModelAmbient = 30,
  kCodeLightModelSceneColor = 31,  // index 1 for .back
  kCodeLightProdAmbient = 32,      // index: light, sub-index 1 for .back
  kCodeLightProdDiffuse = 33,
  kCodeLightProdSpecular = 34,
  kCodeFogColor = 35,
  kCodeFogParams = 36,
  kCodeDepthRange = 37,
  kCodeTexenvColor = 38,  // index: unit
  // Matrices: code + row (0-3); index: matrix number, sub-index: ArbMatrixVariant.
  kCodeMatrixModelview = 39,
  kCodeMatrixProjection = 43,
  kCodeMatrixMvp = 47,
  kCodeMatrixTexture = 51,
  kCodeMatrixPalette = 55,
  kCodeMatrixProgram = 59,
  kCodeProgramEnv = 63,    // index: parameter number
  kCodeProgramLocal = 64,  // index: parameter number
  kCodeClipPlane = 65,     // index: plane
  kCodeTexgenEye = 66,     // index: coordinate set, sub-index: s t r q as 0-3
  kCodeTexgenObject = 67,
  // Internal state, only with the internal-bindings switch.
  kCodeTulnFog = 68,
  kCodeTulnTexenvScale = 69,
  kCodeTulnTexenvBumpRotMatrix = 70,
  kCodeTulnNormalScale = 71,
  kCodeTulnLightDirection = 72,
  kCodeTulnViewport = 73,
  kCodeTulnPositionScale = 74,
  kCodeTulnPositionOffset = 75,
  kCodeTulnLightSpotDirection = 76,
  kCodeTulnLightModelviewDirection = 77,
  kCodeTulnLightModelviewHalf = 78,
  kCodeTulnAttribColor = 79,
  kCodeLiteral = 80,        // index: literal-constant table entry
  kCodeLoopConstant = 81,   // index: literal-constant table entry
  kCodeResult = 82,         // result: ArbBindingValue::result
  kCodeTulnUberLighting = 83,
  kCodeTulnUberRescaleNormal = 84,
  kCodeTulnUberTexgen = 85,
  kCodeNone = 86,
};

enum ArbMatrixVariant : std::uint8_t { kMatrixPlain, kMatrixInverse, kMatrixTranspose, kMatrixInvtrans };

// One binding. A fresh record is unbound with no code.
struct ArbBinding {
  ArbBindingKind kind = ArbBindingKind::kUnbound;
  std::uint32_t assigned = 0;   // slot given by the resource stage; a result's index
  ArbBindingCode code = kCodeNone;
  std::uint32_t index = 0;      // light, unit, matrix, constant, parameter or attribute number
  std::uint32_t subIndex = 0;   // matrix variant, back-face flag, texgen coordinate
  bool inIndexedArray = false;  // copied from the variable's relatively-addressed flag
  bool relative = false;        // addressed through an address register
  const ArbVariable* address = nullptr;  // the address register when relative
  std::uint32_t addressOffset = 0;       // the constant after "+" when relative

  bool operator==(const ArbBinding&) const = default;
};

// Component selectors of a swizzle; an extended swizzle also uses the
// constants and negated components.
enum ArbSelector : std::uint8_t {
  kSelX = 0, kSelY = 1, kSelZ = 2, kSelW = 3,
  kSelZero = 4, kSelOne = 5,
  kSelNegX = 6, kSelNegY = 7, kSelNegZ = 8, kSelNegW = 9, kSelNegOne = 10,
};
using ArbSwizzle = std::array<std::uint8_t, 4>;
inline constexpr ArbSwizzle kIdentitySwizzle = {kSelX, kSelY, kSelZ, kSelW};

enum ArbWriteMask : std::uint8_t { kMaskX = 1, kMaskY = 2, kMaskZ = 4, kMaskW = 8, kMaskXyzw = 15 };

// A condition test: the condition keyword's value (0 for none) and its swizzle.
struct ArbConditionTest {
  std::uint16_t rule = 0;
  ArbSwizzle swizzle{};
};

// A relative address: `A0.c + offset`.
struct ArbRelativeAddress {
  const ArbVariable* address = nullptr;  // null: not relatively addressed
  std::uint8_t component = 0;            // 0 to 3
  std::int32_t offset = 0;               // bounded by the parameter limit
  bool Active() const { return address != nullptr; }
};

struct ArbDstOperand {
  ArbVariable* variable = nullptr;
  std::uint8_t writeMask = 0;        // ArbWriteMask bits
  std::uint32_t index = 0;           // array element; draw buffer of a result array
  ArbRelativeAddress relative;       // a relatively addressed destination
  ArbConditionTest condition;
};

struct ArbSrcOperand {
  ArbVariable* variable = nullptr;   // null: a unit or target operand, or none
  ArbSwizzle swizzle{};
  bool negate = false;
  bool absolute = false;
  std::uint32_t index = 0;           // array element, or the unit / target number
  ArbRelativeAddress relative;       // base element plus relative.offset when active
  // The anonymous literal parameter holding the magnitude of a negative
  // relative offset, or null.
  const ArbVariable* offsetConstant = nullptr;
};

inline constexpr std::size_t kArbSourceOperands = 5;
// Accessor numbers of buffer-access instructions are below this: the IL
// declaration of an accessor keeps four bits of it.
inline constexpr std::uint32_t kArbAccessorLimit = 16;
// An expansion writes at most this many records for one statement.
inline constexpr std::size_t kArbMaxRecordsPerStatement = 10;

struct ArbInstruction {
  std::uint16_t opcode = 0;          // ArbOpcode, or an internal opcode (ArbInternalOpcode)
  ArbDstOperand dst;
  std::array<ArbSrcOperand, kArbSourceOperands> src{};
  std::uint8_t suffixFlags = 0;      // ArbSuffix bits
  ArbConditionTest condition;        // of KIL and the flow statements
  std::uint32_t labelStart = 0;      // label name: span of the text
  std::uint32_t labelLength = 0;
  std::uint32_t labelNumber = 0;
  bool alu = false;                  // false on texture statements (TEX family, TXD, KIL, BUF)
  std::uint32_t depth = 0;           // nesting depth
  std::uint32_t accessor = 0;        // buffer-access instructions' accessor number
};

// Opcodes only the parser and the flow pass create.
enum ArbInternalOpcode : std::uint16_t {
  kOpUtof = 60,          // unsigned integer to float
  kOpClamp = 61,         // operand 0 clamped between operands 1 and 2
  kOpReflect2 = 67,      // reflection, two-operand form
  kOpDot2Add = 78,       // two-component dot product plus a scalar
  kOpLoopUntilBreak = 89,
  kOpEndLoopUntilBreak = 90,
  kOpLabel = 92,
  kOpFunction = 93,
  kOpSaveCondition = 118,
  kOpLoadCondition = 119,
};

// The parsed instruction records in program order with one byte of per-record
// state each. Appending grows the storage geometrically, so a long program is
// parsed in linear time; references into it are indices, not pointers.
class ArbInstructionBuffer {
 public:
  static constexpr std::size_t kInitialCapacity = 512;
  ArbInstructionBuffer();

  // A fresh (all default) record at the end.
  ArbInstruction& Append();
  std::size_t Size() const { return records_.size(); }
  ArbInstruction& operator[](std::size_t i) { return records_[i]; }
  const ArbInstruction& operator[](std::size_t i) const { return records_[i]; }
  std::vector<ArbInstruction>& Records() { return records_; }
  const std::vector<ArbInstruction>& Records() const { return records_; }
  // One byte per record, kept as long as the records.
  std::vector<std::uint8_t>& Bytes() { return bytes_; }

 private:
  std::vector<ArbInstruction> records_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace orv::arb
