/*
 * Checks which target and printers the dispatch selects, using two-word programs whose printed
 * text is short enough to search or compare. Record builds the compile record, and a Collected
 * object is passed as the user pointer together with its own callback, so the printed text and
 * tags end up in it for the checks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/chips/chip_table.h"
#include "analysis/output/dispatch.h"

namespace orv {
namespace {

// cb refers only to the static Fn, so the object itself must travel as user. Fn builds strings
// from tag and text, so neither may be null.
struct Collected {
  std::string text;
  std::vector<std::string> tags;
  vliw::OutputCallback cb{&Collected::Fn};
  static int Fn(void* user, const char* tag, const char* t, void*) {
    auto* c = static_cast<Collected*>(user);
    c->text += t;
    c->tags.emplace_back(tag);
    return 0;
  }
};

// A Vexan-group END program and a Tovan-group one.
constexpr std::uint32_t kVexanEnd[2] = {0, 0x08200000};
constexpr std::uint32_t kTovanEnd[2] = {0, (1u << 21) | (1u << 31)};  // NOP with end of program

vliw::CompileOutputView Record(std::uint32_t cls, std::uint32_t stage) {
  vliw::CompileOutputView out;
  out.disasmClass = cls;
  out.stage = stage;
  // In bytes: the test programs are two 32-bit words, 2 * 4 = 8.
  out.codeSize = 8;
  out.copyShaderCodeSize = 8;
  return out;
}

TEST(Dispatch, ClassesWithoutTargetPrintNothing) {
  // Class 0 lies inside the table but is marked invalid, 11 is the first index past its end, and
  // 0xffffffff is the largest possible value.
  for (std::uint32_t cls : {0u, 11u, 12u, 0xffffffffu}) {
    Collected c;
    auto out = Record(cls, 1);
    DispatchHwDisassembly(&c, &out, kVexanEnd, nullptr, &c.cb);
    EXPECT_TRUE(c.text.empty()) << cls;
  }
  Collected c;
  auto out = Record(7, 1);
  DispatchHwDisassembly(&c, nullptr, kVexanEnd, nullptr, &c.cb);
  DispatchHwDisassembly(&c, &out, kVexanEnd, nullptr, nullptr);
  EXPECT_TRUE(c.text.empty());
}

TEST(Dispatch, EveryAcceptedChipMapsToItsTableTarget) {
  std::vector<std::uint32_t> ids;
  for (std::uint32_t id = 32; id <= 44; ++id) ids.push_back(id);
  for (std::uint32_t id = 48; id <= 51; ++id) ids.push_back(id);
  for (std::uint32_t id : ids) {
    DisasmTarget t{};
    // Two routes must agree: chip to class to target through the dispatch table, and chip straight
    // to target through the chip table.
    ASSERT_TRUE(DisasmTargetForClass(ChipToDisasmClass(id), &t)) << id;
    EXPECT_EQ(t, ChipToDisasmTarget(id)) << id;
  }
  struct Row {
    std::uint32_t cls;
    DisasmTarget t;
  } rows[] = {{1, DisasmTarget::TovanA}, {2, DisasmTarget::TovanA}, {3, DisasmTarget::TovanB},
              {4, DisasmTarget::UlvanA}, {5, DisasmTarget::TovanA}, {6, DisasmTarget::UlvanB},
              {7, DisasmTarget::Vexan},  {8, DisasmTarget::Vexan},  {9, DisasmTarget::Wyran},
              {10, DisasmTarget::Wyran}};
  // Pins the class table by literal values too, independent of the chip lookups above.
  for (const Row& r : rows) {
    DisasmTarget t{};
    ASSERT_TRUE(DisasmTargetForClass(r.cls, &t));
    EXPECT_EQ(t, r.t) << r.cls;
  }
}

TEST(Dispatch, DecodesWithTheClassTarget) {
  // The same words decode differently per group: a Vexan END is no Tovan END.
  Collected vexan;
  auto out = Record(7, 1);
  DispatchHwDisassembly(&vexan, &out, kVexanEnd, nullptr, &vexan.cb);
  EXPECT_NE(vexan.text.find("00 END \nEND_OF_PROGRAM\n"), std::string::npos) << vexan.text;
  Collected tovan;
  out = Record(1, 1);
  DispatchHwDisassembly(&tovan, &out, kTovanEnd, nullptr, &tovan.cb);
  EXPECT_NE(tovan.text.find("00 NOP \nEND_OF_PROGRAM\n"), std::string::npos) << tovan.text;
}

TEST(Dispatch, CopyShaderOnlyForGeometryStage) {
  for (std::uint32_t stage : {0u, 1u, 2u, 3u, 4u, 5u}) {
    Collected c;
    auto out = Record(9, stage);
    DispatchHwDisassembly(&c, &out, kVexanEnd, kVexanEnd, &c.cb);
    // Searched for rather than compared whole, because the main program's text comes first in the
    // same string.
    const bool copy = c.text.find("Copy_Shader; --------  Disassembly") != std::string::npos;
    EXPECT_EQ(copy, stage == 2) << stage;
    // The closing empty line of the copy shader carries the tag "cs".
    EXPECT_EQ(c.tags.back() == "cs", stage == 2) << stage;
  }
  // Without the main program only the copy shader prints.
  Collected c;
  auto out = Record(9, 2);
  DispatchHwDisassembly(&c, &out, nullptr, kVexanEnd, &c.cb);
  // With no main program the output is short enough to compare exactly, including the leading
  // newline and the closing empty line.
  EXPECT_EQ(c.text, "\nCopy_Shader; --------  Disassembly --------------------\n00 END \nEND_OF_PROGRAM\n\n");
}

}  // namespace
}  // namespace orv
