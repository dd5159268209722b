// Fixed-function outputs of the stages before the fragment stage: the output
// copies, vertex index, fog factor, edge flags and user clip distances.
#include <algorithm>
#include <cmath>

#include "gl/backend/il_opcodes.h"
#include "gl/backend/pre_fragment_il_patcher.h"

namespace orv::backend {

namespace {

// One negate bit at the top of each four-bit swizzle field, so OR-ing it into a swizzle negates
// all four components.
constexpr uint32_t kNegAll = 1u << 3 | 1u << 7 | 1u << 11 | 1u << 15;
constexpr uint32_t kClipComponentMasks[4] = {kWriteX, kWriteY, kWriteZ, kWriteW};
// The legacy colour outputs a colour bit depth writes to.
constexpr uint32_t kPrimaryOut = 2, kSecondaryOut = 3, kBackPrimaryOut = 4, kBackSecondaryOut = 5;

}  // namespace

// ---- output copies ------------------------------------------------------------------------

void PreFragmentILPatcher::EmitOutputCopy(ILTokenList& l, int32_t temp, int32_t output,
                                          CopyKind kind, int32_t scaleTemp) {
  if (output < 0 || temp < 0) return;  // the stage has no such output
  uint32_t modifier = kWriteAll;
  if (kind == CopyKind::kScalar) modifier = kWriteX;
  if (kind == CopyKind::kColor && options_.vertexColorClamp && !IsGeometry())
    modifier = kWriteAll | kSaturate;
  const uint32_t out = static_cast<uint32_t>(output);
  EmitOp(l, scaleTemp >= 0 ? op::kMul : op::kMov);
  EmitDst(l, reg::kOutput, out, modifier);
  EmitSrcBare(l, reg::kTemp, static_cast<uint32_t>(temp));
  if (scaleTemp >= 0) EmitSrcBare(l, reg::kTemp, static_cast<uint32_t>(scaleTemp));
  // A partly written output starts as (0, 0, 0, 1), so unwritten components are defined.
  auto it = outputWriteMasks_.find(out);
  // The default goes into the declarations, because in the epilogue it would overwrite what the
  // program wrote. Setting the mask to 15 afterwards keeps a later emit from adding the same
  // default again.
  if (it != outputWriteMasks_.end() && it->second != 15) {
    EmitOp(declarations_, op::kMov);
    EmitTempDst(declarations_, temp, kWriteAll);
    EmitSrc(declarations_, reg::kTemp, 0, kSwizzleZeroZeroZeroOne);
    it->second = 15;
  }
}

// Runs once for the epilogue, but once per emit in a geometry program, so one-time setup needs a
// guard. reciprocalW is a temp this method fills, or -1 for geometry, which skips the divideByW
// paths.
void PreFragmentILPatcher::EmitOutputBlock(ILTokenList& l, bool geometry, int32_t reciprocalW) {
  const OutputWords& w = Words();
  if (positionWritten) EmitOutputCopy(l, positionTemp, OutputRegister(w.position), CopyKind::kPlain);
  if (!geometry && options_.divideByW) {
    EmitOp(l, op::kRcp);
    EmitSrcBare(l, reg::kTemp, static_cast<uint32_t>(reciprocalW));
    EmitSrcBare(l, reg::kTemp, static_cast<uint32_t>(positionTemp));
  }
  const int32_t depth = options_.colorBitDepth;
  // Allocated at the first call and reused by later emits. Only depths 1 to 31 get a scale: depth
  // 8 gives 1 / (256 - 1), about 0.00392, so a colour value of 255 comes out as 1.0.
  if (depth > 0 && depth < 32 && bitDepthLiteral_ == kNoRegister) {
    const double scale = 1.0 / (std::ldexp(1.0, depth) - 1.0);
    bitDepthLiteral_ = AllocateFloatLiteral(declarations_, static_cast<float>(scale), 1, 1, 1);
  }
  auto colour = [&](int32_t temp, int word, uint32_t legacyOut) {
    if (bitDepthLiteral_ != kNoRegister && depth > 0) {
      EmitOp(l, op::kMul);
      EmitDst(l, reg::kOutput, legacyOut,
              options_.vertexColorClamp && !geometry ? kWriteAll | kSaturate : kWriteAll);
      EmitSrcBare(l, reg::kTemp, static_cast<uint32_t>(temp));
      EmitSrcBare(l, reg::kLiteral, bitDepthLiteral_);
    } else {
      EmitOutputCopy(l, temp, OutputRegister(word), CopyKind::kColor);
    }
  };
  if (primaryColorWritten) {
    colour(primaryColorTemp, w.primary, kPrimaryOut);
    info_.primaryColorOut0 = 1;
  }
  if (secondaryColorWritten) {
    colour(secondaryColorTemp, w.secondary, kSecondaryOut);
    info_.secondaryColorOut0 = 1;
  }
  const bool keepBack = options_.backColor || options_.keepAllOutputs;
  if (backPrimaryWritten && keepBack) {
    colour(backPrimaryTemp, w.backPrimary, kBackPrimaryOut);
    info_.primaryColorOut1 = 1;
  } else {
    backPrimaryWritten = 0;
  }
  if (backSecondaryWritten && keepBack) {
    colour(backSecondaryTemp, w.backSecondary, kBackSecondaryOut);
    info_.secondaryColorOut1 = 1;
  } else {
    backSecondaryWritten = 0;
  }
  if (pointSizeWritten && (geometry || options_.pointSize))
    EmitOutputCopy(l, pointSizeTemp, OutputRegister(w.pointSize), CopyKind::kScalar);
  if (geometry) {
    if (extraOutputAWritten)
      EmitOutputCopy(l, extraOutputATemp, OutputRegister(w.extraA), CopyKind::kScalar);
    if (extraOutputBWritten)
      EmitOutputCopy(l, extraOutputBTemp, OutputRegister(w.extraB), CopyKind::kScalar);
  }
  const int32_t sprite = options_.spriteTexCoordIndex;
  for (int i = 0; i < kTexCoords; ++i) {
    if (!texCoordWritten[i] || (!geometry && options_.divideByW && i == sprite)) continue;
    EmitOutputCopy(l, texCoordTemps[i], TexCoordOutput(i), CopyKind::kPlain);
  }
  if (fogWritten && (options_.fogOutput || options_.keepAllOutputs)) {
    // A geometry program has no reciprocal w: its fog goes out unscaled.
    const int32_t scale = !geometry && options_.divideByW ? reciprocalW : -1;
    EmitOutputCopy(l, fogTemp, OutputRegister(w.fog), CopyKind::kPlain, scale);
  }
  if (options_.positionToTexCoord && !(geometry && options_.geometryOverride) && sprite >= 0 &&
      sprite < kTexCoords) {
    // Coordinate outputs are numbered from 7 here, as in InputWorkaroundPass: sprite index 2 gives
    // output 9. The position is copied after the loop above, so it replaces a coordinate the loop
    // sent to the same register.
    const uint32_t out = static_cast<uint32_t>(sprite + 7);
    if (!texCoordWritten[sprite]) EmitDclOutput(declarations_, usage::kGeneric, out, 0, false);
    EmitOp(l, op::kMov);
    EmitDst(l, reg::kOutput, out, kWriteAll);
    EmitSrcBare(l, reg::kTemp, static_cast<uint32_t>(positionTemp));
  }
  ClipDistanceCopy(l);
}

void PreFragmentILPatcher::OutputEpilogue() {
  const int32_t t = NewTemp();
  EmitOutputBlock(epilogue_, false, t);
}

// The flags are read in the middle of the walk, so an emit copies only outputs whose writes came
// earlier in the token stream.
void PreFragmentILPatcher::GeometryEmitCopy() { EmitOutputBlock(body_, true, -1); }

// ---- input side and registers ------------------------------------------------------------

void PreFragmentILPatcher::InitOutputsForScalarGeneration() {
  // The bound is inclusive, and a maximum below zero emits nothing. The swizzle supplies the
  // constants 0, 0, 0, 1, so the contents of temp 0 do not matter.
  for (int32_t i = 0; i <= maxGenericOutput_; ++i) {
    EmitOp(declarations_, op::kMov);
    EmitDst(declarations_, reg::kOutput, static_cast<uint32_t>(i), kWriteAll);
    EmitSrc(declarations_, reg::kTemp, 0, kSwizzleZeroZeroZeroOne);
  }
}

void PreFragmentILPatcher::AllocateBaseLiterals() {
  RelativeUseTracker& t = info_.relativeUseTracker;
  // scanIndex itself is included in the range. The literal holds the amount PatchSource subtracts
  // from the register number: a lowest base of -4 gives (-4, 0, 0, 0).
  for (int32_t e = 0; e <= t.scanIndex && static_cast<size_t>(e) < t.negativeBase.size(); ++e) {
    if (!t.negativeBase[e]) continue;
    t.baseLiteral[e] = static_cast<int32_t>(
        AllocateFloatLiteral(declarations_, static_cast<float>(t.lowestBase[e]), 0, 0, 0));
  }
}

void PreFragmentILPatcher::VertexIndexPass() {
  if (!info_.readsVertexIndex) return;
  // PatchSource sends the program's reads to this temp, so the conversion enters the body before
  // the walk adds any instruction.
  vertexIndexTemp_ = NewTemp();
  EmitOp(body_, op::kFtoi);
  EmitTempDst(body_, vertexIndexTemp_, kWriteAll);
  EmitSrc(body_, reg::kVertexIndex, 0, kSwizzleXYZW);
}

void PreFragmentILPatcher::DeclareClipOutputs() {
  // Repeated calls are expected. After a successful one the flag stops the rest, while a call made
  // before the clip vertex is written leaves the flag clear, so a later emit can still declare the
  // slots.
  if (clipOutputsDeclared_ || !(info_.creatorWord != 0 || clipVertexWritten)) return;
  clipOutputsDeclared_ = true;
  int enabled = 0;
  int32_t current = -1;
  for (int i = 0; i < kUserClipPlanes; ++i) {
    if (!(options_.userClipPlaneMask >> i & 1)) continue;
    // Enabled planes are packed four to a register in plane order. Planes 0, 2 and 3 (mask 13)
    // take x, y and z of one register, and a fifth enabled plane would open the next. A disabled
    // plane keeps reg -1.
    if (enabled % 4 == 0) current = ++maxOutputDeclared_;
    const uint32_t mask = kClipComponentMasks[enabled % 4];
    clipSlots_[i] = {current, mask};
    EmitDclOutput(declarations_, usage::kClipDistance, static_cast<uint32_t>(current), mask, true);
    ++enabled;
  }
}

void PreFragmentILPatcher::InputWorkaroundPass() {
  if (options_.fogMode != 0 && !fogWritten && !info_.fogCoordInputFixed) {
    // An index of -1 means no input is assigned yet, so the next free one is taken and counted. A
    // known input only raises the count to cover it: input 5 needs at least 6.
    if (info_.fogCoordInput == -1) info_.fogCoordInput = info_.inputCount++;
    else info_.inputCount = std::max(info_.inputCount, info_.fogCoordInput + 1);
    EmitDclInput(declarations_, usage::kFog, 0, static_cast<uint32_t>(info_.fogCoordInput));
  }
  if (!noInputRead_) return;
  // When the program read no input, one unused texture coordinate is made to carry input 0. The
  // first free one is taken, never the sprite coordinate or the last one; if none is free, nothing
  // is added.
  for (int i = 0; i < kTexCoords - 1; ++i) {
    if (texCoordWritten[i] || i == options_.spriteTexCoordIndex) continue;
    texCoordWritten[i] = 1;
    // The map entry is changed so that TexCoordOutput returns i + 7 when OutputEpilogue copies the
    // temp: coordinate 0 goes to output 7.
    if (std::vector<int32_t>* outputs = info_.stageMap.ArrayAt(Words().texCoordArray);
        outputs && static_cast<size_t>(i) < outputs->size())
      (*outputs)[i] = i + 7;
    if (noInputDeclared_) EmitDclInput(declarations_, usage::kFog, 0, 0);
    EmitOp(epilogue_, op::kMov);
    EmitTempDst(epilogue_, texCoordTemps[i], kWriteAll);
    EmitSrc(epilogue_, reg::kInput, 0, kSwizzleXYZW);
    return;
  }
}

void PreFragmentILPatcher::VertexFogPass() {
  const int32_t mode = options_.fogMode;
  if (!mode || !options_.fogEnable) return;
  info_.inputCount = std::max(info_.inputCount, info_.fogCoordInput + 1);
  const int32_t t = NewTemp();
  ILTokenList& l = epilogue_;
  auto fogConstant = [&](uint32_t modifier) {
    EmitDriverConstant(l, dconst::kFog, 0, 2, modifier);
  };
  // The fog value is copied into t first, because fogTemp may be overwritten with the factor
  // below.
  if (options_.fogFromCoordinate) {
    EmitOp(l, op::kMov);
    EmitTempDst(l, t, kWriteAll);
    if (fogWritten) EmitTempSrc(l, fogTemp);
    else EmitSrc(l, reg::kInput, static_cast<uint32_t>(info_.fogCoordInput), kSwizzleXYZW);
  } else {
    // The distance is the dot product of the input position with component 2 of the transform; its
    // absolute value gives points on either side of zero the same fog.
    EmitOp(l, op::kDp4);
    EmitTempDst(l, t, kWriteAll);
    EmitDriverConstant(l, dconst::kTransform, 0, 2, kSwizzleXYZW);
    EmitSrc(l, reg::kInput, static_cast<uint32_t>(info_.positionInput), kSwizzleXYZW);
    EmitOp(l, op::kAbs);
    EmitTempDst(l, t, kWriteAll);
    EmitTempSrc(l, t);
  }
  // Linear fog is z * t + w of the fog constant: with z = -0.1 and w = 1, a distance of 4 gives
  // 0.6.
  if (mode == 1) {
    EmitOp(l, op::kMad);
    EmitTempDst(l, t, kWriteAll);
    fogConstant(Splat(kSelZ));
    EmitTempSrc(l, t, Splat(kSelX));
    fogConstant(Splat(kSelW));
  } else if (mode == 2 || mode == 3) {
    // Mode 2 scales t by x of the constant; mode 3 scales it by y and squares the product. The
    // exponential takes the negated result: in mode 3, y = 0.5 and t = 4 give 2, then 4, then the
    // exponential of -4.
    EmitOp(l, op::kMul);
    EmitTempDst(l, t, kWriteAll);
    fogConstant(Splat(mode == 2 ? kSelX : kSelY));
    EmitTempSrc(l, t, Splat(kSelX));
    if (mode == 3) {
      EmitOp(l, op::kMul);
      EmitTempDst(l, t, kWriteAll);
      EmitTempSrc(l, t, Splat(kSelX));
      EmitTempSrc(l, t, Splat(kSelX));
    }
    EmitOp(l, op::kExp);
    EmitTempDst(l, t, kWriteAll);
    EmitTempSrc(l, t, Splat(kSelX) | kNegAll);
  }
  int writtenCoords = 0;
  for (int32_t w : texCoordWritten) writtenCoords += w != 0;
  int32_t dst;
  uint32_t dstMask;
  // The factor uses the fog output only if some coordinate is still unwritten and the options
  // permit it; otherwise it travels in w of the secondary colour, and the write mask spares x, y
  // and z. The written flag is what makes the epilogue consider the chosen temp.
  if (writtenCoords < kTexCoords && !options_.fogInTexCoord && options_.fogOutputEnable &&
      options_.fogOutput) {
    fogWritten = 1;
    dst = fogTemp;
    dstMask = kWriteX;
  } else {
    EmitDclOutput(declarations_, usage::kGeneric, kSecondaryOut, 0, false);
    secondaryColorWritten = 1;
    dst = secondaryColorTemp;
    dstMask = kWriteW;
  }
  // The limits 0 and 1 come from constant swizzles of t, so no literal is used. t keeps only the
  // lower bound, and clampToOne applies the upper one: -0.2 ends as 0 and 1.3 as 1.
  EmitOp(l, op::kMax);
  EmitTempDst(l, t, kWriteAll);
  EmitTempSrc(l, t, Splat(kSelX));
  EmitTempSrc(l, t, kSwizzleAllZero);
  auto clampToOne = [&](int32_t to, uint32_t mask) {
    EmitOp(l, op::kMin);
    EmitTempDst(l, to, mask);
    EmitTempSrc(l, t, Splat(kSelX));
    EmitTempSrc(l, t, kSwizzleAllOne);
  };
  clampToOne(dst, dstMask);
  if (info_.primaryColorOut1 || info_.secondaryColorOut1) {
    backSecondaryWritten = 1;
    clampToOne(backSecondaryTemp, kWriteW);
  }
}

void PreFragmentILPatcher::EdgeFlagPass() {
  if (!options_.edgeFlag) return;
  // Each added input takes a register of its own.
  if (info_.edgeFlagInput == -1) info_.edgeFlagInput = info_.inputCount++;
  const uint32_t ones = AllocateLiteral(declarations_, 1, 1, 1, 1);
  const uint32_t zeros = AllocateLiteral(declarations_, 0, 0, 0, 0);
  const uint32_t v = static_cast<uint32_t>(info_.edgeFlagInput);
  EmitDclInput(declarations_, usage::kGeneric, 0, v);
  ILTokenList& l = epilogue_;
  EmitOp(l, op::kIfLogicalnz);
  EmitSrc(l, reg::kInput, v, Splat(kSelX));
  EmitOp(l, op::kMov);
  EmitDst(l, reg::kEdgeFlag, 0, kWriteX);
  EmitSrcBare(l, reg::kLiteral, ones);
  EmitOp(l, op::kElse);
  EmitOp(l, op::kMov);
  EmitDst(l, reg::kEdgeFlag, 0, kWriteX);
  EmitSrcBare(l, reg::kLiteral, zeros);
  EmitOp(l, op::kEndif);
}

void PreFragmentILPatcher::ExtraFlagPass() {
  if (!options_.secondFlag) return;
  if (info_.extraFlagInput == -1) info_.extraFlagInput = info_.inputCount++;
  const uint32_t ones = AllocateLiteral(declarations_, 1, 1, 1, 1);
  const uint32_t v = static_cast<uint32_t>(info_.extraFlagInput);
  EmitDclInput(declarations_, usage::kExtraFlag, 0, v);
  ILTokenList& l = epilogue_;
  // There is no else branch: this runs after EdgeFlagPass and writes the same register, so it can
  // raise the flag but never clears it. Edge input 0 with extra input 1 ends as 1.
  EmitOp(l, op::kIfLogicalnz);
  EmitSrc(l, reg::kInput, v, Splat(kSelX));
  EmitOp(l, op::kMov);
  EmitDst(l, reg::kEdgeFlag, 0, kWriteX);
  EmitSrcBare(l, reg::kLiteral, ones);
  EmitOp(l, op::kEndif);
}

void PreFragmentILPatcher::ClipDistanceCopy(ILTokenList& l) {
  if (!options_.userClipPlaneMask || !(info_.creatorWord != 0 || clipVertexWritten)) return;
  // A geometry program emits before the end of its walk: declare the slots on first use.
  DeclareClipOutputs();
  // Without a clip vertex from the program, one is built from the input position: w, z, y and x
  // times transform components 7, 6, 5 and 4, summed. The w product comes first because it
  // initialises the temp that the three additions accumulate in.
  if (!clipVertexWritten) {
    const uint32_t v = static_cast<uint32_t>(info_.positionInput);
    const int32_t cv = clipVertexTemp;
    EmitOp(l, op::kMul);
    EmitTempDst(l, cv, kWriteAll);
    EmitSrc(l, reg::kInput, v, Splat(kSelW));
    EmitDriverConstant(l, dconst::kTransform, 0, 7, kSwizzleXYZW);
    const uint32_t components[3] = {kSelZ, kSelY, kSelX};
    for (int k = 0; k < 3; ++k) {
      EmitOp(l, op::kMad);
      EmitTempDst(l, cv, kWriteAll);
      EmitSrc(l, reg::kInput, v, Splat(components[k]));
      EmitDriverConstant(l, dconst::kTransform, 0, 6 - k, kSwizzleXYZW);
      EmitTempSrc(l, cv);
    }
  }
  for (int i = 0; i < kUserClipPlanes; ++i) {
    // A negative reg marks a plane without a slot; the cast below would turn it into a huge
    // register number.
    if (!(options_.userClipPlaneMask >> i & 1) || clipSlots_[i].reg < 0) continue;
    EmitOp(l, op::kDp4);
    EmitDst(l, reg::kOutput, static_cast<uint32_t>(clipSlots_[i].reg), clipSlots_[i].mask);
    EmitTempSrc(l, clipVertexTemp);
    EmitDriverConstant(l, dconst::kClipPlane, i, 0, kSwizzleXYZW);
  }
  info_.clipOutputDeclared = 1;
}

}  // namespace orv::backend
