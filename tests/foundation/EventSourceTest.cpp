#include "foundation/EventSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/EngineNotificationCenter.h"
#include "foundation/ResetEvent.h"
#include "foundation/ResultsNotificationHub.h"

namespace {

using Message = Ostrel::SignalEventNotification2<std::wstring, int>;

struct Recorder : Message {
  Recorder(std::vector<std::wstring>& log, std::wstring name, Ostrel::EventSource<Message>& source)
      : log(log), name(std::move(name)), source(source) {}
  void Notify(const std::wstring& text, const int& n) override {
    log.push_back(name + L":" + text + L":" + std::to_wstring(n) +
                  (source.IsFiringOnThisThread() ? L":locked" : L":unlocked"));
  }
  std::vector<std::wstring>& log;
  std::wstring name;
  Ostrel::EventSource<Message>& source;
};

TEST(EventSource, NotifiesInSubscriptionOrderWithTheLockHeld) {
  Ostrel::EventSource<Message> source;
  std::vector<std::wstring> log;
  Recorder second(log, L"second", source);
  Recorder first(log, L"first", source);
  source.Subscribe(&second);
  source.Subscribe(&first);
  source.Fire(std::wstring(L"x"), 7);
  EXPECT_EQ(log, (std::vector<std::wstring>{L"second:x:7:locked", L"first:x:7:locked"}));
  EXPECT_FALSE(source.IsFiringOnThisThread());
}

// Deliveries from several threads on one source never overlap, and an
// observer may fire a different source from inside its notification.
TEST(EventSource, DeliveriesOnOneSourceNeverOverlap) {
  struct Counting : Ostrel::SignalEventNotification0 {
    void Notify() override {
      int now = ++inside;
      int seen = maxInside.load();
      while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {}
      if (onward != nullptr) onward->Fire();
      ++calls;
      --inside;
    }
    std::atomic<int> inside{0}, maxInside{0}, calls{0};
    Ostrel::EventSource<Ostrel::SignalEventNotification0>* onward = nullptr;
  };
  Ostrel::EventSource<Ostrel::SignalEventNotification0> source, other;
  Counting observer, downstream;
  observer.onward = &other;
  source.Subscribe(&observer);
  other.Subscribe(&downstream);

  std::vector<std::thread> firers;
  for (int t = 0; t < 4; ++t) firers.emplace_back([&] {
    for (int i = 0; i < 500; ++i) source.Fire();
  });
  for (auto& t : firers) t.join();
  EXPECT_EQ(observer.calls, 2000);
  EXPECT_EQ(downstream.calls, 2000);
  EXPECT_EQ(observer.maxInside, 1);
}

// A subscription made during a delivery waits for it, so the new observer
// first hears the next event.
TEST(EventSource, SubscribingDuringADeliveryWaitsForIt) {
  struct Late : Ostrel::SignalEventNotification0 {
    void Notify() override { ++calls; }
    int calls = 0;
  };
  // Starts a subscription on another thread from inside the delivery and
  // gives it a generous while to get through; it must not before the
  // delivery ends.
  struct Spawner : Ostrel::SignalEventNotification0 {
    explicit Spawner(Ostrel::EventSource<Ostrel::SignalEventNotification0>& s) : source(s) {}
    void Notify() override {
      if (spawned) return;
      spawned = true;
      subscriber = std::thread([this] {
        source.Subscribe(&late);
        subscribed.Set();
      });
      subscribedDuringDelivery = subscribed.WaitFor(std::chrono::milliseconds(300));
    }
    Ostrel::EventSource<Ostrel::SignalEventNotification0>& source;
    Late late;
    Ostrel::Threading::ResetEvent subscribed{Ostrel::Threading::ResetEvent::Mode::Manual};
    bool subscribedDuringDelivery = false;
    bool spawned = false;
    std::thread subscriber;
  };
  Ostrel::EventSource<Ostrel::SignalEventNotification0> source;
  Spawner spawner(source);
  source.Subscribe(&spawner);
  source.Fire();
  spawner.subscriber.join();
  EXPECT_FALSE(spawner.subscribedDuringDelivery);
  EXPECT_EQ(spawner.late.calls, 0);
  source.Fire();
  EXPECT_EQ(spawner.late.calls, 1);
}

TEST(NotificationHubs, AreProcessWideAndCarryTypedEvents) {
  using KeptoraNative::EngineNotificationCenter;
  using KeptoraNative::ResultsNotificationHub;
  EXPECT_EQ(&ResultsNotificationHub::Instance(), &ResultsNotificationHub::Instance());
  EXPECT_EQ(&EngineNotificationCenter::Instance(), &EngineNotificationCenter::Instance());

  struct Both : ResultsNotificationHub::FileEventObserver, EngineNotificationCenter::AccountProblemObserver {
    void Notify(const std::wstring& path, const KeptoraNative::Model::ResultCode& code,
                const KeptoraNative::Model::ErrorLevel& level) override {
      seen = path + L"/" + std::to_wstring(code) + L"/" + std::to_wstring(level);
    }
    void Notify(const OnAccountProblemTag&) override { ++accountProblems; }
    std::wstring seen;
    int accountProblems = 0;
  };
  ResultsNotificationHub results;
  EngineNotificationCenter engine;
  Both observer;
  results.fileEvent.Subscribe(&observer);
  engine.accountProblem.Subscribe(&observer);
  results.fileEvent.Fire(std::wstring(L"/f"), KeptoraNative::Model::FileNotFound,
                         KeptoraNative::Model::ErrorLevelPermanent);
  engine.accountProblem.Fire(OnAccountProblemTag{});
  EXPECT_EQ(observer.seen, L"/f/7/3");
  EXPECT_EQ(observer.accountProblems, 1);
}

}  // namespace
