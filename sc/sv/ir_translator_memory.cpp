// IRTranslator: constant-buffer loads and memory initialisation.
//
// A load from an ordinary constant buffer at a known index is one
// `s_buffer_load_dword` of the written channels from the buffer's
// descriptor; a load from the sampler table (buffer 4097) is the sampler
// descriptor itself. Run-time addresses, the resource table and the driver
// buffers fail with 13 until their translation is built.
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/sv/interface_layout.h"
#include "sc/sv/ir_translator.h"
#include "sc/sv/ir_write_mask.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_opcode_table.h"

namespace orv::sc {

namespace {

constexpr uint32_t kIrKindConstantBuffer = 65;
constexpr int64_t kResourceBuffer = 4096;
constexpr int64_t kSamplerBuffer = 4097;
constexpr int64_t kDriverBufferA = 4098;
constexpr int64_t kDriverBufferB = 4099;
constexpr uint64_t kConstantBytes = 16;
constexpr uint64_t kDwordBytes = 4;

}  // namespace

void IRTranslator::BindWhole(IRInst* inst, SCOperand* operand) { bindings[inst].whole = operand; }

void IRTranslator::TranslateMemInit(IRInst* inst) {
  // A constant buffer is read through its descriptor: nothing to make.
  if (inst->ops[0].kind != kIrKindConstantBuffer) NotBuilt(inst);
}

int32_t IRTranslator::EmitCbLoad(IRInst* inst, int32_t, Compiler*) {
  Compiler* c = compiler;
  const int64_t buffer = LoadedBuffer(inst);
  const int64_t index = KnownBufferIndex(inst);
  const int32_t first = FirstWritten(inst);
  const int32_t last = LastWritten(inst);
  if (buffer < 0 || index < 0 || first < 0 || HasConstantChannel(inst)) NotBuilt(inst);
  // The sampler and resource tables seen as buffers: the read is the
  // descriptor itself.
  if (buffer == kSamplerBuffer || buffer == kResourceBuffer) {
    BindWhole(inst, LoadDescriptor(buffer == kSamplerBuffer ? kIfSampler : kIfResource, static_cast<int32_t>(index)));
    return 0;
  }
  if (buffer == kDriverBufferA || buffer == kDriverBufferB) NotBuilt(inst);
  const auto id = static_cast<int32_t>(buffer);
  if (const SCInterfaceKindDescriptor* kind = interfaceLayout->FindInterfaceKind(kIfConstantBuffer)) {
    const SCInterfaceIdDescriptor* single = kind->FindId(id);
    if (single && single->value == kIfModeSingleConstant) {
      // The one constant the program reads arrived in a register.
      const SCInterfaceOffsetDescriptor* constant = single->OffsetAt(0);
      if (first != last || !constant || !constant->init ||
          static_cast<int64_t>(constant->key) != static_cast<int64_t>(kDwordBytes) * index + first)
        NotBuilt(inst);
      BindWhole(inst, constant->init->GetDstOperand(0));
      return 0;
    }
  }
  const uint64_t offset = kConstantBytes * static_cast<uint64_t>(index) + kDwordBytes * static_cast<uint32_t>(first);
  if (offset > UINT32_MAX) c->Fail(kStatusInternal, inst->Opcode());
  SCOperand* descriptor = LoadDescriptor(kIfConstantBuffer, id);
  SCInst* load = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::s_buffer_load_dword);
  CopyIRFlags(inst, load);
  load->SetDstReg(c, 0, SCOperandKind::VirtualScalar, NextVirtualRegister(c, SCOperandKind::VirtualScalar),
                  static_cast<uint16_t>(kDwordBytes * static_cast<uint32_t>(last - first + 1)));
  load->SetSrcOperand(0, descriptor, c);
  load->SetSrcImmed(1, static_cast<uint32_t>(offset), c);
  Place(load);
  BindWhole(inst, load->GetDstOperand(0));
  return 0;
}

}  // namespace orv::sc
