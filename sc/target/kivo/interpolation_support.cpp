/*
 * Answers questions about interpolated inputs by walking the blocks of a CFG in order and passing
 * over instructions not placed in a block. One function needs no walk and reads just the constant
 * offsets of a single evaluation. Nothing is changed or cached, so a caller has to ask again after
 * it edits the program.
 */
#include "sc/target/kivo/interpolation_support.h"

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/target/kivo/kivo_passes.h"

namespace orv::sc {

namespace {

bool IsEvaluation(uint32_t op) { return op == IrOp::IrEvalSnapped || op == IrOp::IrEvalCentroid; }

}  // namespace

std::vector<IRInst*> ResolvePlacedEvaluations(CFG* cfg, size_t count, const std::function<int32_t(size_t)>& idAt) {
  std::vector<IRInst*> out;
  if (count == 0 || !cfg) return out;
  // Indexing by id first lets idAt name the evaluations in an order unlike the program's. An id
  // given twice yields its instruction twice.
  std::unordered_map<int32_t, IRInst*> placed;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
      if (PlacedInBlock(i) && IsEvaluation(i->Opcode())) placed.emplace(i->id, i);
  for (size_t k = 0; k < count; ++k)
    if (auto it = placed.find(idAt(k)); it != placed.end()) out.push_back(it->second);
  return out;
}

bool EvaluatesAtZeroOffset(const IRInst* eval) {
  if (eval->NumSources() < 2) return false;
  for (uint32_t pos = 0; pos < 2; ++pos) {
    uint32_t v = 0;
    // Masking off the sign bit makes 0x80000000 (-0.0) count as zero.
    if (!SourceConstAt(eval, 2, pos, &v) || (v & 0x7fffffffu) != 0) return false;
  }
  return true;
}

std::unordered_map<VRegInfo*, std::vector<IRInst*>> ReadersOfDeclared(CFG* cfg, const std::vector<IRInst*>& decls) {
  std::unordered_map<VRegInfo*, std::vector<IRInst*>> users;
  // Registers without readers still get an entry, with an empty list.
  for (IRInst* decl : decls) users.try_emplace(decl->ops[0].reg);
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
      if (!PlacedInBlock(i)) continue;
      for (int32_t k = 1; k <= i->sourceCount; ++k) {
        VRegInfo* r = i->GetOperandReg(static_cast<uint32_t>(k));
        if (!r) continue;
        // Sources of one instruction are visited back to back, so comparing with the last reader
        // is enough to list it once.
        if (auto it = users.find(r); it != users.end() && (it->second.empty() || it->second.back() != i))
          it->second.push_back(i);
      }
    }
  return users;
}

bool ReadsIndexedInputs(CFG* cfg) {
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
      if (PlacedInBlock(i) && (ResultKind(i) == kKindTbi || ResultKind(i) == kKindVli)) return true;
  return false;
}

}  // namespace orv::sc
