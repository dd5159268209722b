/*
 * Writes stage containers from small made-up contents and checks their layout: which sections each
 * stage has, in what order and of what size. The containers are read back in three ways, by the
 * test's section lister, by the program loader and by readelf. The rest covers the hardware
 * information behind the "info" section, whose blocks and extra words are allocated memory. An
 * information object is therefore paired with Init before use and Release after it.
 */
#include "gl/backend/container_sections.h"

#include <gtest/gtest.h>

#include <cstring>

#include "analysis/container/container_reader.h"
#include "analysis/os/memory.h"
#include "gl/backend/tests/container_test_support.h"

namespace orv::backend {
namespace {

using testing::Names;
using testing::Sections;

// Frees the container's memory when the test ends. It must not be copied, since both copies would
// free the same data.
struct Image {
  ContainerImage image;
  ~Image() { os::MemFree(1, image.data); }
};

// The content only refers to the information and the two token lists, so the fixture has to
// outlive it. The lists have three and two tokens, which lets a section's size tell which of them
// was written.
struct Fixture {
  HwShaderInfo info{};
  std::vector<uint32_t> il = {1, 2, 3};
  std::vector<uint32_t> patched = {4, 5};
  Fixture() { info.Init(); }
  ~Fixture() { info.Release(); }
  StageContainerContent Content() {
    StageContainerContent c;
    c.info = &info;
    c.unpatchedIl = il;
    c.patchedIl = patched;
    return c;
  }
};

TEST(ContainerSections, SectionOrderPerStage) {
  Fixture f;
  const std::vector<std::string> common = {".text", "inputs", "outputs", "constants", "loopconstants",
                                           "info", "symbols", "scalarconstants"};
  Image frag{WriteStageContainer(ContainerStage::kFragment, 70, f.Content())};
  auto names = common;
  names.insert(names.end(), {".il", ".shstrtab"});
  const auto fs = Sections(frag.image.data, frag.image.size);
  // The eight common sections come first in every stage; only what follows them depends on the
  // stage.
  EXPECT_EQ(Names(fs), names);
  EXPECT_EQ(fs[8].size, 4u + 12u);  // unpatched IL

  Image vert{WriteStageContainer(ContainerStage::kVertex, 70, f.Content())};
  names = common;
  names.insert(names.end(), {".softvapil", ".il", "s2hmaptable", ".patchedil", ".passthrutext", ".shstrtab"});
  // For the vertex stage ".il" is still the unpatched program, and the patched one has a section
  // of its own.
  const auto vs = Sections(vert.image.data, vert.image.size);
  EXPECT_EQ(Names(vs), names);
  EXPECT_GE(vs[8].size, 5u);   // an empty software-vertex record still has its head
  EXPECT_EQ(vs[10].size, 0u);  // s2hmaptable
  EXPECT_EQ(vs[11].size, 4u + 8u);
  EXPECT_EQ(vs[12].size, 0u);

  Image hull{WriteStageContainer(ContainerStage::kHull, 70, f.Content())};
  const auto hs = Sections(hull.image.data, hull.image.size);
  EXPECT_EQ(hs[8].name, ".il");
  // Two tokens after a head of 4 bytes make 12; the unpatched list would have given 16.
  EXPECT_EQ(hs[8].size, 4u + 8u);  // patched IL

  // Each reads back through the container reader.
  for (const Image* im : {&frag, &vert, &hull}) {
    HwShaderOutput out{};
    // The loader fills this object, so it needs Init before the call and Release after it in each
    // round.
    out.Init();
    ContainerInputTable inputs;
    ContainerFetchInputTable fetch;
    ContainerConstantTable constants;
    ContainerLoopConstantTable loops;
    ContainerOutputTable outputs;
    uint32_t abi = 0;
    EXPECT_TRUE(gsl::LoadProgramBinary(im->image.data, im->image.size, &abi, out, inputs, fetch, constants, loops,
                                       outputs));
    out.Release();
  }
}

TEST(ContainerSections, RecordSizes) {
  Fixture f;
  const InterfaceOutputRecord outs[] = {{1, 2, 3, 0, nullptr}, {1, 2, 3, 0, "abc"}};
  BeiSymbolRecord symbol;
  StageContainerContent c = f.Content();
  c.outputs = outs;
  c.symbols = std::span<const BeiSymbolRecord>(&symbol, 1);
  Image im{WriteStageContainer(ContainerStage::kFragment, 70, c)};
  const auto s = Sections(im.image.data, im.image.size);
  // The record without a name takes 17 bytes and the one with "abc" takes 20, so a null name is
  // written as an empty one.
  EXPECT_EQ(s[2].size, 17u + 20u);
  // The entry size field carries 2, the number of records, and not the size of one.
  EXPECT_EQ(s[2].entsize, 2u);
  // A head of 4 bytes and one symbol record of 116.
  EXPECT_EQ(s[6].size, 4u + 116u);
  EXPECT_EQ(s[5].size, 404u);
}

TEST(ContainerSections, InfoBlocksOnlyWithBothFlags) {
  Fixture f;
  // Flag B alone adds nothing: the section keeps the 404 bytes it has with neither flag.
  f.info.words[HwShaderInfo::kWordBlockFlagB] = 1;
  Image one{WriteStageContainer(ContainerStage::kFragment, 70, f.Content())};
  EXPECT_EQ(Sections(one.image.data, one.image.size)[5].size, 404u);
}

TEST(ContainerSections, ExtraInfoWordsMapFunctionTables) {
  HwShaderInfo info{};
  info.Init();
  // Each pair is a value and its index. The highest index, 2, makes the table three words long,
  // and index 1, which no pair names, is filled with 0xffffffff.
  FillExtraInfoWords(info, 1, {{11, 0}, {13, 2}});
  ASSERT_EQ(info.ExtraWordCount(), 3u);
  EXPECT_EQ(info.extraWords[0], 11u);
  EXPECT_EQ(info.extraWords[1], 0xffffffffu);
  EXPECT_EQ(info.extraWords[2], 13u);
  EXPECT_EQ(info.words[HwShaderInfo::kWordKeepExtraWords], 1u);
  // An empty list replaces the three earlier words with a single unused one instead of leaving no
  // table.
  FillExtraInfoWords(info, 1, {});
  ASSERT_EQ(info.ExtraWordCount(), 1u);
  EXPECT_EQ(info.extraWords[0], 0xffffffffu);
  info.Release();
}

}  // namespace
}  // namespace orv::backend

namespace orv::backend {
namespace {

TEST(ContainerSections, CopyHwShaderInfoReplacesAndFrees) {
  HwShaderInfo source{}, target{};
  source.Init();
  target.Init();
  source.words[3] = 33;
  // Word 99 is the exception to the copy: the target must keep its own 2.
  source.words[99] = 1;
  target.words[99] = 2;
  // Both flags are set, since the blocks count only when the two are on together.
  source.words[HwShaderInfo::kWordBlockFlagA] = source.words[HwShaderInfo::kWordBlockFlagB] = 1;
  for (auto& block : source.blocks) {
    // The blocks come from the same allocator that Release and the copy use to free them.
    block = static_cast<uint8_t*>(os::MemAlloc(1, HwShaderInfo::kBlockBytes));
    std::memset(block, 7, HwShaderInfo::kBlockBytes);
  }
  FillExtraInfoWords(source, 1, {{5, 1}});
  // The target's earlier blocks and words are freed (the sanitizer build checks for leaks).
  target.blocks[0] = static_cast<uint8_t*>(os::MemAlloc(1, HwShaderInfo::kBlockBytes));
  // This table has five words, so the count of 2 after the copy shows that it was replaced and not
  // filled up.
  FillExtraInfoWords(target, 1, {{5, 4}});
  CopyHwShaderInfo(target, source);
  EXPECT_EQ(target.words[3], 33u);
  EXPECT_EQ(target.words[99], 2u);
  ASSERT_EQ(target.ExtraWordCount(), 2u);
  EXPECT_EQ(target.extraWords[1], 5u);
  ASSERT_NE(target.blocks[1], nullptr);
  EXPECT_EQ(target.blocks[1][47], 7);
  // A count the source does not back with words copies as none.
  HwShaderInfo hollow{};
  hollow.Init();
  hollow.words[HwShaderInfo::kWordExtraCount] = 32;
  CopyHwShaderInfo(target, hollow);
  EXPECT_EQ(target.ExtraWordCount(), 0u);
  // The empty source also clears the blocks that the first copy had made.
  EXPECT_EQ(target.blocks[0], nullptr);
  source.Release();
  target.Release();
}

}  // namespace
}  // namespace orv::backend

#include <cstdio>
#include <sstream>
#include <unistd.h>

namespace orv::backend {
namespace {

// Returns all a shell command prints. A command that cannot be started gives an empty string and
// the exit status is not kept, so callers judge by the text alone.
std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  pclose(pipe);
  return output;
}

// Every stage's container, with a record in each table, reads back through
// an independent ELF reader (binutils' readelf) with the section names and
// sizes the container's own headers give. Skips without readelf.
TEST(ContainerSections, StageContainersPassReadelf) {
  // The shell ends the path with a line break. It has to come off, because the path is later put
  // in front of the arguments and the break would end the command there.
  std::string readelf = RunCommand("command -v readelf 2>/dev/null");
  while (!readelf.empty() && (readelf.back() == '\n' || readelf.back() == '\r')) readelf.pop_back();
  if (readelf.empty()) GTEST_SKIP() << "readelf is not installed";
  Fixture f;
  const uint8_t code[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const InterfaceInputRecord input{};
  const InterfaceOutputRecord output{4, 1, 1, 0, "abc"};
  const ConstantRecord constant{};
  const LoopConstantRecord loop{};
  const ScalarConstantRecord scalar{};
  BeiSymbolRecord symbol;
  symbol.strings[0] = "u";
  // The records above are shared by all six stages, and the content only points at them, so they
  // are declared outside the loop.
  for (ContainerStage stage : {ContainerStage::kFragment, ContainerStage::kVertex, ContainerStage::kGeometry,
                               ContainerStage::kHull, ContainerStage::kDomain, ContainerStage::kCompute}) {
    StageContainerContent c = f.Content();
    c.code = code;
    c.inputs = {&input, 1};
    c.outputs = {&output, 1};
    c.constants = {&constant, 1};
    c.loopConstants = {&loop, 1};
    c.scalarConstants = {&scalar, 1};
    c.symbols = {&symbol, 1};
    Image im{WriteStageContainer(stage, 70, c)};
    ASSERT_NE(im.image.data, nullptr);
    // A writable array made anew in each round, because mkstemp replaces the six X characters with
    // the name it chose.
    char path[] = "/tmp/orv_stage_container_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, im.image.data, im.image.size), static_cast<ssize_t>(im.image.size));
    close(fd);
    // The -W option keeps each section on one line, which the parsing below relies on, and 2>&1
    // brings readelf's complaints into the report.
    const std::string report = RunCommand(readelf + " -S -W " + path + " 2>&1");
    unlink(path);
    // Leaving out the first letter finds the word with either a capital or a small one.
    EXPECT_EQ(report.find("rror"), std::string::npos) << report;
    EXPECT_EQ(report.find("arning"), std::string::npos) << report;
    // Name and size of each section as readelf lists them.
    std::vector<std::pair<std::string, uint32_t>> listed;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
      // The fields are split after the closing bracket, because a one-digit index is printed as "[
      // 1]" and would otherwise count as two fields.
      const std::size_t close = line.find(']');
      if (line.find('[') == std::string::npos || close == std::string::npos) continue;
      std::istringstream fields(line.substr(close + 1));
      std::vector<std::string> w;
      for (std::string s; fields >> s;) w.push_back(s);
      if (w.size() < 6 || w[0] == "Name" || w[1] == "NULL") continue;
      // The fields run name, type, address, offset, size, so entry 4 is the size, and readelf
      // prints it in hexadecimal.
      listed.emplace_back(w[0], static_cast<uint32_t>(std::stoul(w[4], nullptr, 16)));
    }
    std::vector<std::pair<std::string, uint32_t>> own;
    for (const auto& s : Sections(im.image.data, im.image.size))
      if (!s.name.empty()) own.emplace_back(s.name, s.size);
    // Ten is the number of sections in a fragment container. The check keeps a report that could
    // not be parsed from passing as a short list.
    EXPECT_GE(listed.size(), 10u) << report;
    // Compares the lists in order, so a section in the wrong place fails just as a wrong name or
    // size does.
    EXPECT_EQ(listed, own) << static_cast<int>(stage) << "\n" << report;
  }
}

}  // namespace
}  // namespace orv::backend
