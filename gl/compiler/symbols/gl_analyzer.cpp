// The loop analyser and the texture-use question over the front end's tree.
#include "gl/compiler/symbols/gl_analyzer.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "glsl/tree/operators.h"
#include "glsl/tree/types.h"

namespace orv::SCL {
namespace {

using glsl::TIntermBinary;
using glsl::TIntermNode;
using glsl::TIntermTyped;

// Storage qualifiers of stage-interface structs and blocks that a loop body
// must not write through.
constexpr std::array<int, 4> kInterfaceAggregateQualifiers = {9, 61, 63, 65};

// The range tests here and in the next four helpers rely on the order of the front end's operator
// list: an operator added inside a range joins that group without any change here.
bool IsAssignOp(int32_t op) { return op >= glsl::EOpAssign && op <= glsl::EOpRightShiftAssign; }
bool IsStepOp(int32_t op) { return op >= glsl::EOpPostIncrement && op <= glsl::EOpPreDecrement; }
bool IsTextureOp(int32_t op) { return op >= glsl::EOpTexture1D && op <= glsl::EOpShadowCubeArray; }
bool IsCallOp(int32_t op) { return op == glsl::EOpFunctionCall || op == glsl::EOpSubroutineFunctionCall; }
bool IsFlowOp(int32_t op) { return op >= glsl::EOpKill && op <= glsl::EOpContinue; }

// Built-ins that write through arguments, and the argument positions they
// write (bit k for argument k). The front end keeps no parameter qualifiers
// on built-in calls. The sparse lookups' texel is a vec4, never a counter.
struct WrittenArguments {
  // An argument position is the bit number: 1u << 1 marks argument 1, the second, and 3u << 2
  // marks arguments 2 and 3.
  int32_t op;
  uint32_t positions;
};
constexpr std::array<WrittenArguments, 7> kBuiltInsWritingArguments = {{
    {glsl::EOpModf, 1u << 1},
    {glsl::EOpFrexp, 1u << 1},
    {glsl::EOpUaddc, 1u << 2},
    {glsl::EOpUsubb, 1u << 2},
    {glsl::EOpUmulExtended, 3u << 2},
    {glsl::EOpImulExtended, 3u << 2},
    {glsl::EOpSwapc, 3u},
}};

// Zero means the operator writes none of its arguments as far as the table knows, so Visit uses
// the answer as its test too. A new built-in that writes an argument needs a row, or a counter
// passed to it would go unnoticed.
uint32_t WrittenArgumentPositions(int32_t op) {
  for (const WrittenArguments& w : kBuiltInsWritingArguments)
    if (w.op == op) return w.positions;
  return 0;
}

// The value of an int scalar constant node.
bool IntScalarConstant(TIntermNode* node, int32_t& value) {
  // Null, non-constant, unsigned, float, vector and array nodes all answer false and leave value
  // untouched. The shape is checked before the constant array is read, because only its first
  // entry is used.
  glsl::TIntermConstantUnion* c = node != nullptr ? node->AsConstantUnion() : nullptr;
  if (c == nullptr || c->GetBasicType() != glsl::kTypeInt || !c->IsScalar() || c->IsArray()) return false;
  const glsl::TConstValue* values = c->GetConstArray();
  if (values == nullptr) return false;
  value = values[0].GetInt();
  return true;
}

// The condition holds for counter value i.
bool ConditionHolds(int32_t op, int32_t i, int32_t e) {
  // An operator that is not a comparison answers false, which would read as a loop of zero
  // iterations. AnalyzeLoop therefore rejects such operators with IsComparisonOp before it counts.
  switch (op) {
    case glsl::EOpEqual:
      return i == e;
    case glsl::EOpNotEqual:
      return i != e;
    case glsl::EOpLessThan:
      return i < e;
    case glsl::EOpGreaterThan:
      return i > e;
    case glsl::EOpLessThanEqual:
      return i <= e;
    case glsl::EOpGreaterThanEqual:
      return i >= e;
    default:
      return false;
  }
}

// The comparison read with its operands swapped (4 > i is i < 4).
int32_t MirrorComparison(int32_t op) {
  switch (op) {
    case glsl::EOpLessThan:
      return glsl::EOpGreaterThan;
    case glsl::EOpGreaterThan:
      return glsl::EOpLessThan;
    case glsl::EOpLessThanEqual:
      return glsl::EOpGreaterThanEqual;
    case glsl::EOpGreaterThanEqual:
      return glsl::EOpLessThanEqual;
    // Equal and not-equal mean the same with their operands swapped, so they come back unchanged.
    default:
      return op;
  }
}

bool IsComparisonOp(int32_t op) {
  return op == glsl::EOpEqual || op == glsl::EOpNotEqual || (op >= glsl::EOpLessThan && op <= glsl::EOpGreaterThanEqual);
}

}  // namespace

// Only a bare symbol node matches. An expression that merely contains the counter, such as an
// array element indexed by it, is not the counter, so a write to that element does not forbid
// unrolling.
bool GLAnalyzer::IsLoopSymbol(const TIntermNode* node) const {
  auto* symbol = node != nullptr ? const_cast<TIntermNode*>(node)->AsSymbol() : nullptr;
  return symbol != nullptr && symbol->GetId() == loopSymbolId;
}

// Walks the tree with an explicit stack and only ever lowers unrollable or raises usesTexture.
// Neither is reset here, so the caller sets the starting state. Forbid has an effect only while
// AnalyzeLoop has analysing set, which lets the same walk serve the texture question.
void GLAnalyzer::Visit(TIntermNode* root, bool topLevel) {
  std::vector<std::pair<TIntermNode*, bool>> work;
  if (root != nullptr) work.emplace_back(root, topLevel);
  // Null children are dropped here, so a popped node is never null. They carry false for the
  // top-level mark, so calls below the root are looked into.
  auto push = [&work](TIntermNode* n) {
    if (n != nullptr) work.emplace_back(n, false);
  };
  while (!work.empty()) {
    auto [node, top] = work.back();
    work.pop_back();

    if (TIntermBinary* binary = node->AsBinary()) {
      TIntermTyped* left = binary->GetLeft();
      if (IsAssignOp(binary->GetOp()) && IsLoopSymbol(left)) Forbid();
      if (left != nullptr) {
        // In a[i + 1] = x the left operand is an index node whose own right operand is the sum,
        // and that shape stops unrolling. The outer operator is not asked, so reading a[i + 1] on
        // the left of an addition counts as well.
        TIntermBinary* leftBinary = left->AsBinary();
        if (leftBinary != nullptr && leftBinary->GetRight() != nullptr && leftBinary->GetRight()->AsBinary() != nullptr)
          unrollable = 0;
        // This test does not ask for the operator either: a member read through one of these
        // aggregates stops unrolling just as a write does.
        const int basic = left->GetBasicType();
        if ((basic == glsl::kTypeStruct || basic == glsl::kTypeInterfaceBlock) &&
            std::find(kInterfaceAggregateQualifiers.begin(), kInterfaceAggregateQualifiers.end(),
                      left->GetQualifier()) != kInterfaceAggregateQualifiers.end())
          unrollable = 0;
      }
      // The stack hands back the last push first, so children go on in reverse and the left
      // operand is visited before the right. The other branches do the same.
      push(binary->GetRight());
      push(left);
    } else if (glsl::TIntermUnary* unary = node->AsUnary()) {
      if (IsStepOp(unary->GetOp()) && IsLoopSymbol(unary->GetOperand())) Forbid();
      push(unary->GetOperand());
    } else if (glsl::TIntermAggregate* aggregate = node->AsAggregate()) {
      const auto& sequence = aggregate->GetSequence();
      if (IsCallOp(aggregate->GetOp())) {
        // Skips the root call together with its arguments.
        if (top) continue;
        const auto& qualifiers = aggregate->QualifierList();
        for (size_t i = 0; i < sequence.size(); ++i) {
          // An argument without a recorded qualifier counts as read only.
          const int q = i < qualifiers.size() ? qualifiers[i] : glsl::kQualIn;
          if ((q == glsl::kQualOut || q == glsl::kQualInOut) && IsLoopSymbol(sequence[i])) Forbid();
        }
      } else if (IsTextureOp(aggregate->GetOp())) {
        usesTexture = 1;
      } else if (const uint32_t written = WrittenArgumentPositions(aggregate->GetOp()); written != 0) {
        // The bound of 32 keeps the shift within the width of the mask.
        for (size_t i = 0; i < sequence.size() && i < 32; ++i)
          if ((written >> i & 1u) != 0 && IsLoopSymbol(sequence[i])) Forbid();
      }
      for (size_t i = sequence.size(); i-- > 0;) push(sequence[i]);
    } else if (glsl::TIntermSelection* selection = node->AsSelection()) {
      push(selection->GetFalseBlock());
      push(selection->GetTrueBlock());
      push(selection->GetCondition());
    } else if (glsl::TIntermBranch* branch = node->AsBranch()) {
      if (IsFlowOp(branch->GetFlowOp())) Forbid();
      // The returned expression is still walked, since a texture call in it is a use by the
      // function.
      if (branch->GetFlowOp() == glsl::EOpReturn) push(branch->GetExpression());
    } else if (glsl::TIntermLoop* loop = node->AsLoop()) {
      Forbid();
      // The condition of a loop that tests last is looked at too: a texture
      // call in it is a texture use of the function.
      push(loop->GetTerminal());
      push(loop->GetBody());
      push(loop->GetTest());
    } else if (glsl::TIntermSwitch* sw = node->AsSwitch()) {
      // A write to the counter or a texture call inside a switch counts too.
      push(sw->GetBody());
      push(sw->GetCondition());
    }
  }
}

// Matches the three header parts first, then walks the body, then counts by running the condition.
// The outputs are written only on success, so a false answer leaves the caller's values alone.
bool GLAnalyzer::AnalyzeLoop(TIntermNode* init, glsl::TIntermLoop* loop, int32_t& start, int32_t& count,
                             int32_t& step) {
  if (init == nullptr || loop == nullptr) return false;

  // S = a
  TIntermBinary* initBinary = init->AsBinary();
  if (initBinary == nullptr || initBinary->GetLeft() == nullptr) return false;
  glsl::TIntermSymbol* initSymbol = initBinary->GetLeft()->AsSymbol();
  int32_t a = 0;
  if (initSymbol == nullptr || !IntScalarConstant(initBinary->GetRight(), a)) return false;

  // S op e, or e op S
  TIntermBinary* test = loop->GetTest() != nullptr ? loop->GetTest()->AsBinary() : nullptr;
  if (test == nullptr || !IsComparisonOp(test->GetOp()) || test->GetLeft() == nullptr || test->GetRight() == nullptr)
    return false;
  int32_t op = test->GetOp();
  int32_t e = 0;
  glsl::TIntermSymbol* testSymbol = test->GetLeft()->AsSymbol();
  // Nothing to do when the symbol stands on the left: op already reads the right way round.
  // Otherwise the next test replaces testSymbol and e with those of the swapped form.
  if (testSymbol != nullptr && IntScalarConstant(test->GetRight(), e)) {
  } else if ((testSymbol = test->GetRight()->AsSymbol()) != nullptr && IntScalarConstant(test->GetLeft(), e)) {
    op = MirrorComparison(op);
  } else {
    return false;
  }

  // S++, S--, ++S, --S, S += m, S -= m
  TIntermTyped* terminal = loop->GetTerminal();
  if (terminal == nullptr) return false;
  glsl::TIntermSymbol* stepSymbol = nullptr;
  uint32_t stepBits = 0;
  if (glsl::TIntermUnary* unary = terminal->AsUnary()) {
    if (!IsStepOp(unary->GetOp()) || unary->GetOperand() == nullptr) return false;
    stepSymbol = unary->GetOperand()->AsSymbol();
    const bool up = unary->GetOp() == glsl::EOpPostIncrement || unary->GetOp() == glsl::EOpPreIncrement;
    // All bits set is minus one once the sum wraps at 32 bits.
    stepBits = up ? 1u : ~0u;
  } else if (TIntermBinary* binary = terminal->AsBinary()) {
    int32_t m = 0;
    if ((binary->GetOp() != glsl::EOpAddAssign && binary->GetOp() != glsl::EOpSubAssign) ||
        binary->GetLeft() == nullptr || !IntScalarConstant(binary->GetRight(), m))
      return false;
    stepSymbol = binary->GetLeft()->AsSymbol();
    // Negating in unsigned arithmetic is defined for every m, even the lowest int. S -= 2 gives
    // 0xFFFFFFFE, which is stored in step as -2.
    stepBits = binary->GetOp() == glsl::EOpAddAssign ? static_cast<uint32_t>(m) : 0u - static_cast<uint32_t>(m);
  }
  if (stepSymbol == nullptr) return false;

  const int32_t id = initSymbol->GetId();
  // All three header parts must name the same symbol; i = 0; j < 4; i++ is refused here.
  if (testSymbol->GetId() != id || stepSymbol->GetId() != id) return false;

  // The id and both flags must be set before the walk, because IsLoopSymbol compares against the
  // id and Forbid looks at analysing. Setting unrollable afresh also clears the result of an
  // earlier walk.
  loopSymbolId = id;
  analysing = 1;
  unrollable = 1;
  Visit(loop->GetBody(), false);
  analysing = 0;
  if (!unrollable) return false;

  // The counter wraps at 32 bits; comparisons are signed.
  uint32_t i = static_cast<uint32_t>(a);
  // Counts by simulation, so each comparison and step sign takes the same path. For i = 10; i > 0;
  // i -= 3 the counter runs 10, 7, 4, 1 and n ends at 4. A condition false at the start gives a
  // count of 0 and still succeeds, while a step of 0 under a true condition runs into the limit.
  int32_t n = 0;
  while (ConditionHolds(op, static_cast<int32_t>(i), e)) {
    if (++n >= kMaxUnrollCount) return false;
    i += stepBits;
  }
  start = a;
  count = n;
  step = static_cast<int32_t>(stepBits);
  return true;
}

}  // namespace orv::SCL
