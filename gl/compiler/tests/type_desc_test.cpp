// Type descriptors: shapes, registers, sizes, masks, GL enumerants and the
// structure sums, including hostile sizes and nesting.
#include <gtest/gtest.h>

#include <initializer_list>

#include "gl/compiler/operand.h"
#include "gl/compiler/tests/recording_compiler.h"
#include "gl/compiler/type_desc.h"
#include "glsl/tree/pool.h"
#include "glsl/tree/types.h"

namespace orv::SCL {
namespace {

using glsl::TType;
using glsl::TTypeList;

// Builds GLSL types by hand, turns them into descriptors with BuildSCLTypeDesc and checks the
// shapes, register counts, byte sizes and masks derived from them. The static helpers return types
// by value, while Struct copies its members into the fixture's pool, because a structure holds
// pointers to its member types. Describe is for types that must build; tests of types that must be
// refused call BuildSCLTypeDesc directly and look at its result. The last tests cover the
// compiler's error reports, the GL enumerants and the helpers that work on a bare shape number.
class TypeDescTest : public ::testing::Test {
 protected:
  TypeDescTest() : pool_(false, 8192, glsl::TPool::kMinAlignment), scope_(&pool_) {}
  ~TypeDescTest() override { pool_.PopAll(); }

  static TType Scalar(glsl::TBasicType basic) { return TType(basic, glsl::kQualTemporary); }
  static TType Vector(glsl::TBasicType basic, int size) { return TType(basic, glsl::kQualTemporary, size); }
  // GLSL naming: columns first.
  static TType Matrix(glsl::TBasicType basic, int cols, int rows) {
    // The constructor takes the rows first, as the vector size, and then the columns, so mat2x3 is
    // passed on as 3, 2.
    return TType(basic, glsl::kQualTemporary, rows, cols, true);
  }
  static TType Array(TType type, int32_t size) {
    type.SetIsArray(true);
    type.SetArrayDims(1);
    // A size of 0 makes the array unsized; its length then comes from SetUsedSize.
    type.SetArraySize(0, size);
    return type;
  }
  TType* Pooled(const TType& type) { return glsl::PoolMake<TType>(type); }
  TType Struct(std::initializer_list<TType> members, int packing = 0) {
    auto* list = glsl::PoolMake<TTypeList>();
    // The list keeps pointers, so each member needs a pool copy that outlives the initializer
    // list.
    for (const TType& m : members) list->push_back({Pooled(m), 1});
    TType type(list, "S", false);
    type.SetBlockPacking(packing);
    return type;
  }
  static SCLTypeDesc Describe(const TType& type) {
    SCLTypeDesc desc;
    // A failed build is recorded but does not stop the test, so the descriptor is returned either
    // way.
    EXPECT_TRUE(BuildSCLTypeDesc(desc, type));
    return desc;
  }
  static TType WithPacking(TType type, int packing, int layout = 0) {
    type.SetBlockPacking(packing);
    type.SetMatrixLayout(layout);
    return type;
  }

  glsl::TPool pool_;
  glsl::TPoolScope scope_;
};

TEST_F(TypeDescTest, RegistersSizesAndMasks) {
  using glsl::kTypeDouble;
  using glsl::kTypeFloat;
  struct Case {
    const char* name;
    TType type;
    // The register count covers one array element: vec3[2] still has 1, while its byte size counts
    // both elements.
    int32_t shape, registers, slots;
    int64_t bytes;
    uint32_t mask;
  };
  const uint32_t none = 0xFFF;  // mask left alone
  // Without std140 a column takes whole 16-byte registers: a float is 16 bytes, and a dvec3 needs
  // 2 registers, 32 bytes. Row-major matrices count rows instead of columns, so mat2x3 goes from 2
  // registers to 3, and dmat3x4 has 4 rows of 2 registers each, 8 in all. The mat4 array is 4 * 16
  // * 100000000 = 6400000000 bytes, more than 32 bits hold.
  const Case cases[] = {
      {"float", Scalar(kTypeFloat), 0, 1, 1, 16, 0x001},
      {"float std140", WithPacking(Scalar(kTypeFloat), 3), 0, 1, 1, 4, 0x001},
      {"vec3 std140", WithPacking(Vector(kTypeFloat, 3), 3), 2, 1, 1, 12, 0x0D1},
      {"vec3[2] std140", WithPacking(Array(Vector(kTypeFloat, 3), 2), 3), 2, 1, 1, 32, 0x0D1},
      {"dvec3", Vector(kTypeDouble, 3), 2, 2, 2, 32, 0x0D1},
      {"dmat3", Matrix(kTypeDouble, 3, 3), 5, 6, 2, 96, 0x0D1},
      {"mat2x3", Matrix(kTypeFloat, 2, 3), 7, 2, 1, 32, 0x0D1},
      {"row_major mat2x3", WithPacking(Matrix(kTypeFloat, 2, 3), 0, 1), 7, 3, 1, 48, 0x011},
      {"mat4x3", Matrix(kTypeFloat, 4, 3), 12, 4, 1, 64, 0x0D1},
      {"row_major dmat3x4", WithPacking(Matrix(kTypeDouble, 3, 4), 0, 1), 10, 8, 2, 128, 0x0D1},
      {"mat3 std140", WithPacking(Matrix(kTypeFloat, 3, 3), 3), 5, 3, 1, 48, 0x0D1},
      {"atomic_uint std140", WithPacking(Scalar(glsl::kTypeAtomicUint), 3), 0, 1, 1, 4, 0x001},
      {"atomic_uint", Scalar(glsl::kTypeAtomicUint), 0, 1, 1, 4, 0x001},
      {"sampler3D", Scalar(glsl::kTypeSampler3D), 20, 1, 1, 16, none},
      {"float[100000000]", Array(Scalar(kTypeFloat), 100000000), 0, 1, 1, 1600000000, 0x001},
      {"mat4[100000000]", Array(Matrix(kTypeFloat, 4, 4), 100000000), 6, 4, 1, 6400000000, 0x8D1},
  };
  for (const Case& c : cases) {
    const SCLTypeDesc d = Describe(c.type);
    EXPECT_EQ(d.shape, c.shape) << c.name;
    EXPECT_EQ(d.RegisterCount(), c.registers) << c.name;
    EXPECT_EQ(d.SlotsPerColumn(), c.slots) << c.name;
    EXPECT_EQ(d.SizeInBytes(), c.bytes) << c.name;
    // All twelve mask bits start set, so a shape without a mask of its own shows up as 0xFFF; the
    // clamp bit is there to prove that bits outside the mask survive.
    uint32_t word = 0xFFFu | operand_bits::kClamp;
    SetWriteMaskForShape(d, word);
    EXPECT_EQ(word & 0xFFFu, c.mask) << c.name;
    EXPECT_EQ(word & operand_bits::kClamp, operand_bits::kClamp) << c.name;
  }
}

TEST_F(TypeDescTest, DescriptorWords) {
  TType type(glsl::kPrecisionMedium, glsl::kTypeFloat, glsl::kQualUniform, 4);
  type.SetAuxWord(77);
  type.SetFragCoordLayout(3);
  type.SetDepthLayout(8);
  type.SetBlockPacking(3);
  type.SetMatrixLayout(2);
  const SCLTypeDesc d = Describe(type);
  EXPECT_EQ(d.basicKind, glsl::kTypeFloat);
  EXPECT_EQ(d.shape, 3);
  EXPECT_EQ(d.precision, 2);
  EXPECT_EQ(d.typeTag, 77);
  EXPECT_EQ(d.fragCoordLayout, 3);
  EXPECT_EQ(d.depthLayout, 8);
  EXPECT_EQ(d.blockPacking, 3);
  EXPECT_EQ(d.matrixLayout, 2);
  // A type that is not an array counts as one element, so sizes can be multiplied by arraySize
  // without a special case.
  EXPECT_EQ(d.arraySize, 1);
  EXPECT_EQ(d.members, nullptr);
  // Codes 0 and 1 both become 0; each higher code drops by one, so 4 becomes 3.
  for (const auto& [code, expected] : {std::pair{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3}}) {
    TType t = Scalar(glsl::kTypeFloat);
    t.SetPrecision(code);
    EXPECT_EQ(Describe(t).precision, expected) << code;
  }
}

TEST_F(TypeDescTest, UnsizedArrayTakesItsLargestIndexPlusOne) {
  TType type = Array(Vector(glsl::kTypeFloat, 4), 0);
  // The stored value is the highest index used, not a count: index 5 means 6 elements.
  type.SetUsedSize(0, 5);
  EXPECT_EQ(Describe(type).arraySize, 6);
  EXPECT_EQ(Describe(Array(Scalar(glsl::kTypeFloat), 3)).arraySize, 3);
}

TEST_F(TypeDescTest, ResourceShapes) {
  // Pairs of basic type and expected shape. The mapping is neither a fixed offset nor one to one:
  // 6 and 48 share shape 13, 60 and 61 share 58, while 55, 62 and 94 keep their own number.
  const std::pair<int, int32_t> cases[] = {{6, 13},  {9, 21},  {16, 15}, {19, 28}, {26, 33}, {36, 43},
                                           {37, 44}, {47, 54}, {48, 13}, {52, 25}, {55, 55}, {58, 59},
                                           {59, 60}, {60, 58}, {61, 58}, {62, 62}, {94, 94}, {97, 0}};
  for (const auto& [basic, shape] : cases)
    EXPECT_EQ(Describe(Scalar(static_cast<glsl::TBasicType>(basic))).shape, shape) << basic;
}

TEST_F(TypeDescTest, StructureSums) {
  using glsl::kTypeFloat;
  const TType s = Struct({Scalar(kTypeFloat), Vector(kTypeFloat, 2), Scalar(kTypeFloat)});
  const SCLTypeDesc d = Describe(s);
  EXPECT_EQ(d.shape, kShapeStruct);
  EXPECT_EQ(d.basicKind, glsl::kTypeStruct);
  // Unpacked, each of the three members takes a register of its own, hence 3 registers and 48
  // bytes. Packed, they take 2, although their 1 + 2 + 1 components would fit in one.
  EXPECT_EQ(d.memberRegisters, 3);
  EXPECT_EQ(d.memberPackedRegisters, 2);
  EXPECT_EQ(d.memberComponents, 4);
  EXPECT_EQ(d.memberBytes, 48);
  EXPECT_EQ(d.RegisterCount(), 3);
  EXPECT_EQ(d.members, s.StructFields());

  const SCLTypeDesc withSampler = Describe(Struct({Vector(kTypeFloat, 4), Scalar(glsl::kTypeSampler2D)}));
  // Samplers are counted apart and add nothing to the ordinary registers.
  EXPECT_EQ(withSampler.memberRegisters, 1);
  EXPECT_EQ(withSampler.memberSamplerRegisters, 1);

  // Members sized with the container's packing: std140 packs the scalars.
  const SCLTypeDesc packed = Describe(Struct({Scalar(kTypeFloat), Scalar(kTypeFloat), Vector(kTypeFloat, 3)}, 3));
  EXPECT_EQ(packed.memberBytes, 32);  // 4 + 4 + 12 rounded up

  const TType inner = Struct({Vector(kTypeFloat, 3), Scalar(glsl::kTypeSampler2D)});
  const SCLTypeDesc outer = Describe(Struct({Array(inner, 3), Scalar(kTypeFloat)}));
  // The array multiplies the inner sums: 3 * 1 registers plus 1 for the float makes 4, 3 * 1
  // samplers makes 3, and 3 * 3 components plus 1 makes 10.
  EXPECT_EQ(outer.memberRegisters, 4);
  EXPECT_EQ(outer.memberSamplerRegisters, 3);
  EXPECT_EQ(outer.memberComponents, 10);
  EXPECT_EQ(outer.memberPackedRegisters, 4);

  const TTypeList& list = *s.StructFields();
  // The second argument is how many leading members to sum, which yields a member's offset: the
  // first two take 2 registers, and 0 members give 0.
  EXPECT_EQ(SumMemberRegisters(list, 2), 2);
  EXPECT_EQ(SumMemberPackedRegisters(list, 3), 2);
  EXPECT_EQ(SumMemberComponents(list, 3), 4);
  EXPECT_EQ(SumMemberSamplerRegisters(list, 3), 0);
  EXPECT_EQ(SumMemberPackedBytes(list, 3), 32);  // scalar opens 16, vec2 16, last scalar fills a slot
  EXPECT_EQ(SumMemberRegisters(list, 0), 0);
}

TEST_F(TypeDescTest, BlockHasNoComponentSum) {
  auto* list = glsl::PoolMake<TTypeList>();
  list->push_back({Pooled(Vector(glsl::kTypeFloat, 4)), 1});
  list->push_back({Pooled(Scalar(glsl::kTypeFloat)), 2});
  TType block(glsl::kTypeInterfaceBlock, glsl::kQualUniformBlock);
  block.SetBlockFields(list);
  const SCLTypeDesc d = Describe(block);
  EXPECT_EQ(d.shape, kShapeBlock);
  EXPECT_EQ(d.memberRegisters, 2);
  // A structure with these members would report 5 components; a block reports 0 but still sums its
  // registers.
  EXPECT_EQ(d.memberComponents, 0);
  EXPECT_EQ(d.members, list);
}

TEST_F(TypeDescTest, NestedStructuresAreSummedOncePerLevel) {
  // Two members of the previous level's type per level: 2^n leaves.
  TType level = Scalar(glsl::kTypeFloat);
  for (int n = 0; n < 24; ++n) level = Struct({level, level});
  TypeDescMemo memo;
  SCLTypeDesc d;
  ASSERT_TRUE(BuildSCLTypeDesc(d, level, &memo));
  // Each of the 2^24 scalar leaves takes one register and one component, 16777216 of each.
  EXPECT_EQ(d.memberRegisters, 1 << 24);
  EXPECT_EQ(d.memberComponents, 1 << 24);
  // One entry per structure level shows that the second member of each pair reused the first one's
  // sums, which keeps the work linear in the depth.
  EXPECT_EQ(memo.Size(), 24u);
}

TEST_F(TypeDescTest, HostileSizesAndNestingFailTheBuild) {
  // 2^40 registers do not fit the descriptor's word.
  TType wide = Scalar(glsl::kTypeFloat);
  for (int n = 0; n < 40; ++n) wide = Struct({wide, wide});
  SCLTypeDesc d;
  EXPECT_FALSE(BuildSCLTypeDesc(d, wide));
  // The sum stops at the largest int32_t instead of wrapping round to a small, plausible count.
  EXPECT_EQ(d.memberRegisters, INT32_MAX);

  // 6.4e9 bytes of members.
  EXPECT_FALSE(BuildSCLTypeDesc(d, Struct({Array(Matrix(glsl::kTypeFloat, 4, 4), 100000000)})));

  TType deep = Scalar(glsl::kTypeFloat);
  // The loop runs once more than the limit. Each level holds a single float, so the depth alone
  // makes the build fail.
  for (int n = 0; n <= kMaxStructNesting; ++n) deep = Struct({deep});
  EXPECT_FALSE(BuildSCLTypeDesc(d, deep));

  auto* list = glsl::PoolMake<TTypeList>();
  list->push_back({nullptr, 1});
  EXPECT_FALSE(BuildSCLTypeDesc(d, TType(list, "S", false)));
  EXPECT_FALSE(BuildSCLTypeDescOfNode(d, nullptr));

  // 2*10^9 structures of 2*10^9 vectors each: sizes saturate instead of
  // wrapping (1.4e20 bytes would not fit 64 bits either).
  const TType huge = Array(Struct({Array(Vector(glsl::kTypeFloat, 4), 2000000000)}), 2000000000);
  // One element's 2000000000 vectors fit the register count, but their 32000000000 bytes do not
  // fit the byte sum, so the build fails. The other fields are filled in all the same, which is
  // why the checks below can read them.
  EXPECT_FALSE(BuildSCLTypeDesc(d, huge));
  EXPECT_EQ(d.memberRegisters, 2000000000);
  EXPECT_EQ(d.arraySize, 2000000000);
  EXPECT_GT(d.SizeInBytes(), int64_t{1} << 60);
  // Set on the finished descriptor to send SizeInBytes down its std140 path, which must saturate
  // as well.
  d.blockPacking = kPackingStd140;
  EXPECT_GT(d.SizeInBytes(), int64_t{1} << 60);
  EXPECT_FALSE(BuildSCLTypeDesc(d, Struct({huge})));

  TType used = Array(Scalar(glsl::kTypeFloat), 0);
  // Largest index plus one would overflow an int32_t here, so the build has to refuse it.
  used.SetUsedSize(0, INT32_MAX);
  EXPECT_FALSE(BuildSCLTypeDesc(d, used));
}

TEST_F(TypeDescTest, CompilerReportsUndescribableTypes) {
  testing::RecordingCompiler compiler;
  TType deep = Scalar(glsl::kTypeFloat);
  for (int n = 0; n <= kMaxStructNesting; ++n) deep = Struct({deep});
  SCLTypeDesc d;
  EXPECT_FALSE(compiler.DescribeType(d, deep));
  EXPECT_EQ(compiler.compileOk, 0);
  EXPECT_NE(compiler.messages.InfoLog().find("too large or too deeply nested"), std::string::npos);

  // A second compiler, since the first already has compileOk at 0 and a message in its log.
  testing::RecordingCompiler other;
  EXPECT_FALSE(other.DescribeNode(d, nullptr));
  EXPECT_EQ(other.compileOk, 0);
  EXPECT_NE(other.messages.InfoLog().find("(#17)"), std::string::npos);
}

TEST_F(TypeDescTest, GLTypeEnumerants) {
  using namespace glsl;
  struct Case {
    TType type;
    uint32_t gl;
  };
  // Matrix names give columns first, so 2 columns of 3 rows is GL_FLOAT_MAT2x3. Types without an
  // enumerant here, such as the sampler and the structure, come out as 0x1404, GL_INT. Sizes out
  // of range fall back by kind: a float vector of 5 is reported as vec4, an unsigned one as the
  // plain scalar, and a 3 by 5 matrix as mat2.
  const Case cases[] = {
      {Scalar(kTypeFloat), 0x1406},
      {Vector(kTypeFloat, 3), 0x8B51},
      {Matrix(kTypeFloat, 2, 3), 0x8B65},
      {Matrix(kTypeFloat, 3, 2), 0x8B67},
      {Matrix(kTypeFloat, 4, 4), 0x8B5C},
      {Matrix(kTypeDouble, 4, 3), 0x8F4E},
      {Vector(kTypeDouble, 2), 0x8FFC},
      {Scalar(kTypeUInt), 0x1405},
      {Vector(kTypeUInt, 4), 0x8DC8},
      {Vector(kTypeInt, 2), 0x8B53},
      {Vector(kTypeBool, 4), 0x8B59},
      {Scalar(kTypeAtomicUint), 0x92DB},
      {Scalar(kTypeSampler2D), 0x1404},
      {Struct({Scalar(kTypeFloat)}), 0x1404},
      // Unexpected shapes.
      {Matrix(kTypeFloat, 3, 5), 0x8B5A},
      {Matrix(kTypeFloat, 2, 1), 0x8B5A},
      {Matrix(kTypeFloat, 4, 6), 0x8B5C},
      {Matrix(kTypeDouble, 5, 3), 0x8F48},
      {Vector(kTypeUInt, 5), 0x1405},
      {Vector(kTypeFloat, 5), 0x8B52},
      {Vector(kTypeInt, 6), 0x8B55},
  };
  for (const Case& c : cases) EXPECT_EQ(GetGLTypeEnum(c.type), c.gl) << c.type.Describe();
}

TEST_F(TypeDescTest, ShapeHelpers) {
  struct Case {
    int32_t shape, components3, first, second, columns, last;
    bool matrix;
  };
  // The component count is for an array of 3: shape 7 has 2 columns of 3 rows, so 2 * 3 * 3 = 18,
  // and its last component is 2. For vectors, first is the size and second is 1. Numbers that are
  // no scalar, vector or matrix, including -1, give no components and no columns but dimensions of
  // 1 by 1.
  const Case cases[] = {
      {0, 3, 1, 1, 1, 0, false},    {1, 6, 2, 1, 1, 1, false},   {3, 12, 4, 1, 1, 3, false},
      {4, 12, 2, 2, 2, 1, true},    {5, 27, 3, 3, 3, 2, true},   {6, 48, 4, 4, 4, 3, true},
      {7, 18, 2, 3, 2, 2, true},    {9, 18, 3, 2, 3, 1, true},   {10, 36, 3, 4, 3, 3, true},
      {11, 24, 4, 2, 4, 1, true},   {12, 36, 4, 3, 4, 2, true},  {14, 0, 1, 1, 0, 0, false},
      {95, 0, 1, 1, 0, 3, false},   {-1, 0, 1, 1, 0, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComponentCountForShape(c.shape, 3), c.components3) << c.shape;
    // Starting from 0 shows that the 1 by 1 for unknown shapes is written by the call and not left
    // over.
    int32_t a = 0, b = 0;
    GetShapeDimensions(c.shape, a, b);
    EXPECT_EQ(a, c.first) << c.shape;
    EXPECT_EQ(b, c.second) << c.shape;
    EXPECT_EQ(ColumnCountForShape(c.shape), c.columns) << c.shape;
    EXPECT_EQ(LastComponentForShape(c.shape), c.last) << c.shape;
    EXPECT_EQ(IsMatrixShape(c.shape), c.matrix) << c.shape;
  }
}

}  // namespace
}  // namespace orv::SCL
