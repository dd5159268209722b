/*
 * Builds peephole patterns from parsed notation rows and registers them in a table. For a row, the
 * match nodes and their results are created first, then the match sources are linked to them, then
 * the replacement nodes are wired to match operands or to earlier replacement results, and the
 * row's setup runs at the end. Variable names stay positions in the row's text, so that text is
 * needed during the whole build. A row that fails to parse or build yields null and is left out of
 * the table.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "sc/peephole/pattern_registry.h"
#include "sc/sv/sc_inst_classes.h"

namespace orv::sc {

namespace notation::detail {

// Returns the opcode's index in kSCOpcodeRows, or -1. Mnemonics must be unique to agree with the
// compile-time scan, which takes the lowest index; the sort does not keep equal names in order.
int FindOpcodeSorted(const char* s, Text t) {
  struct Entry {
    std::string_view name;
    uint16_t opcode;
  };
  // Built on the first call and only read afterwards, so later lookups cost a binary search.
  static const auto sorted = [] {
    std::array<Entry, kSCOpcodeCount> e{};
    for (uint32_t i = 0; i < kSCOpcodeCount; ++i) e[i] = {kSCOpcodeRows[i].mnemonic, static_cast<uint16_t>(i)};
    std::sort(e.begin(), e.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return e;
  }();
  const std::string_view want(s + t.pos, t.len);
  const auto it = std::lower_bound(sorted.begin(), sorted.end(), want,
                                   [](const Entry& e, std::string_view w) { return e.name < w; });
  // lower_bound gives the first name not less than the wanted one, so a prefix such as "v_cmp_f3"
  // can land on "v_cmp_f32"; the equality test rejects it.
  return it != sorted.end() && it->name == want ? it->opcode : -1;
}

}  // namespace notation::detail

namespace {

using notation::Form;
using notation::Node;
using notation::Operand;
using notation::Text;

bool SameName(const char* s, Text a, Text b) { return notation::detail::Equal(s, a, b); }

// A setting whose field the node's class does not have is dropped silently, since each case tests
// the cast it needs.
void ApplySetting(SCInst* node, const notation::Setting& setting) {
  using notation::Field;
  SCInstVectorAlu* v = node->AsVectorAlu();
  auto* ds = dynamic_cast<SCInstDataShare*>(node);
  auto* buf = dynamic_cast<SCInstMemBuf*>(node);
  switch (setting.field) {
    case Field::Cond:
      // The condition is a member of two classes, so both casts are tried.
      if (auto* c = dynamic_cast<SCInstConditional*>(node)) c->condition = setting.value;
      if (auto* c = dynamic_cast<SCInstVectorOpc*>(node)) c->condition = setting.value;
      break;
    case Field::Omod:
      if (v) v->outputShift = static_cast<int8_t>(setting.value);
      break;
    case Field::Clamp:
      if (v) v->clamp = static_cast<uint8_t>(setting.value);
      break;
    case Field::Denorm:
      if (v) v->denormMode = setting.value;
      break;
    case Field::Round:
      if (v) v->roundMode = setting.value;
      break;
    case Field::Precise:
      if (v) v->relaxedExempt = static_cast<uint8_t>(setting.value);
      break;
    case Field::Offset0:
      if (ds) ds->offset0 = setting.value;
      break;
    case Field::Offset1:
      if (ds) ds->offset1 = setting.value;
      break;
    case Field::Gds:
      if (ds) ds->gds = static_cast<uint8_t>(setting.value);
      break;
    case Field::Offset:
      if (buf) buf->offset = setting.value;
      break;
    case Field::Offen:
      if (buf) buf->offen = static_cast<uint8_t>(setting.value);
      break;
    case Field::Idxen:
      if (buf) buf->idxen = static_cast<uint8_t>(setting.value);
      break;
    case Field::Glc:
      if (buf) buf->glc = static_cast<uint8_t>(setting.value);
      break;
    case Field::Slc:
      if (buf) buf->slc = static_cast<uint8_t>(setting.value);
      break;
    case Field::Lds:
      if (buf) buf->lds = static_cast<uint8_t>(setting.value);
      break;
  }
}

void SetUpNode(Compiler* compiler, SCInst* node, const Node& n) {
  PeepholeNodeInfo* info = NodeOf(node);
  if (n.opcodeCount >= 2) {
    info->alternativeCount = n.opcodeCount;
    // At least 8 zeroed slots are allocated: 3 alternatives leave 5 zeros, 12 take exactly 12.
    // alternativeCount tells how many are valid.
    info->alternatives = static_cast<int32_t*>(
        ArenaCalloc(compiler->peepholeArena, n.opcodeCount > 8 ? n.opcodeCount : 8, sizeof(int32_t)));
    for (uint32_t k = 0; k < n.opcodeCount; ++k) info->alternatives[k] = n.opcodes[k];
    // The node was created with the first alternative as its opcode, so that opcode must not be
    // compared on its own.
    info->mask.words[0] |= kIgnoreOpcode;
  }
  info->mask.words[0] |= n.release;
  for (uint32_t k = 0; k < n.settingCount; ++k) ApplySetting(node, n.settings[k]);
}

void SetLiteral(Compiler* compiler, SCInst* node, uint32_t i, const Operand& o) {
  if (o.wide) {
    node->SetSrcImmed64(i, o.lo, o.hi, compiler);
  } else {
    node->SetSrcImmed(i, o.lo, compiler);
  }
  PeepholeGetSrcVarInfo(compiler, node, i)->flags |= kVarFixedImm;
}

// Turns modifiers on but never off, so a flag the row does not give leaves the operand as it is.
void SetModifiers(SCInst* node, uint32_t i, const Operand& o) {
  if (o.neg) node->SetSrcNeg(i, true);
  if (o.abs) node->SetSrcAbs(i, true);
}

// Where a match variable first occurs.
struct FirstUse {
  int node = -1;
  int src = -1;
};

}  // namespace

PeepholePattern* BuildPeepholePattern(Compiler* compiler, const PeepholeRow& row) {
  if (!row.notation) return nullptr;
  const notation::Pattern full = notation::ParsePattern(row.notation);
  // The view points into the local parse, which stays alive until the build returns.
  return BuildPeepholePattern(compiler, row, notation::ViewOf(full));
}

PeepholePattern* BuildPeepholePattern(Compiler* compiler, const PeepholeRow& row, const notation::PatternView& p) {
  if (!row.notation) return nullptr;
  const char* s = row.notation;
  if (p.error != notation::Error::None) return nullptr;
  auto* pattern = ArenaMake<PeepholePattern>(compiler->peepholeArena, compiler, p.matchCount, p.replCount,
                                             row.benefit, row.minRound);
  pattern->flags = row.relaxedFloat ? kPatternRelaxedFloat : 0;
  pattern->predicate = row.predicate;
  pattern->hook = row.hook;
  pattern->name = row.name;

  SCInst* match[notation::kMaxNodes] = {};
  // All match nodes and results exist before a source is looked at, so that a source can name the
  // result of a node built later.
  for (uint32_t m = 0; m < p.matchCount; ++m) {
    const Node& n = p.match[m];
    SCInst* node = pattern->AddMatchInst(compiler, m, static_cast<SCOpcode>(n.opcodes[0]));
    if (!node) return nullptr;
    match[m] = node;
    SetUpNode(compiler, node, n);
    for (uint32_t k = 0; k < n.dstCount; ++k) {
      // A node without `@n` has limit -1 from the parser, which is passed on as 0.
      const uint32_t limit = n.useLimit < 0 ? 0 : static_cast<uint32_t>(n.useLimit);
      SCOperand* d = PeepholeDefineDstVar(compiler, node, k, SCOperandKind::None, 0, limit);
      if (n.dstOptional[k]) VarOf(d)->flags |= kVarOptional;
    }
  }
  // The operand that owns each match variable: the first occurrence in
  // build order; later ones repeat it through a link.
  SCOperand* owner[notation::kMaxOperands] = {};
  // Parallel to owner and indexed by position in p.ops. Slots of repeated occurrences stay empty,
  // so a lookup by name skips them and finds the first one.
  FirstUse first[notation::kMaxOperands] = {};
  auto findOwner = [&](Text name, FirstUse* where) -> SCOperand* {
    for (uint32_t m = 0; m < p.matchCount; ++m) {
      const Node& n = p.match[m];
      for (uint32_t k = 0; k < n.srcCount; ++k) {
        const uint32_t at = n.firstSrc + k;
        if (owner[at] && p.ops[at].form == Form::Variable && SameName(s, p.ops[at].name, name)) {
          if (where) *where = first[at];
          return owner[at];
        }
      }
    }
    return nullptr;
  };
  auto matchResult = [&](Text name) -> SCOperand* {
    for (uint32_t m = 0; m < p.matchCount; ++m) {
      const Node& n = p.match[m];
      for (uint32_t k = 0; k < n.dstCount; ++k) {
        // A root without named destinations has an empty name in the parse; its first result
        // answers to "d".
        const bool rootD = m + 1 == p.matchCount && !n.explicitDsts && k == 0 &&
                           notation::detail::Equal(s, name, "d");
        if (rootD || (n.dst[k].len > 0 && SameName(s, n.dst[k], name))) return match[m]->GetDstOperand(k);
      }
    }
    return nullptr;
  };

  for (uint32_t m = 0; m < p.matchCount; ++m) {
    const Node& n = p.match[m];
    SCInst* node = match[m];
    PeepholeNodeInfo* info = NodeOf(node);
    for (uint32_t k = 0; k < n.srcCount; ++k) {
      const Operand& o = p.ops[n.firstSrc + k];
      if (o.form == Form::Inner) {
        // Children are numbered before their parents, so the producer's index is always lower than
        // this node's.
        SCOperand* d = match[o.inner]->GetDstOperand(0);
        if (!d) return nullptr;
        node->SetSrcOperand(k, d, compiler);
        VarOf(d)->flags |= kVarInner;
        continue;
      }
      if (o.form == Form::Literal || o.form == Form::Computed) {
        SetLiteral(compiler, node, k, o);
        continue;
      }
      const auto kind = static_cast<SCOperandKind>(o.kind);
      // Looked up before this operand becomes an owner, so a first occurrence finds nothing. In
      // `op(a, a)` the second `a` finds the first and links to it.
      SCOperand* repeated = findOwner(o.name, nullptr);
      if (!repeated) repeated = matchResult(o.name);
      SCOperand* operand = PeepholeDefineSrcVar(compiler, node, k, kind);
      PeepholeVarInfo* v = VarOf(operand);
      if (repeated) {
        v->flags |= kVarSameAs;
        v->link = repeated;
        // The root is matched first: the first occurrence may be bound by a
        // repeat and must then be compared too.
        VarOf(repeated)->flags |= kVarSameAs;
      } else {
        owner[n.firstSrc + k] = operand;
        first[n.firstSrc + k] = FirstUse{static_cast<int>(m), static_cast<int>(k)};
      }
      if (o.optional) v->flags |= kVarOptional;
      if (o.copyMods) v->flags |= kVarCopyMods;
      // An offset or size the row does not give arrives as -1.
      v->requiredOffset = o.offset;
      v->requiredSize = o.size;
      if (o.extraCount) {
        v->InitExtraKinds(compiler, o.extraCount);
        for (uint32_t e = 0; e < o.extraCount; ++e) v->extraKinds[e] = o.extra[e];
      }
      SetModifiers(node, k, o);
      // One bit per source position: word 2 releases the negate, word 3 the absolute value.
      if (o.negAny) info->mask.words[2] |= 1u << k;
      if (o.absAny) info->mask.words[3] |= 1u << k;
    }
  }

  // New registers by replacement node and destination slot. A slot that takes over a match result
  // stays null, because matchResult finds that name first.
  SCOperand* newDst[notation::kMaxNodes][2] = {};
  for (uint32_t r = 0; r < p.replCount; ++r) {
    const Node& n = p.repl[r];
    SCInst* node = pattern->AddReplaceInst(compiler, r, static_cast<SCOpcode>(n.opcodes[0]), n.srcCount);
    if (!node) return nullptr;
    SetUpNode(compiler, node, n);
    for (uint32_t k = 0; k < n.dstCount; ++k) {
      if (SCOperand* taken = matchResult(n.dst[k])) {
        PeepholeSetReplaceDstFromVar(compiler, node, k, taken);
      } else {
        newDst[r][k] = PeepholeDefineDstVar(compiler, node, k, static_cast<SCOperandKind>(n.dstKind),
                                            static_cast<uint16_t>(n.dstSize), 0);
      }
    }
    for (uint32_t k = 0; k < n.srcCount; ++k) {
      const Operand& o = p.ops[n.firstSrc + k];
      if (o.form == Form::Literal || o.form == Form::Computed) {
        SetLiteral(compiler, node, k, o);
        // The parser folds a minus into a digit literal's value, so a flag can be set here just
        // for `-#(...)` or `|#(...)|`.
        SetModifiers(node, k, o);
        continue;
      }
      FirstUse where{};
      // Order of lookup: an explicit `<n.k>` copy, then the variable's first occurrence in the
      // match, then a match result, then a register of an earlier replacement node.
      if (o.copyNode >= 0) {
        SCInst* from = match[o.copyNode];
        PeepholeSetReplaceSrcFromVar(compiler, node, k, from->GetSrcOperand(static_cast<uint32_t>(o.copySrc)), from,
                                     static_cast<uint32_t>(o.copySrc));
      } else if (SCOperand* bound = findOwner(o.name, &where)) {
        PeepholeSetReplaceSrcFromVar(compiler, node, k, bound, match[where.node], static_cast<uint32_t>(where.src));
      } else {
        SCOperand* plain = matchResult(o.name);
        // Stops before node r, which enforces that producers are written ahead of their consumers.
        for (uint32_t q = 0; q < r && !plain; ++q) {
          for (uint32_t j = 0; j < p.repl[q].dstCount; ++j) {
            if (SameName(s, p.repl[q].dst[j], o.name)) plain = newDst[q][j];
          }
        }
        if (!plain) return nullptr;
        node->SetSrcOperand(k, plain, compiler);
      }
      // Applied after the operand is in place, on top of whatever the copy brought along.
      SetModifiers(node, k, o);
    }
  }
  // Runs on the finished graph, so a row's setup can reach every node and operand.
  if (row.setup) row.setup(pattern, compiler);
  return pattern;
}

// When `parsed` is given, parsed[i] must be the parse of rows[i], because names are resolved as
// positions in that row's text. A result below `count` means some rows did not build or were not
// accepted by the table.
uint32_t RegisterPeepholeRows(PeepholePatternTable* table, const PeepholeRow* rows, uint32_t count,
                              const notation::PatternView* parsed) {
  uint32_t registered = 0;
  for (uint32_t i = 0; i < count; ++i) {
    PeepholePattern* pattern = parsed ? BuildPeepholePattern(table->compiler, rows[i], parsed[i])
                                      : BuildPeepholePattern(table->compiler, rows[i]);
    if (pattern && PeepholeTableRegister(table, pattern)) ++registered;
  }
  return registered;
}

void RegisterPeepholePatterns(PeepholePatternTable* table) {
  const PeepholeRowTable rows = ProductPeepholeRows();
  RegisterPeepholeRows(table, rows.rows, rows.count, rows.parsed);
}

}  // namespace orv::sc
