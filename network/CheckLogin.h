#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "config/Configuration.h"
#include "foundation/DiagnosticLog.h"
#include "foundation/EngineNotificationCenter.h"
#include "foundation/ThreadRename.h"
#include "network/WebForm.h"
#include "network/WebserviceRequestPoster.h"

namespace KeptoraNative::Network {

// Carries out the commands the servers send with a login answer. The
// controller registers one for the process.
class ServerRemoteCommandsExecuter {
 public:
  enum Command : int { Restart = 0, Stop = 1, Start = 2 };
  virtual ~ServerRemoteCommandsExecuter() = default;
  virtual void Execute(int command) = 0;
};

// The process's executer; none (commands are ignored) until one registers.
void SetRemoteCommandsExecuter(ServerRemoteCommandsExecuter* executer);
ServerRemoteCommandsExecuter* GetRemoteCommandsExecuter();

// Whether `substring` may join every server's host name (the server prefix,
// the substring and the subdomain, glued): nothing, or only letters,
// digits, hyphens and dots, such that every label of the host names it
// makes has 1 to 63 characters and neither begins nor ends with a hyphen.
// Anything else in an answer could move the requests, credentials and all,
// to another host or path.
bool IsPlainDomainSubstring(const std::wstring& substring, const Configuration& configuration);

}  // namespace KeptoraNative::Network

namespace KeptoraNative::Model {

// Asks the servers whether an account's credentials are valid ("cl"). The
// flags tell how the last check ended; other threads read them once `done`
// is set.
class CheckLoginBase : public WebserviceRequestPoster {
 public:
  enum AccountProblem : int32_t {
    NoProblem = 0,
    UnknownProblem = 1,
    AccountNotExistant = 2,
    PasswordNotValid = 3,
    AccountExpired = 4,
    AccountFull = 5,
  };

  struct Environment {
    const Configuration& configuration;
    DiagnosticLog& log;
    EngineNotificationCenter& engine;
    std::ostream& console;
  };

  explicit CheckLoginBase(Environment environment);

  // One check on the calling thread. Never raises for a failure to reach
  // the server: that sets `networkFailure`.
  void Check();

  Network::ServerResponse Answer() const;

  std::atomic<bool> done{false};
  std::atomic<bool> accepted{false};
  std::atomic<bool> networkFailure{false};
  std::atomic<int32_t> accountProblem{NoProblem};
  std::atomic<bool> logWorthy{false};

 protected:
  // The request's form text, from "a=cl" on.
  virtual Network::RequestForm BuildRequest() = 0;
  virtual void HandleAnswer() {}
  virtual void OnCheckFinished() {}
  virtual void OnCheckFinishedAfterAnswer() {}

  Environment environment_;

 private:
  void Finish();

  mutable std::mutex answerLock_;
  Network::ServerResponse answer_;  // guarded by answerLock_
};

// An account problem of the login check, as the user reads it.
std::wstring AccountProblemText(int32_t problem);

// The controller's checker: the account it was given, checked here or on
// its own thread, and what the answer asks of the engine (a command, a new
// domain substring).
class CheckLoginImpl final : public CheckLoginBase {
 public:
  explicit CheckLoginImpl(Environment environment) : CheckLoginBase(environment) {}
  // Ends a check in flight and waits for its thread.
  ~CheckLoginImpl() override;

  void CheckNow(const std::wstring& userName, const std::wstring& password);
  // Waits for a check still running in the background first.
  void CheckInBackground(const std::wstring& userName, const std::wstring& password);

 protected:
  Network::RequestForm BuildRequest() override;
  void HandleAnswer() override;

 private:
  class CheckThread final : public Ostrel::ThreadUtils::ThreadRename {
   public:
    explicit CheckThread(CheckLoginImpl& owner) : owner_(owner) {}
    ~CheckThread() override { Join(); }
    void Run() override { owner_.Check(); }

   private:
    CheckLoginImpl& owner_;
  };

  void Acknowledge(const std::wstring& command);

  std::wstring userName_;
  std::wstring password_;
  std::unique_ptr<CheckThread> thread_;
};

// Tells the servers a command has arrived ("ack_command"). Its answer is
// not looked at, and a failure to reach the server is ignored.
class AcknowledgeRemoteCommand final : public WebserviceRequestPoster {
 public:
  AcknowledgeRemoteCommand(const Configuration& configuration, std::ostream& console);
  void Acknowledge(const std::wstring& command, const std::wstring& userName, const std::wstring& password);
};

}  // namespace KeptoraNative::Model
