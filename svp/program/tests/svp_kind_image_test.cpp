// Kind images: what an interpret-only and a generated kind carry, copies
// that relocate, and stored images whose headers do not hold.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "svp/program/svp_kind_image.h"
#include "svp/program/tests/svp_program_fixture.h"

namespace orv::svp {
namespace {

using programtest::ParseFixture;
using programtest::Vs;

// Stored in key[8] of an image and compared by the check and the copy. Bit 0x800000 is the one the
// damage test flips.
constexpr uint32_t kCapability = 0x800007;

// Takes one small program through parse, usage count, lists, elements and image. It owns the
// image, so a copied Built would free it twice.
struct Built {
  ParseFixture f;
  SvpKindIo io;
  SvpKindImage* image = nullptr;
  std::vector<uint8_t> code;
  Built(bool interpretOnly, std::vector<uint8_t> machineCode = {})
      : f(interpretOnly ? uint32_t{kSvpParseInterpretOnly} : 0u), code(std::move(machineCode)) {
    EXPECT_EQ(f.Parse(Vs("dcl_input_generic v0\ndcl_output_position o0\ndcl_literal l0, 1, 2, 3, 4\n"
                         "mov r0, v0\nmov o0, r0\n")),
              0);
    // These three steps fill the same io, and the lists take their usage flags from the counts, so
    // the order matters. An interpret-only kind passes null for the forms.
    svpCountIoUsage(f.kind, interpretOnly ? nullptr : svpKindForms(f.kind), f.Count(), 32, &io);
    svpBuildIoLists(f.kind, 32, 32, &io);
    svpBuildOutputElements(f.kind, 0, &io);
    SvpKindImageParts parts;
    parts.kind = &f.kind;
    parts.io = &io;
    // An empty vector's data() need not be null, so the absence of code is passed on explicitly.
    parts.code = code.empty() ? nullptr : code.data();
    parts.codeSize = uint32_t(code.size());
    parts.interpretOnly = interpretOnly;
    parts.kindId = 0xC001;
    parts.temporaryLimit = f.limits.words[kSvpLimitTemps];
    image = svpBuildKindImage(f.callbacks.alloc, parts);
    // The parts carry no key, so the capability is written here; without it the check and the copy
    // would refuse the image. A failed build stays null for the test's own assertion to report.
    if (image) image->key[8] = kCapability;
  }
  // Members are destroyed after this body, so the allocator in f still exists when the image is
  // freed.
  ~Built() { svpFreeKindImage(f.callbacks.alloc, image); }
  const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(image); }
};

TEST(SvpKindImage, InterpretOnlyImageCarriesTheProgramNotCode) {
  Built b(true);
  ASSERT_NE(b.image, nullptr);
  const SvpKindImage& h = *b.image;
  EXPECT_EQ(h.sections[kSvpSectionCode], nullptr);
  EXPECT_EQ(h.codeSize, 0u);
  ASSERT_NE(h.sections[kSvpSectionDecoded], nullptr);
  ASSERT_NE(h.sections[kSvpSectionTokenLengths], nullptr);
  ASSERT_NE(h.sections[kSvpSectionSystemValues], nullptr);
  EXPECT_EQ(std::memcmp(h.sections[kSvpSectionDecoded], b.f.kind.decoded.data, b.f.kind.decoded.length), 0);
  // The decoded section must start on a 32-byte boundary in memory, not just at such an offset
  // within the image.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(h.sections[kSvpSectionDecoded]) % 32, 0u);
  EXPECT_EQ(h.instructionCount, 2u);
  // A fresh image starts with one reference, whereas a copy starts with none.
  EXPECT_EQ(h.referenceCount, 1u);
  EXPECT_EQ(h.kindId, 0xC001u);
  // The outputs come first, directly after the header; relocation relies on that address.
  EXPECT_EQ(h.sections[kSvpSectionOutputs], b.Bytes() + kSvpImageHeaderBytes);
  // o0 counts once per component in the output list, but its four components merge into a single
  // element.
  EXPECT_EQ(h.outputCount, 4u);
  EXPECT_EQ(h.elementCount, 1u);
  EXPECT_EQ(h.indexedRecords, 1u);  // the literal
  EXPECT_EQ(h.tempMap[1], uint32_t(b.f.limits.words[kSvpLimitTemps]) - 28);
  EXPECT_EQ(svpCheckKindImage(b.image, h.totalSize, kCapability), 0);
}

TEST(SvpKindImage, GeneratedImageCarriesAlignedCode) {
  // 100 is no multiple of 64, so a size rounded up for alignment would show in codeSize.
  Built b(false, std::vector<uint8_t>(100, 0xC3));
  ASSERT_NE(b.image, nullptr);
  const SvpKindImage& h = *b.image;
  ASSERT_NE(h.sections[kSvpSectionCode], nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(h.sections[kSvpSectionCode]) % 64, 0u);
  EXPECT_EQ(h.codeSize, 100u);
  // Reading the last byte shows that the code was copied to its end.
  EXPECT_EQ(h.sections[kSvpSectionCode][99], 0xC3);
  // Generated kinds leave out the decoded program and its token lengths, the reverse of
  // interpret-only ones.
  EXPECT_EQ(h.sections[kSvpSectionDecoded], nullptr);
  EXPECT_EQ(h.sections[kSvpSectionTokenLengths], nullptr);
  EXPECT_EQ(h.inputCount, 4u);  // v0 read in all four components
}

TEST(SvpKindImage, CopiesRelocateEverySection) {
  // The two forms leave different sections null, so both are needed to cover relocation.
  for (bool interpretOnly : {true, false}) {
    Built b(interpretOnly, std::vector<uint8_t>(interpretOnly ? 0 : 70, 0x90));
    ASSERT_NE(b.image, nullptr);
    SvpKindImage* copy = svpCopyKindImage(b.f.callbacks.alloc, b.image, b.image->totalSize, kCapability);
    ASSERT_NE(copy, nullptr);
    const auto* from = b.Bytes();
    const auto* to = reinterpret_cast<const uint8_t*>(copy);
    EXPECT_EQ(copy->referenceCount, 0u);
    for (uint32_t s = 0; s < kSvpImageSections; ++s) {
      // An absent section must stay null; adding the new base to it would make it look present.
      if (!b.image->sections[s]) {
        EXPECT_EQ(copy->sections[s], nullptr);
        continue;
      }
      // Addresses differ between the two images, but each section keeps its distance from the
      // start of its own image.
      EXPECT_EQ(copy->sections[s] - to, b.image->sections[s] - from) << s;
    }
    // The header is left out because its section pointers and reference count differ by design.
    EXPECT_EQ(std::memcmp(to + kSvpImageHeaderBytes, from + kSvpImageHeaderBytes,
                          b.image->totalSize - kSvpImageHeaderBytes),
              0);
    EXPECT_EQ(svpCheckKindImage(copy, copy->totalSize, kCapability), 0);
    svpFreeKindImage(b.f.callbacks.alloc, copy);
  }
}

TEST(SvpKindImage, DamagedStoredImagesAreRefused) {
  Built b(true);
  ASSERT_NE(b.image, nullptr);
  const size_t size = b.image->totalSize;
  // Applies one change to a byte copy of a good image and returns true when the check gives 2 and
  // the copy gives null. The bytes still hold pointers into b.image, so offsets have to be worked
  // out from the stored output address.
  auto damaged = [&](auto change) {
    std::vector<uint8_t> bytes(b.Bytes(), b.Bytes() + size);
    SvpKindImage h;
    std::memcpy(static_cast<void*>(&h), bytes.data(), sizeof h);
    size_t available = size;
    change(h, available);
    std::memcpy(bytes.data(), &h, sizeof h);
    // When the check accepts the bytes, && stops before the copy is made, so nothing is left to
    // free.
    return svpCheckKindImage(bytes.data(), available, kCapability) == 2 &&
           svpCopyKindImage(b.f.callbacks.alloc, bytes.data(), available, kCapability) == nullptr;
  };
  EXPECT_TRUE(damaged([](SvpKindImage& h, size_t&) { h.totalSize = 839; }));
  EXPECT_TRUE(damaged([](SvpKindImage&, size_t& available) { available -= 1; }));
  EXPECT_TRUE(damaged([](SvpKindImage& h, size_t&) { h.key[8] ^= 0x800000; }));  // the other code mode
  // The pointer moves 1 MiB on, far beyond the end of this small image.
  EXPECT_TRUE(damaged([](SvpKindImage& h, size_t&) { h.sections[kSvpSectionInputs] += 1u << 20; }));
  // A section may not start before section 0 either.
  EXPECT_TRUE(damaged([](SvpKindImage& h, size_t&) { h.sections[kSvpSectionElements] = h.sections[0] - 8; }));
  // Here the pointers still hold and just the count grows, so counts must be checked against the
  // room as well.
  EXPECT_TRUE(damaged([](SvpKindImage& h, size_t&) { h.outputCount += 1000; }));
  EXPECT_TRUE(damaged([](SvpKindImage& h, size_t&) { h.instructionCount += 1000; }));
  EXPECT_TRUE(damaged([](SvpKindImage& h, size_t&) { h.codeSize = 16; }));  // code with no section
  EXPECT_TRUE(damaged([](SvpKindImage& h, size_t&) { h.sections[0] = nullptr; }));
  // The control case: spare room behind the image is accepted, which also shows that the refusals
  // above come from the changes and not from the byte copy.
  EXPECT_FALSE(damaged([](SvpKindImage&, size_t& available) { available += 64; }));
  EXPECT_EQ(svpCheckKindImage(nullptr, 4096, kCapability), 2);
}

TEST(SvpKindImage, ImageWithoutOutputsStillRelocates) {
  ParseFixture f;
  ASSERT_EQ(f.Parse(Vs("dcl_literal l0, 1, 2, 3, 4\nmov r0, r1\n")), 0);
  // Neither the counting nor the list steps run, so io stays empty and the image has no outputs.
  // The literal still gives it an indexed record to relocate.
  SvpKindIo io;
  SvpKindImageParts parts;
  parts.kind = &f.kind;
  parts.io = &io;
  SvpKindImage* image = svpBuildKindImage(f.callbacks.alloc, parts);
  ASSERT_NE(image, nullptr);
  image->key[8] = kCapability;
  // The output section has an address even when empty: copies relocate by it.
  EXPECT_EQ(image->sections[kSvpSectionOutputs], reinterpret_cast<uint8_t*>(image) + kSvpImageHeaderBytes);
  SvpKindImage* copy = svpCopyKindImage(f.callbacks.alloc, image, image->totalSize, kCapability);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->sections[kSvpSectionIndexedRecords] - reinterpret_cast<uint8_t*>(copy),
            image->sections[kSvpSectionIndexedRecords] - reinterpret_cast<uint8_t*>(image));
  svpFreeKindImage(f.callbacks.alloc, copy);
  svpFreeKindImage(f.callbacks.alloc, image);
}

TEST(SvpKindImage, FailedAllocationGivesNoImage) {
  ParseFixture f;
  ASSERT_EQ(f.Parse(Vs("mov r0, r1\n")), 0);
  SvpKindIo io;
  SvpKindImageParts parts;
  parts.kind = &f.kind;
  parts.io = &io;
  // Parsing has already used some allocations, so the failure is set for the next one, which falls
  // inside the image build.
  f.scope.client.failAt = f.scope.client.allocations + 1;
  EXPECT_EQ(svpBuildKindImage(f.callbacks.alloc, parts), nullptr);
}

}  // namespace
}  // namespace orv::svp
