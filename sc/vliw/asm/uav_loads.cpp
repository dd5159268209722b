// Typed-resource (UAV) reads: a vertex-fetch word from the resource's buffer
// id at the address in source 2.
#include <cstdint>

#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/sc_interface.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/asm/tovan_program_assembler.h"

namespace orv::sc::vliw {

namespace {

// The load's flag word: wait for the write acknowledgements first, read
// through the extended cache, and the element count (bits 11-13).
constexpr uint32_t kWordUavLoadFlags = 13;
constexpr uint32_t kUavLoadWaits = 0x8;
constexpr uint32_t kUavLoadExtendedCache = 0x10;
constexpr uint32_t kElementCountShift = 11;
constexpr uint32_t kFetchTypeIndexed = 2;
constexpr uint32_t kSelectMasked = 7;
constexpr uint32_t kFormatByComponents[5] = {35, 14, 30, 48, 35};

}  // namespace

int32_t TovanProgramAssembler::EmitUavLoad(IRInst* inst, int32_t, Compiler*) {
  Compiler* c = compiler();
  const uint32_t op = inst->Opcode();
  RequireDirectOperands(inst);
  const uint32_t flags = inst->OpWord(kWordUavLoadFlags);
  const uint8_t b20 = inst->info->FlagByte(20);
  const uint32_t bufferId = FetchResourceId(inst);
  const int32_t dst = DestGpr(inst);
  if (dst < 0 || dst > 127) c->Fail(kStatusAssemblerContract, op);
  const IRInst* address = inst->GetSourceInst(2);
  const int32_t src = address && HasPlainRegisterResult(address) ? DestGpr(address) : -1;
  if (src < 0 || src > 127) c->Fail(kStatusAssemblerContract, op);

  const bool waits = (flags & kUavLoadWaits) != 0;
  // The plain revisions have no acknowledgement wait to put first.
  if (waits && target()->IsPlainRevision()) c->Fail(kStatusAssemblerContract, op);
  BeginMemoryRead(inst, waits);
  Enc().Set(EncField::VtxInst, fetch_, 0);
  Enc().Set(EncField::VtxFetchType, fetch_, kFetchTypeIndexed);
  Enc().Set(EncField::VtxBufferId, fetch_, bufferId);
  Enc().Set(EncField::VtxSrcGpr, fetch_, static_cast<uint32_t>(src));
  Enc().Set(EncField::VtxSrcRel, fetch_, 0);
  Enc().Set(EncField::VtxSrcSelX, fetch_, inst->GetOperandSwizzleByte(2, 0) & 3u);
  Enc().Set(EncField::VtxDstGpr, fetch_, static_cast<uint32_t>(dst));
  Enc().Set(EncField::VtxOffset, fetch_, 0);

  // Resource loads name each channel's component in their destination
  // swizzle word, unless they read through the extended cache.
  const bool named = (b20 & 0x20) != 0 && !(flags & kUavLoadExtendedCache);
  constexpr EncField kDstSel[4] = {EncField::VtxDstSelX, EncField::VtxDstSelY, EncField::VtxDstSelZ,
                                   EncField::VtxDstSelW};
  uint32_t sel[4];
  int32_t lastWritten = -1;
  for (uint32_t ch = 0; ch < 4; ++ch) {
    const bool written = Writes(inst, ch);
    if (written) lastWritten = static_cast<int32_t>(ch);
    sel[ch] = !written ? kSelectMasked : named ? ChannelByte(GetAuxValue(inst), ch) : ch;
    if (!Enc().FieldFits(kDstSel[ch], sel[ch])) c->Fail(kStatusAssemblerContract, op);
    Enc().Set(kDstSel[ch], fetch_, sel[ch]);
  }
  uint32_t components = ComponentCount(sel);
  if (Option(sc::Option::UavExtendedCaching) && (flags & kUavLoadExtendedCache))
    components = lastWritten <= 1 ? 2 : 4;
  const uint32_t elements = (flags >> kElementCountShift) & 7u;
  const bool megaFetch = target()->megaFetch;
  uint32_t bytes = 16;
  if (elements > 1 && components > 1) {
    Enc().Set(EncField::VtxUseConstFields, fetch_, 0);
    Enc().Set(EncField::VtxDataFormat, fetch_, kFormatByComponents[components]);
    bytes = 4 * components;
  } else {
    Enc().Set(EncField::VtxUseConstFields, fetch_, 1);
  }
  if (megaFetch) {
    Enc().Set(EncField::VtxMegaFetch, fetch_, 1);
    Enc().Set(EncField::VtxMegaFetchCount, fetch_, bytes - 1);
  }
  // Resource loads count as uses of their resource.
  if (b20 & 0x20) {
    const int32_t resource = static_cast<int16_t>(inst->OpWord(kWordTextureResource) & 0xffffu);
    if (resource >= 0 && resource < 256) HwLimits::MarkResourceUsed(static_cast<uint32_t>(resource), c);
  }
  return 0;
}

}  // namespace orv::sc::vliw
