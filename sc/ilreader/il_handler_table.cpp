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
#include "sc/ilreader/il_flow_blocks.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_resource_query.h"
#include "sc/ilreader/il_sample.h"
#include "sc/ilreader/il_subroutine.h"
#include "sc/ilreader/il_translate_driver.h"

namespace orv::sc {
namespace {

using il::IlOpcodeByName;

// Declarations leave the `prefix` mask and the destination list alone.
bool Declaration(IlTranslator& t) {
  TranslateDeclaration(t.build, t.reader, t.blocks, t.decls);
  return false;
}

bool StructuredFlow(IlTranslator& t) {
  TranslateStructuredFlow(t.build, t.reader, t.blocks);
  return true;
}

bool Subroutine(IlTranslator& t) {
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
  TranslateSrvLoad(t.build, t.reader, t.resources, t.decls.preciseMask, t.blocks.current);
  return true;
}

// Class 6: the script the chip model's table names. The scripts' own block
// and allocation ops need hooks into the construct stacks that are not
// written yet: those ops fail with 13.
bool Script(IlTranslator& t) {
  const IlScriptHooks hooks{};
  TranslateScriptOpcode(t.build, t.reader, t.resources, t.decls.preciseMask, hooks, &t.blocks.current);
  return true;
}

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
};

std::array<IlOpcodeHandler, kIlOpcodeRowCount> MakeTable() {
  std::array<IlOpcodeHandler, kIlOpcodeRowCount> table{};
  for (uint32_t op = 0; op < kIlOpcodeRowCount; ++op) {
    if (IsDeclarationOpcode(op)) table[op] = &Declaration;
    else if (IsStructuredFlowOpcode(op)) table[op] = &StructuredFlow;
    else if (IsSubroutineOpcode(op)) table[op] = &Subroutine;
    else if (FindSampleRow(op)) table[op] = &Sample;
  }
  for (const IlHandlerRow& row : kIlHandlerRows)
    if (row.opcode < kIlOpcodeRowCount) table[row.opcode] = row.handler;
  return table;
}

const std::array<IlOpcodeHandler, kIlOpcodeRowCount>& Table() {
  static const std::array<IlOpcodeHandler, kIlOpcodeRowCount> table = MakeTable();
  return table;
}

constexpr IlClassTranslations kClassTranslations{&Script, nullptr};

}  // namespace

IlOpcodeHandler IlRegisteredHandler(uint32_t opcode) { return opcode < kIlOpcodeRowCount ? Table()[opcode] : nullptr; }

const IlClassTranslations& IlRegisteredClassTranslations() { return kClassTranslations; }

}  // namespace orv::sc
