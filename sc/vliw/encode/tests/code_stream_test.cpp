/*
 * Checks that a growing stream of instruction words keeps its content in order, for words of two
 * and of four dwords. The test makes the same edits to the stream and to a plain vector that
 * serves as the model, then compares the two by size, by element and through a flat copy.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sc/vliw/encode/code_stream.h"

namespace orv::sc::vliw {
namespace {

// An arena over calloc; its blocks go back with the fixture.
struct StreamArena {
  StreamArena() {
    memory.alloc = [](void*, std::size_t size) { return std::calloc(1, size); };
    memory.release = [](void*, void* block) {
      std::free(block);
      return 0;
    };
    ArenaInit(&arena, &memory);
  }
  ~StreamArena() { ArenaReleaseAll(&arena); }
  ClientMemory memory;
  Arena arena;
};

// The model: word i holds i * 16 + d in dword d.
std::vector<uint32_t> Fill(CodeStream& s, uint32_t words) {
  std::vector<uint32_t> model;
  for (uint32_t i = 0; i < words; ++i) {
    uint32_t w[4];
    for (uint32_t d = 0; d < s.dwordsPerWord(); ++d) model.push_back(w[d] = i * 16 + d);
    EXPECT_EQ(s.Append(w), i);
  }
  return model;
}

void ExpectWords(const CodeStream& s, const std::vector<uint32_t>& model) {
  ASSERT_EQ(std::size_t{s.size()} * s.dwordsPerWord(), model.size());
  for (uint32_t i = 0; i < s.size(); ++i)
    for (uint32_t d = 0; d < s.dwordsPerWord(); ++d)
      ASSERT_EQ(s.at(i)[d], model[std::size_t{i} * s.dwordsPerWord() + d]) << "word " << i;
  // One extra element holds a marker, so a copy that runs one dword past the end changes 0xabcd.
  std::vector<uint32_t> image(model.size() + 1, 0xabcdu);
  s.CopyTo(image.data());
  EXPECT_EQ(std::vector<uint32_t>(image.begin(), image.end() - 1), model);
  EXPECT_EQ(image.back(), 0xabcdu);
}

// Words stay in order across the segment boundaries (128, 384, 896, 1920
// words) through appends, removals, copies and truncation.
TEST(CodeStream, WordsSurviveSegmentBoundaries) {
  for (uint32_t dwords : {2u, 4u}) {
    // Declared before the streams, so its blocks are released after both streams are destroyed.
    StreamArena a;
    CodeStream s(&a.arena, dwords);
    std::vector<uint32_t> model = Fill(s, 3000);
    ExpectWords(s, model);

    // An index counts after the removals before it. 5000 is past the end and must change nothing,
    // so 3000 words shrink to 2994.
    for (uint32_t index : {2999u, 1919u, 383u, 127u, 128u, 0u, 5000u}) {
      s.RemoveAt(index);
      if (index < model.size() / dwords)
        model.erase(model.begin() + std::ptrdiff_t{index} * dwords, model.begin() + std::ptrdiff_t{index + 1} * dwords);
    }
    ExpectWords(s, model);

    CodeStream copy(&a.arena, dwords);
    copy.Assign(s);
    ExpectWords(copy, model);
    s.Truncate(300);
    // The copy still holds 2994 words here, so Assign has to replace them, not append.
    copy.Assign(s);
    model.resize(300 * dwords);
    ExpectWords(copy, model);
    copy.Clear();
    EXPECT_TRUE(copy.empty());
  }
}

}  // namespace
}  // namespace orv::sc::vliw
