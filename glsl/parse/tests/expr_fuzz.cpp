// Fuzz target: the tree builder and expression checks over arbitrary
// operand shapes, qualifiers, constants and language settings.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "glsl/parse/expression_checks.h"
#include "glsl/parse/parse_state.h"
#include "glsl/parse/tree_builder.h"
#include "glsl/tree/fold_operators.h"
#include "glsl/tree/pool.h"
#include "glsl/tree/tests/fuzz_reader.h"

namespace {

using namespace orv::glsl;

// MakeType draws an index with Next(9) in two places, so adding or removing an entry here means
// changing both bounds.
constexpr int kQualifiers[] = {kQualTemporary, kQualConst, kQualConstIn, kQualUniform, kQualVaryingIn,
                               kQualAttribute, kQualInput, kQualFragCoord, kQualUniformBlock};

// Builds one operand type from the input. The choices that follow only keep the shape well formed;
// combinations that make no sense as GLSL are kept on purpose, since the checks must survive them.
TType MakeType(FuzzReader& r) {
  const int pick = static_cast<int>(r.Next(12));
  // Picks 0 to 5 are used as they are, 6 becomes 7 and 7 becomes 95. Picks 8 to 11 fold back
  // through 1 + pick % 5 to 4, 5, 1 and 2, so those types come up more often.
  const auto basic = static_cast<TBasicType>(pick < 6 ? pick : pick == 6 ? 7 : pick == 7 ? 95 : 1 + pick % 5);
  const bool matrix = r.Next(4) == 0;
  const int size = 1 + static_cast<int>(r.Next(4));
  TType type(basic, kQualifiers[r.Next(9)], matrix && size < 2 ? 2 : size, matrix ? 2 + r.Next(3) : 1, matrix);
  if (basic == kTypeStruct) {
    auto* fields = PoolMake<TTypeList>();
    // A struct needs a field list, so it gets a single float field. Assigning the new TType drops
    // the qualifier drawn above, which is why another is drawn afterwards.
    fields->push_back({PoolMake<TType>(kTypeFloat, kQualTemporary, size), 0});
    type = TType(fields, "S", false);
    type.SetQualifier(kQualifiers[r.Next(9)]);
  }
  if (r.Next(5) == 0) {
    type.SetIsArray(true);
    type.SetArrayDims(1);
    type.SetArraySize(0, static_cast<int32_t>(r.Next(4)));
  }
  return type;
}

TIntermTyped* MakeNode(FuzzReader& r, TTreeBuilder& b) {
  TType type = MakeType(r);
  const int64_t n = type.ComponentCount();
  // Only 1 to 63 components make a constant. An empty or larger type falls through to the symbol
  // node, as does a failed coin toss.
  if (r.Next(2) == 0 && n > 0 && n < 64) {
    TConstValue* v = NewConstArray(n);
    for (int64_t i = 0; i < n; ++i) {
      const uint32_t bits = r.Next(0);
      switch (type.GetBasicType()) {
        case kTypeInt: v[i].SetInt(static_cast<int32_t>(bits)); break;
        case kTypeUInt: v[i].SetUInt(bits); break;
        case kTypeBool: v[i].SetBool(bits & 1); break;
        case kTypeDouble: v[i].SetDouble(static_cast<int32_t>(bits) / 7.0); break;
        default: {
          float f;
          // Copying the raw bits lets NaN, infinities and denormals reach the folding code, which
          // a numeric conversion from an integer would not.
          std::memcpy(&f, &bits, sizeof f);
          v[i].SetFloat(f);
        }
      }
    }
    type.SetQualifier(kQualConst);
    return b.NewConstantNode(v, type, 1);
  }
  return b.NewSymbolNode(1, "v", type, 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TPool pool(false, 8192, TPool::kMinAlignment);
  TPoolScope scope(&pool);
  pool.Push();
  {
    TMessageSink sink;
    TSymbolStack symbols;
    TTreeBuilder builder(&sink, nullptr);
    TParseState state(&symbols, nullptr, nullptr, &builder, 2, &sink, 0, 420);
    // The state takes the builder in its constructor, so the pointer back can only be set once
    // both exist.
    builder.parseState = &state;
    FuzzReader r(data, size);
    state.version = 100 + static_cast<int>(r.Next(330));
    state.esProfile = r.Next(4) == 0;
    state.allowVectorTruncation = r.Next(2) == 0;
    state.enabledExtensions = r.Next(0);
    // Without an open switch and its label set, AddCaseLabel would stop at its first check. The
    // set lasts for the whole input, so repeated labels can occur.
    state.statementContexts.push_back(kContextSwitch);
    state.switchCaseSets.emplace_back();
    while (!r.Empty()) {
      const int op = static_cast<int>(r.Next(kOperatorCount));
      TIntermTyped* a = MakeNode(r, builder);
      TIntermTyped* b = MakeNode(r, builder);
      switch (r.Next(8)) {
        case 0: builder.NewBinaryOperator(op, a, b, 3); break;
        case 1: builder.NewAssignment(EOpAssign + static_cast<int>(r.Next(15)), a, b, r.Next(2) == 0, 3); break;
        case 2: builder.NewUnaryNode(op, a, 3); break;
        case 3: builder.ConvertNode(op, *b->GetTypePointer(), a); break;
        case 4: builder.NewSelectionNode(a, b, MakeNode(r, builder), 3); break;
        case 5: {
          const TType type = MakeType(r);
          int ctor = GetConstructorOp(type);
          if (ctor == 0) ctor = EOpConstructInt + static_cast<int>(r.Next(39));
          TIntermAggregate* args = builder.AppendToAggregate(a, b, 3);
          TIntermAggregate::Sequence seq(args->GetSequence());
          TType out;
          // CheckConstructor returns true on error, so AddConstructor sees only accepted argument
          // lists and the type written to out.
          if (!CheckConstructor(state, 3, seq, type, ctor, out)) AddConstructor(state, args, out, ctor, 3);
          break;
        }
        case 6: {
          TVectorFields fields;
          // One character repeated one to six times, for example "xxx" or "__".
          const std::string text(1 + r.Next(6), "xyzwrgbastpq_0123"[r.Next(17)]);
          if (ParseSwizzle(state, text, a->GetNominalSize(), fields, 3))
            SelectVectorComponents(state, fields, *a->GetTypePointer(), a, 3);
          TMatrixFields m;
          ParseMatrixFields(state, text, a->GetRows(), a->GetMatrixCols(), m, 3);
          SelectMatrixColumn(state, static_cast<int>(r.Next(0)), *a->GetTypePointer(), a, 3);
          SelectArrayElement(state, static_cast<int>(r.Next(0)), *a->GetTypePointer(), a, 3);
          TIntermTyped* out = nullptr;
          MakeIndexNode(state, out, a, b);
          if (out != nullptr) CheckLValue(state, 3, "assign", out);
          break;
        }
        default:
          CheckLValue(state, 3, "assign", a);
          AddCaseLabel(state, 3, r.Next(8) == 0, a);
          builder.NewIfNode(a, b, nullptr, 3);
          break;
      }
    }
  }
  // The inner block has ended by now, so the sink, symbols, builder and state are destroyed before
  // the pool memory they may point into is released.
  pool.PopAll();
  return 0;
}
