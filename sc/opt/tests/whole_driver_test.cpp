// Generated programs through the whole optimisation driver with this
// build's passes in its slots: the IR stays valid after every pass and the
// exports, memory writes and memory left at the end stay the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sc/core/options.h"
#include "sc/opt/convert_ifs_to_selects.h"
#include "sc/opt/fold_compare_if.h"
#include "sc/opt/optimize_cfg.h"
#include "sc/opt/tests/generated_case.h"

namespace orv::sc::testing {
namespace {

// The pass a finding came after; the first finding of a run is kept.
std::string g_finding;
const char* g_pass = "";

void Check(CFG* cfg) {
  if (!g_finding.empty()) return;
  IrValidateOptions options;
  options.strict = true;
  const IrReport report = ValidateIR(*cfg, options);
  if (!report.Ok()) g_finding = std::string(g_pass) + ": " + report.Text();
}

OptimizerSlots CheckedSlots() {
  static OptimizerSlots product;
  product = ProductOptimizerSlots();
  OptimizerSlots s = product;
#define ORV_CHECKED(name)                    \
  if (product.name) s.name = [](CFG* cfg) { \
    product.name(cfg);                       \
    g_pass = #name;                          \
    Check(cfg);                              \
  }
  ORV_CHECKED(removeRedundantPhis);
  ORV_CHECKED(peepholeWalk);
  ORV_CHECKED(optimizeIfConstructs);
  ORV_CHECKED(removeUnexecutedBlocks);
  ORV_CHECKED(dropUnusedScratchInit);
  ORV_CHECKED(orderInterpolantLoads);
  ORV_CHECKED(simplifyDataflow);
  ORV_CHECKED(runSccGcm);
#undef ORV_CHECKED
  if (product.foldCompareIf)
    s.foldCompareIf = [](CFG* cfg, Block* header) {
      product.foldCompareIf(cfg, header);
      g_pass = "foldCompareIf";
      Check(cfg);
    };
  return s;
}

GeneratorFeatures WithPhis() {
  GeneratorFeatures features;
  features.phis = true;
  return features;
}

// The traces of the program with phis as generated, one per input set.
std::vector<std::string> PhiReference(const GeneratedCase& k) {
  OptFixture f;
  ByteSource src{k.bytes.data(), k.bytes.size()};
  ProgramGenerator g(f, src, WithPhis());
  g.Build();
  std::vector<std::string> want;
  for (const auto& set : k.inputSets) want.push_back(RunGenerated(f, g, set));
  if (want[0] == "| " || want[0].find("stuck") != std::string::npos) want.clear();
  return want;
}

constexpr uint32_t kValues[] = {0u, 0x80000000u, 0x3f800000u, 0xbf800000u, 0x40000000u, 0x3f000000u};

// Option sets: none; if-folding without classification (every if may
// fold); the option-16 road with classification.
const std::vector<std::vector<Option>> kOptionSets = {
    {},
    {Option::IfConversion},
    {Option::ConvertIfs, Option::IfConversion, Option::AlgebraicSimplification, Option::RemoveTrivialPhis,
     Option::CodeSinking},
};

TEST(WholeDriver, GeneratedProgramsKeepTheirResults) {
  const OptimizerSlots slots = CheckedSlots();
  int checked = 0;
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    const GeneratedCase generated = MakeGeneratedCase(seed, 3, kValues);
    const std::vector<std::string> want = PhiReference(generated);
    if (want.empty()) continue;
    for (size_t variant = 0; variant < kOptionSets.size(); ++variant) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " options " << variant);
      OptFixture f;
      ByteSource src{generated.bytes.data(), generated.bytes.size()};
      ProgramGenerator g(f, src, WithPhis());
      g.Build();
      for (Option o : kOptionSets.back()) SetOption(f.c, o, false);
      for (Option o : kOptionSets[variant]) SetOption(f.c, o, true);
      g_finding.clear();
      OptimizeCFG(f.cfg, slots);
      EXPECT_EQ(g_finding, "");
      f.ExpectValid();
      for (size_t n = 0; n < generated.inputSets.size(); ++n)
        EXPECT_EQ(RunGenerated(f, g, generated.inputSets[n]), want[n]) << "inputs " << n;
    }
    ++checked;
  }
  EXPECT_GE(checked, 60);
}

struct AcceptingChip : TestChip {
  explicit AcceptingChip(Compiler* c) : TestChip(c, ChipConfig{}) {}
  bool CanMergeBlocks(Block*, Compiler*) override { return true; }
};

// If-conversion wherever the chip lets it, and the copy-only fold of every
// if, on programs with phis.
TEST(WholeDriver, IfsToSelectsKeepTheResults) {
  int converted = 0, folded = 0;
  for (uint32_t seed = 1; seed <= 2000; ++seed) {
    const GeneratedCase generated = MakeGeneratedCase(seed, 3, kValues);
    const std::vector<std::string> want = PhiReference(generated);
    if (want.empty()) continue;
    for (bool convert : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " convert " << convert);
      OptFixture f;
      AcceptingChip chip(f.c);
      HwLimits* saved = f.c->chip;
      f.c->chip = &chip;
      ByteSource src{generated.bytes.data(), generated.bytes.size()};
      ProgramGenerator g(f, src, WithPhis());
      g.Build();
      const uint32_t before = f.cfg->NumBlocks();
      if (convert) {
        converted += ConvertIfsToSelects(f.cfg);
      } else {
        for (Block* b = f.cfg->FirstBlock(); b;) {
          Block* next = f.cfg->NextBlock(b);
          if (b->IsIfHeader()) {
            Block* prior = static_cast<Block*>(b->previous);
            FoldCompareIf(f.cfg, b);
            Block* now = f.cfg->NextBlock(prior);
            next = now == b ? f.cfg->NextBlock(b) : now;
          }
          b = next;
        }
        folded += f.cfg->NumBlocks() < before;
      }
      f.ExpectValid();
      for (size_t n = 0; n < generated.inputSets.size(); ++n)
        EXPECT_EQ(RunGenerated(f, g, generated.inputSets[n]), want[n]) << "inputs " << n;
      f.c->chip = saved;
    }
  }
  // The programs exercise both passes.
  EXPECT_GE(converted, 20) << folded;
  EXPECT_GE(folded, 5) << converted;
}

}  // namespace
}  // namespace orv::sc::testing
