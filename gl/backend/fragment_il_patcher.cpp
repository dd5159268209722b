/*
 * Rewrites a fragment program's IL tokens so that its outputs and special inputs live in temps,
 * then wraps fixed-function code around it. RunPasses drives one cursor through the declarations
 * and then the instructions, while the hooks redirect operands to the temps. What the declaration
 * hooks record, such as winCoordUsed_ and coverageInput_, decides which input passes run, so the
 * declarations must be copied first. Input passes append to declarations_ and fill the temps
 * before the body reads them; output passes append to epilogue_ and read the temps afterwards.
 */
#include "gl/backend/fragment_il_patcher.h"

#include "gl/backend/il_opcodes.h"

namespace orv::backend {

using il::IlDstOperand;
using il::IlSrcOperand;

FragmentILPatcher::FragmentILPatcher(const PatchContext& context, ILTokenList& program,
                                     ILProgramInfo& info,
                                     std::vector<LiteralDeclaration>& literalDeclarations,
                                     const PatchTargetOptions& targetOptions,
                                     FragmentStageResult& stageResult, int32_t generation,
                                     int32_t smoothingFlag, int32_t depthMode)
    : ILPatcher(context, program, info, literalDeclarations, targetOptions),
      smoothingFlag_(smoothingFlag),
      depthMode_(depthMode),
      generation_(generation),
      stageResult_(stageResult) {
  for (int32_t& t : colorTargetTemps) t = NewTemp();
  depthTemp = NewTemp();
  for (int32_t& t : texCoordTemps) t = NewTemp();
  primaryColorTemp = NewTemp();
  secondaryColorTemp = NewTemp();
  backPrimaryTemp = NewTemp();
  backSecondaryTemp = NewTemp();
  faceTemp = NewTemp();
  coverageAlphaTemp = NewTemp();
  spriteSampleTemp = NewTemp();
  spriteCoordTemp = NewTemp();
  smoothTempA = NewTemp();
  smoothTempB = NewTemp();
  fogTemp = NewTemp();
  mappedInputATemp = NewTemp();
  mappedInputBTemp = NewTemp();
  maskTemp = NewTemp();
}

// ---- declaration hooks -----------------------------------------------------------

void FragmentILPatcher::OnDclpi(ILCursor& c) {
  Require(c, 1);
  const uint32_t* start = c.pos;
  SkipShape(c, ScanGroup::kDclpi);
  switch (il::IlRegType(start[1])) {
    case reg::kFog:
      return;  // fog arrives through the fog temp, which the input copy fills
    case reg::kWinCoord:
      // Setting the flag makes RunPasses emit WindowPositionPass and lets PatchSource redirect
      // reads. The declaration is kept, with bits 26 and 27 of its first token cleared, because
      // that pass still reads the register.
      winCoordUsed_ = 1;
      declarations_.push_back(start[0] & ~(3u << 26));
      declarations_.insert(declarations_.end(), start + 1, c.pos);
      return;
    default:
      declarations_.insert(declarations_.end(), start, c.pos);
  }
}

void FragmentILPatcher::OnDclpt(ILCursor& c) {
  uint32_t token = Take(c);
  // Coordinate mode 2 becomes 1: both mode bits are cleared before 1 is put in, so the sampler and
  // type bits stay as they were.
  if (info_.unnormalizedTracking && il::IlBits(token, 27, 2) == 2)
    token = (token & ~(3u << 27)) | 1u << 27;
  declarations_.push_back(token);
}

void FragmentILPatcher::OnDclInput(ILCursor& c) {
  // An index rather than a pointer, since the base hook appends to the vector and may move its
  // storage.
  const size_t at = declarations_.size();
  ILPatcher::OnDclInput(c);
  const uint32_t token = declarations_[at], operand = declarations_[at + 1];
  if (il::IlBits(token, 16, 5) == usage::kCoverage) {
    coverageDeclared_ = 1;
    coverageInput_ = static_cast<int32_t>(il::IlRegNumber(operand));
  }
}

void FragmentILPatcher::OnDclpin(ILCursor& c) { CopyPatchedDeclaration(c, declarations_); }

// ---- register hooks ------------------------------------------------------------------

void FragmentILPatcher::PatchDestination(IlDstOperand& d) {
  // A write to colour 2 becomes a write to colorTargetTemps[2], which ColorOutputPass copies out
  // at the end. Colour numbers at or past kRenderTargets keep their operand.
  const uint32_t type = il::IlRegType(d.token), n = il::IlRegNumber(d.token);
  int32_t temp = -1;
  if ((type == reg::kOutput || type == reg::kColor) && n < kRenderTargets)
    temp = colorTargetTemps[n];
  else if (type == reg::kDepth)
    temp = depthTemp;
  else if (type == reg::kMask)
    temp = maskTemp;
  else
    return;
  d.token = RenameRegister(d.token, reg::kTemp, static_cast<uint32_t>(temp));
}

void FragmentILPatcher::PatchSource(IlSrcOperand& s) {
  const uint32_t type = il::IlRegType(s.token);
  const int32_t n = static_cast<int32_t>(il::IlRegNumber(s.token));
  const bool relative = il::IlRelativeMode(s.token) != 0;
  int32_t temp = -1;
  switch (type) {
    case reg::kFog: temp = fogTemp; break;
    case reg::kSpriteCoord: temp = spriteCoordTemp; break;
    case reg::kFace: temp = faceTemp; break;
    case reg::kWinCoord:
      // Without a kept declaration no pass loads winCoordTemp_, so the operand stays on the
      // register.
      if (winCoordUsed_) temp = winCoordTemp_;
      break;
    case reg::kPrimCoord: usesPrimCoord_ = 1; break;
    case reg::kInput: {
      // A relative operand names no single register, so it skips the map and is left to
      // RedirectIndexedInput below if its mode and dimension allow.
      if (relative) break;
      const StageResourceMap& m = info_.stageMap;
      // The named inputs are tried before the texture coordinate array, so a register found in
      // both reads the named temp.
      if (n == m.Word(mapword::kPrimaryColorInput)) temp = primaryColorTemp;
      else if (n == m.Word(mapword::kSecondaryColorInput)) temp = secondaryColorTemp;
      else if (n == m.Word(mapword::kFogInput)) temp = fogTemp;
      else if (n == m.Word(mapword::kMappedInputA)) temp = mappedInputATemp;
      else if (n == m.Word(mapword::kMappedInputB)) temp = mappedInputBTemp;
      else if (n == coverageInput_) temp = coverageTemp_;
      else if (!il::IlHasImmediate(s.token)) {
        for (int i = 0; i < kTexCoords; ++i)
          if (m.ArrayEntry(mapword::kTexCoordInputArray, i) == n) {
            temp = texCoordTemps[i];
            break;
          }
      }
      break;
    }
    default: break;
  }
  if (temp >= 0) {
    s.token = RenameRegister(s.token, reg::kTemp, static_cast<uint32_t>(temp));
    return;
  }
  if (type == reg::kInput && il::IlRelativeMode(s.token) == il::kIlRelAddress &&
      !il::IlHasDimension(s.token))
    RedirectIndexedInput(s);
}

void FragmentILPatcher::ScanDsy(ILCursor& c) {
  const uint32_t d = il::IlRegNumber(CopyInstruction(c, true, 1));
  // Vertical derivatives follow the window's y direction, which the driver supplies.
  EmitOp(body_, op::kMul);
  EmitDst(body_, reg::kTemp, d, kWriteAll);
  EmitSrc(body_, reg::kTemp, d, kSwizzleXYZW);
  EmitDriverConstant(body_, 24, 0, 0, kSwizzleXYZW);
}

// ---- pass driver --------------------------------------------------------------------

int32_t FragmentILPatcher::RunPasses() {
  if (info_.scanStatus != PatchStatus::kOk) return StatusCode(info_.scanStatus);
  int32_t abort = 0;
  // Keeps the first non-zero result. Returning after a false answer leaves only the guarded
  // lambda, so AssembleOutput can still run before the code is handed back.
  auto step = [&](int32_t r) {
    if (abort == 0 && r != 0) abort = r;
    return abort == 0;
  };
  const bool walked = Guarded([&] {
    ILCursor c = Start();
    CopyDeclarations(c);
    if (options_.globalFlags) declarations_.push_back(op::kDclGlobalFlags | 1u << 17);
    DeclareBackColorInputs();
    if (info_.usesSqrt && options_.sqrtFloor)
      sqrtFloorLiteral_ = AllocateFloatLiteral(declarations_, 0.0001f, 0.0f, 0.0f, 0.0f);
    // Shaping may already append to epilogue_ here, which puts its tokens ahead of those of every
    // output pass.
    if (!step(CoverageShapingPass())) return;
    InitIndexedTempArrays();
    InitTempsForScalarGeneration();
    if (winCoordUsed_ && !step(WindowPositionPass())) return;
    if (coverageDeclared_ && !step(CoverageMaskPass())) return;
    // Both sides' colours are loaded here before TwoSidedColorPass overwrites the front ones.
    PatchFragmentInputs();
    TwoSidedColorPass();
    MappedInputsPass();
    if (!step(InputCopyPass())) return;
    endMainPosition_ = -1;
    InstructionPass(c);
    if (options_.alphaTransformMode) {
      // A conditional opened for smoothing must guard coverage code only, or the alpha transform
      // would be skipped along with it.
      CloseConditional();
      AlphaTransformPass(options_.alphaTransformMode, options_.alphaTransformValues[0],
                         options_.alphaTransformValues[1], options_.alphaTransformValues[2]);
    }
    if (info_.fogMode != 0) {
      CloseConditional();
      FogPass();
    }
    if (coveragePassDone_) {
      // If neither the alpha transform nor fog closed the smoothing conditional, this call changes
      // nothing and the same block goes on; otherwise a second block opens.
      if (options_.conditionalCoverage) OpenConditional();
      ApplyCoverageToAlpha();
      CloseConditional();
    }
    // The alpha test follows the last step that changes alpha, and the outputs are written after
    // it because all these passes work on the temps.
    AlphaConversionPass();
    AlphaTestPass();
    ColorOutputPass();
    DepthOutputPass();
    MaskOutputPass();
    SplitFunctions();
    InsertEpilogues();
    functions_.push_back(op::kEnd);
  });
  if (!walked) return StatusCode(failure_);
  AssembleOutput();
  if (abort != 0) return abort;
  return StatusCode(failure_);
}

}  // namespace orv::backend
