// Runs with caller callbacks: message order, failing allocations at every
// point of a run, and independent runs on several threads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ilasm/context.h"
#include "ilasm/run.h"
#include "ilasm/tests/assemble_helper.h"

namespace tamsel::test {
namespace {

// Callback state: every message, the output, and an allocation budget.
struct Recorder {
  std::vector<std::string> messages;
  std::vector<uint8_t> output;
  // Counts down to 0, after which every request fails; a negative value is never counted down.
  long allocationsLeft = -1;  // -1: unlimited
  // Blocks handed out minus blocks given back; 0 after a run means that nothing leaked.
  long live = 0;
  // What the message callback returns; -1 plays a receiver that could not take the message.
  int messageResult = 0;
};

// The lambdas capture nothing and reach the recorder through the user pointer, so the recorder
// must outlive every run or context that uses these callbacks.
Callbacks MakeCallbacks(Recorder* r) {
  Callbacks c;
  c.userData = r;
  c.allocate = [](void* user, size_t size) -> void* {
    auto* rec = static_cast<Recorder*>(user);
    if (rec->allocationsLeft == 0) return nullptr;
    if (rec->allocationsLeft > 0) --rec->allocationsLeft;
    // malloc(0) may return null, which would look like a failed allocation.
    void* p = std::malloc(size ? size : 1);
    if (p) ++rec->live;
    return p;
  };
  c.release = [](void* user, void* block) {
    if (block) --static_cast<Recorder*>(user)->live;
    std::free(block);
  };
  c.message = [](void* user, const char* text) {
    auto* rec = static_cast<Recorder*>(user);
    rec->messages.push_back(text);
    return rec->messageResult;
  };
  c.output = [](void* user, const void* data, uint32_t size) {
    auto* rec = static_cast<Recorder*>(user);
    const auto* p = static_cast<const uint8_t*>(data);
    // Replaces earlier contents, so the recorder holds the last delivery only.
    rec->output.assign(p, p + size);
    return 0;
  };
  return c;
}

int RunText(const std::string& text, Recorder* r) { return IlAsmRun(text.c_str(), text.size(), MakeCallbacks(r)); }

TEST(Run, RefusedModifierReportsBeforeParseError) {
  Recorder r;
  EXPECT_EQ(RunText("il_vs_2_0\nadd_ieee r0, r1, r2\n", &r), 0);
  ASSERT_EQ(r.messages.size(), 2u);
  EXPECT_EQ(r.messages[0], "Error: IL Text Translator(line=2): modifier _ieee is not valid for add\n near _ieee  \n");
  EXPECT_EQ(r.messages[1], "Error: IL Text Translator(line=2): parse error near _ieee  \n");
}

TEST(Run, UnknownControlWordIsReportedButRead) {
  Recorder r;
  EXPECT_EQ(RunText("il_vs_2_0\nmov_x2 r0, s0\n", &r), 0);
  ASSERT_FALSE(r.messages.empty());
  EXPECT_NE(r.messages[0].find("modifier s0 not in xlt_mod_keywords table"), std::string::npos);
}

TEST(Run, ControlWordsAreCheckedByExactText) {
  Recorder r;
  EXPECT_EQ(RunText("il_vs_2_0\nmad_IEEE r0, r1, r2, r3\n", &r), 0);
  // A single message shows that the scanner accepts _IEEE in capitals, with no parse error after
  // it; only the table check is exact about case.
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_NE(r.messages[0].find("modifier _IEEE not in xlt_mod_keywords table"), std::string::npos);
}

TEST(Run, UndeliveredMessageStillFailsTheRun) {
  Recorder r;
  r.messageResult = -1;
  EXPECT_EQ(RunText("il_vs_2_0\nmov r0.yx, r1\n", &r), 0);
}

TEST(Run, MacroListIsReleasedWhenTheParseAborts) {
  Recorder r;
  // The macro statement is complete when the bad mask order in the next line ends the run, so
  // whatever it holds must be freed on the error path.
  EXPECT_EQ(RunText("il_vs_2_0\nmdef(1)_out(1)_in(1)\nmov r0.yx, r1\n", &r), 0);
  EXPECT_EQ(r.live, 0);
}

// Every allocation of a run fails in turn: the run ends with 0 or 1, never
// crashes, never reports success with a partial stream, and frees everything.
TEST(Run, FailingAllocationAtEveryPoint) {
  std::string text = "il_ps_2_0\n;" + std::string(5000, 'c') + "\n";
  // Each statement has an opcode and four operands, at least 20 bytes, so 600 of them pass 12,000
  // bytes and force the 4096-byte token buffer to grow. The long comment above stresses the text
  // side.
  for (int i = 0; i < 600; ++i) text += "mad_ieee r0.xy, r1.yx, c[a0.x+2], r3_abs\n";
  text += "dcl_resource_id(0)_type(2d)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\nend\n";
  Recorder full;
  ASSERT_EQ(RunText(text, &full), 1);
  const std::vector<uint8_t> expected = full.output;
  int failures = 0;
  // Budget n lets n allocations through and fails the next. Budgets larger than the run needs
  // succeed and must give the full output.
  for (long budget = 0; budget < 40; ++budget) {
    Recorder r;
    r.allocationsLeft = budget;
    int result = RunText(text, &r);
    EXPECT_EQ(r.live, 0) << budget;
    if (result == 1) { EXPECT_EQ(r.output, expected) << budget; }
    else ++failures;
  }
  // Guards against a loop that proves nothing because no allocation ever failed.
  EXPECT_GE(failures, 5);
}

TEST(Context, BufferGrowthAndStringTokens) {
  Recorder r;
  Context ctx(MakeCallbacks(&r));
  ctx.Start();
  EXPECT_EQ(ctx.Tokens().capacity, 4096u);
  // 1024 tokens fill the first 4096 bytes exactly; the last one, at 4100, forces the growth.
  for (int i = 0; i < 1025; ++i) ctx.EmitToken(static_cast<uint32_t>(i));
  EXPECT_EQ(ctx.Tokens().capacity, 12288u);
  EXPECT_EQ(ctx.Tokens().length, 4100u);
  ctx.EmitString("ab", 2);
  const uint8_t* p = ctx.Tokens().data + 4100;
  // Two words come before the text, and "ab" is padded with zeros to a full word.
  const uint8_t expected[12] = {15, 0, 0, 0, 1, 0, 0, 0, 'a', 'b', 0, 0};
  EXPECT_EQ(std::memcmp(p, expected, 12), 0);
  EXPECT_FALSE(ctx.failed());
}

TEST(Context, GrowthFailureFailsInsteadOfDropping) {
  Recorder r;
  Context ctx(MakeCallbacks(&r));
  ctx.Start();
  // Set after Start, so the first buffer exists and only the growth fails.
  r.allocationsLeft = 0;
  for (int i = 0; i < 1025; ++i) ctx.EmitToken(1);
  EXPECT_TRUE(ctx.failed());
  EXPECT_FALSE(ctx.Output());
  EXPECT_EQ(ctx.messageCount(), 1);
}

TEST(Context, MessageIsCutAtTwiceItsFormat) {
  Recorder r;
  Context ctx(MakeCallbacks(&r));
  // The format has two characters, so four characters of the result remain.
  ctx.Message("%s", "abcdefgh");
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0], "abcd");
  Callbacks none;
  Context silent(none);
  // Without a message callback the call returns -1, yet the message is counted.
  EXPECT_EQ(silent.Message("x%d", 1), -1);
  EXPECT_EQ(silent.messageCount(), 1);
}

TEST(Run, IndependentRunsOnSeveralThreads) {
  const std::string text = "il_ps_2_0\nmov r0.xy, r1.yx\nifc_relop(eq) r0, r1\nendif\nend\n";
  const Assembled reference = Assemble(text);
  ASSERT_EQ(reference.result, 1);
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so no lock is needed. A vector<bool> would pack the
  // flags into shared bytes and break that.
  std::vector<int> same(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      int ok = 1;
      for (int i = 0; i < 200; ++i) ok &= Assemble(text).words == reference.words ? 1 : 0;
      same[t] = ok;
    });
  }
  for (std::thread& th : threads) th.join();
  for (int ok : same) EXPECT_EQ(ok, 1);
}

}  // namespace
}  // namespace tamsel::test
