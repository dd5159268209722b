// Where the driver keeps the values it supplies at draw time, and what kind
// of stage the shader is, read from the stage descriptor. Without a
// descriptor every id answers -1 (none) and the hardware stage is the
// stage's own, so a vertex shader exports its outputs (mode 1).
#include <algorithm>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compile_request.h"
#include "sc/core/compiler.h"
#include "sc/target/ondrel/ondrel.h"

namespace orv::sc {

namespace {

// Bits of the scalar area's descriptorFlags, read through Flags(). The primitive id bit is shared
// by the stages, so the three queries that test it also test the CFG stage.
constexpr uint32_t kFlagPrimitiveId = 0x1;
constexpr uint32_t kFlagDescriptor = 0x2;
constexpr uint32_t kFlagOutputStreams = 0x8;
// The streamSelect value under which streamValue is a bit mask of streams; with any other non-zero
// value it is a single stream number.
constexpr int32_t kStreamSelectMask = 2;
constexpr int32_t kDriverConstDword = 128;

// These must equal the numbers in CFG::stage and follow the order of kOwnHardwareStage, which is
// indexed by them.
enum CfgStageCode : int32_t { kVertex = 0, kPixel = 1, kGeometry = 2, kCompute = 3, kHull = 4, kDomain = 5 };

// The stage's own hardware stage, by CFG stage.
constexpr HardwareStage kOwnHardwareStage[] = {HardwareStage::VS, HardwareStage::PS, HardwareStage::GS,
                                               HardwareStage::CS, HardwareStage::HS, HardwareStage::VS};

const StageDescriptor* Current(const Compiler* c) { return HwLimits::CurrentDescriptor(c); }
const ScalarDescriptorArea* Scalar(const Compiler* c) { return Current(c) ? &Current(c)->scalar : nullptr; }
// The -1 for a missing compiler or graph equals no stage code, so the stage tests below come out
// false.
int32_t CfgStage(const Compiler* c) { return c && c->cfg ? c->cfg->stage : -1; }
uint32_t Flags(const Compiler* c) { return Scalar(c) ? Scalar(c)->descriptorFlags : 0; }

}  // namespace

// A stage named by the descriptor wins, so a vertex shader can be set to run as ES or LS. With
// None there, or no descriptor, the table decides: a domain shader is 5, which gives VS.
HardwareStage Ondrel::GetHardwareStage(Compiler* c) {
  const ScalarDescriptorArea* s = Scalar(c);
  if (s && s->hardwareStage != HardwareStage::None) return s->hardwareStage;
  const int32_t stage = CfgStage(c);
  return stage >= kVertex && stage <= kDomain ? kOwnHardwareStage[stage] : HardwareStage::None;
}

// The mode follows the hardware stage alone: PS, CS and None also answer 1. A caller that means a
// vertex or domain shader has to test the CFG stage too.
int32_t Ondrel::GetStageExportMode(Compiler* c) {
  switch (GetHardwareStage(c)) {
    case HardwareStage::ES: return 2;
    case HardwareStage::LS: return 0;
    default: return 1;
  }
}

int32_t Ondrel::GetDriverConst1(int32_t* dwordIndex, Compiler* c) {
  *dwordIndex = kDriverConstDword;
  // The dword index is already set to 128 here, so the caller gets it even when the value is -1.
  return Scalar(c) ? Scalar(c)->driverValue1 : -1;
}
int32_t Ondrel::GetDriverConst2(Compiler* c) { return Scalar(c) ? Scalar(c)->driverValue2 : -1; }
int32_t Ondrel::GetLiteralCbId(Compiler* c) { return Scalar(c) ? Scalar(c)->literalCbId : -1; }
int32_t Ondrel::GetDriverConst8(Compiler* c) { return Scalar(c) ? Scalar(c)->driverValue8 : -1; }
// Like driver constant 12 and descriptor value A, this falls back to 0 instead of -1, so a missing
// descriptor looks the same as a stored 0.
int32_t Ondrel::GetDriverConst11(Compiler* c) { return Scalar(c) ? Scalar(c)->driverValue11 : 0; }
int32_t Ondrel::GetDriverConst12(Compiler* c) { return Scalar(c) ? Scalar(c)->driverValue12 : 0; }
int32_t Ondrel::GetDriverCbId(Compiler* c) { return Scalar(c) ? Scalar(c)->driverCbId : -1; }
bool Ondrel::HasDescriptorFlag(Compiler* c) { return (Flags(c) & kFlagDescriptor) != 0; }
int32_t Ondrel::GetDescriptorValueA(Compiler* c) { return Scalar(c) ? Scalar(c)->descriptorValueA : 0; }
int32_t Ondrel::GetImmediateCbId(Compiler* c) { return Scalar(c) ? Scalar(c)->immediateCbId : -1; }
int32_t Ondrel::MapDriverCbId(Compiler* c) { return Scalar(c) ? Scalar(c)->driverCbSlot : -1; }

bool Ondrel::IsVsExportShader(Compiler* c) { return GetStageExportMode(c) == 2 && CfgStage(c) == kVertex; }
bool Ondrel::IsVsLocalShader(Compiler* c) { return GetStageExportMode(c) == 0 && CfgStage(c) == kVertex; }
bool Ondrel::IsDsExportShader(Compiler* c) { return GetStageExportMode(c) == 2 && CfgStage(c) == kDomain; }

// The graph's stage is preferred to the compiler's, and the graph's compiler stands in for a null
// `c`. A vertex shader needs a slot in mode 1 only, a domain shader in any mode but 2.
bool Ondrel::NeedsExportSlot(CFG* cfg, Compiler* c) {
  Compiler* owner = c ? c : (cfg ? cfg->compiler : nullptr);
  const int32_t stage = cfg ? cfg->stage : CfgStage(owner);
  if (stage == kVertex) return !IsVsExportShader(owner) && !IsVsLocalShader(owner);
  if (stage == kDomain) return !IsDsExportShader(owner);
  return false;
}

bool Ondrel::VsPassesPrimitiveId(Compiler* c) { return (Flags(c) & kFlagPrimitiveId) && CfgStage(c) == kVertex; }
bool Ondrel::DsPassesPrimitiveId(Compiler* c) { return (Flags(c) & kFlagPrimitiveId) && CfgStage(c) == kDomain; }
bool Ondrel::PsReadsPrimitiveId(Compiler* c) { return (Flags(c) & kFlagPrimitiveId) && CfgStage(c) == kPixel; }

bool Ondrel::UsesOutputStreams(Compiler* c) { return (Flags(c) & kFlagOutputStreams) != 0; }
bool Ondrel::HasStreamSelect(Compiler* c) { return Scalar(c) && Scalar(c)->streamSelect != 0; }
bool Ondrel::UsesStreamMask(Compiler* c) { return Scalar(c) && Scalar(c)->streamSelect == kStreamSelectMask; }
// Gives a stream number or a mask, as UsesStreamMask tells. The 0 without a descriptor is also a
// valid stream, so SelectOutputStream tests UsesOutputStreams first.
int32_t Ondrel::GetStreamValue(Compiler* c) { return Current(c) ? Current(c)->streamValue : 0; }

// ---- Stream-out elements ----

uint32_t Ondrel::GetStreamOutElementCount(Compiler* c) {
  // Client word: never past the table.
  return Current(c) ? std::min(Current(c)->streamOutCount, kStreamOutElementMax) : 0;
}

namespace {

const StreamOutElement* Element(Ondrel& chip, uint32_t i, Compiler* c) {
  // The count is 0 without a descriptor, so this test also keeps the next line from dereferencing
  // a null one.
  if (i >= chip.GetStreamOutElementCount(c)) return nullptr;
  return &Current(c)->streamOut[i];
}

}  // namespace

// Past the count the answer is 0, which is also a real register number; loops have to stop at
// GetStreamOutElementCount.
uint32_t Ondrel::GetStreamOutElementRegister(uint32_t i, Compiler* c) {
  const StreamOutElement* e = Element(*this, i, c);
  return e ? e->outputRegister : 0;
}
uint32_t Ondrel::GetStreamOutElementWord1(uint32_t i, Compiler* c) {
  const StreamOutElement* e = Element(*this, i, c);
  return e ? e->dwordOffset : 0;
}
uint32_t Ondrel::GetStreamOutElementWord2(uint32_t i, Compiler* c) {
  const StreamOutElement* e = Element(*this, i, c);
  return e ? e->buffer : 0;
}
uint32_t Ondrel::GetStreamOutElementWord3(uint32_t i, Compiler* c) {
  const StreamOutElement* e = Element(*this, i, c);
  return e ? e->componentMask : 0;
}
uint32_t Ondrel::GetStreamOutElementStream(uint32_t i, Compiler* c) {
  const StreamOutElement* e = Element(*this, i, c);
  return e ? e->stream : 0;
}

bool Ondrel::HasStreamOutRegister(uint32_t key, Compiler* c) {
  const uint32_t n = GetStreamOutElementCount(c);
  for (uint32_t i = 0; i < n; ++i)
    if (Current(c)->streamOut[i].outputRegister == key) return true;
  return false;
}

uint32_t Ondrel::GetStreamBufferWord(int32_t i, Compiler* c) {
  if (i < 0 || i >= 4 || !Current(c)) return 0;
  return Current(c)->streamBuffers[i];
}

// Outside multi-stream shaders the answer is 0. Otherwise it is the one used stream, and -1 stands
// for none as well as for several: with 0 and 2 used, `found` becomes 0 and stream 2 ends the loop
// with -1.
int32_t Ondrel::GetSingleOutputStream(Compiler* c) {
  if (!c || !c->cfg || !(c->cfg->flags[0] & kCfgMultiStream)) return 0;
  const int32_t streams = GetConstantG();
  int32_t found = -1;
  for (int32_t n = 0; n < streams; ++n) {
    if (!IsStreamUsed(n)) continue;
    if (found >= 0) return -1;
    found = n;
  }
  return found;
}

}  // namespace orv::sc
