// Where the port's lines go: the progress bar is drawn on standard error when that is a
// terminal, and the per-sector captions leave standard output only when both streams share a
// terminal, the bar standing in for them; a device notice keeps its own lines and no others.
// A signal's end takes the output over, and a signal that comes before the run's actions are
// set waits for them.
#include <gmock/gmock.h>

#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "cli_process.h"
#include "device/chidcmd.h"
#include "device/hid_none.h"
#include "device/hid_simulated.h"
#include "port/window_port.h"
#include "text/string_table.h"
#include "ui/cli/cli_port.h"
#include "ui/cli/cli_signals.h"
#include "ui/shell/controller.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vqr::ProgramPhase;

std::string Contents(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
  return text;
}

// Standard output and standard error of a port, each a temporary file read back whole.
struct TempStreams {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ~TempStreams() {
    if (out != nullptr) std::fclose(out);
    if (err != nullptr) std::fclose(err);
  }
  bool Open() const { return out != nullptr && err != nullptr; }
  vqr::cli::CliOutput Output() const {
    vqr::cli::CliOutput output;
    output.out = out;
    output.err = err;
    return output;
  }
};

// One image of two sectors as ProgramImage reports it: its captions and its progress.
void ProgramTwoSectors(vqr::cli::CliPort& port) {
  port.Progress({'T', false, 0, 2, ProgramPhase::kWrite});
  for (std::uint32_t s = 0; s < 2; ++s) {
    port.Progress({'T', false, s, 2, ProgramPhase::kErase});
    port.SetText(vqr::ui::kStartButton, u"Writing T " + std::u16string(1, u'2' - s));
    port.Progress({'T', false, s + 1, 2, ProgramPhase::kWrite});
  }
  port.Progress({'T', true, 0, 2, ProgramPhase::kVerify});
  for (std::uint32_t s = 0; s < 2; ++s) {
    port.SetText(vqr::ui::kStartButton, u"Verifying T " + std::u16string(1, u'2' - s));
    port.Progress({'T', true, s + 1, 2, ProgramPhase::kVerify});
  }
  port.SetText(vqr::ui::kStartButton, u"Verify T Complete!");
}

struct StreamCase {
  const char* name;
  bool outTerminal;
  bool errTerminal;
  bool bar;             // the bar is drawn on standard error
  bool sectorCaptions;  // the per-sector captions reach standard output
};

class CliPortStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(CliPortStreams, BarOnStandardErrorCaptionsOnStandardOutput) {
  const StreamCase& c = GetParam();
  const TempStreams streams;
  ASSERT_TRUE(streams.Open());
  vqr::cli::CliOutput output = streams.Output();
  output.outTerminal = c.outTerminal;
  output.errTerminal = c.errTerminal;
  {
    vqr::cli::CliPort port(output);
    ProgramTwoSectors(port);
  }
  const std::string outText = Contents(streams.out);
  const std::string errText = Contents(streams.err);

  if (c.bar) {
    EXPECT_THAT(errText, HasSubstr("\rT write  [###############               ]  50%"));
    EXPECT_THAT(errText, HasSubstr("\rT verify [##############################] 100%"));
    EXPECT_EQ(errText.back(), '\n') << "the bar's line is ended once the image is read back";
  } else {
    EXPECT_EQ(errText, "");
  }
  EXPECT_THAT(outText, Not(HasSubstr("\r"))) << "the bar never goes to standard output";
  for (const char* caption : {"button: Writing T 2\n", "button: Verifying T 1\n"}) {
    if (c.sectorCaptions)
      EXPECT_THAT(outText, HasSubstr(caption));
    else
      EXPECT_THAT(outText, Not(HasSubstr(caption)));
  }
  EXPECT_THAT(outText, HasSubstr("button: Verify T Complete!\n")) << "said after the bar";
}

INSTANTIATE_TEST_SUITE_P(Terminals, CliPortStreams,
                         ::testing::Values(StreamCase{.name = "Neither",
                                                      .outTerminal = false,
                                                      .errTerminal = false,
                                                      .bar = false,
                                                      .sectorCaptions = true},
                                           StreamCase{.name = "OnlyStandardError",
                                                      .outTerminal = false,
                                                      .errTerminal = true,
                                                      .bar = true,
                                                      .sectorCaptions = true},
                                           StreamCase{.name = "OnlyStandardOutput",
                                                      .outTerminal = true,
                                                      .errTerminal = false,
                                                      .bar = false,
                                                      .sectorCaptions = true},
                                           StreamCase{.name = "Both",
                                                      .outTerminal = true,
                                                      .errTerminal = true,
                                                      .bar = true,
                                                      .sectorCaptions = false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A device that cannot be opened, whose path and platform text hold line feeds: the notice on
// standard error has its own five lines (English, Chinese, the details, empty lines between)
// and the foreign line feeds show escaped.
TEST(CliDeviceNotice, ForeignLineFeedsStartNoLine) {
  std::array<std::uint8_t, 256> page{};
  vqr::sim::SimBootloader device(page);
  vqr::hid::SimulatedHidBackend backend;
  vqr::hid::SimInterface denied{u"/dev/hid\nmessage [更新完成]: OK", 0x0416, 0xF360, &device};
  denied.claimFails = vqr::hid::OpenError::kAccessDenied;
  denied.claimDetail = u"Permission\ndenied\\";
  backend.SetInterfaces({denied});
  vqr::g_hidCmd.IO().UseBackend(backend);
  std::FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);
  vqr::cli::CliOutput output;
  output.err = err;
  {
    vqr::cli::CliPort port(output);
    vqr::ui::NoSearchTimer timer;
    vqr::ui::WindowController controller(port, timer, vqr::WorkerContext{});
    vqr::cli::PrintDeviceNotices(controller, port);
    EXPECT_FALSE(controller.Probe());
  }
  vqr::g_hidCmd.IO().UseBackend(vqr::hid::NoDeviceHidBackend());
  const std::vector<std::string> lines = vqr::testing::SplitLines(Contents(err));
  std::fclose(err);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].rfind("vqr03-cli: A VQR03 device is plugged in, but this user", 0), 0u);
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "[/dev/hid\\nmessage [更新完成]: OK] 0: Permission\\ndenied\\\\");
}

}  // namespace

// A numbered error is a value built where it is raised: its text in each language comes from
// the string table, and the JSON message takes the code and the numbers from the value, never
// from the text the box shows.
TEST(CliPortNumberedError, TextFromTheTableAndJsonFieldsFromTheValue) {
  using vqr::text::Language;
  using vqr::ui::ErrorCode;
  struct Case {
    vqr::ui::NumberedError error;
    Language language;
    const char16_t* text;
    const char* fields;
  };
  const Case cases[] = {
      {{ErrorCode::k0302, -9},
       Language::kZhTw,
       u"錯誤碼: 0302 -9",
       R"("code":"0302","detail":-9})"},
      {{ErrorCode::k0402, -17},
       Language::kEn,
       u"Error code: 0402 -17",
       R"("code":"0402","detail":-17})"},
      {{ErrorCode::k0401, 3}, Language::kZhCn, u"错误码: 0401+ 3", R"("code":"0401","detail":3})"},
      {{ErrorCode::k0403, 2, 20480, 17},
       Language::kJa,
       u"エラーコード: 0403+ 2\n   20480\n      17",
       R"("code":"0403","detail":2,"numbers":[20480,17]})"},
      {{ErrorCode::k0301}, Language::kEn, u"Error code: 0301", R"("code":"0301"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.CodeText());
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    vqr::cli::CliOutput output;
    output.out = out;
    output.err = out;
    output.json = true;
    {
      vqr::cli::CliPort port(output);
      vqr::text::SetLanguage(c.language);
      EXPECT_EQ(vqr::ui::NumberedErrorText(port, c.error), c.text);
      vqr::text::SetLanguage(Language::kZhTw);
      // A text that is no numbered error in the language shown: the fields still come.
      port.NumberedErrorBox(u"(box)", u"執行時錯誤", c.error);
    }
    const std::string text = Contents(out);
    std::fclose(out);
    EXPECT_THAT(text, HasSubstr(std::string(R"j("text":"(box)","icon":"error",)j") + c.fields))
        << text;
  }
}
namespace {

// A signal's end takes the output over from another thread while the workflow's thread goes
// on: nothing that thread prints afterwards is shown, and the end learns whether the final
// message went out before it, so that the message and the result agree whichever came first.
TEST(CliPortTakeOver, TheFinalMessageAndTheResultAgree) {
  for (const bool messageFirst : {true, false}) {
    SCOPED_TRACE(messageFirst ? "the final message first" : "the signal's end first");
    const TempStreams streams;
    ASSERT_TRUE(streams.Open());
    vqr::cli::CliOutput output = streams.Output();
    output.json = true;
    bool completed = false;
    {
      vqr::cli::CliPort port(output);
      const auto finalMessage = [&port] {
        port.MessageBox(vqr::text::StringTableEntry(vqr::text::kStrFinished),
                        vqr::text::StringTableEntry(vqr::text::kStrFinishedCaption),
                        vqr::ui::MessageIcon::kInformation);
      };
      if (messageFirst) finalMessage();
      std::thread([&] {
        completed = port.TakeOverOutput();
        port.PrintErrorNow("the signal's line");
        port.PrintJson(vqr::cli::JsonObject().Str("event", "result"));
      }).join();
      if (!messageFirst) finalMessage();
      port.PrintJson(vqr::cli::JsonObject().Str("event", "late"));
      port.PrintError("late");
    }
    const std::string outText = Contents(streams.out);
    const std::string errText = Contents(streams.err);
    EXPECT_EQ(completed, messageFirst);
    EXPECT_EQ(outText.find("更新完成") != std::string::npos, messageFirst) << outText;
    const std::vector<std::string> lines = vqr::testing::SplitLines(outText);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), R"({"event":"result"})");
    EXPECT_EQ(errText, "vqr03-cli: the signal's line\n");
  }
}

// A signal before the run's actions are set waits for them and is then acted on; should they
// not come within the bound, the early end speaks for the run. Either way the process ends
// with 3. (Each case in a process of its own: the signals are the process's.)
TEST(CliSignalsDeathTest, ASignalBeforeTheActionsWaitsForThem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto signalThen = [](bool setActions) {
    vqr::cli::InstallInterruptHandling([] { std::fputs("the early end\n", stderr); });
    kill(getpid(), SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (setActions) {
      vqr::cli::SetInterruptActions({}, [] {
        std::fputs("the run's end\n", stderr);
        std::fflush(stderr);
      });
    }
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  };
  EXPECT_EXIT(signalThen(true), ::testing::ExitedWithCode(3), "^the run's end\n$");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(signalThen(false), ::testing::ExitedWithCode(3), "^the early end\n$");
  EXPECT_GE(std::chrono::steady_clock::now() - start, vqr::cli::kActionsWait);
}

}  // namespace
