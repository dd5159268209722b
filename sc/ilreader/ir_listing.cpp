/*
 * Walks the blocks in the CFG's order and the instructions inside them, and builds one string for
 * tests to compare as a whole, so a changed space or separator breaks the expected listings. For
 * an instruction the parts are appended in a fixed order: name, target with its mask, known
 * literal values, then sources. Write masks and swizzles are both packed as four bytes with x in
 * the lowest, and the helpers unpack them from there.
 */
#include "sc/ilreader/ir_listing.h"

#include <bit>
#include <cstdio>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/literals.h"
#include "sc/core/opcodes/opcode_names.h"
#include "sc/core/opcodes/opcode_properties.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/regs/channels.h"

namespace orv::sc {
namespace {

constexpr char kChannel[] = "xyzw";

// An operand that names its register only through the register record
// (the IL translation's reads) lists that register.
void Register(std::string& out, const IROperand& op) {
  // Both conditions matter: a kind at or past the unset mark says the operand holds no kind of its
  // own, and the record must exist to be read. Otherwise the operand's own fields are printed as
  // they stand.
  const bool viaRecord = op.kind >= kRegKindUnset && op.reg;
  out += 'r';
  out += std::to_string(viaRecord ? op.reg->kind : op.kind);
  out += ':';
  out += std::to_string(viaRecord ? op.reg->number : op.number);
}

// Exports count no result, yet operand 0 is the target they write.
bool ListsTarget(const IRInst& inst) {
  if (inst.resultCount > 0) return true;
  return inst.info && (inst.info->Has(OpProp::IsExport) || inst.info->Has(OpProp::IsExportRing));
}

std::string Mask(uint32_t mask) {
  std::string s;
  for (uint32_t c = 0; c < 4; ++c) {
    const uint32_t b = mask >> (8 * c) & 0xFF;
    // A byte that matches none of the three constants also prints as _, so an odd mask does not
    // stand out from a kept channel.
    s += b == kMaskWrite ? kChannel[c] : b == kMaskZero ? '0' : b == kMaskOne ? '1' : '_';
  }
  return s;
}

std::string Swizzle(uint32_t swizzle) {
  std::string s;
  for (uint32_t c = 0; c < 4; ++c) {
    const uint32_t b = swizzle >> (8 * c) & 0xFF;
    // 0x03020100 gives xyzw and 0x02020202 gives zzzz; 4 and values above 6 fall through to _.
    s += b < 4 ? kChannel[b] : b == 5 ? '0' : b == 6 ? '1' : '_';
  }
  return s;
}

// A literal's known channels: " = (1.5, 0x7, _, _)"; floats as numbers,
// integers in decimal, raw bits in hex, _ for an unknown channel.
void KnownValues(std::string& out, const IRInst& inst) {
  // A literal without known channels gets no tail at all, rather than four underscores.
  if (inst.Opcode() != IrOp::IrLoadConst || inst.knownBits == 0) return;
  out += " = (";
  for (uint32_t c = 0; c < 4; ++c) {
    if (c) out += ", ";
    if (!(inst.knownBits >> c & 1)) {
      out += '_';
      continue;
    }
    // The type words sit at 13, 15, 17 and 19 for x to w. The type alone decides the notation: the
    // bits 0x3F800000 print as 1 when float, 1065353216 when integer and 0x3f800000 otherwise.
    const uint32_t type = inst.OpWord(13 + 2 * c), v = GetConstComponent(&inst, c);
    char text[32];
    // %g keeps six significant digits, so two floats that differ further down list the same.
    if (type == kValueFloat) std::snprintf(text, sizeof text, "%g", static_cast<double>(std::bit_cast<float>(v)));
    else if (type == kValueInt) std::snprintf(text, sizeof text, "%d", static_cast<int32_t>(v));
    else std::snprintf(text, sizeof text, "0x%x", v);
    out += text;
  }
  out += ')';
}

}  // namespace

std::string IrInstListing(const IRInst& inst) {
  const char* name = OpcodeName(inst.Opcode());
  std::string out = name && *name ? std::string(name) : std::string("op");
  if (!(name && *name)) out += std::to_string(inst.Opcode());
  bool first = true;
  if (ListsTarget(inst)) {
    out += ' ';
    Register(out, inst.ops[0]);
    out += '.';
    out += Mask(inst.GetWriteMask());
    if (inst.clamp) out += " sat";
    if (inst.outputShift) {
      out += " shift(";
      out += std::to_string(inst.outputShift);
      out += ')';
    }
    // Stays true when no target was listed, so that the first source follows a space instead of a
    // comma.
    first = false;
  }
  KnownValues(out, inst);
  // Sources count from 1 because operand 0 is the target, hence the inclusive bound.
  const int32_t sources = inst.NumSources();
  for (int32_t k = 1; k <= sources; ++k) {
    const IROperand* op = inst.GetOperand(static_cast<uint32_t>(k));
    if (!op) continue;
    out += first ? " " : ", ";
    first = false;
    const bool neg = inst.GetOperandNeg(static_cast<uint32_t>(k)), abs = inst.GetOperandAbs(static_cast<uint32_t>(k));
    if (neg) out += '-';
    if (abs) out += '|';
    Register(out, *op);
    if (abs) out += '|';
    out += '.';
    out += Swizzle(op->swizzle);
  }
  return out;
}

std::string IrListing(const CFG& cfg) {
  std::string out;
  for (Block* b = cfg.FirstBlock(); b; b = cfg.NextBlock(b)) {
    out += b->Name();
    out += ":\n";
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
      out += "  ";
      out += IrInstListing(*i);
      out += '\n';
    }
  }
  return out;
}

}  // namespace orv::sc
