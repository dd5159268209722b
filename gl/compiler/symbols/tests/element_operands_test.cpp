/*
 * These tests check how a GLSymbol hands out its parts: matrix columns, array elements and struct
 * members. A test sets up a parent symbol, asks for a part by index and gets a GLOperand that
 * pairs a new symbol with a component selection. The caller owns that symbol, so it goes into a
 * unique_ptr. The part's place is worked out from the parent's fields at the time of the call, so
 * they have to be set first. The block tests go the other way, from a member array up to the
 * interface block that records its used elements.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "gl/compiler/symbols/gl_symbol.h"
#include "glsl/tree/pool.h"
#include "glsl/tree/types.h"

namespace orv::SCL {
namespace {

using SymbolPtr = std::unique_ptr<GLSymbol>;

SymbolPtr MakeElementSymbol(bool isArray, bool isStruct) { return SymbolPtr(NewGLSymbol(isArray, isStruct)); }

SymbolPtr Matrix(int32_t basicKind, int32_t shape, int32_t kind, int32_t reg) {
  SymbolPtr m = MakeElementSymbol(false, false);
  m->name = "m";
  m->typeDesc.basicKind = basicKind;
  m->typeDesc.shape = shape;
  m->kind = kind;
  m->registerNumber = reg;
  return m;
}

// Column 2 of a mat3 at register 10 lies at 10 + 2 = 12, and the secondary register moves by the
// same step, 100 + 2 = 102. The column is a new symbol but carries over the matrix's names,
// semantic code, function set and minusOneValues.
TEST(ElementOperandTest, MatrixColumnsAreVectorsAtTheColumnRegisters) {
  SymbolPtr m = Matrix(glsl::kTypeFloat, kShapeMat3, kSymTemporary, 10);
  m->secondaryRegister = 100;
  m->semanticCode = 5;
  m->fullName = "blk.m";
  m->functionSet[1] = 2;
  m->minusOneValues = {7, 8, 9};
  GLOperand op = m->MakeElementOperand(2);
  std::unique_ptr<GLSymbol> column(op.symbol);
  ASSERT_NE(column, nullptr);
  EXPECT_FALSE(column->IsArray());
  EXPECT_EQ(column->typeDesc.shape, kShapeVec3);
  EXPECT_EQ(column->registerNumber, 12);
  EXPECT_EQ(column->secondaryRegister, 102);
  // The low twelve bits hold three bits per component, 1 to 4 for x to w and 0 for none. 0x0D1 is
  // 011 010 001 in binary: z, y, x from the top, with w empty.
  EXPECT_EQ(op.components & 0xFFFu, 0x0D1u);  // xyz of the identity selector
  EXPECT_EQ(column->name, "m");
  EXPECT_EQ(column->fullName, "blk.m");
  EXPECT_EQ(column->semanticCode, 5);
  EXPECT_EQ(column->functionSet, m->functionSet);
  EXPECT_EQ(column->minusOneValues, m->minusOneValues);
  EXPECT_EQ(op.indexReg, 0);

  // Column shapes of every matrix.
  const std::array<std::array<int32_t, 2>, 9> columns = {{{kShapeMat2, kShapeVec2},
                                                          {kShapeMat3x2, kShapeVec2},
                                                          {kShapeMat4x2, kShapeVec2},
                                                          {kShapeMat2x3, kShapeVec3},
                                                          {kShapeMat4x3, kShapeVec3},
                                                          {kShapeMat4, kShapeVec4},
                                                          {kShapeMat2x4, kShapeVec4},
                                                          {kShapeMat3x4, kShapeVec4},
                                                          {kShapeVec2, kShapeVec2}}};
  // The second number in a shape's name is the column height, so a mat3x2 gives vec2 columns. The
  // last row is a plain vec2, which keeps its shape and still moves on by one register.
  for (auto [matrix, column] : columns) {
    SymbolPtr s = Matrix(glsl::kTypeFloat, matrix, kSymTemporary, 0);
    std::unique_ptr<GLSymbol> e(s->MakeElementOperand(1).symbol);
    EXPECT_EQ(e->typeDesc.shape, column) << matrix;
    EXPECT_EQ(e->registerNumber, 1) << matrix;
  }
}

// Register -1 must stay -1: adding the index would turn it into 2 for column 3, a register that
// looks real but was never assigned. The empty selection says the same to code that looks at the
// operand alone.
TEST(ElementOperandTest, ASymbolWithoutRegistersGivesAnEmptySelection) {
  for (int32_t index : {0, 3}) {
    SymbolPtr m = Matrix(glsl::kTypeFloat, kShapeMat4, kSymTemporary, -1);
    GLOperand op = m->MakeElementOperand(index);
    std::unique_ptr<GLSymbol> column(op.symbol);
    EXPECT_EQ(op.components & 0xFFFu, 0u);
    EXPECT_EQ(column->registerNumber, -1);
  }
}

// In an array buffer the step between columns depends on packingMode. With 1 it is the column's
// component count, twice that for doubles. With 0 it is the column's register count, tripled for
// three rows and halved, rounding up, for doubles. A double mat3 has two registers per column, so
// 2 * 3 / 2 = 3. The secondary register does not move with the column, unlike a temporary's.
TEST(ElementOperandTest, ArrayBufferColumnStrides) {
  struct Case {
    int32_t basicKind, shape, packingMode, index, expected;
  };
  const Case cases[] = {
      {glsl::kTypeFloat, kShapeMat3, 1, 2, 20 + 2 * 3},   // components of a vec3
      {glsl::kTypeDouble, kShapeMat3, 1, 2, 20 + 2 * 6},  // doubled for doubles
      {glsl::kTypeFloat, kShapeMat3, 0, 2, 20 + 2 * 3},   // one register, tripled
      {glsl::kTypeFloat, kShapeMat4, 0, 2, 20 + 2 * 1},
      {glsl::kTypeDouble, kShapeMat3, 0, 1, 20 + 3},  // two registers, tripled, halved
      {glsl::kTypeDouble, kShapeMat4, 0, 1, 20 + 1},
      {glsl::kTypeDouble, kShapeMat2, 0, 1, 20 + 1},  // an odd stride rounds up, not to 0
  };
  for (const Case& c : cases) {
    SymbolPtr m = Matrix(c.basicKind, c.shape, kSymArrayBuffer, 20);
    m->packingMode = c.packingMode;
    m->secondaryRegister = 40;
    std::unique_ptr<GLSymbol> e(m->MakeElementOperand(c.index).symbol);
    EXPECT_EQ(e->registerNumber, c.expected) << c.shape << " double " << (c.basicKind == glsl::kTypeDouble);
    EXPECT_EQ(e->secondaryRegister, 40);
  }
}

// A register holds two doubles, so a column of three or four rows needs two operands and one of
// two rows needs one. The returned count is also the step between columns: column 1 from register
// 20 starts at 22 or at 21.
TEST(ElementOperandTest, DoubleColumnsFillOneOrTwoOperands) {
  struct Case {
    int32_t shape;
    int32_t count;
    uint32_t secondSelection;
  };
  // The second operand holds the rest of the column. For four rows that is two doubles, the full
  // selection 0x8D1; for three rows it is one double, which takes two components, so xy or 0x011.
  for (Case c : {Case{kShapeMat4, 2, 0x8D1}, Case{kShapeMat3, 2, 0x011}, Case{kShapeMat2x3, 2, 0x011},
                 Case{kShapeMat3x4, 2, 0x8D1}, Case{kShapeMat2, 1, 0}, Case{kShapeMat4x2, 1, 0}}) {
    SymbolPtr m = Matrix(glsl::kTypeDouble, c.shape, kSymTemporary, 20);
    m->secondaryRegister = 50;
    std::array<GLOperand, 2> pair;
    ASSERT_EQ(m->MakeDoubleColumnOperands(1, pair), c.count);
    std::unique_ptr<GLSymbol> first(pair[0].symbol), second(pair[1].symbol);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->registerNumber, 20 + c.count);
    EXPECT_EQ(first->secondaryRegister, 50 + c.count);
    EXPECT_EQ(pair[0].components & 0xFFFu, 0x8D1u);
    if (c.count == 1) {
      EXPECT_EQ(second, nullptr);
      EXPECT_EQ(first->typeDesc.shape, kShapeVec2);
      continue;
    }
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->registerNumber, 23);
    EXPECT_EQ(pair[1].components & 0xFFFu, c.secondSelection);
    EXPECT_EQ(second->typeDesc.shape, first->typeDesc.shape);
  }
  // Column 3 of a double mat4 starts at 0 + 3 * 2 = 6 and its second half follows at 7. The step
  // is two whole registers here, without the halving that MakeElementOperand applies in packing
  // mode 0.
  SymbolPtr buffer = Matrix(glsl::kTypeDouble, kShapeMat4, kSymArrayBuffer, 0);
  buffer->secondaryRegister = 9;
  std::array<GLOperand, 2> pair;
  buffer->MakeDoubleColumnOperands(3, pair);
  std::unique_ptr<GLSymbol> first(pair[0].symbol), second(pair[1].symbol);
  EXPECT_EQ(first->registerNumber, 6);
  EXPECT_EQ(second->registerNumber, 7);
  EXPECT_EQ(second->secondaryRegister, 9);
}

SymbolPtr Array(bool isStruct, int32_t kind, int32_t shape, int32_t size, int32_t reg) {
  SymbolPtr a = MakeElementSymbol(true, isStruct);
  a->name = "w";
  a->kind = kind;
  a->typeDesc.basicKind = glsl::kTypeFloat;
  a->typeDesc.shape = shape;
  a->typeDesc.arraySize = size;
  a->registerNumber = reg;
  return a;
}

TEST(ElementOperandTest, ArrayElementsByKind) {
  struct Case {
    int32_t kind;
    int32_t shape;
    int32_t index;
    int32_t parentRegister;
    int32_t expectedRegister;
  };
  // The register is the parent's plus the index times the registers of one element: 10 + 2 * 1 for
  // the float, 10 + 1 * 3 for the mat3.
  const Case cases[] = {
      {kSymTemporary, kShapeScalar, 2, 10, 12},     // w[2] of a float array
      {kSymTemporary, kShapeMat3, 1, 10, 13},       // a column run per element
      {kSymPerVertexInput, kShapeVec4, 1, 6, 6},    // selects a vertex, keeps the register
      {kSymArrayBuffer, kShapeVec3, 1, 0, 3},       // three rows per register
      {kSymTemporary, kShapeVec4, 1, -1, -1},       // no registers, no components
  };
  for (const Case& k : cases) {
    SymbolPtr a = Array(false, k.kind, k.shape, 4, k.parentRegister);
    GLOperand op = a->MakeElementOperand(k.index);
    SymbolPtr e(op.symbol);
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(e->IsArray());
    EXPECT_EQ(e->name, "w[" + std::to_string(k.index) + "]");
    EXPECT_EQ(e->typeDesc.arraySize, 1);
    EXPECT_EQ(e->registerNumber, k.expectedRegister) << k.kind;
    EXPECT_EQ(e->kind, k.kind);
    EXPECT_EQ(e->parent, a.get());
    EXPECT_EQ(op.components == 0, k.parentRegister == -1);
  }
}

// A two-dimensional array's element is an array of the second size at the
// same first register that records where it lies: its vertex when the array
// is per vertex (gl_TexCoordIn[v][k]), else its rows; the row's elements
// keep the row's register and vertex and add their own place to the base.
// Per-vertex block members (member flag set) stay plain per-vertex elements.
TEST(ElementOperandTest, TwoDimensionalArraysGiveRowsThatRecordTheirPosition) {
  struct Case {
    int32_t kind;
    int32_t memberFlag;
    int32_t shape;
    bool rows;
    int32_t vertex;       // of element (2, 3)
    int32_t elementBase;  // of element (2, 3)
  };
  const Case cases[] = {
      {kSymPerVertexInput, 0, kShapeVec4, true, 2, 3},   // gl_TexCoordIn[2][3]
      {kSymPerVertexInput, 0, kShapeMat2, true, 2, 6},   // two registers per element
      {kSymTemporary, 0, kShapeVec4, true, 0, 2 * 5 + 3},
      {kSymPerVertexInput, 1, kShapeVec4, false, 0, 0},  // a member: read per vertex
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind * 10 + c.memberFlag);
    SymbolPtr a = Array(false, c.kind, c.shape, 3, 7);
    // Array kind 2 makes the array two-dimensional, with SetArrayLength giving the first size and
    // SetArrayValue3 the second, which is the row length. For the per-vertex mat2 the 2 goes to
    // vertexIndex and the base is 3 * 2 = 6.
    a->SetArrayKind(2);
    a->SetArrayLength(3);
    a->SetArrayValue3(5);
    // The member flag shares the packingMode field. HasArrayElements depends on it to tell a
    // per-vertex block member from a per-vertex array.
    a->packingMode = c.memberFlag;
    EXPECT_EQ(a->HasArrayElements(), c.rows);
    GLOperand rowOp = a->MakeElementOperand(2);
    SymbolPtr row(rowOp.symbol);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->IsArray(), c.rows);
    EXPECT_EQ(row->registerNumber, 7);
    if (!c.rows) continue;
    EXPECT_EQ(row->name, "w[2]");
    EXPECT_EQ(row->typeDesc.arraySize, 5);
    // The row has dropped array kind 2, so asking it for an element gives a plain symbol and not
    // another row. Its register is still that of the whole array; the offset is kept apart in
    // vertexIndex and elementBase.
    EXPECT_FALSE(row->IsArrayKindTwo());
    EXPECT_TRUE(row->IsPositionedElement());
    GLOperand elementOp = row->MakeElementOperand(3);
    SymbolPtr element(elementOp.symbol);
    ASSERT_NE(element, nullptr);
    EXPECT_FALSE(element->IsArray());
    EXPECT_EQ(element->name, "w[2][3]");
    EXPECT_EQ(element->registerNumber, 7);
    EXPECT_EQ(element->vertexIndex, c.vertex);
    EXPECT_EQ(element->elementBase, c.elementBase);
    EXPECT_EQ(element->parent, row.get());
  }
}

// Supplies struct types whose nodes live in a pool. The pool is declared before the scope that
// refers to it, so the scope is destroyed first. PopAll runs in the destructor, after the test
// body and its symbols are gone, so nothing a symbol's type description may refer to is freed
// under it.
class StructPartsTest : public ::testing::Test {
 protected:
  StructPartsTest() : pool_(false, 8192, glsl::TPool::kMinAlignment), scope_(&pool_) {}
  ~StructPartsTest() override { pool_.PopAll(); }
  // The types are copied into the pool because the member list stores pointers, while the types in
  // the initializer list are temporaries that end with the call.
  glsl::TType Struct(std::initializer_list<std::pair<glsl::TType, const char*>> members) {
    auto* list = glsl::PoolMake<glsl::TTypeList>();
    for (const auto& [type, field] : members) {
      glsl::TType* t = glsl::PoolMake<glsl::TType>(type);
      t->SetFieldName(field);
      list->push_back({t, 1});
    }
    return glsl::TType(list, "S", false);
  }
  glsl::TPool pool_;
  glsl::TPoolScope scope_;
};

// The struct starts at register 5: a takes 5, the mat4 b takes 6 to 9, so c begins at 5 + 1 + 4 =
// 10.
TEST_F(StructPartsTest, MembersFollowTheRegistersBeforeThem) {
  glsl::TType s = Struct({{glsl::TType(glsl::kTypeFloat, 0, 1), "a"},
                          {glsl::TType(glsl::kTypeFloat, 0, 4, 4, true), "b"},
                          {glsl::TType(glsl::kTypeFloat, 0, 2), "c"}});
  SymbolPtr st = MakeElementSymbol(false, true);
  ASSERT_TRUE(BuildSCLTypeDesc(st->typeDesc, s));
  st->name = "s";
  st->kind = kSymTemporary;
  st->registerNumber = 5;
  GLOperand op = st->MakeElementOperand(2);
  SymbolPtr c(op.symbol);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->name, "s.c");
  EXPECT_EQ(c->registerNumber, 10);
  EXPECT_EQ(c->typeDesc.shape, kShapeVec2);
  EXPECT_EQ(op.components, 0x011u);  // xy
  EXPECT_EQ(c->packingMode, 1);
  // Out of range or no member list: no symbol.
  EXPECT_EQ(st->MakeElementOperand(3).symbol, nullptr);
  EXPECT_EQ(st->MakeElementOperand(-1).symbol, nullptr);
}

TEST_F(StructPartsTest, ComponentCountsAndStructArrayElements) {
  glsl::TType s = Struct({{glsl::TType(glsl::kTypeFloat, 0, 3), "p"}, {glsl::TType(glsl::kTypeFloat, 0, 1), "q"}});
  SymbolPtr one = MakeElementSymbol(false, true);
  ASSERT_TRUE(BuildSCLTypeDesc(one->typeDesc, s));
  EXPECT_EQ(one->GetComponentCount(), 4);
  SymbolPtr three = MakeElementSymbol(true, true);
  three->typeDesc = one->typeDesc;
  three->typeDesc.arraySize = 3;
  three->name = "t";
  three->kind = kSymTemporary;
  three->registerNumber = 20;
  EXPECT_EQ(three->GetComponentCount(), 12);
  GLOperand op = three->MakeElementOperand(2);
  SymbolPtr e(op.symbol);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->IsStruct());
  EXPECT_FALSE(e->IsArray());
  EXPECT_EQ(e->name, "t[2]");
  EXPECT_EQ(e->registerNumber, 24);  // two registers per element
  // In an array buffer the members are placed by components, and so are
  // the elements: {vec3 p; float q} takes four units, not its two packed
  // registers, so element 1 does not overlap element 0's q.
  three->kind = kSymArrayBuffer;
  three->registerNumber = 0;
  GLOperand inBuffer = three->MakeElementOperand(1);
  SymbolPtr b(inBuffer.symbol);
  ASSERT_NE(b, nullptr);
  // Element 1 starts at 1 * 4 = 4, and its q follows the three components of p, at 4 + 3 = 7.
  // Counted in whole registers the element would start at 2, inside element 0, whose units run
  // from 0 to 3.
  EXPECT_EQ(b->registerNumber, 4);
  GLOperand q = b->MakeElementOperand(1);
  SymbolPtr qs(q.symbol);
  ASSERT_NE(qs, nullptr);
  EXPECT_EQ(qs->registerNumber, 7);
  // Without the type's members the element list still counts.
  SymbolPtr listed = MakeElementSymbol(false, true);
  listed->typeDesc.shape = kShapeStruct;
  auto list = SharedRef<RefCountedVecShStructElementInfo>::Make();
  list->AppendNew()->shape = kShapeVec3;
  list->AppendNew()->shape = kShapeScalar;
  listed->SetStructElementInfo(std::move(list));
  EXPECT_EQ(listed->GetComponentCount(), 4);
}

// The operand-level element and member: the container becomes the part's
// parent and its two index registers carry over; a container of the other
// kind, a missing member or no symbol gives no symbol.
TEST_F(StructPartsTest, ElementAndMemberOperandsCarryTheIndexRegisters) {
  SymbolPtr a = Array(false, kSymTemporary, kShapeScalar, 4, 10);
  glsl::TType s = Struct({{glsl::TType(glsl::kTypeFloat, 0, 1), "a"},
                          {glsl::TType(glsl::kTypeFloat, 0, 4, 4, true), "b"},
                          {glsl::TType(glsl::kTypeFloat, 0, 2), "c"}});
  SymbolPtr st = MakeElementSymbol(false, true);
  ASSERT_TRUE(BuildSCLTypeDesc(st->typeDesc, s));
  st->name = "s";
  st->kind = kSymTemporary;
  st->registerNumber = 5;
  struct Case {
    GLSymbol* container;
    bool member;
    int32_t index;
    int32_t expectedRegister;  // -1: no part
  };
  const Case cases[] = {
      {a.get(), false, 2, 12},   {st.get(), true, 2, 10},  {st.get(), true, 1, 6},
      {st.get(), false, 0, -1},  {a.get(), true, 0, -1},   {st.get(), true, 3, -1},
      {nullptr, false, 0, -1},   {nullptr, true, 0, -1},
  };
  for (const Case& c : cases) {
    GLOperand container{c.container, 0x8D1, 7, 8, 9, 3};
    // The result starts out filled, so a field that a call forgot to write would show. A failed
    // call has to null the symbol: otherwise owned below would delete a, which its own unique_ptr
    // deletes as well.
    GLOperand part{a.get(), 0x8D1, 1, 1, 1, 1};
    const bool made = c.member ? GLOperand::MemberOperand(part, container, c.index)
                               : GLOperand::ElementOperand(part, container, c.index);
    SymbolPtr owned(part.symbol);
    EXPECT_EQ(made, c.expectedRegister >= 0) << c.member << c.index;
    if (!made) {
      EXPECT_EQ(part.symbol, nullptr);
      continue;
    }
    EXPECT_EQ(owned->registerNumber, c.expectedRegister);
    EXPECT_EQ(owned->parent, c.container);
    EXPECT_EQ(part.indexReg, 7);
    EXPECT_EQ(part.outerIndexReg, 8);
    EXPECT_EQ(part.altIndexReg, 0);
    EXPECT_EQ(part.componentIndexReg, 0);
  }
  // Resetting a part's selection: the full mask of its shape, none without
  // a register.
  GLOperand column{st.get(), 0x001};
  ASSERT_TRUE(GLOperand::MemberOperand(column, GLOperand{st.get()}, 1));
  SymbolPtr b(column.symbol);
  // The selection is narrowed to y so that the reset has something to undo. b is a mat4, whose
  // full selection is xyzw. ResetSwizzle looks at the symbol's register on each call, so taking
  // the register away empties the selection.
  column.SetSwizzle(kSelY, 0, 0, 0);
  column.ResetSwizzle();
  EXPECT_EQ(column.components, 0x8D1u);
  b->registerNumber = -1;
  column.ResetSwizzle();
  EXPECT_EQ(column.components, 0u);
}

// An interface block (array of blocks or block) with one member list.
struct BlockFixture {
  // The name arr is there twice so that lookups by name have a duplicate to settle. The fixture
  // and the block share one list, which makes 2 the resting reference count the tests compare
  // with.
  explicit BlockFixture(bool blockIsArray) : block(NewGLSymbol(blockIsArray, true)) {
    block->name = "blk";
    block->typeDesc.basicKind = glsl::kTypeInterfaceBlock;
    members = SharedRef<RefCountedVecInterfaceElementInfo>::Make();
    for (const char* n : {"gl_Position", "gl_ClipDistance", "arr", "arr"}) members->AppendNew()->name = n;
    block->SetBlockMemberInfo(members);
  }
  _ShInterfaceMemberInfo& Member(size_t i) { return *members->At(i); }

  std::unique_ptr<GLSymbol> block;
  SharedRef<RefCountedVecInterfaceElementInfo> members;
};

// MarkElementUsed goes from the array to its parent block and finds the member by the array's name
// without the block's prefix. An index is kept once, in order of first use, so 3, 3, 3, 1 leaves
// {3, 1}.
TEST(BlockMemberUseTest, AnArrayMemberOfABlockRecordsItsElementsOnce) {
  BlockFixture f(false);
  SymbolPtr arr = MakeElementSymbol(true, false);
  arr->name = "blk.arr";
  arr->parent = f.block.get();
  for (int k = 0; k < 3; ++k) arr->MarkElementUsed(3);
  arr->MarkElementUsed(1);
  EXPECT_EQ(f.Member(2).usedElements.Values(), (std::vector<int32_t>{3, 1}));
  EXPECT_TRUE(f.Member(3).usedElements.Empty());  // the first of two equal names
  EXPECT_EQ(f.members->RefCount(), 2);            // every reference taken came back

  // Without a struct parent nothing is recorded.
  SymbolPtr loose = MakeElementSymbol(true, false);
  loose->name = "blk.arr";
  loose->MarkElementUsed(5);
  EXPECT_FALSE(f.Member(2).usedElements.Contains(5));
  // A struct parent that is not an interface block records nothing.
  f.block->typeDesc.basicKind = glsl::kTypeStruct;
  arr->MarkElementUsed(6);
  EXPECT_FALSE(f.Member(2).usedElements.Contains(6));
}

// The element blk[1] has no member list of its own, so the use has to travel one step further, to
// the block array above it.
TEST(BlockMemberUseTest, AMemberArrayOfABlockArrayElementRecordsInTheBlockArray) {
  BlockFixture f(true);  // blk[2]
  SymbolPtr element = MakeElementSymbol(false, true);
  element->name = "blk[1]";
  element->typeDesc.basicKind = glsl::kTypeInterfaceBlock;
  element->parent = f.block.get();
  SymbolPtr arr = MakeElementSymbol(true, false);
  arr->name = "blk[1].arr";
  arr->parent = element.get();
  arr->MarkElementUsed(4);
  arr->MarkElementUsed(4);
  EXPECT_EQ(f.Member(2).usedElements.Values(), std::vector<int32_t>{4});
  EXPECT_EQ(f.members->RefCount(), 2);
}

// A register holds four clip distances and the highest used index decides the count: 5 needs a
// second register, 3 fits in the first. The member's own registerCount does not matter, as the 8
// shows.
TEST(BlockMemberUseTest, ClipDistanceCountsOneOrTwoRegisters) {
  BlockFixture f(false);
  GLStructSymbol* view = f.block->AsStructSymbol();
  f.Member(0).registerCount = 1;
  f.Member(2).registerCount = 3;
  for (int32_t i : {0, 5}) f.Member(1).usedElements.Add(i);
  EXPECT_EQ(GLStructSymbol::MemberRegisterCount(f.Member(1)), 2);
  _ShInterfaceMemberInfo low;
  low.name = "gl_ClipDistance";
  low.registerCount = 8;
  for (int32_t i : {0, 1, 2, 3}) low.usedElements.Add(i);
  EXPECT_EQ(GLStructSymbol::MemberRegisterCount(low), 1);

  // A member's entries begin at the sum of the register counts before it. With 1, 2 and 3
  // registers, member 1 begins at entry 1 and member 3 at 1 + 2 + 3 = 6. The counts come from the
  // members and not from the list, so an earlier drop does not shift the later starts, and the
  // erase has to stop at the list's end.
  f.block->memberRegisterList = {10, 11, 12, 13, 14, 15};
  view->DropClipDistanceMember(1);  // entries 1 and 2
  EXPECT_EQ(f.block->memberRegisterList, (std::vector<int32_t>{10, 13, 14, 15}));
  view->DropClipDistanceMember(2);  // starts at 1 + 2 = 3, runs past the end
  EXPECT_EQ(f.block->memberRegisterList, (std::vector<int32_t>{10, 13, 14}));
  view->DropClipDistanceMember(3);  // starts at 6: past the end, nothing
  view->DropClipDistanceMember(4);  // the end position
  view->DropClipDistanceMember(99);
  EXPECT_EQ(f.block->memberRegisterList, (std::vector<int32_t>{10, 13, 14}));
  EXPECT_EQ(f.members->RefCount(), 2);

  f.block->memberRegisterList.clear();
  view->DropClipDistanceMember(0);
  EXPECT_TRUE(f.block->memberRegisterList.empty());
}

}  // namespace
}  // namespace orv::SCL
