/*
 * Checks the per-stage function records: the program header each class writes, the values a new
 * record starts with, and what a call counter reset touches. The header is appended to a caller's
 * word vector, and the stage classes differ only in its second word. The records are used
 * directly, with no context or compiler behind them.
 */
#include "gl/program/gl_function.h"

#include <gtest/gtest.h>

#include <memory>

namespace orv::SCL {
namespace {

TEST(GLFunctionTest, EachClassWritesItsShaderTypeInTheHeader) {
  struct Case {
    std::unique_ptr<GLFunction> record;
    uint32_t version;
  };
  // The upper 16 bits hold the shader type and the lower 16 stay 0x200: compute is 3, giving
  // 0x30200. Hull and domain come after compute here, unlike in the program source slots.
  Case cases[] = {
      {std::make_unique<GLVertexFunction>(), 0x200},    {std::make_unique<GLFragmentFunction>(), 0x10200},
      {std::make_unique<GLGeometryFunction>(), 0x20200}, {std::make_unique<GLComputeFunction>(), 0x30200},
      {std::make_unique<GLHullFunction>(), 0x40200},    {std::make_unique<GLDomainFunction>(), 0x50200},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> out;
    c.record->WriteProgramHeader(out);
    EXPECT_EQ(out, (std::vector<uint32_t>{1, c.version}));
  }
  std::vector<uint32_t> out;
  // The base class has no shader type, so it must append nothing at all, not even the leading 1.
  GLFunction().WriteProgramHeader(out);
  EXPECT_TRUE(out.empty());
}

TEST(GLFunctionTest, FreshRecordAndCallCounterReset) {
  GLFragmentFunction record;
  EXPECT_EQ(record.needsHeader, 1);
  EXPECT_EQ(record.functionNumber, -1);
  for (int32_t word : record.trailingWords) EXPECT_EQ(word, -1);
  EXPECT_TRUE(record.body.empty());
  for (const auto& list : record.lists) EXPECT_TRUE(list.empty());
  EXPECT_EQ(GLFragmentFunction::kExtraListCount, 2);
  EXPECT_EQ(GLGeometryFunction::kExtraListCount, 3);

  // Four different non-zero values, so a reset that clears the wrong field shows up. Only the two
  // indexes go back to 0; the counts survive, and needsHeader is raised again.
  record.callIndexA = 3;
  record.callCountA = 4;
  record.callIndexB = 5;
  record.callCountB = 6;
  record.needsHeader = 0;
  record.ResetCallCounters();
  EXPECT_EQ(record.callIndexA, 0);
  EXPECT_EQ(record.callIndexB, 0);
  EXPECT_EQ(record.callCountA, 4);
  EXPECT_EQ(record.callCountB, 6);
  EXPECT_EQ(record.needsHeader, 1);
}

}  // namespace
}  // namespace orv::SCL
