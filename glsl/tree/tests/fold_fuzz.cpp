// Fuzz target: promotion and constant folding over arbitrary operators,
// shapes and record bits.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "glsl/tree/fold_builtins.h"
#include "glsl/tree/fold_operators.h"
#include "glsl/tree/pool.h"
#include "glsl/tree/promotion.h"
#include "glsl/tree/tests/fuzz_reader.h"

namespace {

using namespace orv::glsl;

// A constant node of a scalar, vector or matrix shape with arbitrary bits,
// tagged by its basic type or (sometimes) by another tag.
TIntermConstantUnion* MakeConstant(FuzzReader& r) {
  const auto basic = static_cast<TBasicType>(1 + r.Next(5));
  const bool matrix = r.Next(4) == 0;
  const int size = 1 + static_cast<int>(r.Next(4));
  const int cols = matrix ? 2 + static_cast<int>(r.Next(3)) : 1;
  const int q = r.Next(2) == 0 ? kQualConst : kQualTemporary;
  // A matrix needs at least two rows, so a drawn size of 1 is raised to 2.
  TType type(basic, q, matrix && size < 2 ? 2 : size, cols, matrix);
  const int64_t n = type.ComponentCount();
  TConstValue* v = NewConstArray(n);
  for (int64_t i = 0; i < n; ++i) {
    // Falling back to basic works because the basic types and the value tags share their numbers;
    // renumbering either enum would break this. The occasional other tag produces values that
    // disagree with the node's type.
    const int tag = r.Next(8) == 0 ? 1 + static_cast<int>(r.Next(5)) : basic;
    const uint32_t lo = r.Next(0);
    switch (tag) {
      case TConstValue::kDouble: {
        // The word drawn first becomes the low half. Copying the bits with memcpy lets NaNs,
        // infinities and denormals through unchanged.
        const uint64_t bits = uint64_t{r.Next(0)} << 32 | lo;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        v[i].SetDouble(d);
        break;
      }
      case TConstValue::kFloat: {
        float f;
        std::memcpy(&f, &lo, sizeof f);
        v[i].SetFloat(f);
        break;
      }
      case TConstValue::kUInt: v[i].SetUInt(lo); break;
      case TConstValue::kInt: v[i].SetInt(static_cast<int32_t>(lo)); break;
      default: v[i].SetBool(lo & 1); break;
    }
  }
  return PoolMake<TIntermConstantUnion>(v, type, 1);
}

}  // namespace

// Fold results are thrown away, so what the target can detect is a crash, a hang or a sanitizer
// report. One input drives many operations until its bytes run out, and their nodes pile up in the
// pool until PopAll. The inner block ends the sink's life before that release.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TPool pool(false, 8192, TPool::kMinAlignment);
  TPoolScope scope(&pool);
  pool.Push();
  {
    TMessageSink sink;
    FuzzReader r(data, size);
    while (!r.Empty()) {
      const int op = static_cast<int>(r.Next(kOperatorCount));
      switch (r.Next(4)) {
        case 0:
          // A null right operand asks for a unary fold.
          FoldConstants(op, MakeConstant(r), nullptr, sink);
          break;
        case 1: {
          // Drawn in separate statements to fix the order; as arguments of one call, the two could
          // be evaluated either way round and an input would not replay the same.
          TIntermConstantUnion* left = MakeConstant(r);
          TIntermConstantUnion* right = MakeConstant(r);
          auto* node = PoolMake<TIntermBinary>(op, 1);
          node->SetLeft(left);
          node->SetRight(right);
          // Promotion may change the operator, so it is read back from the node. The fold after it
          // uses the drawn operator whether or not promotion succeeded, which also reaches operand
          // pairs that promotion rejects.
          if (PromoteBinary(*node, sink)) FoldConstants(node->GetOp(), left, right, sink);
          FoldConstants(op, left, right, sink);
          break;
        }
        case 2: {
          TIntermAggregate::Sequence args;
          const int count = static_cast<int>(r.Next(5));
          for (int i = 0; i < count; ++i) args.push_back(MakeConstant(r));
          FoldBuiltInCall(op, args, sink);
          // Picks by offset from EOpConstructInt and so depends on the order of the operator enum.
          auto* ctor = PoolMake<TIntermAggregate>(EOpConstructInt + static_cast<int>(r.Next(39)), 1);
          for (TIntermNode* a : args) ctor->GetSequence().push_back(a);
          // Just the type of this node is used. The target is sized from that same type, while the
          // arguments may hold more or fewer components.
          TIntermConstantUnion* shape = MakeConstant(r);
          ctor->SetType(*shape->GetTypePointer());
          TConstValue* target = NewConstArray(shape->GetTypePointer()->ComponentCount());
          ParseConstTree(ctor, target, ctor->GetOp(), *shape->GetTypePointer(), false, sink);
          break;
        }
        default: {
          TIntermConstantUnion* c = MakeConstant(r);
          FoldConversion(static_cast<int>(r.Next(7)), c, sink);
          // The operand is the node that FoldConversion has just received.
          auto* unary = PoolMake<TIntermUnary>(op, 1);
          unary->SetOperand(c);
          PromoteUnary(*unary, sink);
          break;
        }
      }
    }
  }
  pool.PopAll();
  return 0;
}
