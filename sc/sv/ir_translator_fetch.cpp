// IRTranslator: buffer loads through a resource (EmitFetch).
//
// `IrLdBuffer` reads a typed buffer by element index (the format forms up
// to the last written channel, `idxen`); `IrLdSrvBufferZelvan` reads a raw
// buffer by dword index (scaled to bytes, `offen`, the typed-buffer forms
// by channel count). The resource's descriptor is the instruction's first
// extra source (the chip's set-up reads it from the resource table), the
// scalar offset is 0, and the channels from the first written one land side
// by side. Structured buffers (their stride) and immediate-constant
// buffers fail with 13 until built; the geometry shader's vertex fetches
// read the ES-GS ring (ir_translator_rings.cpp).
#include <array>
#include <cstdint>

#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/target/hw_limits.h"
#include "sc/sv/ir_translator.h"
#include "sc/sv/ir_write_mask.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"

namespace orv::sc {

namespace {

using O = SCOpcode;

constexpr uint16_t kDwordBytes = 4;
constexpr uint16_t kBufferDescriptorBytes = 16;
constexpr uint32_t kIndexSource = 1;
constexpr int32_t kTrackedResources = 256;

constexpr std::array<O, 4> kFormatLoads = {O::buffer_load_format_x, O::buffer_load_format_xy,
                                           O::buffer_load_format_xyz, O::buffer_load_format_xyzw};
constexpr std::array<O, 4> kTypedLoads = {O::tbuffer_load_format_x, O::tbuffer_load_format_xy,
                                          O::tbuffer_load_format_xyz, O::tbuffer_load_format_xyzw};

// How each buffer-load opcode reads.
enum class FetchForm : uint8_t { None, Typed, Raw };
struct FetchRow {
  uint32_t ir;
  FetchForm form;
  bool extended;
};
constexpr FetchRow kFetchRows[] = {
    {IrOp::IrLdBuffer, FetchForm::Typed, false},
    {IrOp::IrLdBufferExt, FetchForm::Typed, true},
    {IrOp::IrLdSrvBufferZelvan, FetchForm::Raw, false},
    {IrOp::IrLdSrvBufferZelvanExt, FetchForm::Raw, true},
};

const FetchRow* FetchRowOf(uint32_t op) {
  for (const FetchRow& row : kFetchRows)
    if (row.ir == op) return &row;
  return nullptr;
}

}  // namespace

int32_t IRTranslator::EmitFetch(IRInst* inst, int32_t, Compiler*) {
  Compiler* c = compiler;
  if (inst->Opcode() == static_cast<uint32_t>(IrOp::IrFetchVertex)) {
    TranslateVertexFetch(inst);
    return 0;
  }
  const FetchRow* row = FetchRowOf(inst->Opcode());
  const int32_t first = FirstWritten(inst);
  const int32_t last = LastWritten(inst);
  const uint32_t count = WrittenCount(inst);
  const int32_t fixed = inst->NumSources();
  if (!row || first < 0 || HasConstantChannel(inst) || count != static_cast<uint32_t>(last - first + 1) ||
      fixed < 1 || fixed >= inst->sourceCount)
    NotBuilt(inst);
  // The descriptor the set-up appended.
  IRInst* resource = inst->GetSourceInst(static_cast<uint32_t>(fixed + 1));
  SCOperand* descriptor = resource ? BoundOperand(resource, 0) : nullptr;
  if (!descriptor || descriptor->size < kBufferDescriptorBytes) NotBuilt(inst);
  SCInst* sc = SCOpcodeTableOf(c)->NewInst(c, (row->form == FetchForm::Typed ? kFormatLoads : kTypedLoads)[count - 1]);
  auto* buffer = dynamic_cast<SCInstMemBuf*>(sc);
  if (!buffer) NotBuilt(inst);
  buffer->offset = static_cast<int32_t>(kDwordBytes * static_cast<uint32_t>(first));
  CopyIRFlags(inst, sc);
  if (row->extended) sc->flags |= kSCInstBracket;
  BindResult(inst, sc, -1, 0);
  if (row->form == FetchForm::Typed) {
    buffer->idxen = 1;
    buffer->offen = 0;
    BindSourceChannel(inst, kIndexSource, sc, 0, 0);
  } else {
    // Dwords to bytes.
    SCInst* shift = SCOpcodeTableOf(c)->NewInst(c, O::v_lshl_b32);
    shift->SetDstReg(c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c, SCOperandKind::VirtualVector),
                     kDwordBytes);
    BindSourceChannel(inst, kIndexSource, shift, 0, 0);
    shift->SetSrcImmed(1, 2, c);
    Place(shift);
    sc->SetSrcOperand(0, shift->GetDstOperand(0), c);
  }
  sc->SetSrcOperandPart(1, descriptor, 0, kBufferDescriptorBytes, c);
  sc->SetSrcImmed(2, 0, c);
  Place(sc);
  const int32_t id = GetResourceId(inst);
  if (id >= 0 && id < kTrackedResources) HwLimits::MarkResourceUsed(static_cast<uint32_t>(id), c);
  return 0;
}

}  // namespace orv::sc
