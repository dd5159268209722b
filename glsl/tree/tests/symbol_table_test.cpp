/*
 * Checks the scoped symbol table of the GLSL front end: how names are stored, found, merged
 * between sources and resolved to overloads. Variables are keyed by plain name and functions by a
 * mangled one, which lets overloads share a level. Level 0 holds built-ins and level 1 globals,
 * and a lookup runs from the innermost level outwards. ResolveCall and FindFunction report a state
 * beside their result: 0 for an exact match or none, 1 for a match by conversion, 2 for an
 * ambiguous call. Symbols live in pool memory, so a pool must be current before any is made.
 */
#include "glsl/tree/symbol_table.h"

#include <gtest/gtest.h>

#include "glsl/tree/operators.h"

namespace orv::glsl {
namespace {

// Gives each test a pool of its own and a stack that already has the built-in and global levels.
class SymbolTableTest : public testing::Test {
 protected:
  // The order of these members matters: they are destroyed in reverse, so the stack goes first,
  // while the pool that holds its symbols still exists.
  TPool pool{false, 8192, 16};
  TPoolScope scope{&pool};
  TSymbolStack stack;

  void SetUp() override {
    stack.PushLevel();  // built-ins
    stack.PushLevel();  // globals
  }
  void TearDown() override {
    while (stack.LevelCount() > 0) stack.PopLevel();
  }

  static TType Param(TBasicType basic, int size = 1, int qualifier = kQualIn) {
    return TType(basic, qualifier, size);
  }
  // Builds a declaration. The parameter types are copied into the pool because the initializer
  // list ends with the call.
  TFunction* Fn(const char* name, std::initializer_list<TType> params, TType ret = TType(kTypeFloat, kQualTemporary)) {
    TFunction* f = PoolMake<TFunction>(name, ret);
    for (const TType& p : params) EXPECT_TRUE(f->AppendParam({InternString("p"), PoolMake<TType>(p)}));
    return f;
  }
  // Builds the call side of a match: a function whose parameters are the argument types. Argument
  // names are null and the return type is void, as neither plays a part in matching.
  TFunction* Call(const char* name, std::initializer_list<TType> args) {
    TFunction* call = PoolMake<TFunction>(name, TType(kTypeVoid, kQualTemporary));
    for (const TType& a : args) call->AppendParam({nullptr, PoolMake<TType>(a)});
    return call;
  }
  // Inserts into one level without the stack's bookkeeping.
  void Declare(int level, TSymbol* s) { ASSERT_TRUE(stack.Level(level)->Insert(s, level)); }
};

// A mangled name is the name, an open parenthesis and one code with a semicolon per parameter. The
// return type is not part of it, and no closing parenthesis follows.
TEST_F(SymbolTableTest, MangledNames) {
  TFunction* f = Fn("max", {Param(kTypeFloat), Param(kTypeFloat)});
  EXPECT_EQ(f->MangledName(), "max(f1;f1;");
  EXPECT_EQ(f->SignatureName(), "max(f1;f1;");
  EXPECT_EQ(Fn("g", {})->MangledName(), "g(");
  EXPECT_EQ(Fn("h", {TType(kTypeFloat, kQualIn, 4, 4, true)})->MangledName(), "h(mf4x4;");
}

TEST_F(SymbolTableTest, SameGlobalFromTwoSources) {
  stack.SetOwnerId(0);
  ASSERT_TRUE(stack.Insert(PoolMake<TVariable>("g", TType(kTypeFloat, kQualUniform, 4))));
  // Another source may declare the same global again. The first symbol stays in the table and
  // collects the ids of both sources.
  stack.SetOwnerId(1);
  ASSERT_TRUE(stack.Insert(PoolMake<TVariable>("g", TType(kTypeFloat, kQualUniform, 4))));
  auto* g = static_cast<TVariable*>(stack.Lookup("g"));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(std::vector<int32_t>(g->OwnerIds().begin(), g->OwnerIds().end()), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(g->UniqueId(), 1);
  // Again in source 1: a redefinition.
  EXPECT_FALSE(stack.Insert(PoolMake<TVariable>("g", TType(kTypeFloat, kQualUniform, 4))));
  // A different type or location is refused.
  stack.SetOwnerId(2);
  EXPECT_FALSE(stack.Insert(PoolMake<TVariable>("g", TType(kTypeFloat, kQualUniform, 3))));
  // Same type as g, differing only by its location.
  TType located(kTypeFloat, kQualUniform, 4);
  located.SetLocation(2);
  EXPECT_FALSE(stack.Insert(PoolMake<TVariable>("g", located)));
  // Each of the five inserts used up an id, the merged and the refused ones included, while g kept
  // the first.
  EXPECT_EQ(stack.LastUniqueId(), 5);
}

TEST_F(SymbolTableTest, VariablesMayNotShadowFunctionsOfTheirLevel) {
  ASSERT_TRUE(stack.Insert(Fn("f", {Param(kTypeFloat)})));
  EXPECT_FALSE(stack.Insert(PoolMake<TVariable>("f", TType(kTypeFloat, kQualUniform))));
  // "fg" only shares a prefix without the parenthesis.
  EXPECT_TRUE(stack.Insert(PoolMake<TVariable>("fg", TType(kTypeFloat, kQualUniform))));
  // Subroutine uniforms are the exception: a function and a variable of that kind may share a name
  // in one level.
  ASSERT_TRUE(stack.Insert(Fn("s", {Param(kTypeFloat)}, TType(kTypeFloat, kQualSubroutineUniform))));
  EXPECT_TRUE(stack.Insert(PoolMake<TVariable>("s", TType(kTypeFloat, kQualSubroutineUniform))));
  // Functions may not be declared twice under one signature.
  EXPECT_FALSE(stack.Insert(Fn("f", {Param(kTypeFloat)})));
  // The built-in level has no such rule.
  Declare(0, Fn("sin", {Param(kTypeFloat)}));
  Declare(0, PoolMake<TVariable>("sin", TType(kTypeFloat, kQualConst)));
}

TEST_F(SymbolTableTest, LookupAndScopes) {
  Declare(0, PoolMake<TVariable>("gl_Position", TType(kTypeFloat, kQualPosition, 4)));
  ASSERT_TRUE(stack.Insert(PoolMake<TVariable>("x", TType(kTypeFloat, kQualGlobal))));
  stack.PushLevel();
  ASSERT_TRUE(stack.Insert(PoolMake<TVariable>("x", TType(kTypeInt, kQualTemporary))));
  EXPECT_FALSE(stack.IsGlobalScope());
  // Both flags start at the opposite of what is expected, so a lookup that fails to write them is
  // noticed.
  bool builtIn = true, top = false;
  auto* x = static_cast<TVariable*>(stack.Lookup("x", &builtIn, &top));
  EXPECT_EQ(x->Type().GetBasicType(), kTypeInt);
  EXPECT_FALSE(builtIn);
  EXPECT_TRUE(top);
  // Found two levels down, hence built-in and not in the top level.
  ASSERT_NE(stack.Lookup("gl_Position", &builtIn, &top), nullptr);
  EXPECT_TRUE(builtIn);
  EXPECT_FALSE(top);
  EXPECT_EQ(stack.Lookup("nope", &builtIn, &top), nullptr);
  // A level that does not exist gives null.
  EXPECT_EQ(stack.LookupInLevel("x", 7), nullptr);
  stack.PopLevel();
  EXPECT_TRUE(stack.IsGlobalScope());
  // With the inner level gone, the float x that it hid is visible again.
  EXPECT_EQ(static_cast<TVariable*>(stack.Lookup("x"))->Type().GetBasicType(), kTypeFloat);
  stack.PopLevel();
  EXPECT_TRUE(stack.AtBuiltInLevel());
}

TEST_F(SymbolTableTest, OverloadResolution) {
  const TType i = Param(kTypeInt), f = Param(kTypeFloat), d = Param(kTypeDouble);
  Declare(0, Fn("max", {f, f}));
  Declare(0, Fn("max", {d, d}));
  Declare(0, Fn("g", {d}));
  Declare(0, Fn("g", {i}));
  // These two are built to tie: for a pair of ivec2 each is better in one parameter and worse in
  // the other.
  Declare(0, Fn("h", {Param(kTypeFloat, 2), Param(kTypeDouble, 2)}));
  Declare(0, Fn("h", {Param(kTypeDouble, 2), Param(kTypeFloat, 2)}));
  Declare(0, Fn("k", {Param(kTypeUInt), Param(kTypeFloat)}));

  struct Case {
    TFunction* call;
    const char* want;  // null: no function
    int state;
    bool builtIn;
  };
  // For max(int, int) both overloads are reachable and float is preferred to double. For g(float)
  // only the double one is, since float does not convert to int. k(float, float) fails because
  // float cannot become uint, and ends with state 0 like an unknown name. So state 0 means an
  // exact match only when a function is returned.
  const Case cases[] = {
      {Call("max", {TType(kTypeInt, kQualTemporary), TType(kTypeInt, kQualTemporary)}), "max(f1;f1;", 1, true},
      {Call("max", {TType(kTypeFloat, kQualTemporary), TType(kTypeFloat, kQualTemporary)}), "max(f1;f1;", 0, true},
      {Call("g", {TType(kTypeFloat, kQualTemporary)}), "g(d1;", 1, true},
      {Call("h", {TType(kTypeInt, kQualTemporary, 2), TType(kTypeInt, kQualTemporary, 2)}), nullptr, 2, false},
      {Call("k", {TType(kTypeBool, kQualTemporary), TType(kTypeBool, kQualTemporary)}), "k(u1;f1;", 1, true},
      {Call("k", {TType(kTypeFloat, kQualTemporary), TType(kTypeFloat, kQualTemporary)}), nullptr, 0, false},
      {Call("nothing", {}), nullptr, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call->MangledName());
    bool builtIn = false, top = true;
    int state = -1;
    TFunction* got = stack.ResolveCall(*c.call, 110, 0, &builtIn, &state, &top);
    if (c.want == nullptr) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->MangledName(), c.want);
      EXPECT_EQ(builtIn, c.builtIn);
    }
    EXPECT_EQ(state, c.state);
  }
}

TEST_F(SymbolTableTest, UserOverloadsRankBeforeBuiltIns) {
  Declare(0, Fn("f", {Param(kTypeDouble)}));
  ASSERT_TRUE(stack.Insert(Fn("f", {Param(kTypeFloat)})));
  bool builtIn = true, top = false;
  int state = -1;
  // The int converts to either parameter type. The global f(float) is returned rather than the
  // built-in f(double), with state 1 for the conversion.
  TFunction* got =
      stack.ResolveCall(*Call("f", {TType(kTypeInt, kQualTemporary)}), 400, 0, &builtIn, &state, &top);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->MangledName(), "f(f1;");
  EXPECT_EQ(state, 1);
  EXPECT_FALSE(builtIn);
}

TEST_F(SymbolTableTest, GatedFunctionsAreSkipped) {
  TFunction* gated = Fn("t", {Param(kTypeFloat)});
  gated->SetExtensionMask(1u << 3);
  // With this version number no language version is enough by itself, so the function is open only
  // through its extension bit.
  gated->SetMinVersion(TSymbol::kExtensionOnlyVersion);
  Declare(0, gated);
  TFunction* open = Fn("t", {Param(kTypeDouble)});
  Declare(0, open);
  TFunction* call = Call("t", {TType(kTypeFloat, kQualTemporary)});
  int state = -1;
  bool builtIn = false;
  // The exact match is gated away: the double overload is ranked instead.
  EXPECT_EQ(stack.ResolveCall(*call, 420, 0, &builtIn, &state, nullptr), open);
  EXPECT_EQ(state, 1);
  // With its extension enabled the exact match wins.
  EXPECT_EQ(stack.ResolveCall(*call, 420, 1u << 3, &builtIn, &state, nullptr), gated);
  EXPECT_EQ(state, 0);
  // Now the version alone opens it, even with the extension off, and the limit is inclusive: 400
  // meets a minimum of 400.
  gated->SetMinVersion(400);
  EXPECT_EQ(stack.ResolveCall(*call, 400, 0, &builtIn, &state, nullptr), gated);
}

TEST_F(SymbolTableTest, StrictFindFunction) {
  Declare(0, Fn("m", {Param(kTypeFloat)}));
  Declare(0, Fn("m", {Param(kTypeUInt)}));
  Declare(0, Fn("n", {Param(kTypeFloat, 3)}));
  Declare(0, Fn("o", {Param(kTypeDouble)}));
  int state = 0;
  bool builtIn = false, top = false;
  // An int converts to float and to uint alike, so two candidates remain and the call is
  // ambiguous.
  EXPECT_EQ(stack.FindFunction(*Call("m", {TType(kTypeInt, kQualTemporary)}), &builtIn, state, &top), nullptr);
  EXPECT_EQ(state, 2);
  // Reset before each call so that an earlier result cannot pass for the next one.
  state = 0;
  TFunction* n = stack.FindFunction(*Call("n", {TType(kTypeInt, kQualTemporary, 3)}), &builtIn, state, &top);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(state, 1);
  EXPECT_TRUE(builtIn);
  state = 0;
  // Without relaxing, float never reaches double.
  EXPECT_EQ(stack.FindFunction(*Call("o", {TType(kTypeFloat, kQualTemporary)}), &builtIn, state, &top), nullptr);
  EXPECT_EQ(state, 0);
}

TEST_F(SymbolTableTest, CallCompatibility) {
  struct Case {
    TType param, arg;
    bool relaxed, want;
  };
  // An in parameter converts from argument to parameter, an out parameter the other way: float out
  // to a double argument passes when relaxed, double out to a float does not. For inout, an int
  // argument reaches a float parameter but the way back fails. Vector sizes must be equal in any
  // case, and float to double needs the relaxed flag.
  const Case cases[] = {
      {Param(kTypeFloat), TType(kTypeInt, 1), false, true},
      {Param(kTypeInt), TType(kTypeFloat, 1), false, false},
      {Param(kTypeFloat, 1, kQualOut), TType(kTypeDouble, 1), true, true},
      {Param(kTypeDouble, 1, kQualOut), TType(kTypeFloat, 1), true, false},
      {Param(kTypeFloat, 1, kQualInOut), TType(kTypeInt, 1), false, false},
      {Param(kTypeFloat, 3), TType(kTypeInt, 1, 3), false, true},
      {Param(kTypeFloat, 3), TType(kTypeInt, 1, 2), false, false},
      {Param(kTypeFloat, 1, kQualConstIn), TType(kTypeBool, 1), false, true},
      {Param(kTypeDouble), TType(kTypeFloat, 1), false, false},
      {Param(kTypeDouble), TType(kTypeFloat, 1), true, true},
  };
  for (const Case& c : cases) {
    TFunction* f = Fn("c", {c.param});
    TFunction* call = Call("c", {c.arg});
    EXPECT_EQ(TFunction::IsCallCompatible(*f, *call, c.relaxed), c.want) << f->MangledName() << " " << call->MangledName();
  }
  // A missing argument is refused even when relaxed.
  EXPECT_FALSE(TFunction::IsCallCompatible(*Fn("c", {Param(kTypeFloat)}), *Call("c", {}), true));
  EXPECT_TRUE(CanConvertBasic(kTypeBool, kTypeDouble));
  // Conversions run one way only: uint does not become int, nor float bool, but a type always
  // matches itself, as the struct case shows.
  EXPECT_FALSE(CanConvertBasic(kTypeUInt, kTypeInt));
  EXPECT_FALSE(CanConvertBasic(kTypeFloat, kTypeBool));
  EXPECT_TRUE(CanConvertBasic(kTypeStruct, kTypeStruct));
}

TEST_F(SymbolTableTest, OperatorsMembersAndDump) {
  Declare(0, Fn("mix", {Param(kTypeFloat), Param(kTypeFloat), Param(kTypeFloat)}));
  Declare(0, Fn("mix", {Param(kTypeFloat, 2), Param(kTypeFloat, 2), Param(kTypeFloat)}));
  Declare(0, Fn("mixer", {Param(kTypeFloat)}));
  // Must reach each overload of mix and leave mixer alone. The parenthesis in the key is what
  // tells the two names apart.
  stack.Level(0)->SetOperatorByName("mix", EOpMix);
  for (const auto& [key, sym] : stack.Level(0)->Symbols())
    EXPECT_EQ(static_cast<TFunction*>(sym)->Operator(), key.starts_with("mix(") ? EOpMix : 0) << key;

  TTypeList* members = PoolMake<TTypeList>();
  TType* m = PoolMake<TType>(TType(kTypeFloat, kQualTemporary, 4));
  m->SetFieldName("gl_Position");
  members->push_back({m, 0});
  TType block(kTypeInterfaceBlock, kQualOut);
  block.SetBlockFields(members);
  ASSERT_TRUE(stack.Insert(PoolMake<TVariable>("gl_out", block)));
  EXPECT_NE(stack.FindVariableWithMember("gl_out", "gl_Position"), nullptr);
  EXPECT_EQ(stack.FindVariableWithMember("gl_out", "gl_PointSize"), nullptr);
  // mix exists only as a function, so there is no variable to search for members.
  EXPECT_EQ(stack.FindVariableWithMember("mix", "x"), nullptr);

  TMessageSink sink;
  TType arr(kTypeFloat, kQualUniform, 1, 1, false, true);
  PoolMake<TVariable>("u", arr)->Dump(sink);
  Fn("f", {Param(kTypeInt)}, TType(kTypeInt, kQualTemporary))->Dump(sink);
  // An array without a size is printed as [0], and a function as its return type followed by its
  // mangled name.
  EXPECT_EQ(sink.DebugLog(), "u: uniform float[0]\nf: int f(i1;\n");
}

// Counts destructor calls through an outside counter, which can still be read after the object is
// gone.
struct CountingVariable : TVariable {
  CountingVariable(const char* name, int* count) : TVariable(name, TType(kTypeInt, kQualTemporary)), count(count) {}
  ~CountingVariable() override { ++*count; }
  int* count;
};

TEST_F(SymbolTableTest, PopLevelRunsDestructors) {
  int destroyed = 0;
  stack.PushLevel();
  stack.Insert(PoolMake<CountingVariable>("a", &destroyed));
  stack.Insert(PoolMake<CountingVariable>("b", &destroyed));
  // Pool memory is released without running destructors, so the level has to run them. The pop
  // also has to happen inside the test, as the counter is a local that no longer exists in
  // TearDown.
  stack.PopLevel();
  EXPECT_EQ(destroyed, 2);
}

TEST_F(SymbolTableTest, ConstantValuesAndClones) {
  TVariable* v = PoolMake<TVariable>("c", TType(kTypeFloat, kQualConst, 3));
  TConstValue* values = v->ConstValues();
  ASSERT_NE(values, nullptr);
  // The array is made on the first call and handed out again afterwards, with its components
  // already tagged by the basic type.
  EXPECT_EQ(v->ConstValues(), values);
  EXPECT_EQ(values[2].Tag(), TConstValue::kFloat);
  values[0].SetFloat(1);
  values[1].SetFloat(2);
  values[2].SetFloat(3);
  v->SetExtensionMask(4);
  v->SetMinVersion(150);
  v->SetUniqueId(9);
  v->AddOwnerId(3);

  TStructureMap map;
  auto* clone = static_cast<TVariable*>(v->Clone(map));
  EXPECT_EQ(clone->Name(), "c");
  EXPECT_EQ(clone->UniqueId(), 9);
  EXPECT_EQ(clone->ExtensionMask(), 4u);
  EXPECT_EQ(clone->MinVersion(), 150);
  // Id, extension mask and version are carried over, but the list of owning sources starts empty.
  EXPECT_TRUE(clone->OwnerIds().empty());
  ASSERT_EQ(clone->ConstValueCount(), 3);
  // Every component survives the clone, not only the first.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(clone->ConstValuesIfAny()[i].GetFloat(), static_cast<float>(i + 1));
  // The clone has an array of its own, so writing to one does not change the other.
  EXPECT_NE(clone->ConstValuesIfAny(), values);

  TType huge(kTypeFloat, kQualConst, 4, 1, false, true);
  // 2^26 elements of 4 components make 2^28 values, which is refused with null instead of being
  // allocated.
  huge.SetArraySize(0, 1 << 26);
  EXPECT_EQ(PoolMake<TVariable>("h", huge)->ConstValues(), nullptr);

  TFunction* f = Fn("f", {Param(kTypeFloat, 2)});
  f->SetOperator(EOpDot);
  f->SetBodySeen(1);
  auto* fc = static_cast<TFunction*>(f->Clone(map));
  EXPECT_EQ(fc->MangledName(), "f(vf2;");
  EXPECT_EQ(fc->Operator(), EOpDot);
  EXPECT_EQ(fc->BodySeen(), 1);
  ASSERT_EQ(fc->ParamCount(), 1u);
  // Parameter types are cloned too: equal in content, but separate objects, so changing one
  // function's type leaves the other alone.
  EXPECT_NE(fc->ParamAt(0).type, f->ParamAt(0).type);
  EXPECT_TRUE(fc->ParamAt(0).type->Equals(*f->ParamAt(0).type));
}

}  // namespace
}  // namespace orv::glsl
