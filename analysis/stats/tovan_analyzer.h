// Statistics analyzer of compiled VLIW shaders: one pass over the CF program
// with a stack of cost levels mirroring branches, predicated regions and loops,
// turned into cycle, throughput and bottleneck estimates for the stats record.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/api.h"
#include "analysis/chips/chip_table.h"
#include "analysis/vliw/disassembler.h"

namespace orv::stats {

// Best, worst and average cost of one kind of work.
struct CostTriple {
  float min = 0.0f;
  float max = 0.0f;
  float avg = 0.0f;
};

enum CostKind : int { kCostAlu = 0, kCostTex, kCostVtx, kCostExp, kCostEmit, kCostKinds };

// The CF instruction that opened a level: its encoding class and opcode
// ({normal, 0} for the root).
struct LevelOpener {
  std::uint8_t cls = 0;
  std::uint8_t opcode = 0;
};

struct CostLevel {
  LevelOpener opener;
  std::int64_t argument = -1;  // a loop address word, or -1
  bool predicated = false;
  CostTriple cost[kCostKinds];
};

class TovanAnalyzer : public vliw::TovanDisassembler {
 public:
  static constexpr std::size_t kMaxLevels = 32;
  static constexpr std::size_t kMaxPredicates = 32;

  TovanAnalyzer() = default;

  // No text is produced.
  void Write(std::string_view) override {}
  void WriteLine(std::string_view) override {}
  void WriteError(std::string_view) override {}

  // Walks the code (size in bytes) and fills the statistics record. The
  // record is only written when the result is true; a failed walk or an
  // unbalanced level stack leaves it as it was.
  bool ComputeStats(const void* code, std::uint32_t sizeBytes, HwStatsRecord* stats, const ChipRecord* chip,
                    float weight, float avgLoopIterations, int maxLoopIterations, int unused,
                    int fetchShaderCost);

  // Counters of the last walk, for tests.
  struct Counters {
    std::uint32_t aluGroups, textureFetches, vertexFetches, exports, cfInstructions, emits, slotsUsed,
        slotsEmpty;
  };
  const Counters& counters() const { return n_; }
  // The root level's costs before scaling, after the last walk.
  const CostLevel& rootBeforeScaling() const { return rootRaw_; }

 private:
  bool Walk();
  bool HandleCf(const std::uint32_t* w);
  bool HandleExport(const std::uint32_t* w);
  bool HandleNormal(const std::uint32_t* w);
  bool HandleAluCf(const std::uint32_t* w);
  bool AnalyzeAluClause(const vliw::CfAluStruct& cf);
  bool AnalyzeFetchClause(std::uint32_t addr, std::uint32_t count, bool texture);
  bool SourcesPass(const vliw::AluStruct& a);
  void FinalStatistics(HwStatsRecord& r, const ChipRecord& chip);

  CostLevel& Current() { return levels_.back(); }
  void AddCost(CostKind k, float v);
  bool PushLevel(LevelOpener opener, std::int64_t argument, bool predicated = false);
  bool PopLevel(CostLevel* out);
  bool MoveToPending();
  void PushPredicate();
  bool PopPredicates(int n);
  bool ClosePredicated();
  bool CloseBranchPair();
  bool PopLevels(int n);
  bool CloseLoop();

  float d_ = 0.0f;
  float avgIter_ = 0.0f;
  int maxIter_ = 0;
  int fetchShaderCost_ = 0;

  Counters n_ = {};
  bool predicated_ = false;
  int execUpdates_ = 0;
  bool loopExit_ = false;
  bool execPredicated_ = false;
  bool waterfall_ = false;
  bool overflow_ = false;  // a level could not be pushed
  bool doneExport_[3] = {};

  std::vector<CostLevel> levels_;
  std::vector<CostLevel> pending_;
  std::vector<bool> predicates_;
  std::vector<std::int64_t> loops_;
  CostLevel rootRaw_;
};

}  // namespace orv::stats
