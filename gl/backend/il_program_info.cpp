/*
 * Walks the IL tokens of one stage once and records which registers, resources and features the
 * program touches. The constructor marks all constants and literals free, copies the stage map and
 * calls Walk, which hands a cursor to ScanInstruction until the tokens run out. ScanInstruction
 * calls back into the handlers here, and each must consume exactly one instruction so that the
 * next opcode is found. They decode operands for RecordDestination and RecordSource, or let
 * SkipShape step over the words. A fault thrown on the way ends the walk and lands in scanStatus.
 */
#include "gl/backend/il_program_info.h"

#include <algorithm>

#include "gl/backend/il_opcodes.h"
#include "gl/backend/il_registers.h"

namespace orv::backend {

using il::IlDstOperand;
using il::IlSrcOperand;

// Adds one zeroed entry to each of the four parallel vectors and makes it current; the first call
// moves scanIndex from -1 to 0.
void RelativeUseTracker::Open() {
  // std::vector grows geometrically: one mova per entry stays linear overall.
  negativeBase.push_back(0);
  lowestBase.push_back(0);
  useCount.push_back(0);
  baseLiteral.push_back(0);
  ++scanIndex;
}

// Walk comes last because its handlers read stageMap and clear bits in the free sets. The class is
// final, so virtual calls during construction already reach these overrides.
ILProgramInfo::ILProgramInfo(std::span<const uint32_t> tokens, int32_t unnormalizedTracking_,
                             StageResourceMap map, int32_t creatorWord_)
    : creatorWord(creatorWord_), unnormalizedTracking(unnormalizedTracking_) {
  freeConstants.set();
  freeSecondConstants.set();
  freeLiterals.set();
  // Zero already stands for a 1D resource, so undeclared slots need -1.
  resourceKind.fill(reskind::kNone);
  stageMap.CopyFrom(map);
  Walk(tokens);
}

// Every field to be carried over has to be listed by hand. One left out silently takes its default
// initializer, as colorTargetAux does, so a new field needs a line here too.
ILProgramInfo::ILProgramInfo(const ILProgramInfo& other)
    : ILScanner(other),
      scanStatus(other.scanStatus),
      freeConstants(other.freeConstants),
      freeSecondConstants(other.freeSecondConstants),
      freeLiterals(other.freeLiterals),
      colorTargetWritten(other.colorTargetWritten),
      depthWritten(other.depthWritten),
      stencilWritten(other.stencilWritten),
      maskWritten(other.maskWritten),
      usesPrimaryColor(other.usesPrimaryColor),
      usesSecondaryColor(other.usesSecondaryColor),
      twoSidedPrimary(other.twoSidedPrimary),
      twoSidedSecondary(other.twoSidedSecondary),
      usesFog(other.usesFog),
      usesWindowPosition(other.usesWindowPosition),
      usesTexCoord(other.usesTexCoord),
      usesUsage12Input(other.usesUsage12Input),
      usesSpriteCoord(other.usesSpriteCoord),
      usesLoad(other.usesLoad),
      usesMappedInputA(other.usesMappedInputA),
      usesMappedInputB(other.usesMappedInputB),
      reservedWord(other.reservedWord),
      fogSetUp(other.fogSetUp),
      fogRegister(other.fogRegister),
      unusedMinusOne(other.unusedMinusOne),
      lastFreeSampler(other.lastFreeSampler),
      firstFreeTexCoord(other.firstFreeTexCoord),
      lastFreeSamplerCopy(other.lastFreeSamplerCopy),
      firstFreeTexCoordCopy(other.firstFreeTexCoordCopy),
      fogMode(other.fogMode),
      unnormalizedSamplers(other.unnormalizedSamplers),
      shadowSamplers(other.shadowSamplers),
      resourceKind(other.resourceKind),
      resourceDeclared(other.resourceDeclared),
      zeroWords(other.zeroWords),
      positionInput(other.positionInput),
      fogCoordInput(other.fogCoordInput),
      edgeFlagInput(other.edgeFlagInput),
      extraFlagInput(other.extraFlagInput),
      creatorWord(other.creatorWord),
      fogCoordInputFixed(other.fogCoordInputFixed),
      primaryColorOut0(other.primaryColorOut0),
      secondaryColorOut0(other.secondaryColorOut0),
      primaryColorOut1(other.primaryColorOut1),
      secondaryColorOut1(other.secondaryColorOut1),
      spriteWritten(other.spriteWritten),
      zeroWord(other.zeroWord),
      relativeDestination(other.relativeDestination),
      unnormalizedTracking(other.unnormalizedTracking),
      creatorFlag(other.creatorFlag),
      readsVertexIndex(other.readsVertexIndex),
      relativeUseTracker(other.relativeUseTracker),
      clipOutputDeclared(other.clipOutputDeclared),
      texCoordWriteModes(other.texCoordWriteModes),
      colorTargetWriteModes(other.colorTargetWriteModes),
      inputCount(other.inputCount),
      maxTemp(other.maxTemp),
      sawOpcode74(other.sawOpcode74),
      lowestUav(other.lowestUav),
      reservedTail(other.reservedTail),
      constantBufferCount(other.constantBufferCount),
      uavMask(other.uavMask),
      windowOriginFlag(other.windowOriginFlag),
      windowCenterFlag(other.windowCenterFlag),
      version(other.version),
      interfacePointerCount(other.interfacePointerCount),
      functionTables(other.functionTables),
      usesSampleIndexEval(other.usesSampleIndexEval),
      usesExtendedForms(other.usesExtendedForms),
      usesSqrt(other.usesSqrt) {
  stageMap.CopyFrom(other.stageMap);
  // The table is copied only for programs that declared a UAV; otherwise the copy's table stays
  // empty.
  if (other.uavMask != 0 && !other.extraTable.empty()) extraTable = other.extraTable;
}

// Leaves what was recorded before a fault in place and still computes the free slots below, so
// readers have to check scanStatus before relying on any of it.
void ILProgramInfo::Walk(std::span<const uint32_t> tokens) {
  if (tokens.size() < 2) {
    scanStatus = PatchStatus::kMissingHeader;
  } else if (il::IlOpcodeOf(tokens[0]) == il::kIlOpMdef) {
    // Readers take leading macro definitions before the header; the scanner
    // knows no macros, so taking the mdef as the header would misread the rest.
    scanStatus = PatchStatus::kUnknownOpcode;
  } else {
    // The version must be set before the first instruction, since RecordDestination and
    // ScanDclInput branch on it.
    version = tokens[1];
    ILCursor cursor{tokens.data() + 2, tokens.data() + tokens.size()};
    try {
      while (!cursor.AtEnd()) {
        // An unknown opcode returns false without moving the cursor, so the loop has to break or
        // it would spin on the same token.
        if (!ScanInstruction(cursor, &sawOpcode74)) {
          scanStatus = PatchStatus::kUnknownOpcode;
          break;
        }
      }
    } catch (const IlScanFault& fault) {
      scanStatus = fault.status;
    }
  }
  // The search skips slot 0. With coordinates 1 and 2 in use the result is 3; with 1 to 15 all in
  // use it stays 15.
  firstFreeTexCoord = kTexCoords - 1;
  for (int i = 1; i < kTexCoords; ++i)
    if (!usesTexCoord[i]) {
      firstFreeTexCoord = i;
      break;
    }
  // Resource slots are searched from 15 down, so with 15 and 14 declared the result is 13; it
  // stays 15 when all sixteen are taken.
  lastFreeSampler = kSamplers - 1;
  for (int i = kSamplers - 1; i >= 0; --i)
    if (!resourceDeclared[i]) {
      lastFreeSampler = i;
      break;
    }
  firstFreeTexCoordCopy = firstFreeTexCoord;
  lastFreeSamplerCopy = lastFreeSampler;
  edgeFlagInput = -1;
  extraFlagInput = -1;
  clipOutputDeclared = 0;
}

void ILProgramInfo::Skip(ILCursor& c, uint64_t words) {
  Require(c, words);
  c.pos += words;
}

// With anyRelative set, as ScanArity passes it, any relative mode counts as a relative
// destination. Resource instructions pass false, and then only address-relative mode counts.
void ILProgramInfo::RecordDestination(const IlDstOperand& d, bool anyRelative) {
  const uint32_t mode = il::IlRelativeMode(d.token);
  if (anyRelative ? mode != 0 : mode == il::kIlRelAddress) relativeDestination = 1;
  const uint32_t type = il::IlRegType(d.token), n = il::IlRegNumber(d.token);
  {
    // A destination without a modifier writes every component.
    const uint32_t modes = (d.presence & IlDstOperand::kModifier) ? d.modifier & 0xFF : kWriteAll;
    // kOutput counts as a colour target only under version 0x10200; under other versions its
    // writes leave the colour records alone.
    if (type == reg::kColor || (type == reg::kOutput && IsPixelVersion20())) {
      if (n < kRenderTargets) {
        colorTargetWritten[n] = 1;
        // Partial writes add up: x alone (0x01) followed by y alone (0x04) gives 0x05. The 0xFF
        // mask above has already dropped kSaturate.
        colorTargetWriteModes[n] |= modes;
      }
    } else if (type == reg::kTexCoord && n < kTexCoords) {
      texCoordWriteModes[n] |= modes;
    }
  }
  switch (type) {
    case reg::kSprite: spriteWritten = 1; break;
    case reg::kPriColor:
      if (n == 0) primaryColorOut0 = 1;
      if (n == 1) primaryColorOut1 = 1;
      break;
    case reg::kSecColor:
      if (n == 0) secondaryColorOut0 = 1;
      if (n == 1) secondaryColorOut1 = 1;
      break;
    case reg::kDepth: depthWritten = 1; break;
    case reg::kStencil: stencilWritten = 1; break;
    case reg::kMask: maskWritten = 1; break;
    default: break;
  }
}

// Takes registers that are read out of the free sets. A relative constant read clears nothing,
// because its token holds only a base, not the register reached.
void ILProgramInfo::RecordSource(const IlSrcOperand& s) {
  const uint32_t type = il::IlRegType(s.token), n = il::IlRegNumber(s.token);
  const bool relative = il::IlRelativeMode(s.token) != 0;
  switch (type) {
    case reg::kConst:
      if (n < 256 && !relative) freeConstants.reset(n);
      break;
    case reg::kConstBuffer:
      // The bit cleared is the element index, not the buffer number: reading element 5 of buffer 0
      // or of buffer 2 clears bit 5 either way.
      if (n <= 256 && !relative && (s.presence & IlSrcOperand::kImmediate) && s.immediate < 256)
        freeConstants.reset(s.immediate);
      break;
    case reg::kLiteral:
      if (n < 256) freeLiterals.reset(n);
      break;
    case reg::kTemp:
      if (n < 8192) maxTemp = std::max(maxTemp, static_cast<int32_t>(n));
      break;
    case reg::kVertexIndex: readsVertexIndex = 1; break;
    default: break;
  }
}

// Charges a register-relative read to the mova opened last. Reads before the first mova have no
// entry and are ignored. Bases 3, -2 and -5 leave useCount 3, negativeBase 1 and lowestBase -5.
void ILProgramInfo::TrackRelativeSource(const IlSrcOperand& s) {
  RelativeUseTracker& t = relativeUseTracker;
  if (t.scanIndex < 0 || il::IlRelativeMode(s.token) != il::kIlRelRegister) return;
  const size_t e = static_cast<size_t>(t.scanIndex);
  ++t.useCount[e];
  // The register number is taken as a signed 16-bit value, so 0xFFFE becomes -2.
  const int32_t base = static_cast<int16_t>(il::IlRegNumber(s.token));
  if (base < t.lowestBase[e]) {
    t.negativeBase[e] = 1;
    t.lowestBase[e] = base;
  }
}

void ILProgramInfo::ScanArity(ILCursor& c, bool hasDestination, int sources) {
  const uint32_t token = Take(c);
  CheckArityControls(token);
  // Opening the entry before the operands are read puts the mova's own relative sources into the
  // new entry.
  if (il::IlOpcodeOf(token) == op::kMova) relativeUseTracker.Open();
  if (hasDestination) RecordDestination(TakeDst(c), true);
  for (int i = 0; i < sources; ++i) {
    const IlSrcOperand s = TakeSrc(c);
    RecordSource(s);
    TrackRelativeSource(s);
  }
}

// Control words sit between the opcode token and the operands, so they are skipped first;
// ResourceShapeOf also settles how many sources follow. Relative sources are not charged to a mova
// here.
void ILProgramInfo::ScanResource(ILCursor& c, ScanGroup group) {
  const uint32_t token = Take(c);
  const ResourceShape shape = ResourceShapeOf(group, token);
  Skip(c, shape.controlWords);
  if (shape.extended) usesExtendedForms = 1;
  if (shape.hasDestination) RecordDestination(TakeDst(c), false);
  for (int i = 0; i < shape.sources; ++i) RecordSource(TakeSrc(c));
}

void ILProgramInfo::ScanCompare(ILCursor& c, ScanGroup group) {
  // Peeks at the sampler number without moving the cursor, because ScanResource takes the token
  // itself. Five bits keep the shift below 32; sampler 3 sets 0x8.
  if (!c.AtEnd()) shadowSamplers |= 1u << (il::IlBits(*c.pos, 16, 5));
  ScanResource(c, group);
}

void ILProgramInfo::ScanComment(ILCursor& c) { SkipShape(c, ScanGroup::kComment); }

void ILProgramInfo::ScanFcall(ILCursor& c) {
  Take(c);
  RecordSource(TakeSrc(c));
  Take(c);
}

void ILProgramInfo::ScanEvalSampleIndex(ILCursor& c) {
  ScanArity(c, true, 2);
  usesSampleIndexEval = 1;
}

void ILProgramInfo::ScanSqrt(ILCursor& c) {
  ScanArity(c, true, 1);
  usesSqrt = 1;
}

void ILProgramInfo::ScanDclpt(ILCursor& c) {
  const uint32_t token = Take(c);
  const uint32_t n = il::IlBits(token, 16, 8);
  // The token is already consumed, so leaving early drops the record but keeps the walk aligned.
  if (n >= kResources) return;
  const uint32_t type = il::IlBits(token, 24, 3), mode = il::IlBits(token, 27, 2);
  resourceDeclared[n] = 1;
  switch (type) {
    case 1: resourceKind[n] = reskind::k1D; break;
    case 2: resourceKind[n] = mode == 1 ? reskind::k2D : reskind::k2DUnnormalized; break;
    case 3: resourceKind[n] = reskind::k3D; break;
    case 4: resourceKind[n] = reskind::kCube; break;
    case 5: resourceKind[n] = reskind::k2D; break;
    default: break;
  }
  if (unnormalizedTracking && mode == 2) unnormalizedSamplers |= 1u << n;
}

void ILProgramInfo::ScanDclpi(ILCursor& c) {
  const uint32_t token = Take(c);
  const uint32_t operand = TakeDst(c).token;
  const uint32_t n = il::IlRegNumber(operand);
  switch (il::IlRegType(operand)) {
    case reg::kPriColor: usesPrimaryColor = 1; break;
    case reg::kSecColor: usesSecondaryColor = 1; break;
    case reg::kFog: usesFog = 1; break;
    case reg::kTexCoord:
      if (n < kTexCoords) usesTexCoord[n] = 1;
      break;
    case reg::kSpriteCoord: usesSpriteCoord = 1; break;
    case reg::kWinCoord:
      usesWindowPosition = 1;
      windowOriginFlag = !(token >> 26 & 1);
      windowCenterFlag = token >> 27 & 1;
      break;
    default: break;
  }
}

void ILProgramInfo::ScanDclOutput(ILCursor& c) { SkipShape(c, ScanGroup::kDclOutput); }

// Under version 0x200 only the highest register number matters: inputs 0 and 3 give a count of 4.
// Otherwise the number is compared with the stage map's words and the first match wins, so an
// input mapped as a colour is not tested for front face or texture coordinates.
void ILProgramInfo::ScanDclInput(ILCursor& c) {
  const uint32_t token = Take(c);
  const IlDstOperand d = TakeDst(c);
  if (IsVertexVersion20()) {
    inputCount = std::max(inputCount, static_cast<int32_t>(il::IlRegNumber(d.token)) + 1);
    return;
  }
  // A dimensioned register names its input in the second index.
  const int32_t n = static_cast<int32_t>(il::IlRegNumber(
      (d.presence & IlDstOperand::kDimension) ? d.dimension : d.token));
  const StageResourceMap& m = stageMap;
  if (n == m.Word(mapword::kPrimaryColorInput)) usesPrimaryColor = 1;
  else if (n == m.Word(mapword::kSecondaryColorInput)) usesSecondaryColor = 1;
  else if (n == m.Word(mapword::kFogInput)) usesFog = 1;
  else if (n == m.Word(mapword::kMappedInputA)) usesMappedInputA = 1;
  else if (n == m.Word(mapword::kMappedInputB)) usesMappedInputB = 1;
  else if (il::IlBits(token, 16, 5) == usage::kFrontFace) {
    usesUsage12Input = 1;
    stageMap.SetWord(mapword::kFrontFaceInput, n);
  } else {
    // No early exit: several coordinates may map to one input, and each of them is marked.
    for (int i = 0; i < kTexCoords; ++i)
      if (m.ArrayEntry(mapword::kTexCoordInputArray, i) == n) usesTexCoord[i] = 1;
  }
}

void ILProgramInfo::ScanDclResource(ILCursor& c) {
  const uint32_t token = *c.pos;
  SkipShape(c, ScanGroup::kDclResource);
  const uint32_t n = il::IlBits(token, 16, 8);
  if (n >= kResources) return;
  resourceDeclared[n] = 1;
  const bool unnormalized = token >> 31 & 1;
  // Codes of the resource type field (bits 24-27) as IL text names them.
  enum : uint32_t { k1d = 1, k2d, k3d, kCubemap, k2dMsaa, kBuffer = 7, k1dArray, k2dArray,
                    k2dArrayMsaa, kCubemapArray = 13 };
  switch (il::IlBits(token, 24, 4)) {
    case k1d: resourceKind[n] = reskind::k1D; break;
    case k2d: resourceKind[n] = unnormalized ? reskind::k2DUnnormalized : reskind::k2D; break;
    case k3d: resourceKind[n] = reskind::k3D; break;
    case kCubemap: resourceKind[n] = reskind::kCube; break;
    case k2dMsaa: resourceKind[n] = reskind::k2D; break;
    case kBuffer: resourceKind[n] = reskind::kBuffer; break;
    case k1dArray: resourceKind[n] = reskind::k1DArray; break;
    case k2dArray:
    case k2dArrayMsaa:
      resourceKind[n] = unnormalized ? reskind::k2DArrayUnnormalized : reskind::k2DArray;
      break;
    case kCubemapArray: resourceKind[n] = reskind::kCubeArray; break;
    default: break;
  }
}

void ILProgramInfo::ScanDclv(ILCursor& c) {
  const uint32_t token = Take(c);
  Skip(c, token >> 31 & 1);
  const uint32_t operand = TakeDst(c).token;
  inputCount = std::max(inputCount, static_cast<int32_t>(il::IlRegNumber(operand)) + 1);
}

void ILProgramInfo::ScanDclvout(ILCursor& c) { SkipShape(c, ScanGroup::kDclvout); }

void ILProgramInfo::ScanDclCb(ILCursor& c) {
  const uint32_t token = *c.pos;
  const uint32_t* operand = c.pos + 1;
  SkipShape(c, ScanGroup::kDclCb);
  if (token >> 31) return;  // an immediate buffer has no number
  // SkipShape has decoded the operand by now, so the pointer is known to lie inside the program.
  constantBufferCount =
      std::max(constantBufferCount, static_cast<int32_t>(il::IlRegNumber(*operand)) + 1);
}

void ILProgramInfo::ScanDclIndexedTempArray(ILCursor& c) {
  const uint32_t* operand = c.pos + 1;
  SkipShape(c, ScanGroup::kDclIndexedTempArray);
  constantBufferCount =
      std::max(constantBufferCount, static_cast<int32_t>(il::IlRegNumber(*operand)) + 1);
}

void ILProgramInfo::ScanDclUav(ILCursor& c) {
  const uint32_t token = *c.pos;
  SkipShape(c, ScanGroup::kDclUav);
  const uint32_t id = il::IlBits(token, 16, 4);
  uavMask |= 1u << id;
  // Since lowestUav starts at 8, ids from 8 up leave it unchanged: id 9 alone sets mask 0x200 and
  // keeps 8.
  lowestUav = std::min(lowestUav, static_cast<int32_t>(id));
}

// Keys the table by its last entry, the word just behind the cursor after skipping: table 2 with
// entries 4, 5 and 6 stores functionTables[6] = 2. A later table ending in the same body replaces
// the id.
void ILProgramInfo::ScanDclFunctionTable(ILCursor& c) {
  const uint32_t* start = c.pos;
  SkipShape(c, ScanGroup::kDclFunctionTable);
  // A table without entries has no body to be recorded under.
  if (start[1] != 0) functionTables[c.pos[-1]] = il::IlBits(start[0], 16, 14);
}

void ILProgramInfo::ScanDclInterfacePtr(ILCursor& c) {
  // The second word is read here before SkipShape does its own bounds checks, so its presence is
  // tested first.
  Require(c, 2);
  const uint32_t pointers = c.pos[1] & 0xFFFF;
  SkipShape(c, ScanGroup::kDclInterfacePtr);
  interfacePointerCount += static_cast<int32_t>(pointers);
}

}  // namespace orv::backend
