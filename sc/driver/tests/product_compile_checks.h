// What the whole-compile tests of the Kivo chips share: a compiler for a
// chip of the table, the IR validator after every driver step, and the
// checks on the code the record hands over (disassembly with the issue-rule
// checks and no error line, accepted by the statistics analyzer).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/chips/chip_table.h"
#include "analysis/stats/tovan_analyzer.h"
#include "analysis/vliw/printers.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/chip_select.h"
#include "sc/core/ir_validate.h"
#include "sc/core/sc_interface.h"
#include "sc/core/tests/test_chip.h"

namespace orv::sc::testing {

// A driver observer: `user` is a std::vector<std::string> of findings, by step.
inline void ValidateEveryStep(void* user, const char* step, CFG* cfg) {
  if (!cfg || !cfg->entry) return;
  const IrReport report = ValidateIR(*cfg);
  if (!report.Ok()) static_cast<std::vector<std::string>*>(user)->push_back(std::string(step) + ": " + report.Text());
}

inline int CollectText(void* user, const char*, const char* text, void*) {
  *static_cast<std::string*>(user) += text;
  return 0;
}

// A compiler for the chip's target over `client`; null, with a failure, for
// a chip the table does not know.
inline SCHandle* CreateChipCompiler(int chipId, TrackingClient& client, ChipRecord& record) {
  record = ChipRecord{};
  if (!LookupChipRecord(chipId, &record)) {
    ADD_FAILURE() << chipId;
    return nullptr;
  }
  client.record.target = ChipToSCTarget(record.family, record.revision);
  SCHandle* handle = SCCreateCompiler(&client.record, &client, 0);
  if (!handle) ADD_FAILURE() << chipId;
  return handle;
}

// Prints the code of a vertex or pixel program (stage 0 or 1) into `text`
// and checks it as the exports do.
inline void CheckStageCode(const std::vector<uint8_t>& code, uint32_t stage, int chipId, const ChipRecord& record,
                           std::string& text) {
  orv::vliw::CompileOutputView view;
  view.stage = stage;
  view.codeSize = static_cast<uint32_t>(code.size());
  const orv::vliw::OutputCallback sink{&CollectText};
  const auto print = stage == 0 ? &orv::vliw::PrintHwVertexShader : &orv::vliw::PrintHwPixelShader;
  EXPECT_EQ(print(&text, &view, code.data(), &sink, 0, ChipToDisasmTarget(chipId)), 0) << text;
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
  EXPECT_EQ(lower.find("error"), std::string::npos) << text;
  stats::TovanAnalyzer analyzer;
  HwStatsRecord stats{};
  stats.version = 287;
  EXPECT_TRUE(analyzer.ComputeStats(code.data(), static_cast<uint32_t>(code.size()), &stats, &record, 0.0f, 128.0f,
                                    255, 0, 0))
      << text;
}

}  // namespace orv::sc::testing
