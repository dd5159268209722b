// The hand-written handlers of class-0/1 IL opcodes, by opcode, and the
// class translations. The declaration, structured-flow, subroutine and
// sampling groups register every opcode their own tables name; single rows
// go in kIlHandlerRows and take precedence.
#include <algorithm>
#include <array>

#include "analysis/il/il_opcode_lookup.h"
#include "sc/core/cfg/cfg.h"
#include "sc/ilreader/il_decl.h"
#include "sc/ilreader/il_expansion.h"
#include "sc/ilreader/il_geometry.h"
#include "sc/ilreader/il_flow_blocks.h"
#include "sc/ilreader/il_hull_phases.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_resource_query.h"
#include "sc/ilreader/il_sample.h"
#include "sc/ilreader/il_scripts.h"
#include "sc/ilreader/il_translate_steps.h"
#include "sc/ilreader/il_subroutine.h"
#include "sc/ilreader/il_synchronisation.h"
#include "sc/ilreader/il_translate_driver.h"
#include "sc/ilreader/il_uav_memory.h"

namespace orv::sc {
namespace {

using il::IlOpcodeByName;

// Declarations leave the `prefix` mask and the destination list alone.
bool Declaration(IlTranslator& t) {
  // The false result is how the driver learns that a declaration leaves the prefix mask and
  // destination list alone; the other handlers defined here return true.
  TranslateDeclaration(t.build, t.reader, t.blocks, t.decls);
  return false;
}

bool StructuredFlow(IlTranslator& t) {
  TranslateStructuredFlow(t.build, t.reader, t.blocks);
  return true;
}

bool Subroutine(IlTranslator& t) {
  // This has to run before the test below, because the cursor is compared with the exit block only
  // after the operation has moved it. `mainEnded` is only ever set here, so a later subroutine
  // operation does not take it back.
  TranslateSubroutineOp(t.build, t.reader, t.blocks);
  // `ret` and `endmain` of the main program lead to the exit block.
  if (t.blocks.cursor == t.cfg->exit) t.mainEnded = true;
  return true;
}

bool Sample(IlTranslator& t) {
  TranslateSampleOp(t.build, t.reader, t.resources, t.blocks.current);
  return true;
}

bool Resinfo(IlTranslator& t) {
  TranslateResinfo(t.build, t.reader, t.resources, t.blocks.current);
  return true;
}
bool Sampleinfo(IlTranslator& t) {
  TranslateSampleinfo(t.build, t.reader, t.resources, t.blocks.current);
  return true;
}
bool Samplepos(IlTranslator& t) {
  TranslateSamplepos(t.build, t.reader, t.blocks.current);
  return true;
}
bool Bufinfo(IlTranslator& t) {
  TranslateBufinfo(t.build, t.reader, t.resources, t.blocks.current);
  return true;
}
bool Evaluation(IlTranslator& t) {
  TranslateEvaluation(t.build, t.reader, t.blocks.current);
  return true;
}
bool SrvLoad(IlTranslator& t) {
  // The load gets the precise mask of the declarations as well, which the resource query wrappers
  // above do not pass.
  TranslateSrvLoad(t.build, t.reader, t.resources, t.decls.preciseMask, t.blocks.current);
  return true;
}

// Conditions of the scripts' `open` op.
struct OpenCondition {
  // The number a script writes after `open`, matched by value against the table below.
  int32_t argument;
  IlConditionKind kind;
};
// The arguments have a gap between 110 and 117, so the row is found by search and not by
// subtracting 106. An argument of 112, for example, has no row and fails the translation.
constexpr OpenCondition kOpenConditions[] = {
    {106, IlConditionKind::Static},   {107, IlConditionKind::Relational}, {108, IlConditionKind::Zero},
    {109, IlConditionKind::NonZero},  {110, IlConditionKind::Last},       {117, IlConditionKind::Case},
};

// The scripts' block ops on the driver's construct stacks, the geometry
// instance count and the hull-shader phases.
void ScriptBlockOp(void* context, int32_t op, int32_t argument, Block** current) {
  static constexpr uint32_t kWhileloop = IlOpcodeByName("whileloop");
  // The context is the translator that `Script` stores in the hooks, so the cast holds only for
  // hooks filled in there.
  IlTranslator& t = *static_cast<IlTranslator*>(context);
  // The caller's block is copied in here and the resulting one copied out after the switch. The
  // construct helpers work on `t.blocks` and may move to another block, and the script must carry
  // on where they stopped.
  t.blocks.current = *current;
  switch (op) {
    case kOpOpen: {
      const OpenCondition* row = std::ranges::find(kOpenConditions, argument, &OpenCondition::argument);
      // The row is dereferenced on the next line, so the search result has to be checked first.
      if (row == std::end(kOpenConditions)) FailTranslation(t.cfg);
      OpenIf(t.build, t.reader, t.blocks, row->kind);
      break;
    }
    case kOpElseBlk: ElseBlock(t.build, t.reader, t.blocks); break;
    case kOpEndifBlk: EndIfBlock(t.build, t.reader, t.blocks); break;
    // One script op opens both kinds of loop; the IL opcode being translated, not the script
    // argument, decides whether it is a `whileloop`.
    case kOpLoopBlk: OpenLoop(t.build, t.reader, t.blocks, t.reader.CurrentOpcode() == kWhileloop); break;
    case kOpEndLoopBlk: EndLoopBlock(t.build, t.reader, t.blocks); break;
    case kOpBreak: BreakBlockOp(t.build, t.blocks); break;
    case kOpBreakx: BreakByConstruct(t.build, t.reader, t.blocks); break;
    case kOpContinue: ContinueBlockOp(t.build, t.blocks); break;
    case kOpEndSwitchStep: EndSwitchOp(t.build, t.reader, t.blocks); break;
    case kOpPhase: OpenHullPhase(t); break;
    case kOpEndPhase: EndHullPhase(t); break;
    // The count is the 14-bit control field above the 16-bit opcode: a token of 0x00040000 plus
    // its opcode gives 4. In another stage the op is accepted and the count stays as it was.
    case kOpInstances:
      // Only a geometry shader runs instances.
      if (t.cfg->stage == 2) t.decls.instanceCount = static_cast<int32_t>(t.reader.TokenAt(0)[0] >> 16 & 0x3FFF);
      break;
    // An op without a case ends the translation, so a new block op in the scripts needs a case
    // here too.
    default: FailTranslation(t.cfg);
  }
  *current = t.blocks.current;
}

bool ScriptAllocation(void* context, bool gds, uint32_t id, uint32_t* offset, uint32_t* stride) {
  return FindMemoryAllocation(static_cast<IlTranslator*>(context)->decls, gds, id, offset, stride);
}

// Class 6: the script the chip model's table names.
bool Script(IlTranslator& t) {
  // The hooks live in this stack frame and point into `t`, so they are valid only during the call
  // below. Scripts and hand-written handlers thereby share one loop stack and one record of
  // written temporaries.
  IlScriptHooks hooks;
  hooks.context = &t;
  hooks.blockOp = &ScriptBlockOp;
  hooks.allocation = &ScriptAllocation;
  hooks.loopStack = &t.blocks.loopStack;
  hooks.writtenTemps = &t.writtenTemps;
  TranslateScriptOpcode(t.build, t.reader, t.resources, t.decls.preciseMask, hooks, &t.blocks.current);
  return true;
}

// Handlers receive only the translator. Opcodes that share one, such as the four semaphore rows,
// can be told apart only by what it reads from there.
constexpr IlHandlerRow kIlHandlerRows[] = {
    {IlOpcodeByName("resinfo"), &Resinfo},
    {IlOpcodeByName("sampleinfo"), &Sampleinfo},
    {IlOpcodeByName("samplepos"), &Samplepos},
    {IlOpcodeByName("bufinfo"), &Bufinfo},
    {IlOpcodeByName("eval_snapped"), &Evaluation},
    {IlOpcodeByName("eval_sample_index"), &Evaluation},
    {IlOpcodeByName("eval_centroid"), &Evaluation},
    {IlOpcodeByName("srv_raw_load"), &SrvLoad},
    {IlOpcodeByName("srv_struct_load"), &SrvLoad},
    {IlOpcodeByName("fence"), &TranslateFence},
    {IlOpcodeByName("dcl_semaphore"), &TranslateSemaphoreOp},
    {IlOpcodeByName("init_semaphore"), &TranslateSemaphoreOp},
    {IlOpcodeByName("semaphore_signal"), &TranslateSemaphoreOp},
    {IlOpcodeByName("op_semaphore_wait"), &TranslateSemaphoreOp},
};

std::array<IlOpcodeHandler, kIlOpcodeRowCount> MakeTable() {
  // Value initialisation leaves null for each opcode that no group and no row claims.
  std::array<IlOpcodeHandler, kIlOpcodeRowCount> table{};
  for (uint32_t op = 0; op < kIlOpcodeRowCount; ++op) {
    // The first matching group wins, so the order of these tests matters if two groups ever name
    // the same opcode.
    if (IsDeclarationOpcode(op)) table[op] = &Declaration;
    else if (IsStructuredFlowOpcode(op)) table[op] = &StructuredFlow;
    else if (IsSubroutineOpcode(op)) table[op] = &Subroutine;
    else if (FindSampleRow(op)) table[op] = &Sample;
    else if (IsEmitOpcode(op)) table[op] = &TranslateEmitOp;
  }
  // Running after the group loop is what gives the rows their precedence: they overwrite its
  // entries. A row whose opcode lies beyond the table is skipped.
  for (const IlHandlerRow& row : kIlHandlerRows)
    if (row.opcode < kIlOpcodeRowCount) table[row.opcode] = row.handler;
  return table;
}

const std::array<IlOpcodeHandler, kIlOpcodeRowCount>& Table() {
  // Built on the first lookup, not at program start, and C++ guarantees that concurrent first
  // calls build it once.
  static const std::array<IlOpcodeHandler, kIlOpcodeRowCount> table = MakeTable();
  return table;
}

constexpr IlClassTranslations kClassTranslations{&Script, &TranslateUavOperation};

}  // namespace

// Null stands both for an opcode beyond the table and for one without a handler; callers cannot
// tell the two apart.
IlOpcodeHandler IlRegisteredHandler(uint32_t opcode) { return opcode < kIlOpcodeRowCount ? Table()[opcode] : nullptr; }

const IlClassTranslations& IlRegisteredClassTranslations() { return kClassTranslations; }

}  // namespace orv::sc
