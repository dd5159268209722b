// A finding of the IR validator after any pass is a crash. The same bytes
// also make a register program that goes through SSA construction (with the
// value numbering installed when the last byte is odd), the SSA clean-ups
// (trivial phis, loop invariants, value numbering over the loops) and the
// phi copies:
// the validator runs after each, and the program's outputs on a few paths
// must not change. A third program of UAV, scratch and LDS accesses goes
// through the memory passes, which must keep its results.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sc/opt/classify_ifs.h"
#include "sc/opt/convert_ifs_to_selects.h"
#include "sc/opt/dataflow_walks.h"
#include "sc/opt/fold_compare_if.h"
#include "sc/opt/scc/global_code_motion.h"
#include "sc/opt/scc/loop_invariants.h"
#include "sc/opt/scc/scc_value_numbering.h"
#include "sc/opt/scc/trivial_phis.h"
#include "sc/opt/ssa/build_ssa.h"
#include "sc/opt/ssa/phi_copies.h"
#include "sc/core/tests/test_chip.h"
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
