/*
 * Renders a program as plain text without changing it. The program walk prints one line per block
 * in list order, followed by that block's instructions, and it uses the same instruction formatter
 * that callers can use alone. Null operands, blocks and regions print as a word or a dash, so a
 * graph with gaps can still be listed.
 */
#include "sc/sv/sc_listing.h"

#include <cstdio>

#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_region.h"

namespace orv::sc {

namespace {

// Short names of the operand kinds, indexed by kind.
constexpr const char* kKindNames[kSCOperandKindCount] = {
    "none", "v", "s", "m0", "exec", "vcc", "scc", "%v", "%s", "%lm", "%m0", "ldsparam", "k12", "pos", "es",
    "depth", "mrt", "param", "lds", "gds", "uav", "mem", "g", "scratch", "tf", "gws", "live", "index", "imm", "label"};

// Joins kind name, number and size, as in "%v12:4" for virtual vector register 12 of four bytes. A
// kind outside the name table prints as "kind" and its number instead of indexing past the array.
std::string Operand(const SCOperand* r) {
  if (!r) return "null";
  const int32_t kind = static_cast<int32_t>(r->kind);
  std::string text = kind >= 0 && kind < kSCOperandKindCount ? kKindNames[kind] : "kind" + std::to_string(kind);
  char buffer[48];
  if (r->kind == SCOperandKind::Immediate) {
    // A 64-bit constant prints its high word first, both words zero-padded, so 1 reads
    // "(0x0000000000000001)". Other sizes print the low word and leave the last argument unused,
    // which printf permits.
    std::snprintf(buffer, sizeof buffer, r->size == 8 ? "(0x%08x%08x)" : "(0x%x)", r->size == 8 ? r->valueHigh : r->valueLow,
                  r->valueLow);
    text += buffer;
  } else {
    text += std::to_string(r->number);
  }
  return text + ":" + std::to_string(r->size);
}

std::string BlockList(const ArenaVector& v) {
  std::string text = "[";
  for (uint32_t i = 0; i < v.size; ++i) {
    auto* b = reinterpret_cast<const SCBlock*>(v.data[i]);
    if (i) text += ' ';
    text += b ? std::to_string(b->id) : "null";
  }
  return text + "]";
}

const char* RegionName(const CFRegion* r) {
  if (!r) return "none";
  // Functions, loops, ifs and jump tables are SESE regions as well, so the specific tests run
  // first and "sese" is what remains.
  if (r->IsFunction()) return static_cast<const FuncRegion*>(r)->isMain ? "main" : "function";
  if (r->IsWhileLoop()) return "loop";
  if (r->IsIfThenElse()) return "if";
  if (r->IsSEME()) return "if-break";
  if (r->IsJumpTable()) return "jump-table";
  return "sese";
}

}  // namespace

std::string SCListInst(const SCInst* inst) {
  std::string text = "#" + std::to_string(inst->id) + " " + inst->Row().mnemonic;
  for (uint32_t i = 0; i < inst->DstCount(); ++i) text += (i ? ", " : " ") + Operand(inst->GetDstOperand(i));
  text += " <-";
  for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
    text += (i ? ", " : " ") + Operand(inst->GetSrcOperand(i));
    text += " [" + std::to_string(inst->GetSrcOffset(i)) + "+" + std::to_string(inst->GetSrcSize(i)) + "]";
  }
  if (const SCInstVectorAlu* v = inst->AsVectorAlu()) {
    if (v->negBits) text += " neg=" + std::to_string(v->negBits);
    if (v->absBits) text += " abs=" + std::to_string(v->absBits);
    if (v->clamp) text += " clamp";
    if (v->outputShift) text += " shift=" + std::to_string(v->outputShift);
  }
  if (inst->GetCondition()) text += " cond=" + std::to_string(inst->GetCondition());
  return text;
}

std::string SCListProgram(const SCCFG* cfg) {
  std::string text;
  // End() is the list's sentinel and not a block, so the walk must stop before the cast.
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    auto* b = static_cast<const SCBlock*>(n);
    text += "block " + std::to_string(b->id) + " region " + RegionName(b->region);
    // The entry block's id tells two regions of the same kind apart.
    if (b->region && b->region->entry) text += "@" + std::to_string(b->region->entry->id);
    text += " preds " + BlockList(b->preds) + " succs " + BlockList(b->succs);
    if (b->wavePreds.size || b->waveSuccs.size) {
      text += " wave-preds " + BlockList(b->wavePreds) + " wave-succs " + BlockList(b->waveSuccs);
    }
    text += " idom " + (b->idom ? std::to_string(b->idom->id) : std::string("-")) + "\n";
    for (const SCInst* inst = b->FirstInst(); inst; inst = SCBlock::Next(inst)) text += "  " + SCListInst(inst) + "\n";
  }
  return text;
}

}  // namespace orv::sc
