/*
 * Carries one file copy through from start to end and turns the outcome into a result number.
 * ShadowCopyFile puts CopyProcedure between two system-log entries; the procedure makes a work
 * folder beside the destination, copies the opened source into a file there, closes it and renames
 * it onto the destination. The helper steps report failure by throwing, and the handlers at the
 * procedure's end map the exceptions to results, while the final move reports through a status.
 * Paths are wide strings here and become UTF-8 at the platform calls.
 */
#include "service/shadowcopy/ShadowCopyImpl.h"

#include "foundation/DateTime.h"
#include "foundation/PathRules.h"
#include "foundation/TextConversion.h"
#include "service/shadowcopy/ProcedureOutput.h"
#include "service/shadowcopy/ShadowCopyErrors.h"
#include "service/shadowcopy/ShadowCopyWorkFolder.h"

namespace KeptoraNative {

namespace {

// The engine's source in the system log.
constexpr char kEventLogSource[] = "Keptora Crawler";
// Lets outcome (2) and progress (3) lines into the diagnostic log and holds back detail (4).
constexpr int kVerbosity = 3;

using Ostrel::Text::Utf8ToWide;
using Ostrel::Text::WideToUtf8;

}  // namespace

ShadowCopyImpl::ShadowCopyImpl(Platform::FileSystem& fileSystem, Platform::SystemServices& services,
                               const Platform::SystemEnvironment& environment, DiagnosticLog& log,
                               PointInTimeCopyPolicy policy)
    : fileSystem_(fileSystem), services_(services), environment_(environment), log_(log), policy_(policy) {}

ShadowCopyImpl& ShadowCopyImpl::Instance() {
  // The language initialises a local static once even when threads arrive together, so they get
  // the same instance.
  static auto* instance = new ShadowCopyImpl(Platform::FileSystem::Default(), Platform::SystemServices::Default(),
                                             Platform::SystemEnvironment::Default(), DiagnosticLog::Instance());
  return *instance;
}

bool ShadowCopyImpl::ShadowCopyFile(const std::wstring& sourcePath, const std::wstring& destinationPath) {
  WriteEvent(false, L"Starting shadow copy of: " + sourcePath);
  const int result = CopyProcedure(sourcePath, destinationPath);
  WriteEvent(false, L"Shadow copy over");
  return result == ShadowCopySucceeded;
}

int ShadowCopyImpl::CopyProcedure(const std::wstring& sourcePath, const std::wstring& destinationPath) {
  const ProcedureOutput out(log_, kVerbosity);
  const std::wstring fileName(PathRules::Native().NamePart(sourcePath));
  try {
    // Declared first, so that it goes last: after the files in it are closed.
    // Next to the destination, in the caller's folder for copies: the
    // final move is then a rename within one file system.
    ShadowCopyWorkFolder work(fileSystem_, WideToUtf8(FolderOf(destinationPath)), WideToUtf8(fileName));
    const Utility::DateTime started = Utility::DateTime::Now();
    out.Write(ProcedureOutput::kProgress,
              L"Starting a full copy from " + SourceFolder(sourcePath) + L" to " + Utf8ToWide(work.folder()));
    std::unique_ptr<Platform::File> source = OpenSource(sourcePath);
    std::unique_ptr<Platform::File> copy = work.CreateFile(sourcePath);
    const PointInTimeCopyResult taken =
        TakePointInTimeCopy(fileSystem_, *source, *copy, work.folder(), sourcePath, policy_);
    // Closed by hand and before the move: a write error may show only at the close, and here it
    // still keeps a broken copy from replacing the destination.
    const Platform::Status closed = copy->Close();
    if (!closed.ok()) throw CopyFailure(closed, sourcePath);
    source.reset();
    out.Write(ProcedureOutput::kProgress, L"Copied file " + sourcePath + L" to " + Utf8ToWide(work.filePath()));

    out.Write(ProcedureOutput::kOutcome, L"Backup successfully completed.");
    out.Write(ProcedureOutput::kProgress, L"Backup started at " + SummaryTime(started) + L", completed at " +
                                              SummaryTime(Utility::DateTime::Now()) + L".");
    out.Write(ProcedureOutput::kProgress,
              L"1 files (" + ScaledSize(taken.bytes) + L", 0 directories) copied, 0 files skipped");

    // The destination is untouched up to this rename, so a failure in an earlier step leaves the
    // caller's file as it was.
    const Platform::Status moved = work.MoveTo(WideToUtf8(destinationPath));
    if (!moved.ok()) out.Write(ProcedureOutput::kOutcome, L"Error: " + SystemErrorText(moved));
    WriteEvent(!moved.ok(), L"Shadow copy executed of 1 files\nDestination file: " + Utf8ToWide(work.filePath()) +
                                L"\n" + (moved.ok() ? L"Copy was successfull" : L"Copy failed") + L"\n");
    // A failed move is answered with 1 and not thrown; the work file is then still in the folder,
    // and the destructor of `work` deletes it.
    return moved.ok() ? ShadowCopySucceeded : ShadowCopySnapshotOrMoveFailed;
  } catch (const CSnapshotException& e) {
    // This handler has to stand before the next one: CSnapshotException derives from
    // OstrelException, which would catch it first and answer 2 instead of 1.
    WriteEvent(true, e.Message());
    out.Write(ProcedureOutput::kOutcome, L"Snapshot Error: " + e.Message());
    return ShadowCopySnapshotOrMoveFailed;
  } catch (const Ostrel::OstrelException& e) {
    // The objects of the try block are destroyed before a handler runs, so the files are closed
    // and the work folder removed by the time the failure is written.
    WriteEvent(true, e.Message());
    out.Write(ProcedureOutput::kOutcome, L"Error: " + e.Message());
    return ShadowCopyFailed;
  } catch (const std::exception& e) {
    // Out of memory and the like: still a failed copy the caller can fall
    // back from, not the end of its thread.
    WriteEvent(true, Utf8ToWide(e.what()));
    out.Write(ProcedureOutput::kOutcome, L"Error: " + Utf8ToWide(e.what()));
    return ShadowCopyFailed;
  }
}

void ShadowCopyImpl::WriteEvent(bool error, const std::wstring& text) {
  services_.WriteSystemLog(kEventLogSource, error, WideToUtf8(text));
}

std::wstring ShadowCopyImpl::FolderOf(const std::wstring& path) const {
  const std::wstring folder = SourceFolder(path);
  // SourceFolder ends in a slash, which is cut off here: "/srv/data/" becomes "/srv/data". The
  // root "/" has size 1 and stays whole, since cutting it would leave nothing.
  return folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
}

// The folder part made absolute, with its separator at the end.
std::wstring ShadowCopyImpl::SourceFolder(const std::wstring& sourcePath) const {
  const PathRules& rules = PathRules::Native();
  const std::wstring_view name = rules.NamePart(sourcePath);
  // Taking the name's length off keeps the separator: "/srv/a.txt" has 10 characters and its name
  // 5, so the folder is the first 5, "/srv/".
  const std::wstring_view folder(sourcePath.data(), sourcePath.size() - name.size());
  // When the current folder cannot be told, relative paths are resolved against the root.
  const std::wstring current = Utf8ToWide(environment_.CurrentFolder().value_or("/"));
  std::wstring full = rules.FullForm(folder, current);
  if (!full.ends_with(L'/')) full += L'/';
  return full;
}

std::unique_ptr<Platform::File> ShadowCopyImpl::OpenSource(const std::wstring& sourcePath) {
  std::unique_ptr<Platform::File> source;
  const Platform::Status status = fileSystem_.OpenExisting(WideToUtf8(sourcePath), Platform::Access::Read, &source);
  if (!status.ok()) throw CopyFailure(status, sourcePath);
  return source;
}

bool ShadowCopyFile(const std::wstring& sourcePath, const std::wstring& destinationPath) {
  return ShadowCopyImpl::Instance().ShadowCopyFile(sourcePath, destinationPath);
}

}  // namespace KeptoraNative
