/*
 * Posts an account's credentials to the login address and turns the answer into flags, trouble
 * reports and, for the controller's checker, remote commands and a new domain substring. Check
 * drives a run: it resets flags, posts what the subclass's BuildRequest made, stores the parsed
 * answer under a lock and lets HandleAnswer act on it before the verdict in "resp" is weighed. The
 * outcome flags are written before done, because other threads read them once it is set. A remote
 * command runs only if an executer was registered for the process beforehand.
 */
#include "network/CheckLogin.h"

#include <cwctype>
#include <utility>

#include "foundation/Exceptions.h"
#include "network/CertificateWarning.h"

namespace KeptoraNative::Network {

namespace {

std::atomic<ServerRemoteCommandsExecuter*> g_executer{nullptr};

bool IsLabelCharacter(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-';
}

}  // namespace

void SetRemoteCommandsExecuter(ServerRemoteCommandsExecuter* executer) { g_executer = executer; }

ServerRemoteCommandsExecuter* GetRemoteCommandsExecuter() { return g_executer.load(); }

namespace {

// Walks the host label by label: "a.b" gives "a", then "b". A dot at either end, or two in a row,
// makes an empty label and fails the host.
bool LabelsArePlain(const std::wstring& host) {
  size_t start = 0;
  for (;;) {
    const size_t dot = host.find(L'.', start);
    const std::wstring_view label =
        std::wstring_view(host).substr(start, dot == std::wstring::npos ? host.npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == L'-' || label.back() == L'-') return false;
    for (wchar_t c : label) {
      if (!IsLabelCharacter(c)) return false;
    }
    if (dot == std::wstring::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

bool IsPlainDomainSubstring(const std::wstring& substring, const Configuration& configuration) {
  if (substring.empty()) return true;
  if (substring.size() > 253) return false;
  for (wchar_t c : substring) {
    if (!IsLabelCharacter(c) && c != L'.') return false;
  }
  // Checked glued, because the labels at the seams depend on the neighbours: "-a" after a prefix
  // ending in "x" gives a label "x-a", which passes, but after a prefix ending in a dot its hyphen
  // would lead a label.
  return LabelsArePlain(configuration.serverPrefix + substring + configuration.wsSubdomain) &&
         LabelsArePlain(configuration.serverPrefix + substring + configuration.appsSubdomain);
}

}  // namespace KeptoraNative::Network

namespace KeptoraNative::Model {

namespace {

// The match is exact, case included. -1 makes HandleAnswer skip the command, without acknowledging
// it either.
int CommandNumber(const std::wstring& command) {
  if (command == L"restart_backup") return Network::ServerRemoteCommandsExecuter::Restart;
  if (command == L"stop_backup") return Network::ServerRemoteCommandsExecuter::Stop;
  if (command == L"start_backup") return Network::ServerRemoteCommandsExecuter::Start;
  return -1;
}

// What an ignored answer value looks like in the log: bounded, one line.
std::wstring Shown(const std::wstring& value) {
  std::wstring shown;
  // A value of 81 characters shows its first 80 and then "...".
  for (wchar_t c : value.substr(0, 80)) shown += std::iswprint(static_cast<wint_t>(c)) ? c : L'?';
  return shown + (value.size() > 80 ? L"..." : L"");
}

}  // namespace

CheckLoginBase::CheckLoginBase(Environment environment)
    : WebserviceRequestPoster(environment.configuration, nullptr, environment.console), environment_(environment) {
  SetTarget(Network::LoginUrl(environment.configuration));
}

// Returns a copy made under the lock, so a caller can search it while a new check replaces the
// stored one.
Network::ServerResponse CheckLoginBase::Answer() const {
  std::lock_guard<std::mutex> hold(answerLock_);
  return answer_;
}

// The common end of checks that were not accepted. done comes last, so whoever waits for it finds
// the flags settled and OnCheckFinished already run.
void CheckLoginBase::Finish() {
  accepted = false;
  OnCheckFinished();
  done = true;
}

std::wstring AccountProblemText(int32_t problem) {
  switch (problem) {
    case CheckLoginBase::AccountNotExistant:
      return L"the account does not exist";
    case CheckLoginBase::PasswordNotValid:
      return L"the password is not valid";
    case CheckLoginBase::AccountExpired:
      return L"the account has expired";
    case CheckLoginBase::AccountFull:
      return L"the account is full";
    default:
      return L"the server refused the account";
  }
}

void CheckLoginBase::Check() {
  done = false;
  networkFailure = false;
  accountProblem = NoProblem;
  logWorthy = false;
  std::wstring text;
  Utility::DateTime asked;
  for (;;) {
    // Taken before the post, so that ServerReachable learns when the question was put rather than
    // when the answer came.
    asked = Utility::DateTime::Now();
    {
      // A check that fails must not leave the previous answer for Answer() to hand out.
      std::lock_guard<std::mutex> hold(answerLock_);
      answer_.clear();
    }
    try {
      text = PostForm(BuildRequest(), false);
      break;
    } catch (const Ostrel::WebException& e) {
      // Only a certificate the engine cannot trust is a certificate
      // problem; a server that cannot be reached is a network failure,
      // which must not end the backup cycle as the warning does.
      bool retry = false;
      const bool trust = e.Status() == Ostrel::TrustFailure || e.Status() == Ostrel::SecureChannelFailure;
      if (!cancelled() && trust) retry = Network::RaiseCertificateWarning(environment_.log, environment_.engine);
      // RaiseCertificateWarning returns false, so a trust failure goes on to count as a network
      // failure too.
      if (retry) continue;
      networkFailure = true;
      // A failure after a cancel tells nothing certain about the server, so it is not reported as
      // an outage.
      if (!cancelled()) environment_.engine.trouble.ServerUnreachable(e.Message(), environment_.log);
      Finish();
      return;
    } catch (const OstrelException&) {
      // Failures caught here set the flag but report no outage.
      networkFailure = true;
      Finish();
      return;
    }
  }
  // A check ended by its owner has no answer to act on.
  if (cancelled()) {
    Finish();
    return;
  }
  Network::ServerResponse answer = Network::ParseResponse(text);
  {
    std::lock_guard<std::mutex> hold(answerLock_);
    answer_ = answer;
  }
  environment_.engine.trouble.ServerReachable(environment_.log, asked);
  // Runs before the verdict is looked at, so a command or domain substring takes effect even when
  // the account is refused.
  HandleAnswer();
  const auto resp = answer.find(L"resp");
  const std::wstring value = resp != answer.end() ? resp->second : std::wstring();
  if (value == L"1") {
    environment_.engine.trouble.AccountAccepted();
    accepted = true;
    OnCheckFinished();
    done = true;
    return;
  }
  if (value == L"2") {
    // A "2" whose reason is absent or not listed below stays UnknownProblem, so a refusal never
    // reads as NoProblem.
    int32_t problem = UnknownProblem;
    if (const auto reason = answer.find(L"reason"); reason != answer.end()) {
      if (reason->second == L"account_not_existant") problem = AccountNotExistant;
      if (reason->second == L"password_not_valid") problem = PasswordNotValid;
      if (reason->second == L"account_expired") problem = AccountExpired;
      if (reason->second == L"account_full") problem = AccountFull;
    }
    // Set before the event fires, so a listener can already read the kind of problem, though done
    // is still false.
    accountProblem = problem;
    environment_.engine.trouble.AccountRefused(AccountProblemText(problem));
    environment_.engine.accountProblem.Fire(OnAccountProblemTag{});
  }
  // Only "1" and "0" go unlogged: a "2" is logged besides being reported above, and so is an
  // answer without "resp".
  if (resp == answer.end() || value != L"0") {
    logWorthy = true;
    environment_.log.Write(L"Error checking login. Server response: " + Network::AnswerExcerpt(text));
  }
  Finish();
  // Comes after done, so a thread waiting for the check may already have moved on. Accepted,
  // failed and cancelled checks return earlier and do not get here.
  OnCheckFinishedAfterAnswer();
}

// The thread has to end here, while the account strings and overrides that Check uses still exist;
// in the base's destructor they would be gone. Cancelling first keeps the wait short.
CheckLoginImpl::~CheckLoginImpl() {
  Cancel();
  thread_.reset();
}

void CheckLoginImpl::CheckNow(const std::wstring& userName, const std::wstring& password) {
  // Dropping the thread joins it, so a background check cannot be reading the account strings
  // while they are replaced.
  thread_.reset();
  userName_ = userName;
  password_ = password;
  Check();
}

void CheckLoginImpl::CheckInBackground(const std::wstring& userName, const std::wstring& password) {
  thread_.reset();
  userName_ = userName;
  password_ = password;
  thread_ = std::make_unique<CheckThread>(*this);
  // Without a thread nobody else would set done, and a caller waiting for it would wait forever.
  if (!thread_->StartThread()) {
    thread_.reset();
    networkFailure = true;
    done = true;
  }
}

Network::RequestForm CheckLoginImpl::BuildRequest() {
  Network::RequestForm form;
  form.AddField(L"a", L"cl");
  Network::BuildCommonFields(form, environment_.configuration, userName_, password_);
  return form;
}

void CheckLoginImpl::HandleAnswer() {
  // Works on a copy, so answerLock_ is not held while a command is acknowledged and executed.
  const Network::ServerResponse answer = Answer();
  if (const auto command = answer.find(L"remote_command"); command != answer.end()) {
    Network::ServerRemoteCommandsExecuter* executer = Network::GetRemoteCommandsExecuter();
    const int number = CommandNumber(command->second);
    if (executer != nullptr && number >= 0) {
      // Acknowledged first: the command may stop the engine.
      Acknowledge(command->second);
      executer->Execute(number);
    }
  }
  if (const auto substring = answer.find(L"domain_substring"); substring != answer.end()) {
    if (Network::IsPlainDomainSubstring(substring->second, environment_.configuration)) {
      Network::SetDomainSubstring(substring->second);
    } else {
      environment_.log.Write(L"Ignoring a domain_substring that makes no plain host name: \"" +
                             Shown(substring->second) + L"\"");
    }
  }
}

void CheckLoginImpl::Acknowledge(const std::wstring& command) {
  AcknowledgeRemoteCommand poster(environment_.configuration, environment_.console);
  // Posts on the thread of the check, so the command starts only once this post has succeeded or
  // failed.
  poster.Acknowledge(command, userName_, password_);
}

AcknowledgeRemoteCommand::AcknowledgeRemoteCommand(const Configuration& configuration, std::ostream& console)
    : WebserviceRequestPoster(configuration, nullptr, console) {
  SetTarget(Network::LoginUrl(configuration));
}

void AcknowledgeRemoteCommand::Acknowledge(const std::wstring& command, const std::wstring& userName,
                                           const std::wstring& password) {
  Network::RequestForm form;
  form.AddField(L"a", L"ack_command");
  Network::BuildCommonFields(form, configuration_, userName, password);
  // Sent back in the server's own words, not as the number Execute is given.
  form.AddField(L"command_to_ack", command);
  try {
    PostForm(form, false);
  } catch (const OstrelException&) {
    // The command runs whether or not the server heard of it.
  }
}

}  // namespace KeptoraNative::Model
