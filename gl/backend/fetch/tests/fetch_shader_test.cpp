// The fetch-shader request: descriptions into attribute records, the
// "inputs" records, the container, and the requests it refuses.
#include <gtest/gtest.h>

#include <vector>

#include "analysis/container/container_reader.h"
#include "analysis/os/memory.h"
#include "gl/backend/fetch/fetch_shader.h"
#include "gl/backend/fetch/tests/fetch_test_support.h"

namespace orv::backend::test {
namespace {

// Everything not set here is zero: number kind 0, no divisor, offset 0 and not skipped. Tests
// change single fields from this valid base.
FetchDescription Description(uint32_t components, uint32_t format, uint32_t buffer, uint32_t slot = 0) {
  FetchDescription d{};
  d.componentCount = components;
  d.formatCode = format;
  d.bufferIndex = buffer;
  d.slot = slot;
  d.stride = 16;
  d.mapped = 1;
  return d;
}

// The loaded program and the readable flag mean something only when ok is 1.
struct Container {
  int ok = 0;
  gsl::LoadedProgramBinary loaded;
  bool readable = false;
};

// Frees the image before the test reads the loaded program, which therefore must not depend on
// that memory.
void BuildContainer(Container& c, int generation, const std::vector<FetchDescription>& descriptions,
                    const VliwFetchOptions* options = nullptr) {
  void* image = nullptr;
  uint32_t size = 0;
  c.ok = BuildFetchShader(generation, static_cast<uint32_t>(descriptions.size()), descriptions.data(), &image, &size,
                          0, nullptr, options);
  if (c.ok == 1) {
    c.readable = c.loaded.Load(image, size);
    os::MemFree(0, image);
  }
}

TEST(FetchShaderTest, DescriptionsBecomeAttributeRecords) {
  // Five descriptions give four records, because the last one is skipped below. The formats cover
  // the z-first selects and both conversions to float.
  std::vector<FetchDescription> d = {Description(4, 9, 0), Description(3, 14, 1), Description(2, 14, 2),
                                     Description(4, 4, 3), Description(1, 4, 4)};
  d[1].numberKind = 0;
  d[2].numberKind = 2;
  d[3].numberKind = 2;
  d[4].skip = 1;
  std::vector<FetchAttribute> a(d.size());
  bool ok = false;
  ASSERT_EQ(ConvertFetchAttributes(d.data(), static_cast<uint32_t>(d.size()), a.data(), &ok), 4u);
  EXPECT_TRUE(ok);
  // Channels z, y, x, w: format 9 with four components picks the last row of the select table.
  EXPECT_EQ(std::vector<uint32_t>(a[0].select, a[0].select + 4), (std::vector<uint32_t>{2, 1, 0, 3}));
  EXPECT_EQ(a[0].elementType, 6u);
  EXPECT_EQ(a[0].convertToFloat, 0u);
  // 16.16 fixed point: integers converted, normalized with number kind 0.
  EXPECT_EQ(a[1].elementType, 18u);
  // Number kind 0 was requested; it is rewritten to 1 and survives as the normalize flag.
  EXPECT_EQ(a[1].numberKind, 1u);
  EXPECT_EQ(a[1].convertToFloat, 1u);
  EXPECT_EQ(a[1].fixedNormalize, 1u);
  // Kind 2 is rewritten to 1 as well, but without normalizing.
  EXPECT_EQ(a[2].numberKind, 1u);
  EXPECT_EQ(a[2].fixedNormalize, 0u);
  EXPECT_EQ(a[3].convertToFloat, 1u);
  EXPECT_EQ(a[3].numberKind, 2u);
  // The mark lands on the fourth record although the fifth description comes later, since that one
  // made no record.
  EXPECT_EQ(a[3].isLast, 1u);
  EXPECT_EQ(a[2].isLast, 0u);
}

TEST(FetchShaderTest, OutOfRangeOrUnsupportedDescriptionsFail) {
  struct Case {
    uint32_t components, format, buffer, numberKind;
  };
  // Unsupported pairs, then values outside the records, the templates and
  // the fetch encoding.
  for (const Case c : {Case{1, 7, 0, 0}, Case{3, 8, 0, 0}, Case{2, 9, 0, 0}, Case{0, 0, 0, 0}, Case{5, 0, 0, 0},
                       Case{4, 15, 0, 0}, Case{4, 0, 32, 0}, Case{4, 0, 0xFFFFFFFF, 0}, Case{4, 0, 0, 3}}) {
    // A valid description comes first, so the refusal happens after one record has been made and
    // the count must still return as 0.
    std::vector<FetchDescription> d = {Description(4, 6, 0), Description(c.components, c.format, c.buffer)};
    d[1].numberKind = c.numberKind;
    std::vector<FetchAttribute> a(2);
    // Starts as true, so the check below passes only if the call really cleared it.
    bool ok = true;
    EXPECT_EQ(ConvertFetchAttributes(d.data(), 2, a.data(), &ok), 0u);
    EXPECT_FALSE(ok);
    for (int g = 0; g <= 4; ++g) {
      Container container;
      BuildContainer(container, g, d);
      EXPECT_EQ(container.ok, 0) << c.components << " " << c.format << " " << c.buffer;
    }
  }
  // A skipped description is not converted, but its buffer index still
  // picks its input record.
  std::vector<FetchDescription> skipped = {Description(9, 99, 0)};
  // Nine components and format 99 would both be refused, but a skipped description bypasses the
  // template checks.
  skipped[0].skip = 1;
  Container container;
  BuildContainer(container, 3, skipped);
  EXPECT_EQ(container.ok, 1);
  // Even when skipped, the index must stay below 32 because it selects an element of the input
  // array.
  skipped[0].bufferIndex = 40;
  Container beyond;
  BuildContainer(beyond, 3, skipped);
  EXPECT_EQ(beyond.ok, 0);
}

TEST(FetchShaderTest, GenerationsWithoutBuilderFail) {
  const std::vector<FetchDescription> d = {Description(4, 6, 0)};
  // One past the last table row, and one below the first.
  for (int g : {7, -1}) {
    Container c;
    BuildContainer(c, g, d);
    EXPECT_EQ(c.ok, 0) << g;
  }
}

TEST(FetchShaderTest, ContainerHoldsInputsInfoAndCode) {
  // Buffer 2 is described twice and buffer 1 not at all, while buffer 0 has just a skipped
  // description.
  std::vector<FetchDescription> d = {Description(4, 6, 2, 5), Description(2, 6, 2, 7), Description(4, 6, 0, 1)};
  d[1].divisor = 3;
  d[1].stride = 8;
  d[2].skip = 1;
  for (int g = 0; g <= 6; ++g) {
    Container c;
    BuildContainer(c, g, d);
    ASSERT_EQ(c.ok, 1) << g;
    ASSERT_TRUE(c.readable) << g;
    // The second description of buffer 2 wins; the skipped one is recorded.
    ASSERT_EQ(c.loaded.fetchInputs.count, 3u);
    const WordRecord<7>* r = c.loaded.fetchInputs.items;
    // The words are slot, stride, number kind, component count, format code, skip flag and
    // divisor.
    EXPECT_EQ(r[0], (WordRecord<7>{1, 16, 0, 4, 6, 1, 0}));
    EXPECT_EQ(r[1], (WordRecord<7>{0, 0, 2, 0, 0, 0, 0}));
    EXPECT_EQ(r[2], (WordRecord<7>{7, 8, 0, 2, 6, 0, 3}));
    // The attributes made, not the descriptions given: three minus one skipped.
    EXPECT_EQ(c.loaded.output.words[0], 2u);
    if (g <= 2) {
      // Generations 0 and 1 group neighbouring attributes into shared fetches; generation 2 does
      // not.
      EXPECT_EQ(c.loaded.output.words[kInfoWordFetchGrouping], g <= 1 ? 1u : 0u);
    }
    // ".text" is the subroutine block; its code decodes as the generation's
    // (the scalar/vector blocks are read in zelvan/tests).
    if (g > 4) continue;
    // Wraps the container's code in the block type, so the helpers for freshly built blocks can
    // read it.
    Built b;
    b.ok = 1;
    b.bytes.assign(c.loaded.output.code, c.loaded.output.code + c.loaded.output.codeSize);
    EXPECT_EQ(b.Record(0, 0), 2u);
    EXPECT_TRUE(DecodesCleanly(b, g));
  }
}

}  // namespace
}  // namespace orv::backend::test
