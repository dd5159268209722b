// Bookkeeping of the hardware issue rules the disassembler checks while it
// walks a program: read ports and units of one instruction group, the A0 and
// predicate state of one ALU clause, and the done exports of the program.
#pragma once

#include <cstdint>

namespace orv::vliw {

struct IssueCheckState {
  // Per instruction group.
  static constexpr int kReadCycles = 3;
  static constexpr int kConstPorts = 4;
  int gprPort[kReadCycles][4];  // GPR read in (cycle, channel), -1 when free
  struct ConstPort {
    bool used;
    std::uint16_t sel;
    std::uint8_t chan;  // channel, or channel pair on the later targets
  };
  ConstPort constPort[kConstPorts];
  std::uint8_t ldsMode;  // 0 none, 1 parameter, 2 queue, 3 direct

  // Per ALU clause.
  bool a0Written[4];
  bool gprIndexValid;
  int predSetCount;
  bool latestGroupHeldPredSet;
  bool barrierOutsideLast;

  // Per program: done export seen for pixel, position and parameter.
  bool doneExport[3];

  void ResetGroup() {
    for (auto& cyc : gprPort)
      for (int& p : cyc) p = -1;
    for (auto& p : constPort) p = {false, 0, 0};
    ldsMode = 0;
  }
  void ResetClause() {
    ResetGroup();
    for (bool& a : a0Written) a = false;
    gprIndexValid = false;
    predSetCount = 0;
    latestGroupHeldPredSet = false;
    barrierOutsideLast = false;
  }
  void ResetProgram() {
    ResetClause();
    for (bool& d : doneExport) d = false;
  }
};

}  // namespace orv::vliw
