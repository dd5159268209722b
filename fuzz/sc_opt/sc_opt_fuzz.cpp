// A finding of the IR validator after any pass is a crash. The same bytes
// also make a register program that goes through SSA construction (with the
// value numbering installed when the last byte is odd), the SSA clean-ups
// (trivial phis, loop invariants, value numbering over the loops) and the
// phi copies:
// the validator runs after each, and the program's outputs on a few paths
// must not change. A third program of UAV, scratch and LDS accesses goes
// through the memory passes, which must keep its results. A fourth, an IL
// program of loops, breaks and continues, goes through the translation-form
// loop passes in the driver's order and then, in SSA form (which must
// compute the same), through the linked unroller (whole and by factors,
// while loops given trip counts), after counted-loop conversion and
// strength reduction: the validator after each, its exports unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "sc/opt/classify_ifs.h"
#include "sc/opt/convert_ifs_to_selects.h"
#include "sc/opt/dataflow_walks.h"
#include "sc/opt/fold_compare_if.h"
#include "sc/opt/idv/fold_inverted_branch_compare.h"
#include "sc/opt/idv/induction_variables.h"
#include "sc/opt/idv/osr.h"
#include "sc/opt/remove_unused.h"
#include "sc/opt/scc/global_code_motion.h"
#include "sc/opt/scc/loop_invariants.h"
#include "sc/opt/scc/scc_value_numbering.h"
#include "sc/opt/scc/trivial_phis.h"
#include "sc/opt/ssa/build_ssa.h"
#include "sc/opt/ssa/phi_copies.h"
#include "ilasm/tests/assemble_helper.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/options.h"
#include "sc/core/tests/test_chip.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_translate_driver.h"
#include "sc/ilreader/il_translation_table.h"
#include "sc/ilreader/ir_listing.h"
#include "sc/opt/flatten_loop_exits.h"
#include "sc/opt/run_once_loops.h"
#include "sc/opt/structured_cfg.h"
#include "sc/opt/unroll_loops.h"
#include "sc/opt/tests/il_loop_programs.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/memory/tests/memory_programs.h"
#include "sc/opt/ssa/tests/register_programs.h"
#include "sc/opt/peephole/tests/peephole_sweep.h"
#include "sc/opt/tests/program_generator.h"
#include "sc/opt/vn/value_tables.h"

namespace {

[[noreturn]] void Report(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", what, text.c_str());
  std::abort();
}

void CheckSsaPasses(const uint8_t* data, size_t size) {
  using namespace orv::sc;
  using namespace orv::sc::testing;
  RegisterBytes bytes{data, size};
  RegisterProgram p;
  // Numbered programs load their inputs: the numbering gives never-written
  // registers one default value, which the interpreter does not model.
  const bool numbered = size && (data[size - 1] & 1);
  // With the rules that expand dot products and divide by constants.
  if (numbered)
    for (Option o : {Option::ValueSimplification, Option::ExpandDotProducts, Option::UDivModByConstant})
      SetOption(p.c, o, true);
  // Up to three subroutine bodies, called from the code and each other.
  const int32_t subroutines = size ? (data[size - 1] >> 1) & 3 : 0;
  p.Generate(bytes, numbered, subroutines);
  std::vector<std::vector<uint8_t>> paths;
  for (size_t k = 0; k < 2; ++k) {
    std::vector<uint8_t> path;
    for (size_t i = 0; i < 48; ++i) path.push_back(size ? static_cast<uint8_t>(data[(i * 7 + k * 13) % size] >> k) : 0);
    paths.push_back(path);
  }
  std::vector<std::vector<Vec4>> before;
  for (const auto& path : paths) before.push_back(p.Execute(RegisterProgram::Mode::Registers, path).outputs);
  IrValidateOptions options;
  options.ssa = true;
  {
    std::unique_ptr<ScopedValueNumbering> session;
    if (numbered) session = std::make_unique<ScopedValueNumbering>(p.c);
    BuildSsa(p.cfg);
  }
  IrReport report = ValidateIR(*p.cfg, options);
  if (!report.Ok()) Report("BuildSsa", report.Text());
  for (size_t k = 0; k < paths.size(); ++k)
    if (!SameOutputs(p.Execute(RegisterProgram::Mode::Links, paths[k]).outputs, before[k]))
      Report("BuildSsa", "outputs changed");
  RemoveTrivialPhis(p.cfg);
  HoistLoopInvariants(p.cfg);
  RunSccValueNumbering(p.cfg);
  RunGlobalCodeMotion(p.cfg);
  report = ValidateIR(*p.cfg, options);
  if (!report.Ok()) Report("SsaCleanUps", report.Text());
  for (size_t k = 0; k < paths.size(); ++k)
    if (!SameOutputs(p.Execute(RegisterProgram::Mode::Links, paths[k]).outputs, before[k]))
      Report("SsaCleanUps", "outputs changed");
  if (p.c->RunArmed([&] { InsertPhiCopies(p.cfg); }) != 0) Report("InsertPhiCopies", "failed");
  report = ValidateIR(*p.cfg, options);
  if (!report.Ok()) Report("InsertPhiCopies", report.Text());
  for (size_t k = 0; k < paths.size(); ++k)
    if (!SameOutputs(p.Execute(RegisterProgram::Mode::Locations, paths[k]).outputs, before[k]))
      Report("InsertPhiCopies", "outputs changed");
}

// Compares what both runs recorded: a run cut at the record limit stops
// at the end of a block, and unrolled blocks are longer.
bool SameRecords(std::string a, std::string b) {
  if (a.ends_with("...") || b.ends_with("...")) {
    const size_t n = std::min(a.size(), b.size()) - 3;
    a.resize(n);
    b.resize(n);
  }
  return a == b;
}

// The induction-variable analysis with the Kivo answer on inverted branch
// compares (the test chip recognises none).
class KivoInductionVariables : public orv::sc::IDV {
 public:
  explicit KivoInductionVariables(orv::sc::CFG* cfg) : IDV(cfg, true) {}

 protected:
  bool FoldBranchCompare(orv::sc::IRInst* condition) override {
    return orv::sc::FoldInvertedBranchCompare(condition, cfg_);
  }
};

void CheckLoopPasses(const uint8_t* data, size_t size) {
  using namespace orv::sc;
  using namespace orv::sc::testing;
  ByteSource textBytes{data, size};
  const std::string body = IlLoopProgram(textBytes).Build();
  const uint8_t inputs = size ? data[0] : 0;
  std::string text = "il_vs_2_0\ndcl_output_generic o0\ndcl_output_generic o1\ndcl_output_generic o2\n"
                     "dcl_literal l8, 0, 0, 0, 0\n"
                     "dcl_literal l9, 0x3f800000, 0x3f800000, 0x3f800000, 0x3f800000\nmov r99, l8\nmov r109, l9\n";
  for (uint32_t m = 0; m < 4; ++m)
    text += "mov r" + std::to_string(100 + m) + ", " + ((inputs >> m) & 1 ? "l9\n" : "l8\n");
  // Every register the program reads is written first: SSA form reads a
  // never-written one as undefined, the plain run as 0.
  for (uint32_t r = 1; r <= 6; ++r) text += "mov r" + std::to_string(r) + ", l8\n";
  text += body + "mov o0, r1\nmov o1, r2\nmov o2, r3\nend\n";
  const tamsel::test::Assembled assembled = tamsel::test::Assemble(text);
  if (assembled.result != 1) Report("loop program", assembled.error + "\n" + text);
  std::vector<uint32_t> words = assembled.words;

  const uint8_t pick = size ? data[size - 1] : 0;
  // A translation of the program with its loop counts set.
  struct Translated {
    CfgFixture f;
    std::unique_ptr<ILReader> reader;
    std::unique_ptr<IlTranslator> translator;
  };
  auto translate = [&](Translated& t) {
    Compiler* c = t.f.c;
    if (c->RunArmed([&] {
          t.reader = std::make_unique<ILReader>(words.data(), static_cast<uint32_t>(words.size()), c);
          InstallIlTranslationTable(IlTableFamily::Kivo, *c->chip);
          c->chip->stageRegisterMap = VertexStageMap();
          t.translator = std::make_unique<IlTranslator>(t.f.cfg, *t.reader);
          t.translator->Run();
        }) != 0)
      Report("loop program", "not translated\n" + text);
    NormalizeBlockRange(t.f.cfg, t.f.cfg->FirstBlock(), t.f.cfg->exit);
    ByteSource counts{data, size};
    SetLoopCounts(t.f.cfg, counts);
    SetOption(c, Option::LoopCloning);
    SetOption(c, Option::LoopContinueList);
    SetOption(c, Option::Unnamed65, pick & 4);
  };
  Translated plainForm;
  translate(plainForm);
  CfgFixture& f = plainForm.f;
  CFG* cfg = f.cfg;
  const std::string want = IrInterpreter(cfg, {}, 200).Run();
  if (want.ends_with("steps") || want.ends_with("stuck")) Report("loop program", want + "\n" + text);

  IrValidateOptions plain;
  plain.structured = true;
  static const char* const kPlainNames[] = {"FlattenContinues", "FlattenBreaks", "RemoveRunOnceLoops", "UnrollLoops"};
  for (int step = 0; step < 4; ++step) {
    const int32_t status = f.c->RunArmed([&] {
      switch (step) {
        case 0: FlattenContinues(cfg); break;
        case 1: FlattenBreaks(cfg); break;
        case 2: RemoveRunOnceLoops(cfg); break;
        default: UnrollLoops(cfg); break;
      }
    });
    if (status != 0) Report(kPlainNames[step], "failed\n" + IrListing(*cfg));
    const IrReport report = ValidateIR(*cfg, plain);
    if (!report.Ok()) Report(kPlainNames[step], report.Text());
    if (!SameRecords(IrInterpreter(cfg, {}, 200).Run(), want))
      Report(kPlainNames[step], "outputs changed\n" + text + IrListing(*cfg));
  }

  // SSA form from a fresh translation, which must compute what the plain
  // form computed.
  Translated linkedForm;
  translate(linkedForm);
  cfg = linkedForm.f.cfg;
  Compiler* c = linkedForm.f.c;
  SetOption(c, Option::LoopUnrolling);
  SetOption(c, Option::ForceLoopTransforms, pick & 8);
  if (c->RunArmed([&] {
        ScopedValueNumbering session(c);
        BuildSsa(cfg);
      }) != 0)
    Report("BuildSsa", "failed");
  cfg->flags[0] &= ~kCfgUseLists;
  const std::string linkedWant = IrInterpreter(cfg, {}, 200).Run();
  if (!SameRecords(linkedWant, want)) Report("BuildSsa", "outputs changed\n" + text + IrListing(*cfg));
  IrValidateOptions linked;
  linked.strict = true;
  linked.structured = true;
  linked.ssa = true;
  // Counted-loop conversion and strength reduction (option 35), with the
  // Kivo answer on inverted branch compares.
  SetOption(c, Option::InductionVariables);
  static const char* const kInductionNames[] = {"ConvertCountedLoops", "ReduceStrength"};
  for (int step = 0; step < 2; ++step) {
    const int32_t status = c->RunArmed([&] {
      c->EnsureTempArena();
      if (step == 0) {
        KivoInductionVariables idv(cfg);
        ConvertCountedLoops(idv, cfg);
        cfg->InvalidateOrders();
      } else {
        ReduceStrength(cfg);
      }
      RemoveUnusedInstructions(cfg, false);
      NormalizeBlockRange(cfg, cfg->entry, cfg->exit);
      c->ResetArenaTemp();
    });
    if (status != 0) Report(kInductionNames[step], "failed\n" + text + IrListing(*cfg));
    const IrReport induction = ValidateIR(*cfg, linked);
    if (!induction.Ok()) Report(kInductionNames[step], induction.Text());
    if (!SameRecords(IrInterpreter(cfg, {}, 200).Run(), linkedWant))
      Report(kInductionNames[step], "outputs changed\n" + text + IrListing(*cfg));
  }
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    if (b->IsLoopHeader() && static_cast<LoopHeader*>(b)->isWhile)
      static_cast<LoopHeader*>(b)->tripCount = 1 + (pick >> 4) % 5;
  if (c->RunArmed([&] { UnrollLoops(cfg); }) != 0) Report("linked UnrollLoops", "failed");
  const IrReport report = ValidateIR(*cfg, linked);
  if (!report.Ok()) Report("linked UnrollLoops", report.Text());
  if (!SameRecords(IrInterpreter(cfg, {}, 200).Run(), linkedWant))
    Report("linked UnrollLoops", "outputs changed\n" + text + IrListing(*cfg));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orv::sc;
  using namespace orv::sc::testing;
  {
    OptGraph f;
    ByteSource src{data, size};
    ProgramGenerator(f, src).Build();
    const std::string finding = RunChosenPasses(f, src);
    if (!finding.empty()) Report("pass", finding);
  }
  {
    // The single-instruction rewrites with their options as the last byte
    // picks them.
    OptGraph f;
    ByteSource src{data, size};
    ProgramGenerator(f, src).Build();
    const uint8_t pick = size ? data[size - 1] : 0;
    const Option options[] = {Option::AlgebraicSimplification, Option::MergeWithPredicateSource,
                              Option::SplitExportW, Option::ScalarizeW, Option::UseNonIeeeOps,
                              Option::FloatReassociation};
    for (size_t k = 0; k < sizeof options / sizeof options[0]; ++k) SetOption(f.c, options[k], (pick >> k) & 1);
    // The chip-model steps (the opcodes' rules, chain regrouping) as well.
    const std::string finding = SweepPeepholes(f, (pick >> 6) & 1);
    if (!finding.empty()) Report("peephole", finding);
  }
  {
    // The dataflow walks and the if passes in the driver's order.
    OptGraph f;
    ByteSource src{data, size};
    ProgramGenerator(f, src).Build();
    static const char* const kNames[] = {"PeepholeWalk", "OptimizeIfConstructs", "ConvertIfsToSelects",
                                         "FoldCompareIf", "SimplifyDataflow"};
    for (int step = 0; step < 5; ++step) {
      switch (step) {
        case 0: PeepholeWalk(f.cfg); break;
        case 1: OptimizeIfConstructs(f.cfg); break;
        case 2: ConvertIfsToSelects(f.cfg); break;
        case 3:
          for (Block* b = f.cfg->FirstBlock(); b;) {
            Block* next = f.cfg->NextBlock(b);
            if (b->IsIfHeader()) {
              Block* before = static_cast<Block*>(b->previous);
              FoldCompareIf(f.cfg, b);
              // A folded header is gone: go on after the block before it.
              Block* now = f.cfg->NextBlock(before);
              next = now == b ? f.cfg->NextBlock(b) : now;
            }
            b = next;
          }
          break;
        default: SimplifyDataflow(f.cfg); break;
      }
      IrValidateOptions options;
      options.strict = true;
      const IrReport report = ValidateIR(*f.cfg, options);
      if (!report.Ok()) Report(kNames[step], report.Text());
    }
  }
  CheckSsaPasses(data, size);
  CheckLoopPasses(data, size);
  {
    ByteSource src{data, size};
    MemoryProgram p([&src] { return static_cast<uint32_t>(src.Next()); });
    if (size && (data[0] & 1)) {
      p.cfg->flags[0] &= ~kCfgUseLists;
      RecountUses(p.cfg, false);
    }
    const std::string finding = p.CheckPasses(size ? data[size - 1] : 0);
    if (!finding.empty()) Report("memory", finding);
  }
  return 0;
}
