// The binding rules of ARB programs: what a `state.*`, `program.*`, literal,
// `vertex.*`, `fragment.*` or `result.*` name stands for, and the texture and
// buffer units and targets of texture operands.
//
// Contract:
// - Each rule starts on the binding's first word and leaves the scanner on the
//   token after the binding. It reports the first error through the scanner's
//   single slot (message, position, line) and never throws or recurses.
// - A rule hands every element it binds to the sink, in order: one for a plain
//   binding, several for a range or a whole matrix when `several` is set (array
//   initialisers). The sink decides where the element goes (the next array
//   element or the variable's own record). After an error a rule may still
//   hand over elements; the parse ends at the end token all the same.
// - Every index is compared unsigned against its limit; an address offset must
//   stay below the limit of the family it indexes.
// - The rules know nothing of the variable table: the address variable of a
//   relative index and the literal-constant table are reached through
//   ArbBindingTables, which the declarations provide.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "arb/arb_keywords.h"
#include "arb/arb_parser.h"
#include "arb/arb_scanner.h"

namespace orv::arb {

struct ArbVariable;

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

// Result indices (kCodeResult). Vertex 0-30, fragment 31-33.
enum ArbResultIndex : std::uint16_t {
  kResultPosition = 0,
  kResultColorFrontPrimary = 1,
  kResultColorFrontSecondary = 2,
  kResultColorBackPrimary = 3,
  kResultColorBackSecondary = 4,
  kResultFogcoord = 5,
  kResultPointSize = 6,
  kResultTexcoord0 = 7,  // + n, n below the coordinate sets (16)
  kResultClip0 = 23,     // + n, n 0-7: two output registers of four distances
  kResultFragmentColor = 31,  // index: draw buffer
  kResultFragmentDepth = 32,
  kResultFragmentStencil = 33,
};
inline constexpr std::uint32_t kArbClipDistances = 8;

enum class ArbBindingKind : std::uint8_t { kTemp, kAttrib, kParam, kOutput, kAddress, kUnbound };

// What one bound element stands for: the words a binding rule decides. The
// declarations' binding record adds what the allocation decides (its slot,
// whether it sits in an indexed array).
struct ArbBindingValue {
  ArbBindingKind kind = ArbBindingKind::kUnbound;
  ArbBindingCode code = kCodeNone;
  std::uint32_t index = 0;
  std::uint32_t subIndex = 0;
  std::uint32_t result = 0;  // ArbResultIndex of a result (kCodeResult)
  // Relative addressing: index = base (8 for vertex.texcoord) + offset at run time.
  bool relative = false;
  ArbVariable* address = nullptr;  // the ADDRESS variable, when relative
  std::uint32_t offset = 0;        // the k of `A0.x + k`
  bool operator==(const ArbBindingValue&) const = default;
};

// Receives each element a rule binds.
class ArbBindingSink {
 public:
  virtual void Bind(const ArbBindingValue& value) = 0;

 protected:
  ~ArbBindingSink() = default;
};

// Collects the elements in order (inline operands, tests).
class ArbBindingList final : public ArbBindingSink {
 public:
  void Bind(const ArbBindingValue& value) override { values.push_back(value); }
  std::vector<ArbBindingValue> values;
};

enum class ArbAddressLookup : std::uint8_t { kUndefined, kNotAddress, kAddress };
struct ArbAddressVariable {
  ArbAddressLookup found = ArbAddressLookup::kUndefined;
  ArbVariable* variable = nullptr;
};

using ArbVector4 = std::array<float, 4>;

// The declarations' tables, as the binding rules see them.
class ArbBindingTables {
 public:
  // The variable or alias target named `name`, and whether it is an ADDRESS.
  virtual ArbAddressVariable LookupAddress(std::string_view name) = 0;
  // Index of an equal or a new literal constant; records "too many
  // constants" itself when the table is full.
  virtual std::uint32_t AddConstant(const ArbVector4& value) = 0;

 protected:
  ~ArbBindingTables() = default;
};

// Everything a rule reads or updates besides its sink.
struct ArbBindingContext {
  ArbScanner& scanner;
  const ArbCompileInput& input;  // stage, ResourceLimits, GL limits, switches
  ArbParseState& state;          // usage bits; the vertex attribute limit
  ArbBindingTables& tables;
  ArbStage Stage() const { return input.stage; }
};

// `state.` ...: parameters. `several` allows row ranges and whole matrices.
void ParseStateBinding(ArbBindingContext& ctx, ArbBindingSink& sink, bool several);
// `program.env[a]` / `program.local[a]`, with `several` also `[a..b]`.
void ParseProgramParameterBinding(ArbBindingContext& ctx, ArbBindingSink& sink, bool several);
// An optionally signed number, or `{a[, b[, c[, d]]]}` (each signed):
// entered into the literal table. Fewer than four components leave the
// default-component warning when no error is recorded.
void ParseConstantBinding(ArbBindingContext& ctx, ArbBindingSink& sink);
// The stage's attribute family: `vertex.` ... or `fragment.` ....
void ParseAttribBinding(ArbBindingContext& ctx, ArbBindingSink& sink);
// `result.` ... of the stage.
void ParseResultBinding(ArbBindingContext& ctx, ArbBindingSink& sink);

// `PARAM name[size]`: the current token follows "["; an integer is read
// (1 to the parameter limit, else "invalid parameter array size" and 1).
// Without an integer nothing is read and the size is "open".
struct ArbArraySize {
  std::uint32_t size = 1;
  bool open = false;  // sized by its initialisers
};
ArbArraySize ParseParamArraySize(ArbBindingContext& ctx);

// Texture operands: `texture[n]` (n below the image units), `buffer[n]`
// (n 0-15), and the target keyword (shadow targets of fragment programs need
// their option). Each returns 0 after an error.
std::uint32_t ParseTextureUnit(ArbBindingContext& ctx);
std::uint32_t ParseBufferUnit(ArbBindingContext& ctx);
std::uint32_t ParseTextureTarget(ArbBindingContext& ctx);

// A component letter: x y z w, in fragment programs also r g b a, as 0-3;
// otherwise "invalid component" and 0.
std::uint32_t ComponentIndex(ArbBindingContext& ctx, char letter);

// The `+ k` / `- k` after a relative address `A0.x`: the current token is
// the one after the component. Reads an optional sign and its integer
// ("invalid relative offset" when no integer follows, or when the magnitude is
// not below `limit`, unless `limitMessage` names another text). Minus is taken
// only when `allowMinus`.
struct ArbRelativeOffset {
  std::uint32_t magnitude = 0;
  bool negative = false;
};
ArbRelativeOffset ParseRelativeOffset(ArbBindingContext& ctx, std::uint32_t limit, bool allowMinus,
                                      std::string_view limitMessage = "invalid relative offset");

}  // namespace orv::arb
