// Block-length estimates, special latencies and the per-block scheduling
// settings of the VLIW resource model.
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/sched/tovan_internal.h"
#include "sc/vliw/sched/tovan_sched_model.h"

namespace orv::sc {

using namespace tovan;

namespace {

// Learned tight-schedule score: one term per figure class, index 1 first.
constexpr float kByLength[25] = {-4.1629972f, -3.277534f,  -3.3992774f, -1.873221f,  -0.9569303f,
                                 0.85009664f, 0.6106167f,  0.8013065f,  0.47868913f, 0.85781866f,
                                 0.9076665f,  1.0926583f,  2.7627208f,  3.74355f,    3.5204065f,
                                 3.74355f,    2.8272593f,  2.1341121f,  2.8272593f,  3.2327244f,
                                 2.1341121f,  2.1341121f,  1.4409649f,  1.4409649f,  2.8272593f};
constexpr float kByRatio[10] = {-2.3566523f, -1.7751616f, -0.9836032f, 0.13298419f, 2.1972246f,
                                2.8390784f,  2.8033605f,  3.701302f,   3.8066626f,  3.988984f};
constexpr float kByPressure[20] = {-3.3028586f, -3.370856f,  -2.2997503f, -1.2011381f,  -0.06843554f,
                                   0.41413075f, 0.03433338f, 0.010935785f, 0.396739f,   0.30877024f,
                                   0.20868677f, 2.2599576f,  1.723814f,   4.2340384f,   1.7491318f,
                                   2.606582f,   3.9463563f,  3.4073598f,  4.1005073f,   4.9271855f};
constexpr float kByFourth[10] = {-0.9607005f, -0.83532166f, -0.33897537f, -0.3227734f, 0.11778303f,
                                 -0.16251893f, 0.51669073f, 1.1611327f,   2.698f,      3.9019728f};
constexpr double kScoreBias = 2.2422518730163574;

struct WindowRow {
  int32_t first;
  int32_t second;
};
constexpr WindowRow kWindowRows[8] = {{10, 3}, {21, 7}, {37, 11}, {52, 16}, {72, 22}, {94, 29}, {119, 37}, {142, 44}};

constexpr uint32_t kTargetInfoTightWindow = 2607;
constexpr uint32_t kTargetInfoModeMargin = 2608;
constexpr uint32_t kKindAr = 94;

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Adds one weight from each table to the negated bias and answers true for a positive sum. Values
// outside the tables are clamped to the end classes. With p, critical, r and d at 1, 10, 10 and 1
// the sum is about -12.4, so the answer is false.
bool LearnedScore(int32_t p, int32_t critical, int32_t r, int32_t d) {
  p = Clamp(p, 1, 20);
  d = Clamp(d, 1, 10);
  // Rounds r to the nearest ten, so 34 falls in class 3 and 35 in class 4.
  const int64_t length = (static_cast<int64_t>(r) + 5) / 10;
  const int32_t lengthClass = static_cast<int32_t>(length < 1 ? 1 : length > 25 ? 25 : length);
  const int64_t l = critical > 1 ? critical : 1;
  // This is 2 * r / l rounded to nearest: with l = 10 and r = 25 it gives 110 / 20 = 5. Since l is
  // at least 1, the division cannot fail.
  const int64_t ratio = (l + 4 * static_cast<int64_t>(r)) / (2 * l);
  const int32_t ratioClass = static_cast<int32_t>(ratio < 1 ? 1 : ratio > 10 ? 10 : ratio);
  long double sum = kByLength[lengthClass - 1];
  sum -= kScoreBias;
  sum += kByRatio[ratioClass - 1];
  sum += kByPressure[p - 1];
  sum += kByFourth[d - 1];
  return static_cast<float>(sum) > 0.0f;
}

}  // namespace

void TovanSchedModel::CountIn(SchedNode* node) {
  if (node) Count(node->inst, node->unitGroup, node->movableChannel, 1, true);
}

// Mirrors CountIn with the opposite sign, so unitGroup and movableChannel must not change between
// the two calls or the counters drift.
void TovanSchedModel::CountOut(SchedNode* node) {
  if (node) Count(node->inst, node->unitGroup, node->movableChannel, -1, true);
}

void TovanSchedModel::CountInst(IRInst* inst) { Count(inst, GetUnitGroup(inst), HasMovableChannel(inst), 1, true); }

// A counter that leads clearly is the estimate by itself; otherwise the weighted sum of all three
// is divided by five. For a = 10, b = 4 and c = 3 the lead of 6 exceeds 3 and the result is 10.
// For a = b = 4 and c = 10 it is (10 + 16 + 4) / 5 = 6.
int32_t TovanSchedModel::EstimateGroups() {
  const int32_t a = counterA, b = counterB, c = counterC;
  const int32_t mixed = (c + 4 * a + b) / 5;
  if (a > b) return a - b > c ? a : mixed;
  return 4 * (b - a) > c ? b : mixed;
}

// Applies the three-way choice of EstimateGroups to the node's successor counts. Where b leads,
// four movable successors weigh as much as one in group 1.
int32_t TovanSchedModel::EstimateNodeLength(SchedNode* node) {
  if (!node) return 0;
  const int32_t a = counterA, b = counterB, c = counterC;
  const int32_t l1 = node->movableSuccessors, l2 = node->group1Successors, l3 = node->group2Successors;
  if (a - b > c) return l3 + l1;
  if (4 * (b - a) > c) return l1 / 4 + l2;
  return (l3 + 4 * l2 + l1) / 5;
}

int32_t TovanSchedModel::EstimateNodeStart(SchedNode* node) {
  if (!node) return 0;
  const int32_t a = counterA, b = counterB, c = counterC;
  const int32_t g = node->unitGroup;
  const bool m = node->movableChannel;
  int32_t start;
  if (c < a - b) {
    start = g == 3 ? a : m ? b : g == 1 ? a : g == 2 ? b : 0;
  } else if (4 * (b - a) <= c) {
    start = (c + 4 * a + b) / 5;
  } else {
    start = g == 3 ? b : m ? a : g == 2 ? b : g == 1 ? a : 0;
  }
  if (node->inst && GetUnitClass(node->inst) == 6) ++start;
  return start;
}

bool TovanSchedModel::GetPairLatency(IRInst* producer, IRInst* consumer, int32_t, int32_t* latency) {
  if (!producer || !consumer || !latency) return false;
  // Tested ahead of the general rules, so this pair keeps latency 1 even when the producer also
  // meets the test for 5 below. The latency is written although the result is false.
  if (Has(producer, OpProp::IsProjection) && ResultKind(producer) == kKindAr &&
      consumer->Opcode() == IrOp::IrSetCFIndex) {
    *latency = 1;
    return false;
  }
  if (WritesIndexReg(producer) || Has(producer, OpProp::IsLdsRead) || IsSrc1Lds(producer)) {
    *latency = 5;
    return true;
  }
  if (WritesRbuf(producer)) {
    *latency = 4;
    return true;
  }
  if (!compiler->IsOption(Option::FusedOperandPairs) || !rules->PairsDependentMultiplies()) return false;
  if (!Has(producer, OpProp::IsAddMulMinMax) || !Has(consumer, OpProp::IsAddMul)) return false;
  if (producer->TestFlag(5) || producer->TestFlag(1) || HasSideLinks(producer)) return false;
  const uint32_t pm = producer->GetWriteMask(), cm = consumer->GetWriteMask();
  // Latency 0 is granted just for a producer writing z with a consumer writing x, or w with y.
  if (!((pm == kWriteZ && cm == kWriteX) || (pm == kWriteW && cm == kWriteY))) return false;
  const uint32_t cop = consumer->Opcode();
  if ((cop == IrOp::IrMulAddFloat || cop == IrOp::IrMulAddIEEE) && consumer->GetSourceInst(3) != producer)
    return false;
  const uint32_t pop = producer->Opcode();
  if ((cop == IrOp::IrMulFloat || cop == IrOp::IrMulIEEE) && pop != IrOp::IrMulFloat && pop != IrOp::IrMulIEEE)
    return false;
  const int32_t sources = consumer->NumSources();
  for (int32_t s = 1; s <= sources; ++s)
    if (consumer->HasOperandModifier(static_cast<uint32_t>(s))) return false;
  *latency = 0;
  return true;
}

bool TovanSchedModel::ChooseTightSchedule(int32_t p, int32_t critical, int32_t r, int32_t d, int32_t e, int32_t*) {
  if (inputs.neverTight) return false;
  if (inputs.alwaysTight) return true;
  const int32_t gprs = chipModel ? chipModel->GetNumGprs(compiler) : 0;
  // Roomy needs 7 * p below the register count and, from critical = 16 up, r of at most 6 *
  // critical. With 128 registers p = 18 passes (126) and p = 19 does not (133).
  const bool roomy = 7 * static_cast<int64_t>(p) < gprs &&
                     (critical < 16 || static_cast<int64_t>(r) <= 6 * static_cast<int64_t>(critical));
  if (inputs.strategy == 1) {
    // With e = 10, r = 35 and critical = 40 none of the three tests holds and the schedule is
    // tight. Otherwise the learned score decides below 90 registers, which includes a null chip
    // model, counted as 0.
    if (r < 33 || critical >= 5 * static_cast<int64_t>(e) || r >= 4 * static_cast<int64_t>(e)) {
      if (gprs < 90) return LearnedScore(p, critical, r, d);
      return !roomy;
    }
    return true;
  }
  if (inputs.strategy == 2) return !roomy;
  return !(r < GetTightThreshold() && static_cast<int64_t>(p) + d < 18);
}

// The row for n limits both s - t - n and t, and n above 8 uses the last row. For n = 3 and t =
// 11, s may go up to 37 + 11 + 3 = 51.
bool TovanSchedModel::FitsWindow(int32_t s, int32_t t, int32_t n) {
  if (n <= 0) return false;
  const WindowRow& row = kWindowRows[(n < 8 ? n : 8) - 1];
  return static_cast<int64_t>(s) - t - n <= row.first && t <= row.second;
}

int32_t TovanSchedModel::GetTightWindow() {
  const uint32_t w = inputs.TargetInfoWord(kTargetInfoTightWindow);
  return w ? static_cast<int32_t>(w) : 4;
}

int32_t TovanSchedModel::GetModeMargin() {
  const uint32_t w = inputs.TargetInfoWord(kTargetInfoModeMargin);
  return w ? static_cast<int32_t>(w) : 60;
}

int32_t TovanSchedModel::GetGprBudget() { return chipModel ? chipModel->GetNumGprs(compiler) / 12 : 0; }

bool TovanSchedModel::BankAliasEnabled() { return inputs.TargetInfoWord(0) != 0; }

bool TovanSchedModel::BanksAlias(int32_t a, int32_t b) {
  // Banks past the block have no alias word.
  if (a < 0 || static_cast<uint32_t>(a) + 1 >= inputs.targetInfoWords) return false;
  // Word 0 is the enable word, so bank a owns word a + 1. BanksAlias(2, 37) tests bit 5 of word 3.
  const uint32_t bit = static_cast<uint32_t>(b) % 32;
  return (inputs.TargetInfoWord(static_cast<uint32_t>(a) + 1) >> bit) & 1u;
}

}  // namespace orv::sc
