/*
 * Checks the symbol classes behind NewGLSymbol, which picks one of four by its array and struct
 * flags. Callers work through the GLSymbol interface, and a setter for a part the class lacks is
 * ignored, so several tests run the same calls on different classes and compare. Arrays keep lists
 * of used elements; structs keep shared member lists, whose reference counts are followed here.
 * Both can save state and get it back through ResetLinkState.
 */
#include "gl/compiler/symbols/gl_symbol.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "glsl/tree/types.h"

namespace orv::SCL {
namespace {

using SymbolPtr = std::unique_ptr<GLSymbol>;

SymbolPtr Make(bool isArray, bool isStruct) { return SymbolPtr(NewGLSymbol(isArray, isStruct)); }

TEST(GLSymbolTest, TheFactoryFlagsPickTheClass) {
  struct Case {
    bool isArray, isStruct;
  };
  for (Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    SymbolPtr s = Make(c.isArray, c.isStruct);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->IsArray(), c.isArray);
    EXPECT_EQ(s->IsStruct(), c.isStruct);
    EXPECT_EQ(s->AsStructSymbol() != nullptr, c.isStruct);
    EXPECT_EQ(dynamic_cast<GLArraySymbol*>(s.get()) != nullptr, c.isArray);
    EXPECT_EQ(dynamic_cast<GLStructArraySymbol*>(s.get()) != nullptr, c.isArray && c.isStruct);
  }
  SymbolPtr plain = Make(false, false);
  // A new symbol has -1 for a register, location or member index not yet given. An array size of 1
  // is that of a single value, and 63 is the register type for none, so nothing is overridden.
  EXPECT_EQ(plain->registerNumber, -1);
  EXPECT_EQ(plain->typeDesc.arraySize, 1);
  EXPECT_EQ(plain->kind, 0);
  EXPECT_EQ(plain->registerTypeOverride, 63);
  EXPECT_EQ(plain->translatorWord, 3);
  EXPECT_EQ(plain->inputLocation, -1);
  EXPECT_EQ(plain->memberIndex, -1);
  EXPECT_EQ(plain->minusOneValues, (std::array<int32_t, 3>{-1, -1, -1}));
}

// The kind table as the IL register files read it; 63 is none.
constexpr int32_t kExpectedRegisterTypes[] = {
    32, 1,  33, 15, 15, 63, 63, 4,  30, 34, 26, 63, 63, 27, 27, 34, 34, 22, 21, 28, 9,  33, 33, 10, 10, 10,
    8,  34, 33, 33, 48, 48, 31, 31, 32, 28, 36, 38, 47, 48, 51, 49, 52, 53, 50, 36, 63, 4,  43, 41, 45, 45,
};

TEST(GLSymbolTest, SymbolsMadeOnAWalkThreadOutliveItAndGoOnAnother) {
  // As in a compile: a worker makes the symbols (enough for several
  // storage blocks), some are dropped early, the owner drops the rest after
  // the worker has ended.
  std::vector<GLSymbol*> made;
  // The worker fills made without a lock, which holds because this thread does not touch it before
  // the join. Numbers that divide by 7 are deleted at once, 429 of the 3000 counting 0, so some
  // slots are given back while the worker is still making symbols.
  std::thread walk([&made] {
    for (int i = 0; i < 3000; ++i) {
      GLSymbol* s = NewGLSymbol(i % 3 == 0, i % 5 == 0);
      ASSERT_NE(s, nullptr);
      s->name = "symbol" + std::to_string(i);
      s->registerNumber = i;
      if (i % 7 == 0) {
        delete s;
        continue;
      }
      made.push_back(s);
    }
  });
  walk.join();
  ASSERT_EQ(made.size(), 3000u - 429u);
  // Every second symbol goes first, so that the others have to survive the deletion of their
  // neighbours. Names and class flags are checked against the register number, which was set to
  // the symbol's running number.
  for (size_t k = 0; k < made.size(); k += 2) {
    EXPECT_EQ(made[k]->name, "symbol" + std::to_string(made[k]->registerNumber));
    delete made[k];
  }
  for (size_t k = 1; k < made.size(); k += 2) {
    EXPECT_EQ(made[k]->IsArray(), made[k]->registerNumber % 3 == 0);
    EXPECT_EQ(made[k]->IsStruct(), made[k]->registerNumber % 5 == 0);
    delete made[k];
  }
  // The making thread goes on making after dropping everything.
  SymbolPtr again = Make(true, true);
  ASSERT_NE(again, nullptr);
  again->name = "again";
  EXPECT_EQ(again->name, "again");
}

TEST(GLSymbolTest, RegisterTypeFollowsTheKindTableWithTheArrayExceptions) {
  // The range goes past both ends of the table, which covers kinds 0 to 51: -1 and 52 to 59 have
  // to give 63 and not read outside it. Kind 48 shows the array exception: 43 for a plain symbol,
  // 63 for an array.
  for (int32_t kind = -1; kind < 60; ++kind) {
    const bool inTable = kind >= 0 && kind < static_cast<int32_t>(std::size(kExpectedRegisterTypes));
    const int32_t expected = inTable ? kExpectedRegisterTypes[kind] : 63;
    const bool arrayException = kind == 45 || (kind >= 48 && kind <= 51);
    for (bool isArray : {false, true}) {
      for (bool isStruct : {false, true}) {
        SymbolPtr s = Make(isArray, isStruct);
        s->kind = kind;
        EXPECT_EQ(s->GetILRegisterType(), isArray && arrayException ? 63 : expected)
            << "kind " << kind << " array " << isArray << " struct " << isStruct;
      }
    }
  }
}

TEST(GLSymbolTest, IndexModesDecideTheTemporaryFile) {
  struct Case {
    bool isArray;
    int32_t indexMode, override_, dynamicIndexing, packingMode, firstMinusOne;
    bool arrayMember;
    int32_t expected;
  };
  // Mode 0 takes the type from the kind table, 33 for an input, even with the fields set that
  // matter in mode 1. Mode 2 gives 4. Mode 1 gives 4 as well until something calls for 30: an
  // array, an override of 30, dynamic indexing, an array among the members, or packingMode 0
  // together with a first minusOneValues entry other than -1. Either half of that last pair alone
  // leaves it at 4.
  const Case cases[] = {
      {false, 1, 63, 0, 1, -1, false, 4},  {false, 1, 30, 0, 1, -1, false, 30}, {false, 1, 63, 1, 1, -1, false, 30},
      {false, 1, 63, 0, 0, 0, false, 30},  {false, 1, 63, 0, 1, 0, false, 4},   {false, 1, 63, 0, 0, -1, false, 4},
      {false, 1, 63, 0, 1, -1, true, 30},  {false, 2, 30, 1, 0, 0, true, 4},    {true, 1, 63, 0, 1, -1, false, 30},
      {true, 2, 30, 1, 0, 0, false, 4},    {false, 0, 30, 1, 0, 0, false, 33},  {true, 0, 30, 1, 0, 0, false, 33},
  };
  for (const Case& c : cases) {
    SymbolPtr s = Make(c.isArray, true);
    s->kind = kSymInput;
    s->indexMode = c.indexMode;
    s->registerTypeOverride = c.override_;
    s->dynamicIndexing = c.dynamicIndexing;
    s->packingMode = c.packingMode;
    s->minusOneValues[0] = c.firstMinusOne;
    if (c.arrayMember) {
      auto list = SharedRef<RefCountedVecShStructElementInfo>::Make();
      // Just the name is set, and its subscript is enough for the entry to count as an array
      // member.
      list->AppendNew()->name = "s.a[1]";
      s->SetStructElementInfo(list);
    }
    EXPECT_EQ(s->GetILRegisterType(), c.expected) << "mode " << c.indexMode << " array " << c.isArray;
  }
}

TEST(GLSymbolTest, UsedAndReferencedElementListsKeepEachIndexOnce) {
  SymbolPtr a = Make(true, false);
  EXPECT_EQ(a->GetMaxUsedElement(), -1);
  EXPECT_EQ(a->GetMaxReferencedElement(), -1);
  a->MarkElementUsed(2);
  a->MarkElementUsed(2);
  EXPECT_EQ(a->GetUsedElements(), std::vector<int32_t>{2});
  // For a missing index the position is the end of the list, where it would be added.
  const ElementPosition missing = a->FindUsedElement(5);
  EXPECT_FALSE(missing.found);
  EXPECT_EQ(missing.position, 1u);
  EXPECT_EQ(a->GetMaxUsedElement(), 2);
  a->MarkElementUsed(0);
  const ElementPosition found = a->FindUsedElement(0);
  EXPECT_TRUE(found.found);
  EXPECT_EQ(found.position, 1u);

  a->MarkElementReferenced(7);
  a->MarkElementReferenced(3);
  a->MarkElementReferenced(7);
  EXPECT_EQ(a->GetReferencedElements(), (std::vector<int32_t>{7, 3}));
  EXPECT_EQ(a->GetMaxReferencedElement(), 7);
  EXPECT_EQ(a->FindReferencedElement(3).position, 1u);

  // An extent can grow but not shrink: 3, 1, 5 for element 4 leaves 5. The first value is taken as
  // it comes, even a negative one.
  a->RecordElementExtent(4, 3);
  a->RecordElementExtent(4, 1);
  a->RecordElementExtent(4, 5);
  a->RecordElementExtent(9, -2);
  EXPECT_EQ(a->GetElementExtents(), (std::map<int32_t, int32_t>{{4, 5}, {9, -2}}));

  // Symbols that are not arrays keep nothing.
  for (bool isStruct : {false, true}) {
    SymbolPtr p = Make(false, isStruct);
    p->MarkElementUsed(2);
    p->MarkElementReferenced(2);
    p->RecordElementExtent(1, 1);
    EXPECT_TRUE(p->GetUsedElements().empty());
    EXPECT_TRUE(p->GetReferencedElements().empty());
    EXPECT_TRUE(p->GetElementExtents().empty());
    EXPECT_FALSE(p->FindUsedElement(2).found);
    // A symbol that is not an array answers 0 here, while an array with nothing recorded answers
    // -1.
    EXPECT_EQ(p->GetMaxUsedElement(), 0);
  }
}

TEST(GLSymbolTest, LongElementListsStayInOrderAndUnique) {
  SymbolPtr a = Make(true, false);
  constexpr int32_t kCount = 1000;
  // The indexes go in from high to low, so a list that sorted itself would fail the checks below:
  // 999 has to be first and 0 last. The second round must add nothing.
  for (int round = 0; round < 2; ++round)
    for (int32_t i = kCount - 1; i >= 0; --i) a->MarkElementUsed(i);
  ASSERT_EQ(a->GetUsedElements().size(), static_cast<size_t>(kCount));
  EXPECT_EQ(a->GetUsedElements().front(), kCount - 1);
  EXPECT_EQ(a->FindUsedElement(0).position, static_cast<size_t>(kCount - 1));
  EXPECT_FALSE(a->FindUsedElement(kCount).found);
  EXPECT_EQ(a->FindUsedElement(kCount).position, static_cast<size_t>(kCount));
  EXPECT_EQ(a->GetMaxUsedElement(), kCount - 1);

  // Saved and restored, the list answers as before.
  a->SaveUsedElements();
  a->MarkElementUsed(kCount + 5);
  a->RestoreUsedElements();
  EXPECT_EQ(a->GetUsedElements().size(), static_cast<size_t>(kCount));
  EXPECT_FALSE(a->FindUsedElement(kCount + 5).found);
  // 17 was in the list when it was saved. Marking it again must not add it, so the restore has to
  // bring back whatever the duplicate check relies on along with the values.
  a->MarkElementUsed(17);
  EXPECT_EQ(a->GetUsedElements().size(), static_cast<size_t>(kCount));

  UsedIndexList copy = dynamic_cast<GLArraySymbol*>(a.get())->usedElements;
  EXPECT_FALSE(copy.Add(3));
  EXPECT_TRUE(copy.Add(-4));
  copy.Sort();
  EXPECT_EQ(copy.Values().front(), -4);
  copy.Clear();
  EXPECT_TRUE(copy.Add(3));
}

TEST(GLSymbolTest, ArrayWordsAreKeptOnArraysOnly) {
  SymbolPtr a = Make(true, true);
  a->SetArrayValue0(5);
  a->SetArrayKind(3);
  a->SetArrayLength(7);
  a->SetArrayValue3(8);
  a->SetArrayValue4(9);
  EXPECT_EQ(a->GetArrayValue0(), 5);
  EXPECT_EQ(a->GetArrayKind(), 3);
  EXPECT_TRUE(a->IsArrayKindThree());
  EXPECT_FALSE(a->IsArrayKindTwo());
  EXPECT_EQ(a->GetArrayLength(), 7);
  EXPECT_EQ(a->GetArrayValue3(), 8);
  EXPECT_EQ(a->GetArrayValue4(), 9);
  auto* array = dynamic_cast<GLArraySymbol*>(a.get());
  array->SetAuxValueA(11);
  array->SetAuxValueB(12);
  // Aux value A is kept in minusOneValues[1], so writing the one changes the other.
  EXPECT_EQ(a->minusOneValues[1], 11);
  EXPECT_EQ(array->GetAuxValueB(), 12);

  SymbolPtr p = Make(false, true);
  // On a symbol that is not an array these setters are ignored and the getters answer 0, so
  // callers need not check the class first.
  p->SetArrayKind(3);
  p->SetArrayLength(7);
  EXPECT_EQ(p->GetArrayKind(), 0);
  EXPECT_EQ(p->GetArrayLength(), 0);
  EXPECT_FALSE(p->IsArrayKindThree());
}

TEST(GLSymbolTest, OpenPerVertexArrays) {
  struct Case {
    int32_t kind, arrayKind, value0;
    bool open;
  };
  // For a per-vertex kind, array kind 1 is open when value 0 is 0, and array kind 2 is open even
  // with a 5 there. Kind 7 stays closed although its array kind is 2.
  for (Case c : {Case{29, 1, 0, true}, Case{30, 2, 5, true}, Case{40, 1, 5, false}, Case{7, 2, 0, false},
                 Case{39, 1, 1, false}}) {
    SymbolPtr a = Make(true, false);
    a->kind = c.kind;
    a->SetArrayKind(c.arrayKind);
    a->SetArrayValue0(c.value0);
    EXPECT_EQ(a->IsOpenPerVertexArray(), c.open) << c.kind;
    SymbolPtr p = Make(false, false);
    p->kind = c.kind;
    EXPECT_FALSE(p->IsOpenPerVertexArray());
  }
}

SharedRef<RefCountedVecUniformInfo> UniformList(int n) {
  auto list = SharedRef<RefCountedVecUniformInfo>::Make();
  for (int i = 0; i < n; ++i) list->AppendNew()->name = "." + std::to_string(i);
  return list;
}

TEST(GLSymbolTest, MemberInfoOfAnAnonymousUniformBlockMarksItsMembers) {
  SymbolPtr s = Make(false, true);
  s->kind = kSymUniformBlock;
  auto list = UniformList(3);
  // SetMemberInfo reads the kind and the full name when it is called: a uniform block without a
  // full name marks its members with 1, and a call after the name is set puts 0 back. The name
  // therefore has to be in place before the list is handed over. The marks sit in the shared
  // entries, so other holders of the list see them.
  s->SetMemberInfo(list);
  EXPECT_EQ(list->RefCount(), 2);
  for (const auto& r : *list) EXPECT_EQ(r->anonymousBlockMember, 1);
  s->SetFullName("blk");
  s->SetMemberInfo(list);
  for (const auto& r : *list) EXPECT_EQ(r->anonymousBlockMember, 0);
  EXPECT_EQ(list->RefCount(), 2);

  // Another kind never marks.
  s->kind = kSymConstantBuffer;
  s->SetFullName("");
  s->SetMemberInfo(list);
  for (const auto& r : *list) EXPECT_EQ(r->anonymousBlockMember, 0);

  // Symbols without a struct part only give the reference back.
  for (bool isArray : {false, true}) {
    SymbolPtr p = Make(isArray, false);
    p->SetMemberInfo(list);
    p->SetStructElementInfo(nullptr);
    EXPECT_EQ(list->RefCount(), 2);
    EXPECT_FALSE(p->GetMemberInfo());
  }
  // The caller gets a reference of its own, the third after those held by list and s.
  SharedRef<RefCountedVecUniformInfo> got = s->GetMemberInfo();
  EXPECT_EQ(got.get(), list.get());
  EXPECT_EQ(list->RefCount(), 3);
}

TEST(GLSymbolTest, SetMemberActiveIgnoresIndexesPastTheList) {
  SymbolPtr s = Make(false, true);
  auto list = UniformList(2);
  s->SetMemberInfo(list);
  s->SetMemberActive(1, 1);
  s->SetMemberActive(2, 1);
  s->SetMemberActive(static_cast<size_t>(-1), 1);
  EXPECT_EQ(list->At(0)->active, 0);
  EXPECT_EQ(list->At(1)->active, 1);
  SymbolPtr none = Make(false, true);
  none->SetMemberActive(0, 1);  // no list at all
}

TEST(GLSymbolTest, ResetLinkStateBringsBackWhatWasSaved) {
  SymbolPtr s = Make(true, true);
  auto* array = dynamic_cast<GLArraySymbol*>(s.get());
  auto list = UniformList(2);
  s->SetMemberInfo(list);
  s->typeDesc.arraySize = 4;
  s->dynamicIndexing = 0;
  s->MarkElementUsed(1);
  list->At(1)->active = 1;

  // The array size, indexing flag, used elements and member activity are saved one by one, before
  // they change. ResetLinkState then restores them, drops the saves and clears linkStateFlag. One
  // member is switched on and the other off in between, so a reset that merely cleared the
  // activity flags would fail.
  s->SaveArraySize();
  s->SaveIndexingFlag();
  s->SaveUsedElements();
  s->SaveMemberActivity();
  s->typeDesc.arraySize = 9;
  s->SaveArraySize();  // a second save keeps the first
  s->dynamicIndexing = 1;
  s->MarkElementUsed(3);
  s->MarkElementUsed(1);
  list->At(0)->active = 1;
  list->At(1)->active = 0;
  s->linkStateFlag = 1;

  s->ResetLinkState();
  EXPECT_EQ(s->linkStateFlag, 0);
  EXPECT_EQ(s->typeDesc.arraySize, 4);
  EXPECT_EQ(s->dynamicIndexing, 0);
  EXPECT_EQ(s->GetUsedElements(), std::vector<int32_t>{1});
  EXPECT_FALSE(array->usedElements.Contains(3));
  EXPECT_EQ(list->At(0)->active, 0);
  EXPECT_EQ(list->At(1)->active, 1);

  // The saves are gone: restores without a save do nothing.
  s->typeDesc.arraySize = 6;
  s->dynamicIndexing = 1;
  s->MarkElementUsed(8);
  list->At(0)->active = 1;
  s->ResetLinkState();
  s->RestoreArraySize();
  EXPECT_EQ(s->typeDesc.arraySize, 6);
  EXPECT_EQ(s->dynamicIndexing, 1);
  EXPECT_EQ(s->GetUsedElements(), (std::vector<int32_t>{1, 8}));
  EXPECT_EQ(list->At(0)->active, 1);
}

TEST(GLSymbolTest, EachClassRestoresOnlyItsOwnParts) {
  for (bool isArray : {false, true}) {
    for (bool isStruct : {false, true}) {
      SymbolPtr s = Make(isArray, isStruct);
      auto list = UniformList(1);
      s->SetMemberInfo(list);
      s->typeDesc.arraySize = 2;
      s->SaveArraySize();
      s->SaveMemberActivity();
      s->typeDesc.arraySize = 3;
      list->At(0)->active = 1;
      s->ResetLinkState();
      // The same saves and reset run on all four classes, but only an array restores its size and
      // only a struct its members' activity. For the others the changed values, 3 and 1, stand.
      EXPECT_EQ(s->typeDesc.arraySize, isArray ? 2 : 3);
      EXPECT_EQ(list->At(0)->active, isStruct ? 0 : 1);
    }
  }
}

TEST(GLSymbolTest, StripArraySuffix) {
  struct Case {
    const char* text;
    const char* stripped;
  };
  // A closing semicolon goes, and with it a subscript made of digits right before it. An empty
  // subscript, or one with a name such as N, stays. The rows with a lone bracket or no text check
  // that the start of the string is not overrun.
  const Case cases[] = {
      {"uniform float b[12];", "uniform float b"}, {"b[3];", "b"}, {"b[123];", "b"}, {"x;", "x"},
      {"vec4 x", "vec4 x"},  {"", ""},   {";", ""},  {"]", "]"},   {"];", "]"},
      {"b[N];", "b[N]"},     {"b[];", "b[]"},
  };
  for (const Case& c : cases) {
    SymbolPtr s = Make(false, false);
    s->declarationText = c.text;
    EXPECT_EQ(s->StripArraySuffix(), c.stripped) << c.text;
    EXPECT_EQ(s->GetDeclarationText(), c.text);
  }
}

TEST(GLSymbolTest, UsageBitsFillOnlyUnsetFieldsUpTheParentChain) {
  SymbolPtr block = Make(false, true);
  SymbolPtr member = Make(true, false);
  member->parent = block.get();
  // The mask has three bits per component, x lowest and z from bit 6. The block's x field already
  // holds 2, so the member's 1 does not replace it, while the empty z field takes the 3.
  block->componentUse = 0x002;           // x set to y
  member->AddUsageBits(0x1 | (0x3 << 6));  // x and z
  EXPECT_EQ(member->componentUse, 0x1u | (0x3u << 6));
  EXPECT_EQ(block->componentUse, 0x2u | (0x3u << 6));
}

TEST(GLSymbolTest, ComponentCountsAndConstantValues) {
  SymbolPtr v = Make(false, false);
  v->typeDesc.shape = kShapeVec3;
  EXPECT_EQ(v->GetComponentCount(), 3);
  SymbolPtr a = Make(true, false);
  a->typeDesc.shape = kShapeMat2;
  a->typeDesc.arraySize = 5;
  // A mat2 has four components, so five of them make 20. The struct array below uses
  // memberComponents instead, 4 * 3 = 12, while a block counts as 0 even with memberComponents
  // set.
  EXPECT_EQ(a->GetComponentCount(), 20);
  SymbolPtr s = Make(true, true);
  s->typeDesc.shape = kShapeStruct;
  s->typeDesc.memberComponents = 4;
  s->typeDesc.arraySize = 3;
  EXPECT_EQ(s->GetComponentCount(), 12);
  SymbolPtr block = Make(false, true);
  block->typeDesc.shape = kShapeBlock;
  block->typeDesc.memberComponents = 4;
  EXPECT_EQ(block->GetComponentCount(), 0);

  const glsl::TConstValue two[] = {glsl::TConstValue::Int(7), glsl::TConstValue::Int(8)};
  v->SetConstantValues({});
  EXPECT_TRUE(v->constantValues.empty());
  // The values are fitted to the symbol's component count, so two given to a vec3 leave a third in
  // its default state. An empty input leaves the list empty rather than making three defaults.
  v->SetConstantValues(two);
  ASSERT_EQ(v->constantValues.size(), 3u);
  EXPECT_EQ(v->constantValues[1].GetInt(), 8);
  EXPECT_EQ(v->constantValues[2].Tag(), glsl::TConstValue().Tag());
}

TEST(GLSymbolTest, BlockFlagAndClassCodes) {
  SymbolPtr s = Make(false, true);
  GLStructSymbol* view = s->AsStructSymbol();
  // SetBlockFlag has no effect until the basic kind is an interface block, so the type must be set
  // first.
  view->SetBlockFlag();
  EXPECT_FALSE(view->IsBlockFlagSet());
  s->typeDesc.basicKind = glsl::kTypeInterfaceBlock;
  view->SetBlockFlag();
  EXPECT_TRUE(view->IsBlockFlagSet());
  view->ClearBlockFlag();
  EXPECT_FALSE(view->IsBlockFlagSet());

  const std::map<int32_t, int32_t> classes = {{11, 0}, {12, 0}, {14, 0}, {20, 0}, {21, 0},
                                              {15, 1}, {22, 3}, {2, 4},  {13, 4}};
  for (auto [basic, code] : classes) {
    s->typeDesc.basicKind = basic;
    EXPECT_EQ(s->GetBasicKindClass(), code) << basic;
  }

  SymbolPtr sa = Make(true, true);
  auto* both = dynamic_cast<GLStructArraySymbol*>(sa.get());
  both->SetFirstMinusOneValue(4);
  sa->dynamicIndexing = 1;
  EXPECT_EQ(both->GetFirstMinusOneValue(), 4);
  EXPECT_EQ(both->GetDynamicIndexing(), 1);
  EXPECT_TRUE(GLSymbol::IsPerVertexArrayKind(39));
  EXPECT_FALSE(GLSymbol::IsPerVertexArrayKind(38));
}

TEST(GLSymbolTest, ArrayStructElementNeedsAnArrayMember) {
  SymbolPtr s = Make(false, true);
  EXPECT_FALSE(s->HasArrayStructElement());
  auto list = SharedRef<RefCountedVecShStructElementInfo>::Make();
  ShStructElementInfo* e = list->AppendNew();
  e->name = "s.a";
  e->arraySize = 1;
  s->SetStructElementInfo(list);
  EXPECT_FALSE(s->HasArrayStructElement());
  // The symbol shares this entry, so a change made after the list was handed over is seen at once.
  // A size of 1 does not make the member an array; 2 does.
  e->arraySize = 2;
  EXPECT_TRUE(s->HasArrayStructElement());
  SymbolPtr a = Make(true, false);
  a->SetStructElementInfo(list);
  EXPECT_FALSE(a->HasArrayStructElement());
  EXPECT_FALSE(a->GetStructElementInfo());
  EXPECT_EQ(list->RefCount(), 2);
  // Destroying the symbol gives back its reference and leaves list as the one holder.
  s.reset();
  EXPECT_EQ(list->RefCount(), 1);
}

}  // namespace
}  // namespace orv::SCL
