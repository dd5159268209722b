#include "sc/opt/vn/record_folding.h"

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/opt/vn/value_tables.h"
#include "sc/opt/vn/vn_opcode_rules.h"

namespace orv::sc {

RecordFoldView::RecordFoldView(CurrentValue* record) : v_(record), session_(&VnSession::Of(record->compiler)) {}

bool RecordFoldView::SourceConstant(uint32_t i, uint32_t c, uint32_t* bits) {
  if (!v_->key || i == 0 || i >= v_->slotCount || c >= 4) return false;
  return session_->ConstantBits(v_->key->Value(i, c), bits);
}

const OpcodeCapRow* RecordFoldView::CapRow(uint32_t op) { return session_->CapRow(op); }

bool RecordFoldView::AnySourceConstant(uint32_t i) {
  if (!v_->key || i == 0 || i >= v_->slotCount) return false;
  uint32_t bits = 0;
  for (uint32_t c = 0; c < 4; ++c)
    if (session_->ConstantBits(v_->key->Value(i, c), &bits)) return true;
  return false;
}

void RecordFoldView::SetFoldedConstant(uint32_t c, bool known, uint32_t bits) {
  if (c >= 4) return;
  v_->SetChannelConst(c, known ? VnSession::Of(v_->compiler).ConstantValueNumber(bits) : nullptr);
}

void RecordFoldView::Reevaluate() { v_->Reevaluate(); }

ConstantPlace RecordFoldView::PlaceOf(uint32_t bits) {
  ConstantPlace place;
  const ConstantVN* k = VnSession::Of(v_->compiler).ConstantValueNumber(bits);
  const IRInst* inst = v_->inst;
  const CFG* cfg = v_->compiler->cfg;
  // The chip's inline constants are literals; they never get a holder.
  place.literal = (k->defKind & kConstantInline) != 0;
  // Only a link names the holder's value for sure: in register form its
  // register may have been written since. The holder was numbered before
  // the instruction, so in one block it comes first.
  if (cfg && cfg->LinkedMode() && k->defInst && (k->defInst->flags[0] & kInstInBlock) && k->defChannel >= 0 &&
      k->defChannel < 4 && k->defInst->block && inst->block && k->defInst->block->Dominates(inst->block)) {
    place.holder = k->defInst;
    place.channel = static_cast<uint32_t>(k->defChannel);
  }
  return place;
}

bool RecordFoldView::RewriteBudgetLeft() { return session_->RewriteAllowed(); }

void RecordFoldView::CountRewrite() { ++VnSession::Of(v_->compiler).counters.rewrites; }

int32_t RecordFoldView::RunOpcodeRules(KnownValue*) { return RunOpcodeRuleList(*v_); }

uint32_t SimplifyRecord(CurrentValue* record) {
  if (!record->compiler->IsOption(Option::ValueSimplification)) return 0;
  return SimplifyRecordWithOption(record);
}

uint32_t SimplifyRecordWithOption(CurrentValue* record) {
  // Constant definitions are their own constants' places.
  if (!record->key || IsConstDef(record->inst)) return 0;
  RecordFoldView view(record);
  return SimplifyRounds(view);
}

}  // namespace orv::sc
