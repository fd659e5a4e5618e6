#include "workflow/workers.h"

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "content/fetch.h"
#include "device/chidcmd.h"
#include "formats/accept.h"
#include "port/window_port.h"
#include "protocol/info_page.h"
#include "signature/release.h"
#include "text/string_table.h"
#include "text/text_format.h"
#include "workflow/hex.h"
#include "workflow/image_list.h"
#include "workflow/install_plan.h"
#include "workflow/program.h"
#include "workflow/state.h"

namespace vqr {

namespace {

using ui::MessageIcon;

bool Complete(const WorkerContext* context) {
  return context != nullptr && context->port != nullptr && context->http != nullptr &&
         context->shared != nullptr;
}

void EndWith(ui::WindowPort& port, const std::u16string& text, const std::u16string& caption,
             MessageIcon icon) {
  port.MessageBox(text, caption, icon);
  port.EndProcess(0);
}

// The network advice: entry 142 under entry 141, then the end of the process.
void NetworkAdvice(ui::WindowPort& port) {
  EndWith(port, port.LoadString(text::kStrCheckNetwork), port.LoadString(text::kStrAnalysis),
          MessageIcon::kInformation);
}

std::u16string OutdatedText(ui::WindowPort& port, std::uint8_t generation) {
  return text::FormatText(port.LoadString(text::kStrOutdatedUpdater),
                          {NibbleToHex(generation >> 4), NibbleToHex(generation & 0x0F)});
}

// A numbered error's box, its text and its value together.
void ShowNumberedError(ui::WindowPort& port, const ui::NumberedError& error) {
  port.NumberedErrorBox(ui::NumberedErrorText(port, error), port.LoadString(text::kStrRuntimeError),
                        error);
}

// A numbered error, then the end of the process.
void FatalError(ui::WindowPort& port, const ui::NumberedError& error) {
  ShowNumberedError(port, error);
  port.EndProcess(0);
}

// A catalog that could not be had or read: error 0302 with `code`, then the network advice.
void CatalogError(ui::WindowPort& port, std::int32_t code) {
  ShowNumberedError(port, {ui::ErrorCode::k0302, code});
  NetworkAdvice(port);
}

// A catalog whose signature expired: error 0302 with kCatalogExpired, then when it expired and
// what this computer's clock says, so that a user whose clock is wrong can tell.
void CatalogExpired(ui::WindowPort& port, std::int64_t expires, std::int64_t now) {
  ShowNumberedError(port, {ui::ErrorCode::k0302, kCatalogExpired});
  EndWith(port,
          text::FormatText(port.LoadString(text::kStrCatalogExpired),
                           {sig::UtcText(expires), sig::UtcText(now)}),
          port.LoadString(text::kStrAnalysis), MessageIcon::kInformation);
}

// What the signature of a download said, when signatures are required.
struct SignatureOutcome {
  std::int32_t code = 0;  // 0, kSignatureRefused, kReleaseMixed or kCatalogExpired
  sig::ReleaseCheck release;
  std::int64_t now = 0;  // the clock a catalog's expiry was judged by
};

// Signatures are checked when the program requires them or trusts any key.
bool SignaturesChecked(const WorkerContext& context) {
  return context.signaturesRequired || !context.trustedKeys.empty();
}

std::int64_t Now(const WorkerContext& context) {
  if (context.clock) return context.clock();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// With signatures required, the detached signature URL.minisig must verify over the exact
// bytes received, under a trusted key, before the package check unscrambles them in place.
// Its trusted comment then binds the file to a release: it names the file asked for, so that
// a signed file cannot be served in place of another; a catalog names its release and when it
// expires, and an image the catalog's release (`catalogRelease`, null for the catalog itself),
// so that files of two releases never meet in one run and a catalog is not served past its
// expiry. The untrusted comment is never looked at. Code 0 when nothing is required or the
// signature holds; otherwise after a diagnostic line.
SignatureOutcome CheckSignature(const WorkerContext& context, const FetchContext& fetch,
                                const std::string& url, const std::uint8_t* data,
                                std::int32_t received,
                                const std::optional<std::uint64_t>* catalogRelease) {
  SignatureOutcome outcome;
  if (!SignaturesChecked(context)) return outcome;
  std::vector<std::uint8_t> text(sig::kMaxSignatureTextSize);
  const std::string signatureUrl = url + ".minisig";
  // A download problem (an HTTP error status, a broken transfer) has its own diagnostic line;
  // the signature is then refused as missing rather than as malformed.
  bool downloadFailed = false;
  const FetchContext signatureFetch{fetch.port, fetch.http, fetch.stop,
                                    [&](const std::string& line) {
                                      downloadFailed = true;
                                      if (fetch.diagnose) fetch.diagnose(line);
                                    }};
  const std::int32_t length =
      FetchUrl(signatureFetch, text.data(), static_cast<std::uint32_t>(text.size()),
               signatureUrl.c_str(), u"");
  std::string problem;
  if (length < 0 || downloadFailed) {
    problem = "no signature could be downloaded from " + signatureUrl;
  } else {
    const std::string_view signature(reinterpret_cast<const char*>(text.data()),
                                     static_cast<std::size_t>(length));
    const sig::Verification verification =
        sig::Verify(std::span<const std::uint8_t>(data, static_cast<std::size_t>(received)),
                    signature, context.trustedKeys);
    if (verification.result != sig::VerifyResult::kGood) {
      problem = sig::VerifyResultText(verification.result);
      if (!verification.detail.empty()) problem += " (" + verification.detail + ")";
    } else {
      const std::string_view asked = std::string_view(url).substr(url.rfind('/') + 1);
      if (catalogRelease == nullptr) {
        outcome.now = Now(context);
        outcome.release = sig::CheckCatalogRelease(verification.trustedComment, asked, outcome.now);
      } else if (!catalogRelease->has_value()) {
        outcome.release.problem = sig::ReleaseProblem::kNoRelease;
        outcome.release.detail = "the catalog named no release";
      } else {
        outcome.release =
            sig::CheckImageRelease(verification.trustedComment, asked, **catalogRelease);
      }
      problem = outcome.release.detail;
    }
  }
  if (problem.empty()) return outcome;
  outcome.code = outcome.release.problem == sig::ReleaseProblem::kOtherRelease ? kReleaseMixed
                 : outcome.release.problem == sig::ReleaseProblem::kExpired    ? kCatalogExpired
                                                                               : kSignatureRefused;
  if (fetch.diagnose) fetch.diagnose(url + ": signature refused: " + problem);
  return outcome;
}

}  // namespace

std::uint32_t IdentifyThread(void* argument) {
  auto* context = static_cast<WorkerContext*>(argument);
  if (!Complete(context)) return 0;
  WorkerShared& shared = *context->shared;
  std::lock_guard device(shared.deviceUse);
  const std::uint64_t removalsAtStart = shared.removals.load();
  ui::WindowPort& port = *context->port;
  const auto step = [context](IdentifyStep reached) {
    if (context->onStep) context->onStep(reached);
  };
  // Gone since the identification started: the device was unplugged, or the program ends.
  const auto dropped = [&] {
    return shared.removals.load() != removalsAtStart || shared.stopping.load();
  };
  step(IdentifyStep::kStarted);

  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kCatalogBufferSize]);
  if (!buffer) {
    FatalError(port, {ui::ErrorCode::k0301});
    return 0;
  }
  // A read that fails leaves a blank page rather than whatever the heap held.
  std::memset(buffer.get(), 0, kPageSize);
  g_hidCmd.ReadPages(buffer.get(), kInfoPage, 1);
  const InfoPage page =
      InfoPage::Parse(std::span<const std::uint8_t, kPageSize>(buffer.get(), kPageSize));

  if (page.generation > kUpdaterGeneration) {
    const std::u16string text = OutdatedText(port, page.generation);
    buffer.reset();
    EndWith(port, text, port.LoadString(text::kStrUpdaterOutdatedCaption),
            MessageIcon::kInformation);
    return 0;
  }

  DeviceInfo info;
  info.DeviceVersionText[0] = NibbleToHex(page.row0Version & 0x0F);
  for (std::size_t i = 0; i < page.digits.size(); ++i)
    info.DeviceVersionText[i + 1] = NibbleToHex(page.digits[i]);
  info.Row0Version = page.row0Version;
  std::memcpy(info.ModelCode, page.model.data(), page.model.size());
  std::memcpy(info.Row1VersionText, page.row1Version.data(), page.row1Version.size());
  const char poolLetter = page.PoolLetter();
  port.SetText(ui::kDeviceLabel, text::FormatText(port.LoadString(text::kStrDeviceVersion),
                                                  {std::string_view(info.DeviceVersionText)}));
  if (context->onDeviceInfo) context->onDeviceInfo(info);
  step(IdentifyStep::kInfoPageRead);
  if (dropped()) return 0;

  // The model code is an 8-bit string: it ends at its first zero, as the URL's %s reads it.
  const std::string model(info.ModelCode, strnlen(info.ModelCode, 4));
  const std::string url = context->serverBase + "Door3/" + model + ".Bin";
  Acceptance accepted;
  Catalog catalog;
  SignatureOutcome catalogSignature;
  if (!ValidModelCode(model, nullptr)) {
    accepted.code = kModelNotServable;
  } else if (url.size() >= kUrlBufferSize) {
    accepted.code = kUrlTooLong;
  } else {
    const FetchContext fetch{port, *context->http, &shared.stopping, context->diagnose};
    const std::int32_t received =
        FetchUrl(fetch, buffer.get(), kCatalogBufferSize, url.c_str(), u"");
    if (received >= 0)
      catalogSignature = CheckSignature(*context, fetch, url, buffer.get(), received, nullptr);
    if (catalogSignature.code != 0)
      accepted.code = catalogSignature.code;
    else
      accepted =
          AcceptCatalog(buffer.get(), received, std::string_view(info.ModelCode, 4), &catalog);
  }
  buffer.reset();
  switch (accepted.verdict) {
    case Verdict::kAccepted:
      break;
    case Verdict::kRefused:  // the package check's code, kCatalogMalformed, kUrlTooLong, ...
      if (accepted.code == kCatalogExpired)
        CatalogExpired(port, catalogSignature.release.expires, catalogSignature.now);
      else
        CatalogError(port, accepted.code);
      return 0;
    case Verdict::kOtherGeneration:
      if (accepted.generation < kUpdaterGeneration)
        EndWith(port, port.LoadString(text::kStrTryOtherServer),
                port.LoadString(text::kStrDataOutdatedCaption), MessageIcon::kInformation);
      else
        EndWith(port, OutdatedText(port, accepted.generation),
                port.LoadString(text::kStrUpdaterOutdatedCaption), MessageIcon::kInformation);
      return 0;
    case Verdict::kEmpty:
      NetworkAdvice(port);
      return 0;
  }
  const std::vector<CatalogEntry>& rows = catalog.entries;
  if (context->onCatalog) context->onCatalog(rows);
  step(IdentifyStep::kCatalogChecked);

  // The rows as the update run is to see them: the fixed images the device already holds are
  // skipped.
  std::array<CatalogEntry, kCatalogRows> table{};
  for (std::size_t k = 0; k < rows.size(); ++k) table[k] = rows[k];
  if (rows.size() > 0 &&
      16u * HexToNibble(table[0].name[4]) + HexToNibble(table[0].name[5]) == info.Row0Version)
    table[0].size = 0;
  if (rows.size() > 1 && std::memcmp(&table[1].name[3], info.Row1VersionText, 3) == 0)
    table[1].size = 0;
  std::vector<std::u16string> lines;
  for (std::size_t k = 2; k < rows.size(); ++k) lines.push_back(ImageListLine(rows[0], rows[k]));

  // The list, the catalog rows its items stand for and the start button change in one step on
  // the window's thread, where the unplug handler runs: either the device is still present and
  // all of them change, or it went away (and the handler emptied the list) and none does.
  step(IdentifyStep::kListing);
  bool listed = false;
  port.Batch([&] {
    if (dropped()) return;
    {
      WorkflowState& state = State();
      std::lock_guard lock(state.lock);
      state.device = info;
      state.ImagePoolSuffix[0] = poolLetter;
      state.CatalogTable = table;
      state.CatalogRowCount = static_cast<std::int32_t>(rows.size());
      state.CatalogRelease.reset();
      if (SignaturesChecked(*context)) state.CatalogRelease = catalogSignature.release.release;
    }
    for (const std::u16string& line : lines) port.AppendListItem(line);
    port.SelectListItem(0);
    port.Enable(ui::kImageList, true);
    port.Enable(ui::kStartButton, true);
    listed = true;
  });
  step(IdentifyStep::kDone);
  return listed ? 1 : 0;
}

std::uint32_t UpdateThread(void* argument) {
  auto* context = static_cast<WorkerContext*>(argument);
  if (!Complete(context)) return 0;
  WorkerShared& shared = *context->shared;
  if (shared.updateRunning.exchange(true)) return 0;  // a second press while a run is under way
  struct RunFlag {
    std::atomic<bool>& flag;
    ~RunFlag() { flag.store(false); }
  } runFlag{shared.updateRunning};
  std::lock_guard device(shared.deviceUse);
  ui::WindowPort& port = *context->port;

  port.Enable(ui::kStartButton, false);
  port.Enable(ui::kExitButton, false);
  const int selection = port.ListSelection();
  port.Enable(ui::kImageList, false);

  std::array<CatalogEntry, kCatalogRows> table;
  std::int32_t rowCount;
  std::string suffix;
  std::string model;
  std::optional<std::uint64_t> release;
  {
    WorkflowState& state = State();
    std::lock_guard lock(state.lock);
    release = state.CatalogRelease;
    table = state.CatalogTable;
    rowCount = state.CatalogRowCount;
    suffix = state.ImagePoolSuffix;
    model.assign(state.device.ModelCode, strnlen(state.device.ModelCode, 4));
  }

  // First every image the run installs is downloaded and checked, on its own and against the
  // others, without a word to the device: a run that fails for any reason known before
  // programming leaves the device exactly as it was. All the images are held at once, each in
  // a buffer of its size + 128 bytes.
  struct Downloaded {
    PlannedImage planned;
    std::string name;
    std::unique_ptr<std::uint8_t[]> buffer;
    std::int32_t received;
    ImageHeader header;
  };
  std::vector<Downloaded> downloads;
  const auto refuse = [&port](std::int32_t code) {
    FatalError(port, {ui::ErrorCode::k0402, code});
  };
  for (const PlannedImage& planned : InstallPlan(table, rowCount, selection)) {
    const std::int32_t i = planned.row;
    const CatalogEntry& row = table[static_cast<std::size_t>(i)];
    port.SetText(ui::kStartButton, port.LoadString(text::kStrDownloading));

    // A size no image header can describe is refused as a malformed image; below that bound
    // size + 128 cannot wrap around 32 bits, and only a failed allocation is a lack of memory.
    if (row.size > kLargestImage) {
      refuse(kImageMalformed);
      return 0;
    }
    const std::uint32_t capacity = row.size + 128;
    std::unique_ptr<std::uint8_t[]> image(new (std::nothrow) std::uint8_t[capacity]);
    if (!image) {
      FatalError(port, {ui::ErrorCode::k0401, i});
      return 0;
    }
    const std::string name(row.name, strnlen(row.name, sizeof row.name));
    const std::string url = context->serverBase + "Pool3" + suffix + "/" + name;
    if (url.size() >= kUrlBufferSize) {
      refuse(kUrlTooLong);
      return 0;
    }

    const FetchContext fetch{port, *context->http, nullptr, context->diagnose};
    const std::int32_t received = FetchUrl(fetch, image.get(), capacity, url.c_str(), u"");
    if (received >= 0) {
      const SignatureOutcome signature =
          CheckSignature(*context, fetch, url, image.get(), received, &release);
      if (signature.code != 0) {
        refuse(signature.code);
        return 0;
      }
    }
    ImageHeader header;
    const Acceptance alone = AcceptImage(image.get(), received, name, &header);
    if (alone.verdict == Verdict::kEmpty) {
      FatalError(port, {ui::ErrorCode::k0403, i, 0, 0});
      return 0;
    }
    if (!alone.Accepted()) {  // the package check's code or kImageMalformed
      refuse(alone.code);
      return 0;
    }
    const RunImage checked{
        name, header,
        std::span<const std::uint8_t>(image.get(), static_cast<std::size_t>(received))};
    std::vector<RunImage> earlier;
    for (const Downloaded& before : downloads)
      earlier.push_back({before.name, before.header,
                         std::span<const std::uint8_t>(before.buffer.get(),
                                                       static_cast<std::size_t>(before.received))});
    const Acceptance inRun = AcceptInRun(earlier, checked, model);
    if (!inRun.Accepted()) {  // kInfoPageLost or kImagesOverlap
      if (context->diagnose) context->diagnose(url + ": refused: " + inRun.detail);
      refuse(inRun.code);
      return 0;
    }
    downloads.push_back({planned, name, std::move(image), received, header});
  }

  // Then each image is programmed, in row order; its buffer is released once it is written.
  for (Downloaded& download : downloads) {
    if (context->stopBeforeImage && context->stopBeforeImage()) return 0;
    const std::int32_t i = download.planned.row;
    const std::span<const std::uint8_t> file(download.buffer.get(),
                                             static_cast<std::size_t>(download.received));
    const std::uint32_t differing = ProgramImage(*context, file, download.planned.letter);
    download.buffer.reset();
    if (differing != 0) {
      FatalError(
          port, {ui::ErrorCode::k0403, i, download.received, static_cast<std::int32_t>(differing)});
      return 0;
    }
  }

  g_hidCmd.SendTest(kClosingWord, kClosingWord);
  port.MessageBox(port.LoadString(text::kStrFinished), port.LoadString(text::kStrFinishedCaption),
                  MessageIcon::kInformation);
  port.SetText(ui::kStartButton, port.LoadString(text::kStrFinishedButton));
  port.Enable(ui::kExitButton, true);
  return 1;
}

Workers::Workers(WorkerContext context) : m_context(std::move(context)) {
  m_context.shared = &m_shared;
}

Workers::~Workers() {
  Stop();
}

bool Workers::Start(WorkerEntry entry) {
  std::lock_guard lock(m_mutex);
  JoinEnded();
  Running running;
  running.context = std::make_unique<WorkerContext>(m_context);
  running.context->shared = &m_shared;
  running.done = std::make_shared<std::atomic<bool>>(false);
  try {
    running.thread = std::thread(
        [entry](WorkerContext* context, std::shared_ptr<std::atomic<bool>> done) {
          entry(context);
          done->store(true);
        },
        running.context.get(), running.done);
  } catch (const std::system_error&) {
    return false;
  }
  m_running.push_back(std::move(running));
  return true;
}

void Workers::JoinEnded() {
  for (auto it = m_running.begin(); it != m_running.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = m_running.erase(it);
    } else {
      ++it;
    }
  }
}

void Workers::Stop(const std::function<void()>& whileWaiting) {
  m_shared.stopping.store(true);
  std::vector<Running> running;
  {
    std::lock_guard lock(m_mutex);
    running.swap(m_running);
  }
  for (Running& worker : running) {
    while (whileWaiting && !worker.done->load()) {
      whileWaiting();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    worker.thread.join();
  }
}

}  // namespace vqr
