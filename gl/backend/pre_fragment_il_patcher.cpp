/*
 * Reroutes the output writes of a non-fragment program into temps and drives the passes that write
 * the real outputs from them. During the instruction walk, PatchDestination renames each
 * recognised output and records that it was written and in which components, while PatchSource
 * redirects the vertex index, indexed inputs and negative relative bases. RunPasses fixes the
 * order: passes that reserve registers come before the walk, those that depend on the written
 * flags after it. The flags, component masks and shared token lists connect the two halves.
 */
#include "gl/backend/pre_fragment_il_patcher.h"

#include "gl/backend/il_opcodes.h"

namespace orv::backend {

using il::IlDstOperand;
using il::IlSrcOperand;

namespace {

// Output words of the stage map: every stage but geometry, then geometry.
constexpr int kNoWord = -100;

}  // namespace

// Both tables are filled by position, so their order must follow the fields of OutputWords; all
// fields are int, and a swapped pair would still compile. kNoWord marks an output the stage lacks:
// the clip vertex for geometry, the two extra outputs elsewhere.
const PreFragmentILPatcher::OutputWords& PreFragmentILPatcher::Words() const {
  static constexpr OutputWords kStage{mapword::kPosition,      mapword::kPointSize,
                                      mapword::kClipVertex,    mapword::kPrimaryColor,
                                      mapword::kSecondaryColor, mapword::kBackPrimary,
                                      mapword::kBackSecondary, mapword::kFog,
                                      mapword::kTexCoordArray, kNoWord,
                                      kNoWord};
  static constexpr OutputWords kGeometryStage{
      mapword::kGsPosition,      mapword::kGsPointSize,     kNoWord,
      mapword::kGsPrimaryColor,  mapword::kGsSecondaryColor, mapword::kGsBackPrimary,
      mapword::kGsBackSecondary, mapword::kGsFog,            mapword::kGsTexCoordArray,
      mapword::kGsExtraA,        mapword::kGsExtraB};
  return IsGeometry() ? kGeometryStage : kStage;
}

// The temps are reserved before any token is copied, so PatchDestination can rename an output at
// its first appearance and a pass can fill a temp the program never wrote. The written flags, not
// the temp numbers, tell whether an output is in use.
PreFragmentILPatcher::PreFragmentILPatcher(const PatchContext& context, ILTokenList& program,
                                           ILProgramInfo& info,
                                           std::vector<LiteralDeclaration>& literalDeclarations,
                                           const PatchTargetOptions& targetOptions,
                                           int32_t stageCode, int32_t generation)
    : ILPatcher(context, program, info, literalDeclarations, targetOptions),
      stageCode_(stageCode),
      generation_(generation) {
  rebasesRelativeBases_ = true;
  positionTemp = NewTemp();
  primaryColorTemp = NewTemp();
  secondaryColorTemp = NewTemp();
  backPrimaryTemp = NewTemp();
  backSecondaryTemp = NewTemp();
  fogTemp = NewTemp();
  pointSizeTemp = NewTemp();
  clipVertexTemp = NewTemp();
  extraOutputATemp = NewTemp();
  extraOutputBTemp = NewTemp();
  for (int32_t& t : texCoordTemps) t = NewTemp();
}

// ---- declaration hooks -----------------------------------------------------------------

void PreFragmentILPatcher::OnDclvout(ILCursor& c) { CopyPatchedDeclaration(c, declarations_); }

void PreFragmentILPatcher::OnDclpt(ILCursor& c) {
  // With unnormalizedTracking set, a value of 2 in the two-bit field at bit 27 becomes 1; other
  // values pass through. Both bits are cleared first, because OR-ing 1 into 2 would give 3.
  uint32_t token = Take(c);
  if (info_.unnormalizedTracking && il::IlBits(token, 27, 2) == 2)
    token = (token & ~(3u << 27)) | 1u << 27;
  declarations_.push_back(token);
}

// ---- register hooks --------------------------------------------------------------------

void PreFragmentILPatcher::PatchDestination(IlDstOperand& d) {
  const uint32_t type = il::IlRegType(d.token);
  const int32_t n = static_cast<int32_t>(il::IlRegNumber(d.token));
  if (type == reg::kInput || type == reg::kInputLegacy) {
    if (!IsGeometry() || type == reg::kInputLegacy) noInputDeclared_ = 0;
    return;
  }
  int32_t temp = -1;
  if (type == reg::kClip && !IsGeometry()) {
    clipVertexWritten = 1;
    temp = clipVertexTemp;
  }
  Output which = Output::kNone;
  // Instructions name outputs with the older "o" code, declarations with the newer one.
  if (type == reg::kOutput || type == reg::kOutputLegacy) {
    const OutputWords& w = Words();
    // kNoWord has to be tested before the lookup, since it is no index into the stage map. The
    // first match in the chain wins, and texture coordinates are tried only when it finds nothing.
    auto is = [&](int word) { return word != kNoWord && n == OutputRegister(word); };
    if (is(w.position)) which = Output::kPosition;
    else if (is(w.primary)) which = Output::kPrimary;
    else if (is(w.backPrimary)) which = Output::kBackPrimary;
    else if (is(w.secondary)) which = Output::kSecondary;
    else if (is(w.backSecondary)) which = Output::kBackSecondary;
    else if (is(w.pointSize)) which = Output::kPointSize;
    else if (is(w.fog)) which = Output::kFog;
    else if (is(w.extraA)) which = Output::kExtraA;
    else if (is(w.extraB)) which = Output::kExtraB;
    else if (is(w.clipVertex) && (options_.userClipPlaneMask != 0 || info_.creatorWord != 0))
      which = Output::kClipVertex;
    int texCoord = -1;
    if (which == Output::kNone)
      for (int i = 0; i < kTexCoords; ++i)
        if (TexCoordOutput(i) == n) {
          which = Output::kTexCoord;
          texCoord = i;
          break;
        }
    switch (which) {
      case Output::kPosition: temp = positionTemp; positionWritten = 1; break;
      case Output::kPrimary: temp = primaryColorTemp; primaryColorWritten = 1; break;
      case Output::kSecondary: temp = secondaryColorTemp; secondaryColorWritten = 1; break;
      case Output::kBackPrimary: temp = backPrimaryTemp; backPrimaryWritten = 1; break;
      case Output::kBackSecondary: temp = backSecondaryTemp; backSecondaryWritten = 1; break;
      case Output::kPointSize: temp = pointSizeTemp; pointSizeWritten = 1; break;
      case Output::kFog: temp = fogTemp; fogWritten = 1; break;
      case Output::kClipVertex: temp = clipVertexTemp; clipVertexWritten = 1; break;
      case Output::kExtraA: temp = extraOutputATemp; extraOutputAWritten = 1; break;
      case Output::kExtraB: temp = extraOutputBTemp; extraOutputBWritten = 1; break;
      case Output::kTexCoord:
        temp = texCoordTemps[texCoord];
        texCoordWritten[texCoord] = 1;
        break;
      case Output::kNone: break;
    }
    uint32_t mask = 0;
    if (which == Output::kPointSize || which == Output::kFog ||
        !(d.presence & IlDstOperand::kModifier)) {
      mask = 15;
    } else {
      // Each component has a two-bit field in the modifier, and any non-zero value counts as
      // written: 0x11 has the fields 1, 0, 1, 0 and gives mask 5, x and z.
      for (int comp = 0; comp < 4; ++comp)
        if (d.modifier >> (2 * comp) & 3) mask |= 1u << comp;
    }
    // Masks add up over all writes under the original register number, the key EmitOutputCopy
    // looks up; a write of x and a later one of y give 3.
    outputWriteMasks_[static_cast<uint32_t>(n)] |= mask;
  }
  if (temp >= 0) d.token = RenameRegister(d.token, reg::kTemp, static_cast<uint32_t>(temp));
}

void PreFragmentILPatcher::PatchSource(IlSrcOperand& s) {
  const uint32_t type = il::IlRegType(s.token);
  if (type == reg::kInput || type == reg::kInputLegacy) noInputRead_ = 0;
  if (type == reg::kVertexIndex && vertexIndexTemp_ >= 0) {
    s.token = RenameRegister(s.token, reg::kTemp, static_cast<uint32_t>(vertexIndexTemp_));
    return;
  }
  if (type == reg::kInput && il::IlRelativeMode(s.token) == il::kIlRelAddress &&
      !il::IlHasDimension(s.token)) {
    RedirectIndexedInput(s);
    return;
  }
  const RelativeUseTracker& t = info_.relativeUseTracker;
  if (il::IlRelativeMode(s.token) != 0 && t.PatchEntryValid()) {
    const size_t e = static_cast<size_t>(t.patchIndex);
    if (t.negativeBase[e]) {
      // Subtracting the negative lowestBase lifts the register number to zero or above, and the
      // 16-bit mask drops the carry. With a lowest base of -4, register 0xFFFE (-2) becomes 0xFFFE
      // + 4 = 0x10002, stored as 2.
      const uint32_t n = (il::IlRegNumber(s.token) - static_cast<uint32_t>(t.lowestBase[e])) & 0xFFFF;
      s.token = (s.token & ~0xFFFFu) | n;
    }
  }
}

// ---- pass driver ----------------------------------------------------------------------

int32_t PreFragmentILPatcher::RunPasses() {
  if (info_.scanStatus != PatchStatus::kOk) return StatusCode(info_.scanStatus);
  const bool walked = Guarded([&] {
    ILCursor c = Start();
    CopyDeclarations(c);
    InitIndexedTempArrays();
    InitTempsForScalarGeneration();
    if (context_.ScalarOutputs() && IsScalarFamily(context_.FamilyCode()))
      InitOutputsForScalarGeneration();
    AllocateBaseLiterals();
    // The temp must exist before the walk, because PatchSource redirects the vertex index only
    // once vertexIndexTemp_ is set.
    VertexIndexPass();
    endMainPosition_ = -1;
    if (IsGeometry()) {
      InstructionPass(c, [&](uint32_t token) {
        const uint32_t opcode = il::IlOpcodeOf(token);
        if (opcode == op::kEmit || opcode == op::kEmitStream) GeometryEmitCopy();
      });
    } else {
      InstructionPass(c);
    }
    DeclareClipOutputs();
    // This has to follow the walk, which clears noInputRead_, and precede VertexFogPass, which may
    // read the fog input chosen here and may set fogWritten itself.
    if (stageCode_ == kVertex) InputWorkaroundPass();
    VertexFogPass();
    EdgeFlagPass();
    ExtraFlagPass();
    // The copies are appended after the code of the passes above, which still changes temps and
    // written flags, for instance for the fog factor.
    if (!IsGeometry()) OutputEpilogue();
    SplitFunctions();
    if (!IsGeometry()) InsertEpilogues();
    functions_.push_back(op::kEnd);
  });
  if (!walked) return StatusCode(failure_);
  AssembleOutput();
  return StatusCode(failure_);
}

}  // namespace orv::backend
