/*
 * Checks the type class through its visible results: signature strings, descriptions, component
 * counts, equality, deep copies and the name tables beside it. Types are built on the stack or
 * copied into the fixture's pool, and structures are formed from lists that hold pointers to field
 * types. Several tests feed in sizes or nestings whose true result would be enormous, and expect a
 * capped value or a refusal. The numeric codes used in the last tests are positions in the name
 * tables, so they also pin the order of the rows.
 */
#include "glsl/tree/types.h"

#include <gtest/gtest.h>

namespace orv::glsl {
namespace {

class TypesTest : public testing::Test {
 protected:
  // Must come before scope, which holds a pointer to it and is destroyed first.
  TPool pool{false, 8192, 16};
  TPoolScope scope{&pool};

  // Stores the pointers as given, so two structures built from one list share their field types.
  TTypeList* List(std::initializer_list<TType*> types) {
    TTypeList* list = PoolMake<TTypeList>();
    for (TType* t : types) list->push_back({t, 0});
    return list;
  }
  // Copies the type into the pool before naming it, so the caller's object keeps its own state and
  // may be changed or reused afterwards.
  TType* Field(TType t, const char* name) {
    TType* f = PoolMake<TType>(t);
    f->SetFieldName(name);
    return f;
  }
};

TEST_F(TypesTest, SignatureForms) {
  // The last argument tells whether the structure is an array.
  TType s(List({Field(TType(kTypeFloat, kQualTemporary), "x")}), "S", false);
  TType block(kTypeInterfaceBlock, kQualUniform);
  block.SetBlockName("B");
  block.SetBlockFields(List({Field(TType(kTypeInt, kQualTemporary, 2), "n")}));
  TType int2d(kTypeInt, kQualTemporary);
  int2d.SetArraySize2(kTypeInt, 1, 1, false, 3, 4);

  struct Case {
    TType type;
    const char* want;
  };
  // A form starts with v for a vector or m for a matrix, then the type code and the size. Matrices
  // print columns before rows: size 3 with 2 columns gives "mf2x3". A structure adds its own size
  // after its fields, so "struct-S-f11" is the field "f1" followed by 1. In the same way "ss21" is
  // the code "ss2" followed by 1.
  const Case cases[] = {
      {TType(kTypeFloat, kQualTemporary), "f1"},
      {TType(kTypeFloat, kQualTemporary, 3), "vf3"},
      {TType(kTypeFloat, kQualTemporary, 3, 2, true), "mf2x3"},
      {TType(kTypeFloat, kQualTemporary, 2, 4, true), "mf4x2"},
      {TType(kTypeDouble, kQualTemporary, 2, 2, true), "md2x2"},
      {[] { TType t(kTypeInt, kQualTemporary, 1, 1, false, true); t.SetArraySize(0, 8); return t; }(), "i1[8]"},
      {[] { TType t(kTypeBool, kQualTemporary, 4, 1, false, true); t.SetArraySize(0, 2); return t; }(), "vb4[2]"},
      {int2d, "i1[3][4]"},
      {s, "struct-S-f11"},
      {block, "interface-B-vi21"},
      {TType(kTypeAtomicUint, kQualUniform), "atomic_uint1"},
      {TType(kTypeSampler2DShadow, kQualUniform), "ss21"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.type.Signature(), c.want);

  std::string withNames;
  EXPECT_TRUE(s.MakeSignatureName(withNames, true));
  // With field names switched on, "-x-" separates the field's "f1" from the closing 1 of the
  // structure.
  EXPECT_EQ(withNames, "struct-S-f1-x-1");
  TType* cached = PoolMake<TType>(TType(kTypeFloat, kQualTemporary, 3));
  // The cached form ends in a semicolon, which the plain signature lacks. Asking again must return
  // the same pointer and not a new string.
  EXPECT_EQ(*cached->SignatureCache(), "vf3;");
  EXPECT_EQ(cached->SignatureCache(), cached->SignatureCache());
}

TEST_F(TypesTest, NestedStructSignatureIsCapped) {
  // Each level names its inner structure twice: the form doubles per level.
  TType inner(List({Field(TType(kTypeFloat, kQualTemporary), "a")}), "S0", false);
  for (int level = 1; level <= 40; ++level) {
    // Field copies inner into the pool, so assigning inner a new structure below does not make the
    // structure contain itself.
    TType* a = Field(inner, "a");
    TType* b = Field(inner, "b");
    inner = TType(List({a, b}), "S" + std::to_string(level), false);
  }
  std::string text;
  // After 40 doublings the full text would hold 2^40 leaf fields. The call has to give up and
  // report false, running past the limit by 64 characters at most.
  EXPECT_FALSE(inner.MakeSignatureName(text, false));
  EXPECT_LE(text.size(), TType::kMaxSignatureLength + 64);
  TType* param = PoolMake<TType>(inner);
  // When the signature is too long there is no cached string, so callers must be ready for null.
  EXPECT_EQ(param->SignatureCache(), nullptr);
  EXPECT_EQ(inner.ComponentCount(), TType::kMaxComponentCount);  // 2^40 components
}

TEST_F(TypesTest, Describe) {
  TType v4(kPrecisionHigh, kTypeFloat, kQualUniform, 4);
  EXPECT_EQ(v4.Describe(), "uniform highp 4-component vector of float");
  // Columns come first here too, and a temporary qualifier is left out of the text.
  EXPECT_EQ(TType(kTypeFloat, kQualTemporary, 3, 2, true).Describe(), "2X3 matrix of float");
  TType varying(kTypeFloat, kQualVaryingIn, 1, 1, false, true);
  varying.SetInterpolation(2);
  EXPECT_EQ(varying.Describe(), "flat varying array of float");
  // Interpolation was not set, and code 0 has the word "default", which is printed for this
  // varying.
  EXPECT_EQ(TType(kTypeInt, kQualCentroidVaryingOut).Describe(), "default centroid varying int");
  TType odd(kTypeFloat, 72);
  odd.SetInterpolation(7);
  // Interpolation 7 is outside its table and gives "unknown qualifier"; 72 is the qualifier
  // "centroid in". Both words appear one after the other.
  EXPECT_EQ(odd.Describe(), "unknown qualifier centroid in float");
  // Both lookups fall back: the name table has no name for this sampler type or for qualifier 14.
  EXPECT_EQ(TType(kTypeSamplerCK, 14).Describe(), "unknown qualifier unknown type");
}

TEST_F(TypesTest, ComponentCount) {
  TType a(kTypeInt, kQualTemporary);
  a.SetArraySize2(kTypeInt, 1, 1, false, 3, 4);
  a.SetUsedSize(0, 5);
  // The used size 5 replaces the smaller declared 3 in the first dimension: 5 * 4 = 20.
  EXPECT_EQ(a.ComponentCount(), 20);

  TType s(List({PoolMake<TType>(TType(kTypeFloat, kQualTemporary, 3)),
                PoolMake<TType>(TType(kTypeFloat, kQualTemporary, 2, 2, true))}),
          "S", true);
  s.SetArraySize(0, 2);
  // The fields have 3 and 2 * 2 components, 7 together, and the array holds two such structures.
  EXPECT_EQ(s.ComponentCount(), 14);

  TType huge(kTypeFloat, kQualTemporary, 4, 1, false, true);
  huge.SetArraySize(0, 2000000000);
  // 4 * 2000000000 does not fit in 32 bits, so the count has to be limited and must not wrap.
  EXPECT_EQ(huge.ComponentCount(), TType::kMaxComponentCount);
  TType huge3(kTypeFloat, kQualTemporary, 4, 1, false, true);
  // The full product is near 2^95 and would overflow 64 bits as well, so limiting only the final
  // result would not be enough.
  huge3.SetArraySize3(kTypeFloat, 4, 1, false, INT32_MAX, INT32_MAX, INT32_MAX);
  EXPECT_EQ(huge3.ComponentCount(), TType::kMaxComponentCount);
  EXPECT_EQ(TType(kTypeFloat, kQualTemporary, 4, 4, true).GetComponentCount(), 16);
}

TEST_F(TypesTest, Equality) {
  TTypeList* l1 = List({PoolMake<TType>(TType(kTypeFloat, kQualTemporary, 2))});
  TTypeList* l2 = List({PoolMake<TType>(TType(kTypeFloat, kQualTemporary, 2))});
  TTypeList* l3 = List({PoolMake<TType>(TType(kTypeInt, kQualTemporary, 2))});
  // Structures compare by their fields, not by their names or by which list object they hold.
  EXPECT_TRUE(TType(l1, "S", false).Equals(TType(l2, "T", false)));
  EXPECT_FALSE(TType(l1, "S", false).Equals(TType(l3, "S", false)));
  // SameShape is stricter than Equals: these two have the same name and equal fields, but in
  // separate lists.
  EXPECT_FALSE(TType(l1, "S", false).SameShape(TType(l2, "S", false)));

  TType arr(kTypeFloat, kQualTemporary, 1, 1, false, true);
  arr.SetArraySize(0, 3);
  TType arr4 = arr;
  arr4.SetArraySize(0, 4);
  EXPECT_TRUE(arr.Equals(arr));
  EXPECT_FALSE(arr.Equals(arr4));
  EXPECT_FALSE(arr.Equals(TType(kTypeFloat, kQualTemporary)));
  // Columns only matter for matrices; qualifiers do not matter.
  EXPECT_TRUE(TType(kTypeFloat, kQualUniform, 3, 2).Equals(TType(kTypeFloat, kQualTemporary, 3, 4)));
  EXPECT_FALSE(TType(kTypeFloat, kQualTemporary, 3, 2, true).Equals(TType(kTypeFloat, kQualTemporary, 3, 4, true)));

  TType coord(kTypeFloat, kQualFragCoord, 4);
  TType other = coord;
  other.SetFragCoordLayout(2);
  EXPECT_TRUE(coord.Equals(other));   // 0 on this side matches anything
  // The comparison is not symmetric for this layout, so the side on which a type stands matters.
  // The depth layout below has no such wildcard: 0 and 1 differ.
  EXPECT_FALSE(other.Equals(coord));
  TType depth(kTypeFloat, kQualDepthOut);
  TType depth2 = depth;
  depth2.SetDepthLayout(1);
  EXPECT_FALSE(depth.Equals(depth2));
  TType aux = coord;
  aux.SetAuxWord(5);
  EXPECT_FALSE(aux.Equals(coord));
}

TEST_F(TypesTest, DeepCopySharesListsOnce) {
  TTypeList* fields = List({Field(TType(kTypeFloat, kQualTemporary), "x")});
  TType* a = PoolMake<TType>(TType(fields, "S", false));
  TType* b = PoolMake<TType>(TType(fields, "S", true));
  b->SetNextType(a);
  // One map serves both copies. It remembers lists already copied, so the list that a and b share
  // stays shared between ca and cb; a new map per call would split it.
  TStructureMap map;
  TType* ca = TType::DeepCopy(*a, map);
  TType* cb = TType::DeepCopy(*b, map);
  EXPECT_NE(ca->StructFields(), fields);
  EXPECT_EQ(ca->StructFields(), cb->StructFields());
  // The copy goes below the list: the field types are new objects too, with their names kept.
  EXPECT_NE((*ca->StructFields())[0].type, (*fields)[0].type);
  EXPECT_EQ((*ca->StructFields())[0].type->GetFieldName(), "x");
  // The link to the next type is not carried over, although b had one.
  EXPECT_EQ(cb->NextType(), nullptr);
  EXPECT_EQ(cb->GetStructName(), "S");
  EXPECT_TRUE(cb->IsArray());
  EXPECT_TRUE(ca->Equals(*a));
}

TEST_F(TypesTest, NameTablesAndPredicates) {
  EXPECT_STREQ(GetBasicTypeName(2), "float");
  EXPECT_STREQ(GetBasicTypeName(3), "unsigned int");
  EXPECT_STREQ(GetBasicTypeName(97), "functionPointer");
  // 9, 16, 96 and 98 are rows without a name, while 99 and -1 lie outside the table.
  for (int unnamed : {9, 16, 96, 98, 99, -1}) EXPECT_STREQ(GetBasicTypeName(unnamed), "unknown type");
  EXPECT_STREQ(GetQualifierString(69), "centroid out");
  EXPECT_STREQ(GetQualifierString(14), "unknown qualifier");
  // 81 is one past the last qualifier row.
  EXPECT_STREQ(GetQualifierString(81), "unknown qualifier");
  EXPECT_STREQ(GetStorageKeywordName(13), "varying out");
  EXPECT_STREQ(GetStorageKeywordName(0), "unknown qualifier");
  EXPECT_STREQ(GetAuxiliaryQualifierName(2), "sample");
  EXPECT_STREQ(GetPrecisionName(3), "mediump");
  EXPECT_STREQ(GetInterpolationName(0), "default");
  EXPECT_STREQ(GetInterpolationName(4), "unknown qualifier");
  EXPECT_STREQ(GetParameterQualifierName(5), "in out");
  EXPECT_STREQ(GetMemoryQualifierName(5), "readonly");
  EXPECT_TRUE(IsShaderInputQualifier(71));
  // Qualifier 59 prints as "in" and yet is no shader input: the answer comes from the stage
  // column, not from the name.
  EXPECT_FALSE(IsShaderInputQualifier(59));
  EXPECT_TRUE(IsShaderOutputQualifier(68));
  EXPECT_FALSE(IsShaderOutputQualifier(11));
  EXPECT_TRUE(IsUnnormalizedSamplerType(52));
  EXPECT_FALSE(IsUnnormalizedSamplerType(7));
  // 62 and 94 are the two ends of the image range; 95 is the structure type.
  EXPECT_TRUE(IsImageType(62) && IsImageType(94) && !IsImageType(95));
  EXPECT_TRUE(IsParameterQualifier(29) && !IsParameterQualifier(30));
  EXPECT_TRUE(TType(kTypeFloat, 70).IsInterStageIO());
  EXPECT_FALSE(TType(kTypeFloat, 12).IsInterStageIO());
  EXPECT_TRUE(TType(kTypeBool, 1).IsScalar());
  EXPECT_FALSE(TType(kTypeSampler2D, 12).IsScalar());
}

}  // namespace
}  // namespace orv::glsl
