// The move clean-up after scheduling: a legaliser-made constant move that
// repeats one of the last two constant moves of its block is dropped and its
// use reads the earlier move's register.
#include "sc/core/arena.h"
#include "sc/core/compiler.h"
#include "sc/sv/legalize/sc_legalizer.h"
#include "sc/sv/sc_block.h"

namespace orv::sc {

namespace {

// The window of earlier moves a new one is compared with. Moves of A, B, A match the third against
// the first; with A, B, C, A the list holds C and B by then, so the last A stays.
constexpr int kRecentMoves = 2;

// Hung on a repeated move's phaseData until a read of its register is reached; `equal` is the
// earlier move that read will use instead.
struct EqualMove : SCInstPhaseData {
  SCInst* equal = nullptr;
};

struct RecentMoves {
  SCInst* entries[kRecentMoves] = {};

  // Shifts from the back so that no entry is overwritten before it is copied; the oldest falls off
  // the end.
  void PushFront(SCInst* inst) {
    for (int k = kRecentMoves - 1; k > 0; --k) entries[k] = entries[k - 1];
    entries[0] = inst;
  }
  void MoveToFront(int at) {
    SCInst* inst = entries[at];
    for (int k = at; k > 0; --k) entries[k] = entries[k - 1];
    entries[0] = inst;
  }
};

bool SmallVirtual(const SCOperand* r, SCOperandKind kind) {
  return r && r->kind == kind && r->size >= 1 && r->size <= 4;
}

// Immediates match on their low 32 bits. Scalar sources match on register number and offset, not
// on the value held, and the later move `a` must read a full four bytes.
bool SameConstant(const SCInst* l, const SCInst* a) {
  const SCOperand* x = l->GetSrcOperand(0);
  const SCOperand* y = a->GetSrcOperand(0);
  if (!x || !y) return false;
  if (x->kind == SCOperandKind::Immediate && y->kind == SCOperandKind::Immediate) return x->valueLow == y->valueLow;
  const uint16_t lSize = l->GetSrcSize(0);
  return x->kind == SCOperandKind::VirtualScalar && y->kind == SCOperandKind::VirtualScalar &&
         x->number == y->number && lSize >= 1 && lSize <= 4 && a->GetSrcSize(0) == 4 &&
         l->GetSrcOffset(0) == a->GetSrcOffset(0);
}

// Only a legaliser-made move can be a repeat, but the entry it repeats may be a move without that
// flag. A hit marks `a` and leaves it in the block; Run drops it on meeting a read. Entries are
// pushed after a miss, so they carry no mark and redirects do not chain.
bool FindEqual(SCInst* a, RecentMoves* list, Arena* arena) {
  if (!(a->flags & kSCInstLegalized)) return false;
  for (int k = 0; k < kRecentMoves; ++k) {
    SCInst* l = list->entries[k];
    if (!l || !SameConstant(l, a)) continue;
    auto* data = ArenaMake<EqualMove>(arena);
    data->equal = l;
    a->phaseData = data;
    list->MoveToFront(k);
    return true;
  }
  return false;
}

SCInst* EqualOf(const SCInst* move) {
  return move->phaseData ? static_cast<EqualMove*>(move->phaseData)->equal : nullptr;
}

void ClearPhaseData(SCBlock* b) {
  for (SCInst* inst = b->FirstInst(); inst; inst = SCBlock::Next(inst)) inst->phaseData = nullptr;
}

}  // namespace

int32_t SCLegalizerMoveCleanup::Run() {
  SCCFG* cfg = compiler->scCfg;
  if (!cfg) return 0;
  Arena* arena = cfg->PassArena();
  // EqualOf casts whatever phaseData holds, so anything left there must be null before the walk
  // starts.
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    ClearPhaseData(static_cast<SCBlock*>(n));
  }
  int32_t removed = 0;
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    auto* b = static_cast<SCBlock*>(n);
    // Fresh lists for each block keep both moves of a match in one block, where the earlier one
    // precedes the reads that get redirected.
    RecentMoves vectorMoves, scalarMoves;
    for (SCInst* a = b->FirstInst(); a;) {
      SCInst* next = SCBlock::Next(a);
      const SCOperand* dst = a->GetDstOperand(0);
      const SCOperand* src = a->GetSrcOperand(0);
      const bool immediate = src && src->kind == SCOperandKind::Immediate;
      RecentMoves* list = nullptr;
      if (a->opcode == SCOpcode::v_mov_b32 && SmallVirtual(dst, SCOperandKind::VirtualVector) &&
          (immediate || (src && src->kind == SCOperandKind::VirtualScalar))) {
        list = &vectorMoves;
      } else if (a->opcode == SCOpcode::s_mov_b32 && SmallVirtual(dst, SCOperandKind::VirtualScalar) && immediate) {
        list = &scalarMoves;
      }
      if (list) {
        // A repeat is not pushed, since its read is to go to the entry already listed. A move that
        // is kept falls through, so its own sources are checked below too.
        if (FindEqual(a, list, arena)) {
          a = next;
          continue;
        }
        list->PushFront(a);
      }
      for (uint32_t i = 0; i < a->SrcCount(); ++i) {
        SCOperand* r = a->GetSrcOperand(i);
        SCInst* def = r && !SCKindIsPrivate(r->kind) ? r->definer : nullptr;
        // A definition further down the block has no mark yet, so a hit is a move already walked
        // past, and destroying it does not touch `next`.
        if (!def || def->block != b) continue;
        const bool vectorMove = def->opcode == SCOpcode::v_mov_b32 && SmallVirtual(r, SCOperandKind::VirtualVector);
        const bool scalarMove = def->opcode == SCOpcode::s_mov_b32 && SmallVirtual(r, SCOperandKind::VirtualScalar);
        SCInst* equal = vectorMove || scalarMove ? EqualOf(def) : nullptr;
        if (!equal) continue;
        // Every read of the record moves before the move may go.
        for (uint32_t k = i; k < a->SrcCount(); ++k) {
          if (a->GetSrcOperand(k) == r) a->ReplaceSrcOperand(k, equal->GetDstOperand(0), compiler);
        }
        if (def->flags & kSCInstLegalized) {
          def->Destroy();
          ++removed;
        }
      }
      a = next;
    }
    ClearPhaseData(b);
  }
  return removed;
}

}  // namespace orv::sc
