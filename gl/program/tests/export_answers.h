// The three exports' answers for one shader and chip, for the export tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "analysis/api.h"

namespace orv::SCL::testing {

struct ExportAnswers {
  int hw = 0, il = 0, stats = 0;
  std::string hwText, ilText;
  HwStatsRecord record{};
};

// Calls the hardware, IL and statistics exports in turn with every field read.
inline ExportAnswers RunExports(const char* source, uint32_t kind, int chip, const char* companion = nullptr) {
  ShaderAnalysisInput in;
  std::memset(&in, 0, sizeof in);
  in.version = 286;
  in.source = source;
  in.shaderKind = kind;
  in.companionSource = companion;
  ExportAnswers a;
  std::string out(1 << 16, '\0');
  int size = static_cast<int>(out.size());
  a.hw = ORV_DisassembleHWShader(&in, chip, out.data(), &size);
  a.hwText = out.c_str();
  size = static_cast<int>(out.size());
  a.il = ORV_DisassembleILShader(&in, out.data(), &size);
  a.ilText = out.c_str();
  a.record.version = 287;
  a.stats = ORV_CalcHWStats(&in, chip, &a.record);
  return a;
}

}  // namespace orv::SCL::testing
