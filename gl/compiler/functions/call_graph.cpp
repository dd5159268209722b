// The call graph: which function records make up the program and in which
// order (the global record first, then main and what it reaches, depth
// first, each record once at its first visit), every call site's callee
// position, and the errors of functions defined twice, a missing main or
// body and recursion. The walk keeps its own stack: a chain of 100,000
// functions costs memory, not call depth.
#include <map>
#include <set>
#include <string>

#include "gl/compiler/gl_compiler.h"
#include "glsl/tree/diagnostics.h"
#include "glsl/tree/info_sink.h"

namespace orv::SCL {
namespace {

enum : int {
  kDiagDefinedTwice = 94,
  kDiagNotImplemented = 95,
  kDiagRecursive = 96,
  kDiagNoMain = 97,
};

constexpr const char* kMainName = "main(";

}  // namespace

bool GLCompiler::IsSubroutineTypeCall(const std::string& name) const {
  const size_t open = name.find('(');
  const SubroutineType* type = FindSubroutineType(std::string_view(name).substr(0, open));
  return type != nullptr && open != std::string::npos && type->signature == name.substr(open);
}

bool GLCompiler::BuildCallGraph() {
  // Graph messages name functions, not lines.
  struct NoLine {
    GLCompiler& c;
    int32_t saved;
    explicit NoLine(GLCompiler& compiler) : c(compiler), saved(compiler.currentLine) {
      c.currentLine = glsl::kNoLocation;
    }
    ~NoLine() { c.currentLine = saved; }
  } noLine(*this);

  const bool definitionsRequired = linker != nullptr;
  callGraph.byName.clear();
  callGraph.callOrder.clear();
  callGraph.work.clear();
  for (GLFunction* f : functions) {
    const FunctionView view = ViewFunction(f);
    if (view.name == nullptr) continue;
    if (!callGraph.byName.emplace(*view.name, f).second) {
      Report1(kDiagDefinedTwice, view.name->c_str());
      return false;
    }
  }

  std::map<GLFunction*, int32_t> position;
  auto append = [&](GLFunction* f) {
    position.emplace(f, static_cast<int32_t>(callGraph.callOrder.size()));
    callGraph.callOrder.push_back(f);
  };
  const auto mainEntry = callGraph.byName.find(kMainName);
  GLFunction* main = mainEntry == callGraph.byName.end() ? nullptr : mainEntry->second;
  // A stage whose global record is main's lists it once, first.
  if (globalFunction != nullptr && globalFunction != main) append(globalFunction);
  if (main == nullptr) {
    if (!definitionsRequired) return true;
    Report(kDiagNoMain);
    return false;
  }

  // Depth first from a root: a frame is a record and its next call to walk;
  // `work` holds the records on the path.
  struct Frame {
    GLFunction* record;
    size_t next;
  };
  std::vector<Frame> frames;
  std::set<GLFunction*> onPath;
  auto walk = [&](GLFunction* root) {
    if (position.count(root) != 0) return true;
    callGraph.work.clear();
    append(root);
    frames.push_back({root, 0});
    callGraph.work.push_back(root);
    onPath.insert(root);
    while (!frames.empty()) {
      Frame& frame = frames.back();
      const FunctionView view = ViewFunction(frame.record);
      if (view.links == nullptr || frame.next >= view.links->callees.size()) {
        onPath.erase(frame.record);
        callGraph.work.pop_back();
        frames.pop_back();
        continue;
      }
      CallSite& site = view.links->callees[frame.next++];
      // A call through a subroutine uniform names the type; its
      // implementations are walked on their own below.
      if (IsSubroutineTypeCall(site.name)) continue;
      const auto found = callGraph.byName.find(site.name);
      if (found == callGraph.byName.end()) {
        if (!definitionsRequired) continue;
        Report1(kDiagNotImplemented, site.name.c_str());
        return false;
      }
      GLFunction* callee = found->second;
      if (onPath.count(callee) != 0) {
        Report1(kDiagRecursive, site.name.c_str());
        return false;
      }
      const auto known = position.find(callee);
      if (known != position.end()) {
        site.index = known->second;
        continue;
      }
      if (definitionsRequired) {
        // A record that was declared but never defined has no code.
        const std::vector<uint32_t>* body = FunctionTokens(callee, FunctionStream::kInstructions);
        if (body != nullptr && body->empty()) {
          Report1(kDiagNotImplemented, site.name.c_str());
          return false;
        }
      }
      append(callee);
      site.index = position[callee];
      frames.push_back({callee, 0});
      callGraph.work.push_back(callee);
      onPath.insert(callee);
    }
    return true;
  };
  if (!walk(main)) return false;
  // Then the implementations of each subroutine type: any of them may be
  // called through a uniform.
  for (const auto& type : symbolTables.subroutineRecord.subroutineTypes) {
    for (const int32_t id : type->functionIds) {
      for (GLFunction* f : functions) {
        const FunctionView view = ViewFunction(f);
        if (view.id == nullptr || *view.id != id || view.name == nullptr) continue;
        if (!walk(f)) return false;
        break;
      }
    }
  }
  return true;
}

}  // namespace orv::SCL
