// The ARB program vocabulary: opcodes, lower-case words, options, condition
// codes, the keyword table (searched by bytes) and the opcode suffixes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "arb/arb_token.h"

namespace orv::arb {

// Opcode numbers the parser writes into its instruction records; the gaps
// are opcodes only the parser and the program object create.
enum ArbOpcode : std::uint16_t {
  kOpAbs = 1, kOpAdd = 2, kOpArl = 3, kOpBuf = 4, kOpCmp = 5, kOpCos = 6, kOpDdx = 7, kOpDdy = 8,
  kOpDp3 = 9, kOpDp4 = 10, kOpDph = 11, kOpDst = 12, kOpEx2 = 13, kOpExp = 14, kOpFlr = 15,
  kOpFrc = 16, kOpKil = 17, kOpLg2 = 18, kOpLog = 19, kOpLit = 20, kOpLrp = 21, kOpMad = 22,
  kOpMax = 23, kOpMin = 24, kOpMov = 25, kOpMul = 26, kOpPow = 27, kOpRcp = 28, kOpRsq = 29,
  kOpScs = 30, kOpSge = 31, kOpSin = 32, kOpSlt = 33, kOpSub = 34, kOpSwz = 35, kOpTex = 36,
  kOpTms = 37, kOpTxb = 38, kOpTxl = 39, kOpTxp = 40, kOpVstex = 41, kOpXpd = 42, kOpAra = 43,
  kOpArr = 44, kOpPopa = 45, kOpPusha = 46, kOpSeq = 47, kOpSfl = 48, kOpSgt = 49, kOpSle = 50,
  kOpSne = 51, kOpSsg = 52, kOpStr = 53, kOpIshl = 54, kOpUshr = 55, kOpOr = 56, kOpAnd = 57,
  kOpXor = 58, kOpFtou = 59, kOpPk2h = 62, kOpPk2us = 63, kOpPk4b = 64, kOpPk4ub = 65,
  kOpRfl = 66, kOpTxd = 68, kOpUp2h = 69, kOpUp2us = 70, kOpUp4b = 71, kOpUp4ub = 72,
  kOpX2d = 73, kOpNrm = 74, kOpDiv = 75, kOpDp2 = 76, kOpDp2a = 77, kOpCal = 79, kOpBra = 80,
  kOpBrk = 81, kOpIf = 82, kOpElse = 83, kOpEndif = 84, kOpLoop = 85, kOpEndloop = 86,
  kOpRep = 87, kOpEndrep = 88, kOpRet = 91,
  kOpUavLoad = 120, kOpUavStore = 121, kOpUavAdd = 122, kOpUavSub = 123, kOpUavRsub = 124,
  kOpUavAnd = 125, kOpUavOr = 126, kOpUavXor = 127, kOpUavMax = 128, kOpUavMin = 129,
  kOpUavUmax = 130, kOpUavUmin = 131, kOpUavReadAdd = 132, kOpUavReadSub = 133,
  kOpUavReadRsub = 134, kOpUavReadAnd = 135, kOpUavReadOr = 136, kOpUavReadXor = 137,
  kOpUavReadMax = 138, kOpUavReadMin = 139, kOpUavReadUmax = 140, kOpUavReadUmin = 141,
  kOpUavCmp = 142, kOpUavReadXchg = 143, kOpUavReadCmpXchg = 144, kOpFtoi = 145, kOpItof = 146,
};

// Condition codes: the eight names, then the same with "0" (+8) and "1" (+16).
enum ArbCondition : std::uint16_t {
  kCondEq = 94, kCondGe = 95, kCondGt = 96, kCondLe = 97, kCondLt = 98, kCondNe = 99,
  kCondTr = 100, kCondFl = 101,
  kCondSet0 = 8, kCondSet1 = 16,  // added to a name for its "0" and "1" forms
  kCondLast = 117,
};

// Lower-case words (token kind kName with a non-zero value).
enum ArbWord : std::uint16_t {
  kWordUser = 0, kWordAmbient, kWordAttenuation, kWordAttrib, kWordBack, kWordBuffer,
  kWordBumpRotMatrix, kWordClip, kWordColor, kWordDepth, kWordDiffuse, kWordDirection,
  kWordEmission, kWordEye, kWordEnv, kWordFacing, kWordFog, kWordFogcoord, kWordFragment,
  kWordFront, kWordHalf, kWordInverse, kWordInvtrans, kWordLight, kWordLighting,
  kWordLightmodel, kWordLightprod, kWordLocal, kWordMaterial, kWordMatrix, kWordMatrixindex,
  kWordModelview, kWordMvp, kWordNormal, kWordObject, kWordOffset, kWordTuln,
  kWordTulnStencil, kWordPalette, kWordParams, kWordPlane, kWordPoint, kWordPointcoord,
  kWordPointsize, kWordPosition, kWordPrimcoord, kWordPrimary, kWordProgram, kWordProjection,
  kWordQ, kWordR, kWordRange, kWordRescalenormal, kWordResult, kWordRow, kWordS, kWordScale,
  kWordScenecolor, kWordSecondary, kWordShininess, kWordSize, kWordSpecular, kWordSpot,
  kWordState, kWordStuffedcoord, kWordT, kWordTexcoord, kWordTexenv, kWordTexgen,
  kWordTexture, kWordTranspose, kWordUber, kWordVertex, kWordViewport, kWordWeight,
};

enum ArbDeclarationKind : std::uint8_t { kDeclTemp, kDeclAttrib, kDeclParam, kDeclOutput, kDeclAddress };
enum ArbTarget : std::uint8_t {
  kTarget1D = 1, kTarget2D = 2, kTarget3D = 3, kTargetCube = 6, kTargetRect = 7,
  kTargetShadow1D = 8, kTargetShadow2D = 9, kTargetShadowRect = 10,
};

// Option values index the option flags; 3 has no option.
enum class ArbOption : std::uint8_t {
  kPositionInvariant = 0,
  kNvVertexProgram2 = 1,
  kNvVertexProgram3 = 2,
  kFogExp = 4,
  kFogExp2 = 5,
  kFogLinear = 6,
  kPrecisionHintFastest = 7,
  kPrecisionHintNicest = 8,
  kFragmentProgramShadow = 9,
  kWexDrawBuffers = 10,
  kArbDrawBuffers = 11,
  kNvFragmentProgram = 12,
  kNvFragmentProgram2 = 13,
  kRandomAccessTarget = 14,
  kOriginUpperLeft = 15,
  kPixelCenterInteger = 16,
};
inline constexpr unsigned kArbOptionSlots = 17;

// What an option changes, and in which stage. Every option is accepted by
// either stage's OPTION statement; one without an effect in the stage is inert.
enum class ArbOptionEffect : std::uint8_t {
  kPositionInvariant,  // the position transform is generated; result.position may not be bound
  kExtendedSet,        // the extended instructions, flow control, condition codes
  kFogMode,
  kPrecisionHint,      // only the conflict of both hints
  kShadowTargets,
  kDrawBuffers,        // result.color[n]
  kRandomAccess,       // UAV instructions, FTOI, ITOF, UAV declarations
  kOriginUpperLeft,    // the window position is not inverted
  kPixelCenterInteger, // the window position is centred
};
enum ArbStageMask : std::uint8_t { kAffectsVertex = 1, kAffectsFragment = 2, kAffectsBoth = 3 };

struct ArbOptionInfo {
  ArbOption option;
  std::string_view name;
  ArbStageMask affects;
  ArbOptionEffect effect;
  std::uint8_t fogMode;  // for kFogMode: 1 linear, 2 exp, 3 exp2
};
extern const std::array<ArbOptionInfo, 16> kArbOptions;
const ArbOptionInfo* FindArbOption(ArbOption option);

struct ArbKeyword {
  std::string_view name;
  ArbTokenKind kind;
  std::uint16_t value;
};
inline constexpr std::size_t kArbKeywordCount = 244;

// Exact, case-sensitive search; nullopt for a user identifier.
std::optional<ArbKeyword> LookupArbKeyword(std::string_view text);
// The same search without the copy: a row of the static table, or null.
const ArbKeyword* FindArbKeyword(std::string_view text);

// Splits an opcode's suffixes off the text of a statement's first word.
// `text` runs to the end of the program text; `tokenLength` is the word's
// length. Returns the base name's length and sets `flags`, or 0 when the
// word does not strip (it is then looked up whole).
std::size_t StripArbOpcodeSuffix(std::string_view text, std::size_t tokenLength, std::uint8_t& flags);

}  // namespace orv::arb
