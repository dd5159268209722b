// A threaded stage set's own helpers describe in a chain: each starts from
// what the stage before it (in the one-thread order) left, so the words a
// stage's compile reads are those one shared helper gives, whichever thread
// comes first; a stage that never describes hands on what it was given.
#include "gl/backend/description_chain.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "analysis/chips/chip_table.h"
#include "gl/backend/vexan/vexan_helper.h"
#include "sc/core/chip_select.h"

namespace orv::backend::vexan {
namespace {

BackendContext Context41() {
  ChipRecord record{};
  EXPECT_TRUE(LookupChipRecord(41, &record));
  BackendContext c;
  c.familyCode = record.family;
  c.revision = record.revision;
  c.targetCode = sc::ChipToSCTarget(record.family, record.revision);
  c.chipIndex = 20;
  c.generation = 1;
  return c;
}

using Words = std::vector<uint32_t>;
using Describe = std::function<void(BeiVexanHelper&)>;

const uint32_t kTokens[] = {0, 0};

// A stage's describing as its compile does it: the stage code, its own
// words, the scan hook.
Describe Stage(VexanDescribeCode code, int32_t tessellationFlag, int32_t interfacePointers) {
  return [=](BeiVexanHelper& helper) {
    helper.DescribeStage(code);
    if (tessellationFlag >= 0) helper.SetTessellationFlag(tessellationFlag);
    ILProgramInfo info(kTokens, 0, StageResourceMap{}, 0);
    info.interfacePointerCount = interfacePointers;
    helper.ScanHook(info);
  };
}

// The one-thread form: one helper, the stages in order.
std::vector<Words> OnOneHelper(const std::vector<Describe>& stages) {
  BeiVexanHelper helper(Context41());
  std::vector<Words> words;
  for (const Describe& d : stages) {
    d(helper);
    const std::span<const uint32_t> w = helper.GetTargetDescription();
    words.emplace_back(w.begin(), w.end());
  }
  return words;
}

// The threaded form: a helper and a thread per stage, started last stage
// first; a null step passes without describing.
std::vector<Words> OnChainedHelpers(const std::vector<Describe>& stages) {
  DescriptionChain chain;
  std::vector<std::unique_ptr<BeiVexanHelper>> helpers;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    helpers.push_back(std::make_unique<BeiVexanHelper>(Context41()));
    chain.Append(*helpers.back());
  }
  std::vector<Words> words(stages.size());
  std::vector<std::thread> threads;
  for (std::size_t i = stages.size(); i-- > 0;) {
    threads.emplace_back([&, i] {
      BeiVexanHelper& helper = *helpers[i];
      if (!stages[i]) {
        chain.Pass(helper);
        return;
      }
      chain.Begin(helper);
      stages[i](helper);
      const std::span<const uint32_t> w = helper.GetTargetDescription();
      words[i].assign(w.begin(), w.end());
      chain.End(helper);
      chain.Pass(helper);  // a second pass does nothing
    });
  }
  for (std::thread& t : threads) t.join();
  return words;
}

// Fragment, domain (second variant 1, the tessellation flag, interface
// pointers), hull, vertex: the vertex words keep the second variant, the
// flag, the interface words and the fragment registers.
TEST(DescriptionChain, EachHelperStartsFromWhatTheStageBeforeLeft) {
  const std::vector<Describe> stages = {Stage(VexanDescribeCode::kFragment, -1, 0),
                                        Stage(VexanDescribeCode::kDomainOption, 1, 2),
                                        Stage(VexanDescribeCode::kHull, 1, 0),
                                        Stage(VexanDescribeCode::kVertex, -1, 0)};
  const std::vector<Words> shared = OnOneHelper(stages);
  // A fresh helper would describe the vertex stage otherwise: the carry matters.
  EXPECT_NE(OnOneHelper({stages.back()}).back(), shared.back());
  for (int round = 0; round < 20; ++round) EXPECT_EQ(OnChainedHelpers(stages), shared) << round;
}

TEST(DescriptionChain, AStageThatNeverDescribesHandsOnWhatItWasGiven) {
  const Describe fragment = Stage(VexanDescribeCode::kFragment, -1, 0);
  const Describe geometry = Stage(VexanDescribeCode::kGeometry, -1, 1);
  const Describe vertex = Stage(VexanDescribeCode::kVertex, -1, 0);
  const std::vector<Words> expected = OnOneHelper({fragment, geometry, vertex});
  const std::vector<Words> got = OnChainedHelpers({fragment, geometry, nullptr, vertex});
  EXPECT_EQ(got[0], expected[0]);
  EXPECT_EQ(got[1], expected[1]);
  EXPECT_EQ(got[3], expected[2]);
}

TEST(DescriptionChain, AHelperOutsideTheChainNeverWaits) {
  DescriptionChain chain;
  BeiVexanHelper first(Context41()), second(Context41()), outside(Context41());
  chain.Append(first);
  chain.Append(second);
  chain.Begin(outside);
  chain.End(outside);
  chain.Pass(outside);
  // The first link never waits; ending before beginning lets the next go.
  chain.End(first);
  chain.Begin(second);
  chain.End(second);
  EXPECT_EQ(second.chain, &chain);
  EXPECT_EQ(outside.chain, nullptr);
}

}  // namespace
}  // namespace orv::backend::vexan
