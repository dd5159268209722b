#include "sc/target/brolla/brolla.h"

#include <array>

namespace orv::sc {

const OpcodeCapRow* BrollaOpcodeCapTable() {
  static const std::array<OpcodeCapRow, kIrOpcodeCount> table = [] {
    std::array<OpcodeCapRow, kIrOpcodeCount> t{};
    const OpcodeCapRow* kivo = KivoOpcodeCapTable();
    std::copy(kivo, kivo + kIrOpcodeCount, t.begin());
    return t;
  }();
  return table.data();
}

}  // namespace orv::sc
