// A link driver for tests: compiles each stage of the program sources on
// its own (no linking, no back end) and answers the stages' results, or
// throws after making some results when asked to.
#pragma once

#include <stdexcept>
#include <string>

#include "gl/program/compile_entries.h"
#include "gl/program/context.h"

namespace orv::SCL::testing {

struct LinkDouble {
  static inline int calls = 0;
  // Throw after making this many results (-1: never).
  static inline int throwAfter = -1;

  static SCLLinkResult* Link(SCLContext& context, const ProgramSources& sources, ShaderCompileRecord& record,
                             const void*, const SCLLinkResult*, ScannerWorkspace& workspace) {
    ++calls;
    auto* link = new SCLLinkResult;
    int made = 0;
    try {
      for (int slot = 0; slot < ProgramSources::kSlotCount; ++slot) {
        const ProgramSources::Slot& s = sources.slots[slot];
        if (s.shaderCount == 0 || s.sources.Count() == 0 || s.sources[0].Count() == 0) continue;
        if (made == throwAfter) throw std::runtime_error("link double");
        const Stage stage = *StageFromNumber(StageOrder::kProgramSources, slot);
        const char* text = s.sources[0][0].CStr();
        SCLCompileRequest request;
        request.text = text != nullptr ? text : "";
        request.length = static_cast<uint32_t>(std::string(request.text).size());
        request.kind = StageNumber(stage, StageOrder::kSourceKind);
        link->At(stage) =
            CompileGLSLShader(context, StageNumber(stage, StageOrder::kCompilerStage), request, record, workspace);
        ++made;
      }
      if (made == throwAfter) throw std::runtime_error("link double");
    } catch (...) {
      delete link;  // the results it made stay with the context
      throw;
    }
    return link;
  }
};

// Installs the double for a scope.
class LinkDoubleScope {
 public:
  explicit LinkDoubleScope(int throwAfter = -1) {
    LinkDouble::calls = 0;
    LinkDouble::throwAfter = throwAfter;
    CompileHandlers handlers = GetCompileHandlers();
    handlers.linkProgramStages = &LinkDouble::Link;
    previous_ = SetCompileHandlers(handlers);
  }
  ~LinkDoubleScope() { SetCompileHandlers(previous_); }
  LinkDoubleScope(const LinkDoubleScope&) = delete;
  LinkDoubleScope& operator=(const LinkDoubleScope&) = delete;

 private:
  CompileHandlers previous_;
};

// A context for a chip index, released with the scope.
class ContextScope {
 public:
  explicit ContextScope(int32_t chipIndex = 0, int32_t revision = 1, bool frontEndThreads = false) {
    SCLCapabilityBlock capabilities;
    capabilities.Init();
    SCLOptionBlock options;
    InitOptionBlock(options);
    SetSwitch(options, Switch::kFrontEndThreads, frontEndThreads);
    context_ = SCLContext::GetOrCreate(capabilities, options, SCLChipKey{chipIndex, revision, 1});
  }
  ~ContextScope() { SCLContext::Release(context_); }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;
  SCLContext* get() const { return context_; }
  SCLContext& operator*() const { return *context_; }
  SCLContext* operator->() const { return context_; }

 private:
  SCLContext* context_;
};

}  // namespace orv::SCL::testing
