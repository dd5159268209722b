// Emission over registers and components: the instruction sequences of
// matrices, doubles, swizzled and run-time indexed destinations and sources,
// read back as IL text after the assembler round trip.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "gl/compiler/emission.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/tests/emit_test_compiler.h"
#include "gl/compiler/tests/il_evaluator.h"
#include "glsl/tree/types.h"

namespace orv::SCL {
namespace {

using testing::EmitTestCompiler;
using testing::ExpectRoundTrip;

// Emits IL through ILEmitter into the token streams of an EmitTestCompiler and checks it in two
// ways: by searching the text that Program returns, and by running the streams in an IlEvaluator
// with seeded registers. A test makes symbols, wraps them with FullOperand, then changes the
// operand's swizzle, index registers or offset before emitting. Program copies the streams, so it
// has to be called after the emission. Seeds such as 10 * r + component make each value tell which
// register and component it came from.
GLOperand FullOperand(GLSymbol* s) {
  GLOperand op;
  op.symbol = s;
  op.components = 0;
  SetWriteMaskForShape(s->typeDesc, op.components);
  return op;
}

SCLTypeDesc Desc(int32_t kind, int32_t shape) {
  SCLTypeDesc d;
  d.basicKind = kind;
  d.shape = shape;
  return d;
}

// Matches anywhere in the text, so "add " is also found inside "iadd " and "mov " inside "dmov ".
// Where that matters, callers put a newline in front of the word to tie it to the start of a line.
size_t Count(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// The function's literals and instructions as one program's text.
std::string Program(const EmitTestCompiler& c) {
  // Literals go ahead of the instructions so that they are declared before the code that reads
  // them.
  std::vector<uint32_t> body = c.literals;
  body.insert(body.end(), c.instructions.begin(), c.instructions.end());
  return ExpectRoundTrip(testing::VertexProgram(body));
}

TEST(Emission, MatricesStepOverTheirColumns) {
  for (int32_t layout : {0, kMatrixRowMajor}) {
    EmitTestCompiler c;
    // Both shapes fill three registers: mat3 has three columns, and a row-major mat2x3 has three
    // rows of two. Stepping the second one by columns would give two adds instead of three.
    SCLTypeDesc d = Desc(glsl::kTypeFloat, layout == 0 ? kShapeMat3 : kShapeMat2x3);
    d.matrixLayout = layout;
    GLSymbol* a = c.NewTempSymbol(d);
    GLSymbol* b = c.NewTempSymbol(d);
    GLSymbol* r = c.NewTempSymbol(d);
    ILEmitter e(c, c.instructions);
    const GLOperand sources[2] = {FullOperand(a), FullOperand(b)};
    e.EmitOp(IlOp("add"), FullOperand(r), sources, 2);
    const std::string text = Program(c);
    const int32_t steps = layout == 0 ? 3 : 3;  // mat3 columns, or mat2x3 rows in row-major
    EXPECT_EQ(Count(text, "add "), static_cast<size_t>(steps)) << text;
    for (int32_t i = 0; i < steps; ++i) {
      const std::string line = "add r" + std::to_string(r->registerNumber + i) + ".";
      EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    EXPECT_TRUE(c.compileOk);
  }
}

TEST(Emission, DoubleMoveIsOneDmovPerDouble) {
  EmitTestCompiler c;
  GLSymbol* a = c.NewTempOfKind(kShapeVec4, glsl::kTypeDouble);
  GLSymbol* r = c.NewTempOfKind(kShapeVec4, glsl::kTypeDouble);
  ILEmitter e(c, c.instructions);
  const GLOperand source = FullOperand(a);
  e.EmitOp(IlOp("mov"), FullOperand(r), &source, 1);
  const std::string text = Program(c);
  EXPECT_EQ(Count(text, "dmov "), 4u) << text;
  // The leading newline keeps the four dmov lines from being counted as mov.
  EXPECT_EQ(Count(text, "\nmov "), 0u) << text;
  // A double takes two components, so a dvec4 spans two registers: x and y in the first, z and w
  // in the second. The fourth double therefore lands in zw of the register after r's first.
  const std::string r2 = "r" + std::to_string(r->registerNumber + 1);
  EXPECT_NE(text.find("dmov " + r2 + ".__zw"), std::string::npos) << text;
}

TEST(Emission, SwizzledDestinationGoesThroughAPackedTemporary) {
  EmitTestCompiler c;
  GLSymbol* v = c.NewTempOfKind(kShapeVec4, glsl::kTypeFloat);  // r1
  GLSymbol* w = c.NewTempOfKind(kShapeVec2, glsl::kTypeFloat);  // r2
  ILEmitter e(c, c.instructions);
  GLOperand dst = FullOperand(v);
  // v.y takes w.x and v.x takes w.y. The value is first packed into r3 in source order, then r1.xy
  // reads r3.yx, which puts each component in its place. The register numbers in the expected text
  // follow from the order of allocation in a new compiler.
  dst.SetSwizzle(kSelY, kSelX, 0, 0);  // v.yx = w
  const GLOperand source = FullOperand(w);
  e.EmitOp(IlOp("mov"), dst, &source, 1);
  const std::string text = Program(c);
  EXPECT_NE(text.find("mov r3.xy__, r2.xyyy"), std::string::npos) << text;
  EXPECT_NE(text.find("mov r1.xy__, r3.yx00"), std::string::npos) << text;
}

TEST(Emission, RuntimeIndexedColumnAndComponentWrites) {
  {
    EmitTestCompiler c;  // m[i] = col on a mat3
    GLSymbol* m = c.NewTempSymbol(Desc(glsl::kTypeFloat, kShapeMat3));
    GLSymbol* col = c.NewTempOfKind(kShapeVec3, glsl::kTypeFloat);
    ILEmitter e(c, c.instructions);
    // The write mask comes from the vec3 column, and then the symbol is replaced by the matrix, so
    // the operand means one column's worth of components inside m.
    GLOperand dst = FullOperand(col);
    dst.symbol = m;
    // The number only has to be recognisable, since this program is read as text and not run.
    dst.altIndexReg = 40;
    const GLOperand source = FullOperand(col);
    e.EmitOp(IlOp("mov"), dst, &source, 1);
    const std::string text = Program(c);
    // Three columns need only two comparisons: index 0 and index 1 are tested, and the last else
    // takes the remaining column. Each column still has its own mov, which the loop below looks
    // for.
    EXPECT_EQ(Count(text, "ieq "), 2u) << text;
    EXPECT_EQ(Count(text, "if_logicalnz "), 2u) << text;
    EXPECT_EQ(Count(text, "endif"), 2u) << text;
    EXPECT_EQ(Count(text, "else"), 2u) << text;
    for (int32_t i = 0; i < 3; ++i)
      EXPECT_NE(text.find("mov r" + std::to_string(m->registerNumber + i) + ".xyz_"), std::string::npos) << text;
    EXPECT_TRUE(c.compileOk);
  }
  {
    EmitTestCompiler c;  // v[i] = s on a vec4
    GLSymbol* v = c.NewTempOfKind(kShapeVec4, glsl::kTypeFloat);
    GLSymbol* s = c.NewTempOfKind(kShapeScalar, glsl::kTypeFloat);
    ILEmitter e(c, c.instructions);
    GLOperand dst = FullOperand(v);
    dst.componentIndexReg = 41;
    const GLOperand source = FullOperand(s);
    e.EmitOp(IlOp("mov"), dst, &source, 1);
    const std::string text = Program(c);
    EXPECT_NE(text.find("iadd "), std::string::npos) << text;
    // The index has a literal subtracted from it in all four components at once, and a single
    // cmov_logical then writes the whole of r1. A component write thus needs no chain of branches,
    // unlike the column write above.
    EXPECT_NE(text.find(", r41.x, l0_neg(xyzw)"), std::string::npos) << text;
    EXPECT_NE(text.find("cmov_logical r1, "), std::string::npos) << text;
    EXPECT_EQ(Count(text, "cmov_logical"), 1u) << text;
  }
}

TEST(Emission, RuntimeIndexedComponentRead) {
  EmitTestCompiler c;  // f = v[i] on a vec3
  GLSymbol* v = c.NewTempOfKind(kShapeVec3, glsl::kTypeFloat);
  GLSymbol* f = c.NewTempOfKind(kShapeScalar, glsl::kTypeFloat);
  ILEmitter e(c, c.instructions);
  GLOperand source = FullOperand(v);
  source.componentIndexReg = 42;
  e.EmitOp(IlOp("mov"), FullOperand(f), &source, 1);
  const std::string text = Program(c);
  EXPECT_EQ(Count(text, "iadd "), 1u) << text;
  EXPECT_EQ(Count(text, "cmov_logical "), 1u) << text;
  // Two adds join the three components of the vec3 into one scalar after the cmov_logical. The
  // newline keeps the iadd out of this count.
  EXPECT_EQ(Count(text, "\nadd "), 2u) << text;
  EXPECT_TRUE(c.compileOk);
}

// A swizzled column of a double matrix, picked by its register offset:
// each double from the column's own registers.
TEST(Emission, SwizzledDoubleMatrixColumn) {
  struct Case {
    int32_t shape;
    uint32_t offset;  // the column's first register
    uint32_t s0, s1, s2;
    std::vector<std::string> reads;  // register offset and pair of each double
  };
  // Each column of a double mat3 or mat4 takes two registers and each column of a mat2 takes one,
  // so offsets 2, 6 and 1 are the second, fourth and second columns. In the first case z sits in
  // xy of the column's second register, x in xy of its first and y in zw of its first.
  const Case cases[] = {
      {kShapeMat3, 2, kSelZ, kSelX, kSelY, {"+1.xyxy", "+0.xyxy", "+0.zwzw"}},
      {kShapeMat4, 6, kSelW, kSelZ, kSelAbsent, {"+1.zwzw", "+1.xyxy"}},
      {kShapeMat2, 1, kSelY, kSelX, kSelAbsent, {"+0.zwzw", "+0.xyxy"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.shape);
    EmitTestCompiler c;
    GLSymbol* m = c.NewTempOfKind(k.shape, glsl::kTypeDouble);
    ILEmitter e(c, c.instructions);
    GLOperand column = FullOperand(m);
    // This assignment replaces the mask FullOperand stored and leaves only the register offset, so
    // the selection comes from the swizzle set next.
    column.components = k.offset << operand_bits::kRegisterOffsetShift;
    column.SetSwizzle(k.s0, k.s1, k.s2, kSelAbsent);
    const GLOperand moved = e.MoveDoubleSelection(column);
    ASSERT_TRUE(c.compileOk);
    // The selected doubles must arrive in a symbol of their own, not in the matrix.
    ASSERT_NE(moved.symbol, m);
    const std::string text = Program(c);
    for (const std::string& read : k.reads) {
      // The character after the plus sign is the register within the column, and the rest is the
      // swizzle text. With m at r1, the mat4 entry "+1.zwzw" gives 1 + 6 + 1, so the text must
      // contain ", r8.zwzw".
      const int32_t reg = m->registerNumber + static_cast<int32_t>(k.offset) + (read[1] - '0');
      EXPECT_NE(text.find(", r" + std::to_string(reg) + read.substr(2)), std::string::npos) << read << "\n" << text;
    }
    // One dmov for each selected double also proves that the column's other doubles are not
    // copied.
    EXPECT_EQ(Count(text, "dmov "), k.reads.size()) << text;
  }
}

// Array buffers are read with `load` at addresses computed from the
// first register and the run-time indexes; the evaluator's buffer holds one
// element per address, so each case checks both the addresses and where
// each loaded value lands.
TEST(Emission, ArrayBufferReads) {
  using testing::IlEvaluator;
  constexpr uint32_t kResource = 2;
  struct Case {
    const char* what;
    int32_t shape;
    int32_t arraySize;
    int32_t packing;
    int32_t firstRegister;
    int32_t index;       // the element index register's value (pre-scaled), -1 none
    int32_t column;      // run-time column, -1 none
    int32_t component;   // run-time component, -1 none
    std::array<uint32_t, 4> selection;
    size_t loads;
    IlEvaluator::Value expected;
  };
  // The expected numbers are 100 times the address plus the component. A vec3 element takes three
  // addresses, so index value 3 is element 1 and reads 3, 4 and 5. The packed vec4 starts at 4, so
  // w is at 7 and y at 5. Column 1 of the mat2 starting at 2 is address 3, and component 2 of the
  // vec3 starting at 3 is address 5.
  const Case cases[] = {
      {"vec4 element at a run-time index", kShapeVec4, 3, 0, 0, 2, -1, -1, {kSelX, kSelY, kSelZ, kSelW}, 1,
       {200, 201, 202, 203}},
      {"vec3 element: three scalar loads", kShapeVec3, 3, 0, 0, 3, -1, -1, {kSelX, kSelY, kSelZ, kSelAbsent}, 3,
       {300, 400, 500, 0}},
      {"packed vec4: only the selected components", kShapeVec4, 1, 1, 4, -1, -1, -1,
       {kSelW, kSelY, kSelAbsent, kSelAbsent}, 2, {700, 500, 0, 0}},
      {"mat2 column chosen at run time", kShapeMat2, 1, 0, 2, -1, 1, -1, {kSelX, kSelY, kSelAbsent, kSelAbsent}, 1,
       {300, 301, 0, 0}},
      {"vec3 component chosen at run time", kShapeVec3, 1, 0, 3, -1, -1, 2, {kSelX, kSelY, kSelZ, kSelAbsent}, 1,
       {500, 500, 500, 500}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EmitTestCompiler c;
    SCLTypeDesc d = Desc(glsl::kTypeFloat, k.shape);
    d.arraySize = k.arraySize;
    GLSymbol* buffer = c.NewTempSymbol(d);
    buffer->kind = kSymArrayBuffer;
    buffer->registerNumber = k.firstRegister;
    buffer->auxiliaryNumber = static_cast<int32_t>(kResource);
    buffer->packingMode = k.packing;
    GLSymbol* index = c.NewTempOfKind(kShapeScalar, glsl::kTypeInt);
    // The width is read off the last selector present; every case selects at least two components,
    // so 2 is the floor. The shape in the next statement relies on scalar to vec4 having
    // consecutive values.
    const int32_t width = k.selection[3] != kSelAbsent ? 4 : (k.selection[2] != kSelAbsent ? 3 : 2);
    GLSymbol* r = c.NewTempOfKind(k.component >= 0 ? kShapeScalar : kShapeScalar + width - 1, glsl::kTypeFloat);
    GLOperand source = FullOperand(buffer);
    std::unique_ptr<GLSymbol> element;
    // The element operand replaces the whole of source, so this has to come before the index
    // registers and the swizzle are set. The unique_ptr holds the element's symbol until the end
    // of the iteration, past the EmitOp call that reads it.
    if (k.arraySize > 1) {
      source = buffer->MakeElementOperand(0);
      element.reset(source.symbol);
    }
    // One register serves all three kinds of index because no case sets more than one of them.
    if (k.index >= 0) source.indexReg = index->registerNumber;
    if (k.column >= 0) source.altIndexReg = index->registerNumber;
    if (k.component >= 0) source.componentIndexReg = index->registerNumber;
    source.SetSwizzle(k.selection[0], k.selection[1], k.selection[2], k.selection[3]);
    ILEmitter e(c, c.instructions);
    e.EmitOp(IlOp("mov"), FullOperand(r), &source, 1);
    ASSERT_TRUE(c.compileOk) << c.messages.InfoLog();
    const std::string text = Program(c);
    EXPECT_EQ(Count(text, "load_resource(2)"), k.loads) << text;

    IlEvaluator ev;
    std::vector<IlEvaluator::Value>& memory = ev.buffers[kResource];
    // Address a holds 100a to 100a + 3. For the shapes loaded one component at a time, the memory
    // is then rewritten with zeros outside x, so a load that picked another component would return
    // 0 and fail.
    for (uint32_t a = 0; a < 10; ++a) memory.push_back({100 * a, 100 * a + 1, 100 * a + 2, 100 * a + 3});
    // Components one by one: the value sits in the element's x.
    if (k.shape == kShapeVec3 || k.packing != 0)
      for (uint32_t a = 0; a < 10; ++a) memory[a] = {100 * a, 0, 0, 0};
    // The packed case has no run-time index, so -1 is stored here as a large unsigned value; its
    // operand names no index register.
    const int32_t runtime = k.index >= 0 ? k.index : (k.column >= 0 ? k.column : k.component);
    ev.Reg(4, static_cast<uint32_t>(index->registerNumber)) = {static_cast<uint32_t>(runtime), 0, 0, 0};
    ASSERT_TRUE(ev.Run(c.literals, c.instructions)) << ev.error << "\n" << text;
    const IlEvaluator::Value& got = ev.Reg(4, static_cast<uint32_t>(r->registerNumber));
    // With a run-time component the result is a scalar, so only x is compared.
    for (int i = 0; i < (k.component >= 0 ? 1 : width); ++i) EXPECT_EQ(got[static_cast<size_t>(i)], k.expected[static_cast<size_t>(i)]) << i << "\n" << text;
  }
}

// m[i][j] = d on a dmat3 with both indexes known only at run time: the
// chosen double changes, the column's other doubles and the other columns
// keep their values.
TEST(Emission, RunTimeDoubleComponentOfARunTimeColumn) {
  using testing::IlEvaluator;
  EmitTestCompiler c;
  GLSymbol* m = c.NewTempSymbol(Desc(glsl::kTypeDouble, kShapeMat3));
  GLSymbol* d = c.NewTempOfKind(kShapeScalar, glsl::kTypeDouble);
  GLSymbol* i = c.NewTempOfKind(kShapeScalar, glsl::kTypeInt);
  GLSymbol* j = c.NewTempOfKind(kShapeScalar, glsl::kTypeInt);
  GLOperand dst = FullOperand(m);
  dst.altIndexReg = i->registerNumber;
  dst.componentIndexReg = j->registerNumber;
  ILEmitter e(c, c.instructions);
  const GLOperand source = FullOperand(d);
  e.EmitOp(IlOp("mov"), dst, &source, 1);
  ASSERT_TRUE(c.compileOk) << c.messages.InfoLog();
  const std::string text = Program(c);
  // The code is emitted once and run for all nine index pairs, with a new evaluator each time so
  // that no write carries over into the next pair.
  for (uint32_t column = 0; column < 3; ++column) {
    for (uint32_t component = 0; component < 3; ++component) {
      IlEvaluator ev;
      const auto reg = [](GLSymbol* s, uint32_t k) { return static_cast<uint32_t>(s->registerNumber) + k; };
      for (uint32_t r = 0; r < 6; ++r) ev.Reg(4, reg(m, r)) = {10 * r, 10 * r + 1, 10 * r + 2, 10 * r + 3};
      ev.Reg(4, reg(d, 0)) = {777, 888, 0, 0};
      ev.Reg(4, reg(i, 0)) = {column, 0, 0, 0};
      ev.Reg(4, reg(j, 0)) = {component, 0, 0, 0};
      ASSERT_TRUE(ev.Run(c.literals, c.instructions)) << ev.error << "\n" << text;
      // All six registers are compared, including the unused zw of each column's second register,
      // so a write that strays into the padding fails too.
      for (uint32_t r = 0; r < 6; ++r) {
        IlEvaluator::Value expected = {10 * r, 10 * r + 1, 10 * r + 2, 10 * r + 3};
        // Each column has two registers with two doubles in each. Column 1, component 2 is
        // register 2 * 1 + 2 / 2 = 3, components x and y; column 2, component 1 is register 4,
        // components z and w.
        if (r == 2 * column + component / 2) {
          expected[2 * (component % 2)] = 777;
          expected[2 * (component % 2) + 1] = 888;
        }
        EXPECT_EQ(ev.Reg(4, reg(m, r)), expected) << column << " " << component << " register " << r << "\n" << text;
      }
    }
  }
}

// A swizzled read of a whole double array selects the same doubles of
// every element.
TEST(Emission, SwizzledDoubleArray) {
  using testing::IlEvaluator;
  EmitTestCompiler c;
  SCLTypeDesc d = Desc(glsl::kTypeDouble, kShapeVec3);
  d.arraySize = 2;
  GLSymbol* a = c.NewTempSymbol(d);
  ILEmitter e(c, c.instructions);
  GLOperand source = FullOperand(a);
  source.SetSwizzle(kSelZ, kSelX, kSelAbsent, kSelAbsent);
  const GLOperand moved = e.MoveDoubleSelection(source);
  ASSERT_TRUE(c.compileOk) << c.messages.InfoLog();
  ASSERT_NE(moved.symbol, nullptr);
  // The result keeps the array size while its element shrinks to the two selected doubles.
  EXPECT_EQ(moved.symbol->typeDesc.arraySize, 2);
  EXPECT_EQ(moved.symbol->typeDesc.shape, kShapeVec2);
  const std::string text = Program(c);
  // Two doubles for each of two elements.
  EXPECT_EQ(Count(text, "dmov "), 4u) << text;
  IlEvaluator ev;
  const uint32_t from = static_cast<uint32_t>(a->registerNumber), to = static_cast<uint32_t>(moved.symbol->registerNumber);
  // dvec3 elements: registers 0-1 and 2-3; doubles x, y in the first, z in the second.
  for (uint32_t r = 0; r < 4; ++r) ev.Reg(4, from + r) = {10 * r, 10 * r + 1, 10 * r + 2, 10 * r + 3};
  ASSERT_TRUE(ev.Run(c.literals, c.instructions)) << ev.error << "\n" << text;
  // z of element 0 is in xy of the second source register (10, 11) and x is in xy of the first (0,
  // 1). A dvec2 fills one register, so element 1 follows directly in the next one.
  EXPECT_EQ(ev.Reg(4, to), (IlEvaluator::Value{10, 11, 0, 1}));        // element 0: z, x
  EXPECT_EQ(ev.Reg(4, to + 1), (IlEvaluator::Value{30, 31, 20, 21}));  // element 1: z, x
}

TEST(Emission, ArrayBufferAddressesFailPastThirtyTwoBits) {
  EmitTestCompiler c;
  GLSymbol* buffer = c.NewTempOfKind(kShapeVec4, glsl::kTypeFloat);
  buffer->kind = kSymArrayBuffer;
  // The buffer starts at the largest int32_t, so an address past it no longer fits.
  buffer->registerNumber = INT32_MAX;
  ILEmitter e(c, c.instructions);
  GLOperand source = FullOperand(buffer);
  const GLOperand address = e.ComputeArrayBufferAddress(source, 1, 1);
  // The failure shows in two places, a null symbol in the returned operand and a cleared
  // compileOk; a caller has to check before it uses the address.
  EXPECT_EQ(address.symbol, nullptr);
  EXPECT_FALSE(c.compileOk);
}

}  // namespace
}  // namespace orv::SCL
