#include "tests/vliwexec/vliw_executor.h"

namespace orv::vliwexec {

const ExportRecord* LaneResult::FindExport(ExportKind kind, std::uint32_t arrayBase) const {
  for (auto it = exports.rbegin(); it != exports.rend(); ++it)
    if (it->kind == kind && it->arrayBase == arrayBase) return &*it;
  return nullptr;
}

ExecResult RunProgram(const ExecProgram&, const ExecEnvironment&) {
  ExecResult r;
  r.error = "executor not built yet";
  return r;
}

ExecResult RunGeometry(const ExecProgram& program, const ExecEnvironment& env) { return RunProgram(program, env); }

}  // namespace orv::vliwexec
