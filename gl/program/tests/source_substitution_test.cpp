// Source substitutions: a compile request whose normalised text, kind and
// word match an entry compiles the entry's replacement instead; the second
// list wins over the first; IL requests are never looked up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gl/program/compile_entries.h"
#include "gl/program/context.h"
#include "gl/program/tests/link_driver_double.h"

namespace orv::SCL {
namespace {

constexpr const char* kBroken = "void main() {\n  gl_FragColor = vec4(1.0) + ;\n}\n";
constexpr const char* kGood = "void main() { gl_FragColor = vec4(0.5); }\n";

SourceSubstitution Entry(int32_t kind, const char* from, const char* to) {
  SourceSubstitution entry;
  entry.sourceKind = kind;
  NormalizeShaderSource(entry.normalizedText, from);
  entry.replacementKind = kKindGlslFragment;
  entry.replacementText = to;
  return entry;
}

int32_t CompileStatus(SCLContext* context, int32_t kind, const char* text) {
  ShaderCompileRecord record;
  record.Init();
  SCLCompileRequest request;
  request.text = text;
  request.length = static_cast<uint32_t>(std::strlen(text));
  request.kind = kind;
  SCLCompileResult* result = SCLCompileShader(context, request, record, nullptr);
  EXPECT_NE(result, nullptr);
  if (result == nullptr) return -1;
  const int32_t status = result->status;
  FreeCompileResult(context, result);
  return status;
}

TEST(SourceSubstitutionTest, MatchingRequestCompilesTheReplacement) {
  testing::ContextScope context(22);
  ASSERT_EQ(CompileStatus(context.get(), kKindGlslFragment, kBroken), kStatusFailure);
  context->AddSourceSubstitutionForTesting(0, Entry(kKindGlslFragment, kBroken, kGood));
  // Spacing and line ends do not matter; the kind does.
  EXPECT_EQ(CompileStatus(context.get(), kKindGlslFragment, "void main(){ gl_FragColor=vec4(1.0)+; }"),
            kStatusSuccess);
  EXPECT_EQ(CompileStatus(context.get(), kKindGlslVertex, kBroken), kStatusFailure);
  EXPECT_EQ(context->FindSourceSubstitution(kKindGlslFragment, 1, kBroken), nullptr);  // another word
}

TEST(SourceSubstitutionTest, SecondListIsSearchedFirst) {
  testing::ContextScope context(22);
  context->AddSourceSubstitutionForTesting(0, Entry(kKindGlslFragment, kGood, kBroken));
  context->AddSourceSubstitutionForTesting(1, Entry(kKindGlslFragment, kGood, kGood));
  EXPECT_EQ(CompileStatus(context.get(), kKindGlslFragment, kGood), kStatusSuccess);
  const SourceSubstitution* found = context->FindSourceSubstitution(kKindGlslFragment, 0, kGood);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->replacementText, kGood);
}

}  // namespace
}  // namespace orv::SCL
