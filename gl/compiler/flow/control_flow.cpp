// Selections, loops and branches: structured IL (if_logicalnz/else/endif,
// whileloop/break_logicalz/endloop, break, continue, discard, ret_dyn).
// Counted for loops the loop analysis accepts are unrolled at translation
// time unless the shader asks for shader-model-5 code or the unrolled code
// would grow past kMaxUnrolledWords.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_analyzer.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/operators.h"

namespace orv::SCL {
namespace {

// The register field of a source token and its "no modifier" type bits:
// discard_logicalz reads the zero literal's register directly.
constexpr uint32_t kLiteralSourceBits = 0x200000u;
constexpr uint32_t kRegisterField = 0xFFFFu;

// Sizes of the two streams of the current function, to take an unrolling
// back.
struct StreamMark {
  size_t instructions = 0;
  size_t literals = 0;
};

StreamMark MarkStreams(GLCompiler& c) {
  StreamMark mark;
  if (auto* s = c.FunctionTokens(c.currentFunction, FunctionStream::kInstructions)) mark.instructions = s->size();
  if (auto* s = c.FunctionTokens(c.currentFunction, FunctionStream::kLiteralDeclarations)) mark.literals = s->size();
  return mark;
}

void RewindStreams(GLCompiler& c, const StreamMark& mark) {
  if (auto* s = c.FunctionTokens(c.currentFunction, FunctionStream::kInstructions))
    if (s->size() > mark.instructions) s->resize(mark.instructions);
  if (auto* s = c.FunctionTokens(c.currentFunction, FunctionStream::kLiteralDeclarations))
    if (s->size() > mark.literals) s->resize(mark.literals);
}

size_t WordsSince(GLCompiler& c, const StreamMark& mark) {
  const StreamMark now = MarkStreams(c);
  return (now.instructions - mark.instructions) + (now.literals - mark.literals);
}

// Room for `rounds` more rounds the size of the one written since `mark`,
// so an unrolled body is not copied each time a stream doubles; and some
// room past them for the code after the loop, which would otherwise double
// the whole unrolled stream for its first few words.
size_t RoundsRoom(size_t size, size_t perRound, size_t rounds) {
  const size_t room = perRound * rounds;
  return size + room + room / 8 + perRound;
}

// Grows geometrically past the room asked: an exact reserve per unrolled
// loop copied the whole stream for each loop of a long function.
template <class T>
void ReserveAtLeast(std::vector<T>& v, size_t room) {
  if (room > v.capacity()) v.reserve(std::max(room, 2 * v.capacity()));
}

void ReserveRounds(GLCompiler& c, const StreamMark& mark, size_t symbolsAtMark, size_t rounds) {
  auto grow = [rounds](std::vector<uint32_t>* s, size_t from) {
    if (s != nullptr && s->size() > from) ReserveAtLeast(*s, RoundsRoom(s->size(), s->size() - from, rounds));
  };
  grow(c.FunctionTokens(c.currentFunction, FunctionStream::kInstructions), mark.instructions);
  grow(c.FunctionTokens(c.currentFunction, FunctionStream::kLiteralDeclarations), mark.literals);
  if (c.symbols.size() > symbolsAtMark)
    ReserveAtLeast(c.symbols, RoundsRoom(c.symbols.size(), c.symbols.size() - symbolsAtMark, rounds));
}

// A do-while with a continue of its own inside a switch tests at its head:
// the test before such a continue would leave the switch, not the loop, as
// a break there does. Its continues then only jump; a flag skips the test on
// the first round. Nested loops have their continues to themselves.
bool TestsAtHead(glsl::TIntermLoop* loop) {
  if (loop->TestFirst() || loop->GetTest() == nullptr) return false;
  std::vector<std::pair<glsl::TIntermNode*, bool>> pending = {{loop->GetBody(), false}};
  while (!pending.empty()) {
    const auto [node, inSwitch] = pending.back();
    pending.pop_back();
    if (node == nullptr || node->AsLoop() != nullptr) continue;
    if (glsl::TIntermBranch* branch = node->AsBranch()) {
      if (inSwitch && branch->GetFlowOp() == glsl::EOpContinue) return true;
    } else if (glsl::TIntermSwitch* inner = node->AsSwitch()) {
      pending.push_back({inner->GetBody(), true});
    } else if (node->AsAggregate() != nullptr || node->AsSelection() != nullptr) {
      // Statements live only in sequences and selections.
      for (size_t i = 0; i < node->ChildCount(); ++i) pending.push_back({node->ChildAt(i), inSwitch});
    }
  }
  return false;
}

// mov flag, all ones or 0.
void SetFlag(GLCompiler& c, GLSymbol* flag, bool value) {
  GLSymbol* word = value ? c.NewLiteralSymbol(~0u, ~0u, ~0u, ~0u) : c.NewLiteralSymbol(0, 0, 0, 0);
  if (flag == nullptr || word == nullptr) return;
  const size_t depth = c.operandStack.size();
  c.PushOperand(c.WholeOperand(word));
  c.PushOperand(c.WholeOperand(flag));
  c.EmitStackOp(IlOp("mov"), 2);
  c.PopOperandsTo(depth);
}

}  // namespace

bool GLCompiler::OnSelection(bool, glsl::TIntermSelection* node) {
  if (node == nullptr || !compileOk) return false;
  const bool value = node->GetBasicType() != glsl::kTypeVoid;
  GLOperand result;
  if (value) {
    SCLTypeDesc desc;
    if (!DescribeNode(desc, node)) return false;
    result = WholeOperand(NewTempSymbol(desc));
  }
  TraverseChild(node->GetCondition());
  if (!compileOk) return false;
  EmitUnaryFromStack(IlOp("if_logicalnz"));
  // Each branch leaves the stack as it found it; a value branch moves its
  // value into the shared result first.
  auto branch = [&](glsl::TIntermNode* block) {
    const size_t depth = operandStack.size();
    TraverseChild(block);
    if (value && compileOk && operandStack.size() > depth) {
      PushOperand(result);
      EmitStackOp(IlOp("mov"), 2);
      PopOperand();
    }
    PopOperandsTo(depth);
  };
  branch(node->GetTrueBlock());
  if (node->GetFalseBlock() != nullptr) {
    EmitControlWord(IlOp("else"));
    branch(node->GetFalseBlock());
  }
  EmitControlWord(IlOp("endif"));
  if (value) PushOperand(result);
  return false;
}

bool GLCompiler::AnalyzeCountedLoop(glsl::TIntermNode* init, glsl::TIntermLoop* loop, int32_t& start, int32_t& count,
                                    int32_t& step) {
  glsl::TMessageSink sink;
  GLAnalyzer analyzer(Stage(), &sink);
  return analyzer.AnalyzeLoop(init, loop, start, count, step);
}

bool GLCompiler::OnLoop(bool, glsl::TIntermLoop* node) {
  if (node == nullptr || !compileOk) return false;
  // Only the assignment directly before this loop may start its unrolling;
  // a later loop never reuses it.
  glsl::TIntermNode* init = pendingLoopInit;
  pendingLoopInit = nullptr;
  int32_t start = 0, count = 0, step = 0;
  if (init != nullptr && Request().shaderModel5 == 0 && unrollingLoop == 0 &&
      AnalyzeCountedLoop(init, node, start, count, step)) {
    const StreamMark mark = MarkStreams(*this);
    const size_t symbolsAtMark = symbols.size();
    glsl::TIntermNode* const outerInit = unrollInit;
    unrollingLoop = 1;
    unrollInit = init;
    unrollValue = start;
    bool unrolled = true;
    for (int32_t k = 0; k < count && compileOk; ++k) {
      // Rounds after the first give back the plain temporaries and literals
      // they made once the round is over, for the next round to reuse: a
      // round's values are dead at its end. Whatever a round keeps, the first
      // round made (every round walks the same tree), so a later round that
      // enters a symbol anywhere gives nothing back.
      const bool scratchRound = k > 0;
      const size_t roundStart = symbols.size();
      const size_t holders = scratchRound ? SymbolHolderCount() : 0;
      markRoundScratch_ = scratchRound;
      size_t depth = operandStack.size();
      TraverseChild(node->GetBody());
      PopOperandsTo(depth);
      depth = operandStack.size();
      TraverseChild(node->GetTerminal());
      PopOperandsTo(depth);
      markRoundScratch_ = false;
      if (scratchRound) {
        if (SymbolHolderCount() == holders)
          GiveBackRoundSymbols(roundStart);
        else
          for (size_t i = roundStart; i < symbols.size(); ++i)
            if (symbols[i] != nullptr) symbols[i]->roundScratch = 0;
      }
      unrollValue = static_cast<int32_t>(static_cast<uint32_t>(unrollValue) + static_cast<uint32_t>(step));
      // The first round tells the size of every round: take the whole
      // unrolling back before it grows past the bound.
      if (k == 0 && count > 1 && WordsSince(*this, mark) > kMaxUnrolledWords / static_cast<size_t>(count)) {
        unrolled = false;
        break;
      }
      if (k == 0 && count > 1) ReserveRounds(*this, mark, symbolsAtMark, static_cast<size_t>(count - 1));
    }
    unrollingLoop = 0;
    unrollValue = 0;
    unrollInit = outerInit;
    if (unrolled || !compileOk) return false;
    RewindStreams(*this, mark);
  }

  const bool testAtHead = TestsAtHead(node);
  GLSymbol* laterRound = testAtHead ? NewTempOfKind(kShapeScalar, glsl::kTypeInt) : nullptr;
  if (testAtHead) SetFlag(*this, laterRound, false);
  EmitControlWord(IlOp("whileloop"));
  loopStack.push_back(node);
  auto test = [&] {
    const size_t depth = operandStack.size();
    TraverseChild(node->GetTest());
    if (compileOk && operandStack.size() > depth) EmitUnaryFromStack(IlOp("break_logicalz"));
    PopOperandsTo(depth);
  };
  if (node->TestFirst() && node->GetTest() != nullptr) test();
  if (testAtHead && laterRound != nullptr) {
    PushOperand(WholeOperand(laterRound));
    EmitUnaryFromStack(IlOp("if_logicalnz"));
    test();
    EmitControlWord(IlOp("endif"));
    SetFlag(*this, laterRound, true);
  }
  const size_t depth = operandStack.size();
  TraverseChild(node->GetBody());
  PopOperandsTo(depth);
  if (node->TestFirst() && node->GetTerminal() != nullptr) {
    TraverseChild(node->GetTerminal());
    PopOperandsTo(depth);
  }
  if (!node->TestFirst() && !testAtHead) test();
  loopStack.pop_back();
  EmitControlWord(IlOp("endloop"));
  return false;
}

bool GLCompiler::OnBranch(bool, glsl::TIntermBranch* node) {
  if (node == nullptr || !compileOk) return false;
  switch (node->GetFlowOp()) {
    case glsl::EOpKill: {
      GLSymbol* zero = NewFloatLiteralSymbol(0, 0, 0, 0);
      if (zero == nullptr) return false;
      EmitControlWord(IlOp("discard_logicalz"));
      EmitControlWord((static_cast<uint32_t>(zero->registerNumber) & kRegisterField) | kLiteralSourceBits);
      return false;
    }
    case glsl::EOpReturn: {
      if (node->GetExpression() != nullptr) {
        const size_t depth = operandStack.size();
        TraverseChild(node->GetExpression());
        if (compileOk && operandStack.size() > depth) {
          GLSymbol* target = ReturnTemporary(node->GetExpression());
          if (target != nullptr) {
            PushOperand(WholeOperand(target));
            EmitStackOp(IlOp("mov"), 2);
          }
        }
        PopOperandsTo(depth);
      }
      EmitControlWord(IlOp("ret_dyn"));
      return false;
    }
    case glsl::EOpBreak:
      EmitControlWord(IlOp("break"));
      return false;
    case glsl::EOpContinue:
      if (!loopStack.empty()) {
        glsl::TIntermLoop* loop = loopStack.back();
        const size_t depth = operandStack.size();
        if (loop->TestFirst()) {
          // A for loop's increment runs before the jump back.
          TraverseChild(loop->GetTerminal());
        } else if (loop->GetTest() != nullptr && !TestsAtHead(loop)) {
          // A do-while evaluates its test before going round again: the
          // jump lands at the loop head, past the test at the loop's end.
          TraverseChild(loop->GetTest());
          if (compileOk && operandStack.size() > depth) EmitUnaryFromStack(IlOp("break_logicalz"));
        }
        PopOperandsTo(depth);
      }
      EmitControlWord(IlOp("continue"));
      return false;
    default:
      Report(kDiagUnexpectedOperator);
      return false;
  }
}

}  // namespace orv::SCL
