/*
 * Reads the console options into StartupOptions, driven by one table that pairs each option with
 * its kind of value and a handler. ParseOptions looks each argument up there, settles whether a
 * value follows, and lets the handler store the result. ResolveOptionPaths then makes the folders
 * independent of the current folder, and OptionWarnings checks the outcome without changing it.
 * The caller runs the three in that order.
 */
#include "app/CommandLine.h"

#include <functional>
#include <map>

#include "config/PasswordCipher.h"
#include "foundation/PathRules.h"
#include "foundation/TextConversion.h"

namespace KeptoraNative {

namespace {

// Whether an option takes the argument after it. When the option ends the command line, Required
// fails the parse, while Optional still runs its handler, with `last` set.
enum class Value { None, Required, Optional };

struct Option {
  Value value;
  // Receives the value ("" for options without one); `last` is set when an
  // optional value is missing because the option ends the command line.
  std::function<void(StartupOptions&, const std::wstring& value, bool last)> apply;
};

// Lookup is by exact spelling, case included. The table is built at the first call and never
// deleted, so it stays usable while the process exits.
const std::map<std::wstring, Option>& Options() {
  static const auto* options = new std::map<std::wstring, Option>{
      {L"-u", {Value::Required, [](StartupOptions& o, const std::wstring& v, bool) { o.userNameOverride = v; }}},
      {L"-p", {Value::Required, [](StartupOptions& o, const std::wstring& v, bool) { o.passwordOverride = v; }}},
      {L"--caCertPath",
       {Value::Required, [](StartupOptions& o, const std::wstring& v, bool) { o.caCertPathOverride = v; }}},
      {L"--serverPrefix",
       {Value::Optional,
        [](StartupOptions& o, const std::wstring& v, bool last) {
          // The fixed text is stored only for a bare option at the very end of the line; an empty
          // argument given explicitly is stored as an empty prefix.
          o.serverPrefixOverride = last ? L"nullresettozero" : v;
        }}},
      {L"--dumpRequests", {Value::None, [](StartupOptions& o, const std::wstring&, bool) { o.dumpRequests = true; }}},
      {L"--dumpResponses", {Value::None, [](StartupOptions& o, const std::wstring&, bool) { o.dumpResponses = true; }}},
      {L"--dumpCrawler", {Value::None, [](StartupOptions& o, const std::wstring&, bool) { o.dumpCrawler = true; }}},
      {L"--veryFast", {Value::None, [](StartupOptions& o, const std::wstring&, bool) { o.veryFast = 1; }}},
      {L"--verbose", {Value::None, [](StartupOptions& o, const std::wstring&, bool) { o.verbose = true; }}},
      {L"--daemon", {Value::None, [](StartupOptions& o, const std::wstring&, bool) { o.daemon = true; }}},
      {L"--noStatus", {Value::None, [](StartupOptions& o, const std::wstring&, bool) { o.statusDisplayRequest = 0; }}},
      {L"--statusCls", {Value::None, [](StartupOptions& o, const std::wstring&, bool) { o.statusDisplayRequest = 2; }}},
      {L"--noLogging", {Value::None, [](StartupOptions& o, const std::wstring&, bool) { o.loggingEnabled = false; }}},
      {L"--dataFolder",
       {Value::Optional,
        [](StartupOptions& o, const std::wstring& v, bool last) {
          // A bare option at the end leaves the override as it was.
          if (!last) o.dataFolderOverride = v;
        }}},
      {L"--backupFolder",
       {Value::Optional,
        [](StartupOptions& o, const std::wstring& v, bool last) {
          // Adds one folder for each occurrence, so several folders need the option repeated.
          if (!last) o.backupFolders.push_back(v);
        }}},
      {L"--uploadWorkers",
       {Value::Required,
        [](StartupOptions& o, const std::wstring& v, bool) {
          // -1 marks a value that was given but is not valid. It is set first so that the early
          // return leaves it standing, and ParseOptions reports it after the loop, since a handler
          // has no way to fail.
          o.uploadWorkers = -1;
          // At most two digits get past this line, so stoi can neither throw nor overflow. "+4",
          // "4x" and "100" stop here; "0" passes but fails the range check below.
          if (v.empty() || v.size() > 2 || v.find_first_not_of(L"0123456789") != std::wstring::npos) return;
          const int32_t workers = std::stoi(v);
          if (workers >= 1 && workers <= kMostUploadWorkers) o.uploadWorkers = workers;
        }}},
      {L"--custom", {Value::None, [](StartupOptions&, const std::wstring&, bool) {}}},
  };
  return *options;
}

}  // namespace

void PrintUsage(std::ostream& out) {
  out << "Online Backup" << " Client" << " - the backup engine of the Keptora online-backup client\n"
      << "Usage: " << "Online Backup" << " [-u username] [-p password]\n"
      << "\t[--serverPrefix [Server Prefix]]\n"
      << "\t[--noStatus]\n"
      << "\t[--statusCls]\n"
      << "\t[--verbose]\n"
      << "\t[--noLogging]\n"
      << "\t[--dumpRequests]\n"
      << "\t[--dumpResponses]\n"
      << "\t[--dumpCrawler]\n"
      << "\t[--dataFolder path-to-data-folder]\n"
      << "\t[--backupFolder [backup folder(s)]]\n"
      << "\t[--caCertPath path|default]\n"
      << "\t[--daemon]\n";
}

void PrintProgramHelp(std::ostream& out) {
  out << "Usage: KeptoraCrawler\n"
      << "       KeptoraCrawler install | uninstall\n"
      << "       KeptoraCrawler --custom [options]\n"
      << "       KeptoraCrawler --help | --version\n"
      << "\n"
      << "Without arguments the engine runs as the systemd service keptora-crawler.service (members of the\n"
      << "group keptora may talk to it with keptoractl). \"install\" writes that service's unit for this\n"
      << "program, enables and starts it; \"uninstall\" stops, disables and removes it. --custom runs the\n"
      << "engine in a console, with these options:\n"
      << "\n";
  PrintUsage(out);
}

// Options are applied as they are read, so after a false return `options` may already hold the
// values that came before the bad argument.
bool ParseOptions(const std::vector<std::wstring>& args, StartupOptions& options, std::ostream& out) {
  for (size_t i = 1; i < args.size(); ++i) {
    auto found = Options().find(args[i]);
    if (found == Options().end()) {
      out << "Unknown parameter: " << Ostrel::Text::WideToUtf8(args[i]) << "\n\n";
      PrintUsage(out);
      return false;
    }
    const Option& option = found->second;
    bool last = i + 1 == args.size();
    if (option.value == Value::None) {
      option.apply(options, std::wstring(), last);
    } else if (last) {
      if (option.value == Value::Required) {
        PrintUsage(out);
        return false;
      }
      option.apply(options, std::wstring(), true);
    } else {
      // The increment steps over the value, so the loop does not look it up as an option of its
      // own. The value is taken whatever it looks like.
      option.apply(options, args[++i], false);
    }
  }
  // Checked once all arguments are read, so the last --uploadWorkers decides: a valid one after an
  // invalid one is accepted.
  if (options.uploadWorkers < 0) {
    out << "--uploadWorkers takes a whole number from 1 to " << kMostUploadWorkers << "\n\n";
    PrintUsage(out);
    return false;
  }
  return true;
}

void ResolveOptionPaths(StartupOptions& options, const std::wstring& currentFolder) {
  const PathRules& rules = PathRules::Native();
  // An empty override means the option was not given, and it has to stay empty to keep that
  // meaning.
  if (!options.dataFolderOverride.empty()) {
    options.dataFolderOverride = rules.FullForm(options.dataFolderOverride, currentFolder);
  }
  for (std::wstring& folder : options.backupFolders) folder = rules.FullForm(folder, currentFolder);
}

std::vector<std::string> OptionWarnings(const StartupOptions& options, Platform::FileSystem& fileSystem) {
  std::vector<std::string> warnings;
  for (const std::wstring& folder : options.backupFolders) {
    const std::string native = Ostrel::Text::WideToUtf8(folder);
    Platform::FileInfo info;
    // Links are followed, so a link that leads to a folder passes as a folder.
    Platform::Status status = fileSystem.GetInfo(native, Platform::LinkPolicy::Follow, &info);
    if (!status.ok()) {
      warnings.push_back("Backup folder " + native + " cannot be used: " + status.message());
    } else if (info.kind != Platform::EntryKind::Directory) {
      warnings.push_back("Backup folder " + native + " is not a folder");
    }
  }
  // The length is counted in UTF-16 units of two bytes, not in wide characters. An emoji outside
  // the basic plane takes four bytes and so counts as 2.
  if (Ostrel::Text::WideToUtf16LE(options.passwordOverride).size() / 2 > PasswordCipher::kMaxUnits) {
    warnings.push_back("The password is longer than " + std::to_string(PasswordCipher::kMaxUnits) +
                       " characters; only the first " + std::to_string(PasswordCipher::kMaxUnits) + " are kept");
  }
  return warnings;
}

}  // namespace KeptoraNative
