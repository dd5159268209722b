// Fixed-function emulation around a fragment program: back-face colours,
// window position, coverage, fog, alpha test and transforms, pattern and
// smoothing kills, and the final colour, depth and mask writes.
#include <algorithm>
#include <bit>
#include <cstring>

#include "gl/backend/fragment_il_patcher.h"
#include "gl/backend/il_opcodes.h"

namespace orv::backend {

namespace {

constexpr uint32_t kCmpFaceSelect = op::kCmp | 1u << 17;  // cmp choosing by the face sign
constexpr uint32_t kAbsFlag = 1u << 20, kX2Flag = 1u << 18, kClampFlag = 1u << 24;
// Each source component takes four bits with its negate flag on top, so z and w have theirs at
// bits 11 and 15, as FogPass writes them.
constexpr uint32_t kNegX = 1u << 3, kNegY = 1u << 7;
constexpr float kEpsilon = 0.00001f;

uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// dclpt of a sampler: type in bits 24-26, coordinate mode in bits 27-28.
constexpr uint32_t DclptToken(uint32_t sampler, uint32_t type, uint32_t mode) {
  // Sampler 5 with type 3 and mode 1 adds 0x0B050000 to the opcode: 5 in bits 16-23, 3 in bits
  // 24-26 and 1 in bits 27-28.
  return op::kDclpt | (sampler & 0xFF) << 16 | (type & 7) << 24 | (mode & 3) << 27;
}

}  // namespace

// ---- helpers ---------------------------------------------------------------------------

int FragmentILPatcher::BankWord(int entry) const {
  // The colour bank starts at word 3 when the map has no kGsPosition entry and at word 13 when it
  // has one, so the back primary colour, entry 2, is word 5 or 15.
  const int first = info_.stageMap.Word(mapword::kGsPosition) == -1 ? 3 : 13;
  return first + entry;
}

int32_t FragmentILPatcher::InterpolationMode() const {
  // The condition groups as a whole before the choice: generation 0 or flat interpolation gives 1,
  // everything else 2.
  return generation_ == 0 || options_.flatInterpolation ? 1 : 2;
}

void FragmentILPatcher::RecordSamplerUse(int32_t sampler, int32_t code) {
  // A sampler number outside the table is dropped without an error.
  if (sampler >= 0 && sampler < kSamplers) stageResult_.samplerUse[sampler] = code;
}

void FragmentILPatcher::EmitSample(ILTokenList& l, uint32_t sampler, int32_t dst, uint32_t srcType,
                                   uint32_t srcNumber, uint32_t srcModifier) {
  // The sampler number goes into two fields, whole in bits 16-23 and its low four bits in 24-27;
  // sampler 18 gives 0x12 and 0x2.
  EmitOp(l, op::kSample | (sampler & 0xFF) << 16 | (sampler & 0xF) << 24);
  EmitTempDst(l, dst, kWriteAll);
  EmitSrc(l, srcType, srcNumber, srcModifier);
}

void FragmentILPatcher::EmitKill(ILTokenList& l, int32_t temp) {
  EmitOp(l, op::kKill);
  EmitTempSrc(l, temp);
}

// Opens a block in the epilogue that runs only when the driver's coverage condition is non-zero.
// conditionalOpen_ makes repeated calls harmless and keeps each if paired with one endif, so
// blocks must be opened and closed through this pair of methods.
void FragmentILPatcher::OpenConditional() {
  if (conditionalOpen_) return;
  EmitOp(epilogue_, op::kIfLogicalnz);
  EmitDriverConstant(epilogue_, dconst::kCoverageCondition, 0, 0, Splat(kSelX));
  conditionalOpen_ = true;
}

void FragmentILPatcher::CloseConditional() {
  if (!conditionalOpen_) return;
  EmitOp(epilogue_, op::kEndif);
  conditionalOpen_ = false;
}

// ---- input side --------------------------------------------------------------------------

int32_t FragmentILPatcher::DeclareBackColorInputs() {
  // When the face picks between primary and secondary colour, PatchFragmentInputs does the
  // selection and no back colours are needed.
  if (!options_.twoSided || options_.faceSelectsColor) return 0;
  StageResourceMap& m = info_.stageMap;
  const uint32_t interpolation = static_cast<uint32_t>(InterpolationMode());
  // A missing back colour borrows the front colour's register, so both sides show the same colour.
  // The borrowed number is stored in the stage map, where PatchFragmentInputs finds it through
  // BankEntry; with front input 4 and no back entry, register 4 is declared and loaded for both.
  auto declareBack = [&](int backEntry, int frontInputWord, int frontEntry) {
    if (m.Word(BankWord(backEntry)) == -1) {
      const int32_t front = m.Word(frontInputWord);
      m.SetWord(BankWord(backEntry), front != -1 ? front : m.Word(BankWord(frontEntry)));
    }
    EmitDclInput(declarations_, usage::kGeneric, interpolation,
                 static_cast<uint32_t>(m.Word(BankWord(backEntry))));
  };
  if (info_.usesPrimaryColor) {
    info_.twoSidedPrimary = 1;
    declareBack(2, mapword::kPrimaryColorInput, 0);
  }
  if (info_.usesSecondaryColor) {
    info_.twoSidedSecondary = 1;
    declareBack(3, mapword::kSecondaryColorInput, 1);
  }
  // The face selection needs the face input even if the program never reads it. Setting
  // usesUsage12Input records the declaration and makes PatchFragmentInputs load faceTemp.
  if (!info_.usesUsage12Input && (info_.twoSidedSecondary || info_.usesPrimaryColor)) {
    EmitDclInput(declarations_, usage::kFrontFace, 1,
                 static_cast<uint32_t>(m.Word(mapword::kFrontFaceInput)));
    info_.usesUsage12Input = 1;
  }
  return 0;
}

// Builds the window position the program sees in a temp: x gets a bias, y a scale and a bias from
// the driver constant, z is copied and w becomes its reciprocal. PatchSource sends reads of the
// register to this temp, so it must be allocated before the instruction pass.
int32_t FragmentILPatcher::WindowPositionPass() {
  winCoordTemp_ = NewTemp();
  if (winCoordTemp_ < 0) return StatusCode(PatchStatus::kNoTempLeft);
  const int32_t kind = info_.windowOriginFlag ? dconst::kWinCoordBiasFlipped : dconst::kWinCoordBias;
  ILTokenList& l = declarations_;
  const int32_t t = winCoordTemp_;
  EmitOp(l, op::kMov);
  EmitTempDst(l, t, kWriteAll);
  EmitSrc(l, reg::kWinCoord, 0, kSwizzleXYZW);
  EmitOp(l, op::kRcp);
  EmitTempDst(l, t, kWriteW);
  EmitSrc(l, reg::kWinCoord, 0, Splat(kSelW));
  EmitOp(l, op::kAdd);
  EmitTempDst(l, t, kWriteX);
  EmitTempSrc(l, t, Splat(kSelX));
  EmitDriverConstant(l, kind, 0, 0, Splat(kSelX));
  // The new y is y * constant.z + constant.y. With z = -1 and y = 600, for instance, 10.5 becomes
  // 589.5, which is how one formula serves both window origins.
  EmitOp(l, op::kMad);
  EmitTempDst(l, t, kWriteY);
  EmitTempSrc(l, t, Splat(kSelY));
  EmitDriverConstant(l, kind, 0, 0, Splat(kSelZ));
  EmitDriverConstant(l, kind, 0, 0, Splat(kSelY));
  // The half is taken off after any flip, so the 589.5 above ends as 589.0.
  if (info_.windowCenterFlag) {
    const uint32_t half = AllocateFloatLiteral(l, -0.5f, -0.5f, 0.0f, 0.0f);
    EmitOp(l, op::kAdd);
    EmitTempDst(l, t, kWriteXY);
    EmitTempSrc(l, t, Swizzle(kSelX, kSelY, kSelX, kSelX));
    EmitSrc(l, reg::kLiteral, half, Swizzle(kSelX, kSelY, kSelY, kSelY));
  }
  return 0;
}

int32_t FragmentILPatcher::CoverageMaskPass() {
  coverageTemp_ = NewTemp();
  if (coverageTemp_ < 0) return StatusCode(PatchStatus::kNoTempLeft);
  // Only the x component of the input and of the driver's mask count; their bitwise and is spread
  // over all four components, so the program may read any of them.
  EmitOp(declarations_, op::kIand);
  EmitTempDst(declarations_, coverageTemp_, kWriteAll);
  EmitSrc(declarations_, reg::kInput, static_cast<uint32_t>(coverageInput_), Splat(kSelX));
  EmitDriverConstant(declarations_, dconst::kCoverageMask, 0, 0, Splat(kSelX));
  return 0;
}

// Loads the colour and face temps from their input registers. It relies on the flags and map
// entries that DeclareBackColorInputs may have changed, so that method must run earlier.
void FragmentILPatcher::PatchFragmentInputs() {
  const StageResourceMap& m = info_.stageMap;
  ILTokenList& l = declarations_;
  auto mov = [&](int32_t temp, int32_t input) {
    EmitOp(l, op::kMov);
    EmitTempDst(l, temp, kWriteAll);
    EmitSrc(l, reg::kInput, static_cast<uint32_t>(input), kSwizzleXYZW);
  };
  // A front colour has its own map word; only when that is -1 does the colour bank supply the
  // register.
  auto inputOr = [&](int word, int entry) {
    const int32_t v = m.Word(word);
    return v != -1 ? v : BankEntry(entry);
  };
  const int32_t face = m.Word(mapword::kFrontFaceInput);
  if (info_.usesPrimaryColor) mov(primaryColorTemp, inputOr(mapword::kPrimaryColorInput, 0));
  if (info_.usesUsage12Input) mov(faceTemp, face);
  if (info_.usesSecondaryColor) {
    mov(secondaryColorTemp, inputOr(mapword::kSecondaryColorInput, 1));
    if (options_.faceSelectsColor) mov(faceTemp, face);
  }
  if (info_.twoSidedPrimary) mov(backPrimaryTemp, BankEntry(2));
  if (info_.twoSidedSecondary) mov(backSecondaryTemp, BankEntry(3));
  // In this mode the face chooses between the two colours for the primary one. The secondary temp
  // is reset to 0, 0, 0, 1 only after the selection has read it.
  if (info_.usesSecondaryColor && options_.faceSelectsColor) {
    EmitOp(l, kCmpFaceSelect);
    EmitTempDst(l, primaryColorTemp, kWriteAll);
    EmitTempSrc(l, faceTemp, Splat(kSelX));
    EmitTempSrc(l, primaryColorTemp);
    EmitTempSrc(l, secondaryColorTemp);
    EmitOp(l, op::kMov);
    EmitTempDst(l, secondaryColorTemp, kWriteAll);
    EmitTempSrc(l, secondaryColorTemp, kSwizzleZeroZeroZeroOne);
  }
}

// Writes the selected side back into the front colour's temp. PatchSource has the program read
// that temp, so the body needs no change to see the back colour on back faces.
void FragmentILPatcher::TwoSidedColorPass() {
  if (!options_.twoSided || options_.faceSelectsColor) return;
  auto select = [&](int32_t colour, int32_t back) {
    EmitOp(declarations_, kCmpFaceSelect);
    EmitTempDst(declarations_, colour, kWriteAll);
    EmitTempSrc(declarations_, faceTemp, Splat(kSelX));
    EmitTempSrc(declarations_, colour);
    EmitTempSrc(declarations_, back);
  };
  if (info_.usesPrimaryColor && info_.twoSidedPrimary) select(primaryColorTemp, backPrimaryTemp);
  if (info_.usesSecondaryColor && info_.twoSidedSecondary)
    select(secondaryColorTemp, backSecondaryTemp);
}

void FragmentILPatcher::MappedInputsPass() {
  ILTokenList& l = declarations_;
  const StageResourceMap& m = info_.stageMap;
  if (info_.usesMappedInputA) {
    EmitOp(l, op::kMov);
    EmitTempDst(l, mappedInputATemp, kWriteAll);
    EmitSrc(l, reg::kInput, static_cast<uint32_t>(m.Word(mapword::kMappedInputA)), kSwizzleXYZW);
  }
  if (!info_.usesMappedInputB) return;
  // Input B gets the same x bias and y scale and bias as the window position, though always from
  // kWinCoordBias, and its xy is then multiplied by a driver scale. An x of 100 with bias 0.5 and
  // scale 0.01 ends as 1.005; z and w are plain copies.
  const int32_t t = mappedInputBTemp;
  EmitOp(l, op::kMov);
  EmitTempDst(l, t, kWriteAll);
  EmitSrc(l, reg::kInput, static_cast<uint32_t>(m.Word(mapword::kMappedInputB)), kSwizzleXYZW);
  EmitOp(l, op::kAdd);
  EmitTempDst(l, t, kWriteX);
  EmitTempSrc(l, t, Splat(kSelX));
  EmitDriverConstant(l, dconst::kWinCoordBias, 0, 0, Splat(kSelX));
  EmitOp(l, op::kMad);
  EmitTempDst(l, t, kWriteY);
  EmitTempSrc(l, t, Splat(kSelY));
  EmitDriverConstant(l, dconst::kWinCoordBias, 0, 0, Splat(kSelZ));
  EmitDriverConstant(l, dconst::kWinCoordBias, 0, 0, Splat(kSelY));
  EmitOp(l, op::kMul);
  EmitTempDst(l, t, kWriteXY);
  EmitTempSrc(l, t);
  EmitDriverConstant(l, dconst::kMappedInputScale, 0, 0, Swizzle(kSelX, kSelY, kSelY, kSelY));
}

int32_t FragmentILPatcher::InputCopyPass() {
  ILTokenList& l = declarations_;
  const StageResourceMap& m = info_.stageMap;
  if (info_.usesSpriteCoord) {
    EmitOp(l, op::kMov);
    EmitTempDst(l, spriteCoordTemp, kWriteAll);
    EmitSrc(l, reg::kPrimCoord, 0, kSwizzleXYZW);
  }
  // Fog emulation needs the coordinate even when the program ignores it. In that case no
  // declaration came with the program, so one is emitted here; declaring it regardless would
  // repeat the program's own.
  if (info_.usesFog || info_.fogMode) {
    const int32_t fog = m.Word(mapword::kFogInput);
    fogTexCoordIndex_ = fog;
    info_.fogSetUp = 1;
    info_.fogRegister = fog;
    if (!info_.usesFog)
      EmitDclInput(l, usage::kGeneric, static_cast<uint32_t>(InterpolationMode()),
                   static_cast<uint32_t>(fog));
    EmitOp(l, op::kMov);
    EmitTempDst(l, fogTemp, kWriteAll);
    // Only x carries the fog value; the swizzle fills the rest with constants. The fog coordinate
    // option also takes the absolute value, so -3 is read as 3.
    EmitSrc(l, reg::kInput, static_cast<uint32_t>(fog),
            options_.fogCoordinate ? Swizzle(kSelX, kSel0, kSel1, kSel1) | kAbsFlag
                                   : Swizzle(kSelX, kSel0, kSel0, kSel1));
  } else {
    info_.fogSetUp = 0;
  }
  for (int i = 0; i < kTexCoords; ++i) {
    if (!info_.usesTexCoord[i]) continue;
    const int32_t input = m.ArrayEntry(mapword::kTexCoordInputArray, i);
    if (input < 0) continue;  // no input register carries this coordinate
    EmitOp(l, op::kMov);
    EmitTempDst(l, texCoordTemps[i], kWriteAll);
    EmitSrc(l, reg::kInput, static_cast<uint32_t>(input), kSwizzleXYZW);
  }
  return 0;
}

// ---- coverage shaping ----------------------------------------------------------------------

int32_t FragmentILPatcher::CoverageShapingPass() {
  // At most one shaping method runs, chosen in a fixed order: sprite kill, smoothing, then stipple
  // mode bits 4, 8 and 1. Mode bits of 12 therefore run only the polygon stipple, and 2 alone adds
  // nothing unless smoothing is on.
  if (options_.spriteTextureKill) return TextureKillPass(info_.firstFreeTexCoordCopy + 7);
  if (!options_.positionToTexCoord) return 0;
  if (options_.smoothing) {
    // The block has to open before SmoothingPass appends its code, so that the driver can switch
    // the smoothing off at run time.
    if (options_.conditionalCoverage) OpenConditional();
    return SmoothingPass();
  }
  const int32_t bits = options_.stippleModeBits;
  if (bits & 4) return PolygonStipplePass();
  if (bits & 8) return InputPatternPass();
  if (bits & 1) return CombinedPatternPass();
  return 0;
}

int32_t FragmentILPatcher::PolygonStipplePass() {
  ILTokenList& l = declarations_;
  const uint32_t n = static_cast<uint32_t>(info_.lastFreeSampler);
  const uint32_t eps = AllocateFloatLiteral(l, kEpsilon, kEpsilon, kEpsilon, kEpsilon);
  // The pass reads the raw register, as winCoordTemp_ is not allocated yet at this point, and so
  // it declares the register itself instead of relying on the program.
  l.insert(l.end(), {op::kDclpi | 0x1FFu << 16, il::IlOperandToken(reg::kWinCoord, 0)});
  l.push_back(DclptToken(n, 6, 1));
  const int32_t t = NewTemp();
  EmitOp(l, op::kMov);
  EmitTempDst(l, t, kWriteAll);
  EmitSrc(l, reg::kWinCoord, 0, kSwizzleXYZW);
  // 0.03125 is 1/32, so one unit of the coordinate spans 32 pixels: position 40.5 gives 1.265625.
  const uint32_t scale = AllocateFloatLiteral(l, 0.03125f, 0.03125f, 1.0f, 1.0f);
  EmitOp(l, op::kMul);
  EmitTempDst(l, t, kWriteAll);
  EmitTempSrc(l, t);
  EmitSrc(l, reg::kLiteral, scale, kSwizzleXYZW);
  // The temp's z takes 0.625, the centre of the third of four equal bands, (2 + 0.5) / 4. Its w
  // takes the bits of polygonStipple unconverted, which is why this literal is built from raw
  // words.
  const uint32_t row = AllocateLiteral(l, FloatBits(0.625f),
                                       static_cast<uint32_t>(options_.polygonStipple), 0, 0);
  EmitOp(l, op::kMov);
  EmitTempDst(l, t, kWriteZW);
  EmitSrc(l, reg::kLiteral, row, Swizzle(kSel0, kSel0, kSelX, kSelY));
  return SampleCoverageAndKill(l, n, static_cast<uint32_t>(t), eps);
}

// Samples the coverage pattern at the coordinates in temp `coord`, kills the
// fragment where it is below the threshold, and closes the coverage pass.
int32_t FragmentILPatcher::SampleCoverageAndKill(ILTokenList& l, uint32_t sampler, uint32_t coord, uint32_t eps) {
  EmitSample(l, sampler, coverageAlphaTemp, reg::kTemp, coord, kSwizzleXYZW);
  // Only y is lowered, leaving x as the pattern value that ApplyCoverageToAlpha multiplies in
  // later. A sample of 0 becomes -0.00001, and the kill acts on a negative component; a sample of
  // 1 stays positive and passes.
  EmitOp(l, op::kSub);
  EmitTempDst(l, coverageAlphaTemp, kWriteY);
  EmitTempSrc(l, coverageAlphaTemp);
  EmitSrc(l, reg::kLiteral, eps, kSwizzleXYZW);
  EmitKill(l, coverageAlphaTemp);
  RecordSamplerUse(info_.lastFreeSampler, 3);
  // Tells RunPasses to scale the written alphas by the coverage temp.
  coveragePassDone_ = 1;
  return 0;
}

int32_t FragmentILPatcher::InputPatternPass() {
  const int32_t i = info_.firstFreeTexCoord;
  // The range is tested first because the number also indexes usesTexCoord. A coordinate the
  // program already uses aborts the patch, as its register cannot be taken over.
  if (i < 0 || i >= kTexCoords || info_.usesTexCoord[i]) return StatusCode(PatchStatus::kTexCoordInUse);
  const uint32_t n = static_cast<uint32_t>(info_.lastFreeSampler);
  const uint32_t steps = AllocateFloatLiteral(declarations_, 0.125f, 0.375f, 0.625f, 1.0f);
  const uint32_t eps = AllocateFloatLiteral(declarations_, kEpsilon, kEpsilon, kEpsilon, kEpsilon);
  declarations_.push_back(DclptToken(n, 3, 1));
  // The input register is the free coordinate's number plus 7, so free coordinate 2 is read from
  // register 9.
  const uint32_t input = static_cast<uint32_t>(i + 7);
  EmitDclInput(declarations_, usage::kCoverage, 2, input);
  ILTokenList& l = epilogue_;
  EmitOp(l, op::kMov);
  EmitTempDst(l, smoothTempA, kWriteAll);
  // Input y becomes the first pattern coordinate and x the second. The next move fixes z at 0.375,
  // the centre of the second of four bands, and w at 1, and the driver constant then scales xy
  // only.
  EmitSrc(l, reg::kInput, input, Swizzle(kSelY, kSelX, kSelZ, kSelW));
  EmitOp(l, op::kMov);
  EmitTempDst(l, smoothTempA, kWriteZW);
  EmitSrc(l, reg::kLiteral, steps, Swizzle(kSelY, kSelY, kSelY, kSelW));
  EmitOp(l, op::kMul);
  EmitTempDst(l, smoothTempA, kWriteXY);
  EmitDriverConstant(l, dconst::kSmoothing, 0, 0, kSwizzleXYZW);
  EmitTempSrc(l, smoothTempA);
  return SampleCoverageAndKill(l, n, static_cast<uint32_t>(smoothTempA), eps);
}

int32_t FragmentILPatcher::CombinedPatternPass() {
  const int32_t i = info_.firstFreeTexCoord;
  if (i < 0 || i >= kTexCoords || info_.usesTexCoord[i]) return StatusCode(PatchStatus::kTexCoordInUse);
  const uint32_t n = static_cast<uint32_t>(info_.lastFreeSampler);
  const uint32_t steps = AllocateFloatLiteral(declarations_, 0.125f, 0.375f, 0.625f, 1.0f);
  const uint32_t eps = AllocateFloatLiteral(declarations_, kEpsilon, kEpsilon, kEpsilon, kEpsilon);
  declarations_.push_back(DclptToken(n, 3, 1));
  ILTokenList& l = epilogue_;
  const int32_t A = smoothTempA, B = smoothTempB, C = coverageAlphaTemp;
  // Gives the coverage temp a value for primitives that match neither test below, since the alpha
  // multiply reads it for them too.
  EmitOp(l, op::kMov);
  EmitTempDst(l, C, kWriteAll);
  EmitConstantSourceModified(l, Splat(kSelW), 0, false);
  // Emits a test of one primitive type flag and leaves its block open; the caller has to add the
  // matching endif.
  auto primTypeTest = [&](uint32_t component) {
    EmitOp(l, op::kMov);
    EmitTempDst(l, B, kWriteX);
    EmitSrc(l, reg::kPrimType, 0, Splat(component));
    EmitOp(l, op::kIfLogicalnz);
    EmitTempSrc(l, B);
  };
  // Takes the pattern coordinates from the primitive coordinate, with z from the steps literal.
  // The y branch swaps the first two coordinates and uses z = 0.375; the x branch keeps their
  // order and uses 0.125.
  auto sampleAt = [&](uint32_t coordSwizzle, uint32_t stepSwizzle) {
    EmitOp(l, op::kMov);
    EmitTempDst(l, A, kWriteAll);
    EmitSrc(l, reg::kPrimCoord, 0, coordSwizzle);
    EmitOp(l, op::kMov);
    EmitTempDst(l, A, kWriteZW);
    EmitSrc(l, reg::kLiteral, steps, stepSwizzle);
    EmitOp(l, op::kMul);
    EmitTempDst(l, A, kWriteXY);
    EmitDriverConstant(l, dconst::kSmoothing, 0, 0, kSwizzleXYZW);
    EmitTempSrc(l, A);
    EmitSample(l, n, C, reg::kTemp, static_cast<uint32_t>(A), kSwizzleXYZW);
  };
  primTypeTest(kSelY);
  sampleAt(Swizzle(kSelY, kSelX, kSelZ, kSelW), Swizzle(kSelY, kSelY, kSelY, kSelW));
  EmitOp(l, op::kElse);
  // This test sits inside the else of the first one, hence the two endifs at the end.
  primTypeTest(kSelX);
  sampleAt(kSwizzleXYZW, Swizzle(kSelX, kSelX, kSelX, kSelW));
  EmitOp(l, op::kSub);
  EmitTempDst(l, C, kWriteY);
  EmitTempSrc(l, C);
  EmitSrc(l, reg::kLiteral, eps, kSwizzleXYZW);
  EmitKill(l, C);
  EmitOp(l, op::kEndif);
  EmitOp(l, op::kEndif);
  RecordSamplerUse(info_.lastFreeSampler, 3);
  coveragePassDone_ = 1;
  return 0;
}

int32_t FragmentILPatcher::SmoothingPass() {
  const int32_t m = options_.stippleModeBits;
  int32_t r;
  // With bit 8 the primitive type is tested at run time and bits 1, 2 and 4 say which kinds get
  // code: 11 covers points and lines. Without it exactly one kind must be set, so 3 is refused.
  // Bit 8 alone emits just full coverage, which leaves alpha unchanged.
  if (m & 8) r = PrimitiveSmoothing(true, m & 1, m & 2, m & 4);
  else if (m == 1) r = PrimitiveSmoothing(false, true, false, false);
  else if (m == 2) r = PrimitiveSmoothing(false, false, true, false);
  else if (m == 4) r = PrimitiveSmoothing(false, false, false, true);
  else return StatusCode(PatchStatus::kBadSmoothingMode);
  if (r == 0) {
    RecordSamplerUse(info_.lastFreeSampler, 3);
    coveragePassDone_ = 1;
  }
  return r;
}

// Emits code that leaves the coverage in coverageAlphaTemp, from distances computed out of the
// primitive coordinate or an extra input. With select, the variants become branches on the
// primitive type; without it, one variant runs unconditionally. The declaration goes to the
// prologue and the arithmetic to the epilogue.
int32_t FragmentILPatcher::PrimitiveSmoothing(bool select, bool points, bool lines,
                                              bool extraInput) {
  uint32_t extra = 0;
  if (extraInput) {
    const int32_t i = info_.firstFreeTexCoord;
    if (i < 0 || i >= kTexCoords || info_.usesTexCoord[i])
      return StatusCode(PatchStatus::kTexCoordInUse);
    extra = static_cast<uint32_t>(i + 7);
    EmitDclInput(declarations_, usage::kCoverage, 2, extra);
  }
  ILTokenList& l = epilogue_;
  const int32_t A = smoothTempA, B = smoothTempB, C = coverageAlphaTemp;
  auto k = [&](uint32_t modifier) { EmitDriverConstant(l, dconst::kSmoothing, 0, 0, modifier); };
  auto primTypeTest = [&](uint32_t component) {
    EmitOp(l, op::kMov);
    EmitTempDst(l, B, kWriteX);
    EmitSrc(l, reg::kPrimType, 0, Splat(component));
    EmitOp(l, op::kIfLogicalnz);
    EmitTempSrc(l, B);
  };
  // Counts the blocks opened by primTypeTest. The point test nests in the else of the edge test,
  // so there are at most two to close.
  int openIfs = 0;
  const bool edge = lines || extraInput;
  if (select) {
    // Starts at full coverage, so a primitive that matches no branch keeps its alpha. The swizzle
    // supplies the ones, so what temp 0 holds does not matter.
    EmitOp(l, op::kMov);
    EmitTempDst(l, C, kWriteAll);
    EmitSrc(l, reg::kTemp, 0, kSwizzleAllOne);
    if (edge) {
      primTypeTest(kSelY);
      ++openIfs;
    }
  }
  if (edge) {
    // Maps a coordinate in 0 to 1 onto -z to z, as p * 2z - z, and the coverage is then w - |y|
    // clamped to 0 to 1. With z = 2 and w = 2.5, the middle at 0.5 gives 2.5, clamped to 1, and
    // the border at 1 gives 0.5.
    EmitOp(l, op::kMad);
    EmitTempDst(l, A, kWriteAll);
    if (extraInput) EmitSrc(l, reg::kInput, extra, kSwizzleXYZW);
    else EmitSrc(l, reg::kPrimCoord, 0, kSwizzleXYZW);
    k(Splat(kSelZ) | kX2Flag);
    k(Splat(kSelZ) | kNegX | kNegY);
    EmitOp(l, op::kSub);
    EmitTempDst(l, C, kWriteAll | kSaturate);
    k(Splat(kSelW));
    EmitTempSrc(l, A, Splat(kSelY) | kAbsFlag);
  }
  if (select && points) {
    if (edge) EmitOp(l, op::kElse);
    primTypeTest(kSelX);
    ++openIfs;
  }
  if (points) {
    // The same mapping with the constant's x as radius, followed by the distance from the centre.
    // With radius 4, coordinate (1, 0.5) maps to (4, 0) at distance 4, and the corner (1, 1) to
    // (4, 4) at about 5.66.
    EmitOp(l, op::kMad);
    EmitTempDst(l, A, kWriteXY);
    EmitSrc(l, reg::kPrimCoord, 0, kSwizzleXYZW);
    k(Splat(kSelX) | kX2Flag);
    k(Splat(kSelX) | kNegX | kNegY);
    EmitOp(l, op::kDp2);
    EmitTempDst(l, C, kWriteAll);
    EmitTempSrc(l, A);
    EmitTempSrc(l, A);
    EmitOp(l, op::kSqrt);
    EmitTempDst(l, C, kWriteAll);
    EmitTempSrc(l, C);
    EmitOp(l, op::kSub);
    EmitTempDst(l, C, kWriteAll);
    k(Splat(kSelX));
    EmitTempSrc(l, C, Splat(kSelX));
    // Radius minus distance is negative outside the circle, so the corner above is killed at about
    // -1.66. The kill must precede the next add, whose clamp would hide the sign; at distance 4
    // the value is 0 and the constant's y alone becomes the coverage.
    EmitKill(l, C);
    EmitOp(l, op::kAdd);
    EmitTempDst(l, C, kWriteAll | kSaturate);
    EmitTempSrc(l, C);
    k(Splat(kSelY));
  }
  for (; openIfs > 0; --openIfs) EmitOp(l, op::kEndif);
  return 0;
}

// Samples in the prologue but kills in the epilogue, so spriteSampleTemp must stay untouched by
// the program between them. It leaves coveragePassDone_ unset, so the sample does not scale alpha.
int32_t FragmentILPatcher::TextureKillPass(int32_t texCoord) {
  // The coordinate lies past the first free one; past the flags it cannot be checked.
  if (texCoord < 0 || texCoord >= kTexCoords || info_.usesTexCoord[texCoord])
    return StatusCode(PatchStatus::kTextureKillCoordInUse);
  const uint32_t n = static_cast<uint32_t>(info_.lastFreeSamplerCopy);
  ILTokenList& l = declarations_;
  const uint32_t eps = AllocateFloatLiteral(l, kEpsilon, kEpsilon, kEpsilon, kEpsilon);
  const uint32_t ones = AllocateFloatLiteral(l, 1.0f, 1.0f, 1.0f, 1.0f);
  l.push_back(DclptToken(n, 6, 1));
  l.insert(l.end(), {op::kDclpi | 0x7FFu << 16,
                     il::IlOperandToken(reg::kTexCoord, static_cast<uint32_t>(texCoord))});
  EmitSample(l, n, spriteSampleTemp, reg::kTexCoord, static_cast<uint32_t>(texCoord), kSwizzleXYZW);
  // A w of 1 can never trigger the kill, which leaves the decision to x, y and z. A sample of
  // (0.5, 0, 1) gets a y of -0.00001 and is killed, so one zero channel is enough.
  EmitOp(l, op::kMov);
  EmitTempDst(l, spriteSampleTemp, kWriteW);
  EmitSrc(l, reg::kLiteral, ones, kSwizzleXYZW);
  EmitOp(l, op::kSub);
  EmitTempDst(l, spriteSampleTemp, kWriteXYZ);
  EmitTempSrc(l, spriteSampleTemp);
  EmitSrc(l, reg::kLiteral, eps, kSwizzleXYZW);
  EmitKill(epilogue_, spriteSampleTemp);
  RecordSamplerUse(info_.lastFreeSamplerCopy, 1);
  return 0;
}

// ---- output side ---------------------------------------------------------------------------

void FragmentILPatcher::AlphaTransformPass(uint8_t mode, float a, float b, float c) {
  // Only the linear form is defined; the derivative-based form (mode 2) would
  // read a temp before writing it, so it adds nothing, like every other mode.
  if (mode != 1) return;
  // The linear form is alpha * a + b: a = 2 and b = -0.5 turn 0.75 into 1. The literal's z and w
  // are not read here.
  const uint32_t L = AllocateFloatLiteral(declarations_, a, b, -c, 1.0f);
  for (int i = 0; i < kRenderTargets; ++i) {
    if (!info_.colorTargetWritten[i]) continue;
    EmitOp(epilogue_, op::kMad);
    EmitTempDst(epilogue_, colorTargetTemps[i], kWriteW);
    EmitTempSrc(epilogue_, colorTargetTemps[i], Splat(kSelW));
    EmitSrc(epilogue_, reg::kLiteral, L, Splat(kSelX));
    EmitSrc(epilogue_, reg::kLiteral, L, Splat(kSelY));
  }
}

// Computes a fog factor in t and blends each written colour with the driver's fog colour; a factor
// of 1 keeps the colour and 0 gives pure fog. Alpha is left alone, and other modes add no code.
void FragmentILPatcher::FogPass() {
  const int32_t mode = info_.fogMode;
  if (mode < 1 || mode > 3) return;
  ILTokenList& l = epilogue_;
  const int32_t t = NewTemp();
  if (mode == 1) {
    // Linear fog is coordinate * z + w, clamped to 0 to 1. Fog from 0 to 100 could use z = -0.01
    // and w = 1, so a coordinate of 25 gives 0.75.
    EmitOp(l, op::kMad);
    EmitTempDst(l, t, kWriteX | kSaturate);
    EmitTempSrc(l, fogTemp, Splat(kSelX));
    EmitDriverConstant(l, dconst::kFog, 0, 2, Splat(kSelZ));
    EmitDriverConstant(l, dconst::kFog, 0, 2, Splat(kSelW));
  } else {
    EmitOp(l, op::kMul);
    EmitTempDst(l, t, kWriteAll);
    EmitTempSrc(l, fogTemp);
    EmitDriverConstant(l, dconst::kFog, 0, 2, Splat(mode == 2 ? kSelX : kSelY));
    // Mode 3 squares the scaled coordinate before the exponential, while mode 2 uses it directly.
    // Squaring also drops the sign, so the negation has to wait until the exponential's operand.
    if (mode == 3) {
      EmitOp(l, op::kMul);
      EmitTempDst(l, t, kWriteX);
      EmitTempSrc(l, t);
      EmitTempSrc(l, t);
    }
    EmitOp(l, op::kExp);
    EmitTempDst(l, t, kWriteX | kSaturate);
    EmitTempSrc(l, t, Splat(kSelX) | kNegX | kNegY | 1u << 11 | 1u << 15);
  }
  const bool clamp = options_.fragmentColorClamp != 0;
  for (int i = 0; i < kRenderTargets; ++i) {
    if (!info_.colorTargetWritten[i]) continue;
    // The blend reads a copy so that clamping the colour for fog does not clamp the alpha left in
    // the target temp. The colour is clamped only for option value 1, the fog colour for every
    // non-zero value.
    const int32_t u = NewTemp();
    EmitOp(l, op::kMov);
    EmitTempDst(l, u, kWriteAll | (options_.fragmentColorClamp == 1 ? kSaturate : 0));
    EmitTempSrc(l, colorTargetTemps[i]);
    EmitOp(l, op::kLrp);
    EmitTempDst(l, colorTargetTemps[i], kWriteXYZ);
    EmitTempSrc(l, t, Splat(kSelX));
    EmitTempSrc(l, u);
    EmitDriverConstant(l, dconst::kFog, 0, 0, kSwizzleXYZW | (clamp ? kClampFlag : 0));
  }
}

void FragmentILPatcher::ApplyCoverageToAlpha() {
  for (int i = 0; i < kRenderTargets; ++i) {
    if (!info_.colorTargetWritten[i]) continue;
    EmitOp(epilogue_, op::kMul);
    EmitTempDst(epilogue_, colorTargetTemps[i], kWriteW);
    // Alpha is multiplied by the coverage's x, because the pattern passes lower y by the kill
    // threshold.
    EmitTempSrc(epilogue_, colorTargetTemps[i]);
    EmitTempSrc(epilogue_, coverageAlphaTemp, Splat(kSelX));
  }
}

void FragmentILPatcher::AlphaConversionPass() {
  ILTokenList& l = epilogue_;
  auto alphaFrom = [&](int32_t t, int i) {
    EmitOp(l, op::kMov);
    EmitTempDst(l, colorTargetTemps[i], kWriteW);
    EmitTempSrc(l, t, Splat(kSelX));
  };
  if (options_.alphaConversionA) {
    // One temp serves all targets, since each result is copied into alpha before the next is
    // computed. This form sets alpha to the dot product of the colour with itself: 0.5 in each
    // channel gives 0.75.
    const int32_t t = NewTemp();
    for (int i = 0; i < kRenderTargets; ++i) {
      if (!info_.colorTargetWritten[i]) continue;
      EmitOp(l, op::kDp3);
      EmitTempDst(l, t, kWriteAll);
      EmitTempSrc(l, colorTargetTemps[i]);
      EmitTempSrc(l, colorTargetTemps[i]);
      alphaFrom(t, i);
    }
  }
  // This form sets alpha to r * g * b, so 0.5 in each channel gives 0.125. It does not read alpha,
  // so with both options on it replaces the result of the first.
  if (options_.alphaConversionB) {
    const int32_t t = NewTemp();
    for (int i = 0; i < kRenderTargets; ++i) {
      if (!info_.colorTargetWritten[i]) continue;
      EmitOp(l, op::kMul);
      EmitTempDst(l, t, kWriteAll);
      EmitTempSrc(l, colorTargetTemps[i], Splat(kSelX));
      EmitTempSrc(l, colorTargetTemps[i], Splat(kSelY));
      EmitOp(l, op::kMul);
      EmitTempDst(l, t, kWriteAll);
      EmitTempSrc(l, t);
      EmitTempSrc(l, colorTargetTemps[i], Splat(kSelZ));
      alphaFrom(t, i);
    }
  }
}

void FragmentILPatcher::AlphaTestPass() {
  const int32_t f = options_.alphaFunction;
  if (!options_.alphaTestEnable || f == alphafunc::kAlways) return;
  // Only "never" discards unconditionally; codes outside the table test nothing.
  if (f < alphafunc::kNever || f > alphafunc::kAlways) return;
  ILTokenList& l = epilogue_;
  if (f != alphafunc::kNever) {
    struct Compare {
      uint32_t opcode;
      bool swapped;
    };
    // Indexed by the alpha function, with an unused entry for never. Less-or-equal and greater
    // have no opcode here and are formed by swapping operands: for function 3, alpha 0.25 against
    // reference 0.5 is tested as 0.5 >= 0.25 and passes.
    static constexpr Compare kCompares[] = {{0, false},        {op::kLt, false}, {op::kEq, false},
                                            {op::kGe, true},   {op::kLt, true},  {op::kNe, false},
                                            {op::kGe, false}};
    const Compare cmp = kCompares[f];
    const int32_t t = NewTemp();
    uint32_t ref;
    // A negative key asks the driver for the reference value; any other key must name a constant
    // that can already be found, or the patch is marked as failed.
    if (options_.alphaReferenceKey < 0) {
      ref = RequestDriverConstant(dconst::kAlphaReference, 0, 0);
    } else {
      ref = FindDriverConstant(options_.alphaReferenceKey);
      if (ref == kNoRegister) Fail(PatchStatus::kNoConstantLeft);
    }
    EmitOp(l, cmp.opcode);
    EmitTempDst(l, t, kWriteX);
    // Only the alpha of target 0 decides, even when several targets are written.
    auto alpha = [&] { EmitTempSrc(l, colorTargetTemps[0], Splat(kSelW)); };
    auto reference = [&] { EmitConstantSourceModified(l, Splat(kSelX), ref, false); };
    if (cmp.swapped) {
      reference();
      alpha();
    } else {
      alpha();
      reference();
    }
    EmitOp(l, op::kIfLogicalz);
    EmitTempSrc(l, t, Splat(kSelX));
  }
  // The operand is a swizzle of zeros, so this discard fires whenever it is reached. The block
  // opened above restricts it to a failed comparison; never emits it bare.
  EmitOp(l, op::kDiscardLogicalz);
  EmitSrc(l, reg::kTemp, 0, kSwizzleAllZero);
  if (f != alphafunc::kNever) EmitOp(l, op::kEndif);
}

void FragmentILPatcher::ColorOutputPass() {
  constexpr int32_t kMaxSlots = 64;
  const uint32_t outputType =
      stageResult_.outputForm == FragmentStageResult::kGenericOutputForm ? reg::kOutput : reg::kColor;
  const bool clamp = options_.fragmentColorClamp != 0;
  auto write = [&](int32_t slot, int source) {
    uint32_t modes = info_.colorTargetWriteModes[source];
    uint32_t modifier = 0;
    // Each component has a two-bit output code: 1 writes the source, 2 forces 0 and 3 forces 1. A
    // target whose program wrote only x, y and z gets 0xD5, so its alpha comes out as 1 instead of
    // an undefined temp value.
    for (int comp = 0; comp < 4; ++comp) {
      const uint32_t mode = modes >> (2 * comp) & 3;
      const uint32_t out = mode != 0 ? 1u : (comp == 3 ? 3u : 2u);
      modifier |= out << (2 * comp);
    }
    if (clamp) modifier |= kSaturate;
    EmitOp(epilogue_, op::kMov);
    EmitDst(epilogue_, outputType, static_cast<uint32_t>(slot), modifier);
    EmitTempSrc(epilogue_, colorTargetTemps[source]);
  };
  std::array<bool, kMaxSlots> filled{};
  int32_t highest = -1, order = 0;
  const std::vector<int32_t>& remapTable = options_.renderTargetRemap;
  for (int j = 0; j < kRenderTargets && static_cast<size_t>(j) < remapTable.size(); ++j) {
    const int32_t entry = remapTable[j];
    if (entry == remap::kNone) continue;
    // The order counter advances only for entries that are not kNone, so slots are asked for by
    // position among the used entries. With entry 0 empty, entry 1 asks for slot position 0.
    const int32_t slot = context_.RenderTargetSlot(order++);
    info_.colorTargetAux[j] = slot;
    if (slot < 0 || slot >= kMaxSlots) continue;
    const bool written = info_.colorTargetWritten[j];
    if (entry == remap::kOnlyWhenWritten && !written) continue;
    // A mapped target the program did not write receives target 0's colour, with target 0's write
    // modes.
    write(slot, written ? j : 0);
    filled[slot] = true;
    highest = std::max(highest, slot);
  }
  // Fills the gaps below the highest written slot with target 0's colour: writes to slots 0 and 3
  // add 1 and 2. The highest slot is already filled, and with no writes at all the loop does not
  // run.
  for (int32_t slot = 0; slot < highest; ++slot)
    if (!filled[slot]) write(slot, 0);
}

void FragmentILPatcher::DepthOutputPass() {
  if (!info_.depthWritten) return;
  uint32_t type = reg::kDepth;
  if (generation_ == 1 && depthMode_ == 4) type = reg::kDepthLE;
  if (generation_ == 1 && depthMode_ == 2) type = reg::kDepthGE;
  const int32_t family = context_.FamilyCode();
  // These families limit the depth in code against the rasterized z. Mode 2 takes the larger
  // value, so 0.3 at a position z of 0.5 becomes 0.5, and mode 4 takes the smaller. The position
  // register is declared here because the program may not have done so.
  if ((family == 81 || family == 82) && (depthMode_ == 4 || depthMode_ == 2)) {
    declarations_.insert(declarations_.end(),
                         {op::kDclpi | 0x1FFu << 16, il::IlOperandToken(reg::kWinCoord, 0)});
    EmitOp(epilogue_, depthMode_ == 2 ? op::kMax : op::kMin);
    EmitTempDst(epilogue_, depthTemp, kWriteAll);
    EmitTempSrc(epilogue_, depthTemp);
    EmitSrc(epilogue_, reg::kWinCoord, 0, Splat(kSelZ));
  }
  EmitOp(epilogue_, op::kMov);
  EmitDst(epilogue_, type, 0, kWriteX);
  EmitTempSrc(epilogue_, depthTemp, Splat(kSelX));
}

void FragmentILPatcher::MaskOutputPass() {
  // The mask register is written only if the program wrote it, because maskTemp holds nothing
  // otherwise.
  if (!info_.maskWritten) return;
  EmitOp(epilogue_, op::kMov);
  EmitDst(epilogue_, reg::kMask, 0, kWriteAll);
  EmitTempSrc(epilogue_, maskTemp);
}

}  // namespace orv::backend
