// Runs arbitrary text through the ARB program parser and the compile stages
// and checks what every outcome must hold: one message with a position
// inside the text and a line of at least 1 when refused, none when accepted;
// an accepted program has every operand's variable numbered inside its table;
// the flow pass's records are balanced and bounded; the emitted IL walks
// through the disassembler with its blocks balanced.
// First byte: bit 0 fragment stage, bit 1 chip of generation 0, bit 2 puts
// the stage's header in front of the text, bits 3-7 the first five switches.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "analysis/frontend/resource_limits.h"
#include "analysis/il/il_disassembler.h"
#include "arb/arb_compiler.h"
#include "arb/arb_flow.h"
#include "arb/arb_parser.h"
#include "arb/arb_statements.h"

using namespace orv;
using namespace orv::arb;

namespace {

// A variable an operand reads has a slot inside its table; none was left
// behind by a built-in replacement.
void CheckVariable(const ArbVariable* v, const ArbCompiler& compiler, bool vertex) {
  if (!v) return;
  if (v->skipAllocation) std::abort();
  const ArbResourceTables& tables = compiler.Resources();
  const std::size_t count = v->isArray ? v->elements.size() : 1;
  for (std::size_t e = 0; e < count; ++e) {
    const ArbBinding& b = v->Binding(static_cast<std::uint32_t>(e));
    switch (b.kind) {
      case ArbBindingKind::kTemp:
        if (b.assigned >= tables.temporaries) std::abort();
        break;
      case ArbBindingKind::kAttrib:
        if (b.assigned >= tables.attributes.size() || tables.attributes[b.assigned].code != b.code) std::abort();
        break;
      case ArbBindingKind::kParam:
        if (b.assigned >= tables.parameters.size() || compiler.Program().FreeParameters().test(b.assigned)) std::abort();
        break;
      case ArbBindingKind::kOutput:
        if (vertex && std::none_of(tables.results.begin(), tables.results.end(),
                                   [&](const ArbBinding& r) { return r.assigned == b.assigned; }))
          std::abort();
        break;
      case ArbBindingKind::kAddress:
        break;
      case ArbBindingKind::kUnbound:
        std::abort();
    }
  }
}

void CheckNumbered(const ArbParser& parser, const ArbCompiler& compiler) {
  const bool vertex = parser.Input().stage == ArbStage::kVertex;
  const ArbResourceTables& tables = compiler.Resources();
  if (tables.attributes.size() > kArbAttributeSlots || tables.parameters.size() > kArbParameterSlots ||
      tables.results.size() > kArbResultSlots)
    std::abort();
  for (const ArbInstruction& r : parser.Instructions().Records()) {
    CheckVariable(r.dst.variable, compiler, vertex);
    for (const ArbSrcOperand& o : r.src) CheckVariable(o.variable, compiler, vertex);
  }
  const auto& internals = compiler.Program().Internals();
  for (std::size_t i = 0; i < internals.size(); ++i) {
    const bool expected = parser.Scanner().Options().extended || (i == kInternalAuxiliary && !parser.Input().chipGeneration0);
    if ((internals[i].kind != kInternalKindNone) != expected) std::abort();
  }
  if (!compiler.Program().Compiled()) std::abort();
}

// The back end's calls: a program given its input registers declares a
// stream the disassembler walks to its end; a stream that could not be
// emitted says why.
// Blocks of the printed IL open and close in pairs: the depth never goes
// below zero and ends at zero. The disassembler's own indentation forgives
// both, so the names are counted here.
bool BlocksBalanced(const std::string& text) {
  int depth = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::size_t first = text.find_first_not_of(' ', at);
    if (first < end) {
      const std::size_t nameEnd = text.find_first_of(" _(\n", first);
      const std::string name = text.substr(first, std::min(nameEnd, end) - first);
      if (name == "if" || name == "ifc" || name == "ifnz" || name == "whileloop") ++depth;
      if (name == "endif" || name == "endloop") --depth;
      if (depth < 0) return false;
    }
    at = end + 1;
  }
  return depth == 0;
}

void CheckEmitted(ArbCompiler& compiler) {
  std::unique_ptr<ArbProgram> program = compiler.TakeProgram();
  ArbInputTables inputs;
  ArbTexcoordSlots texcoords;
  std::vector<ArbSymbolRecord> symbols;
  constexpr std::uint32_t kAttributeLimit = 16;
  if (!program->BuildSymbols(inputs, symbols, kAttributeLimit)) {
    if (program->BackendError() == 0) std::abort();
    return;
  }
  const auto walks = [](std::vector<std::uint32_t> tokens, bool addEnd) {
    if (addEnd) tokens.push_back(il::kIlOpEnd);
    il::IlDisasmOutcome outcome;
    const std::string text = il::DisassembleIlText(tokens, &outcome);
    return outcome.errorCount == 0 && outcome.reachedEnd && outcome.stopWord == tokens.size() &&
           BlocksBalanced(text);
  };
  if (!program->EmitDeclarations(inputs, texcoords) || !walks(program->Tokens().Tokens(), true)) std::abort();
  if (program->EmitIL(inputs, texcoords) ? !walks(program->Tokens().Tokens(), false) : program->ErrorText().empty())
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::uint8_t config = data[0];
  ArbCompileInput input;
  input.stage = (config & 1) ? ArbStage::kFragment : ArbStage::kVertex;
  input.chipGeneration0 = (config & 2) != 0;
  for (unsigned k = 0; k < 5; ++k)
    if (config & (8u << k)) input.switches.*kArbSwitchNames[k].field = true;
  ResourceLimits vertex{}, fragment{};
  SetResourceLimits(LimitValueSet::A, vertex, fragment);
  input.limits = input.stage == ArbStage::kVertex ? &vertex : &fragment;

  std::string text;
  if (config & 4) text = input.stage == ArbStage::kVertex ? "!!ARBvp1.0\n" : "!!ARBfp1.0\n";
  text.append(reinterpret_cast<const char*>(data + 1), size - 1);

  ArbParser parser(input, text);
  ArbCompiler compiler(parser);
  const bool ok = parser.Parse() && compiler.Compile();
  const ArbError& error = parser.Error();
  if (ok == error.Failed()) std::abort();
  if (error.Failed()) {
    if (error.message.empty() || error.line < 1) std::abort();
    if (static_cast<std::size_t>(error.position) > text.size()) std::abort();
    if (parser.Log().empty()) std::abort();
  }
  // Arrays hold the elements bound, never more than their size; an accepted
  // program binds every element.
  for (const ArbVariable& v : parser.Variables().Named())
    if (v.isArray && (v.elements.size() != v.elementsBound || v.elementsBound > v.arraySize ||
                      (ok && v.elementsBound != v.arraySize)))
      std::abort();
  // Records: each statement writes a bounded number, all counted; an
  // accepted program reads only elements its arrays have.
  const ArbInstructionBuffer& records = parser.Instructions();
  const ArbParseState& state = parser.State();
  if (records.Size() != std::size_t{state.aluRecords} + state.textureRecords) std::abort();
  const std::size_t parsed = kArbMaxRecordsPerStatement * std::size_t{state.statements};
  if (records.Size() > parsed + ArbFlowInsertionCap(parsed)) std::abort();
  // The flow pass leaves structured records: no BRA, blocks paired, BRK in a loop.
  const bool flowPass = parser.Scanner().Options().extended && !input.switches.internalBindings;
  if (ok && flowPass && !ArbFlowBalanced(records.Records())) std::abort();
  const ArbRecordPrinter printer(parser);
  for (const ArbInstruction& r : records.Records()) {
    if (printer.Format(r).empty()) std::abort();
    if (!ok) continue;
    for (const ArbSrcOperand& o : r.src)
      if (o.variable && o.variable->isArray && !o.relative.Active() && o.index >= o.variable->arraySize) std::abort();
  }
  if (ok) CheckNumbered(parser, compiler);
  if (ok) CheckEmitted(compiler);
  return 0;
}
