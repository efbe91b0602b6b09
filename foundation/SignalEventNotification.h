#pragma once

// Observer interfaces for the engine's typed events. A class observes several
// events by deriving from several interfaces. An event without arguments that
// needs a type of its own uses SignalEventNotification1 with an empty tag
// structure, fired with a default-constructed tag.

namespace Ostrel {

class SignalEventNotification {
 public:
  virtual ~SignalEventNotification() = default;
};

class SignalEventNotification0 : public SignalEventNotification {
 public:
  virtual void Notify() = 0;
};

template <class T>
class SignalEventNotification1 : public SignalEventNotification {
 public:
  virtual void Notify(const T& value) = 0;
};

template <class A, class B>
class SignalEventNotification2 : public SignalEventNotification {
 public:
  virtual void Notify(const A& a, const B& b) = 0;
};

template <class A, class B, class C>
class SignalEventNotification3 : public SignalEventNotification {
 public:
  virtual void Notify(const A& a, const B& b, const C& c) = 0;
};

template <class A, class B, class C, class D>
class SignalEventNotification4 : public SignalEventNotification {
 public:
  virtual void Notify(const A& a, const B& b, const C& c, const D& d) = 0;
};

struct SignalEventNotificationTagOnEnterMaintainance {};
struct SignalEventNotificationTagOnExitMaintainance {};

}  // namespace Ostrel

// Tags of argument-less events that need their own observer type.
struct OnAccountProblemTag {};
struct OnUIAppearingTag {};
struct RequestProgramCloseTag {};
struct OnActiveStatusChangedTag {};
struct OnHistoryChangedTag {};
