// Interfaces that objects hand out by identifier.
#pragma once

#include "maxheap.h"
#include "maxtypes.h"

class BaseInterface;

/// Anything that hands out interfaces by identifier.
class InterfaceServer : public MaxHeapOperators {
 public:
  virtual ~InterfaceServer() = default;
  virtual BaseInterface* GetInterface(Interface_ID id) {
    (void)id;
    return nullptr;
  }
};

/// How the lifetime of an interface is controlled.
enum LifetimeType { noRelease, immediateRelease, wantsRelease, serverControlled };

/// Root of the interfaces handed out by identifier.
class BaseInterface : public InterfaceServer {
 public:
  BaseInterface* GetInterface(Interface_ID id) override { return id == GetID() ? this : nullptr; }
  virtual Interface_ID GetID() { return Interface_ID(0, 0); }
  // Lifetime control.
  virtual LifetimeType LifetimeControl() { return noRelease; }
  virtual bool RegisterNotifyCallback(void* callback) {
    (void)callback;
    return false;
  }
  virtual void UnRegisterNotifyCallback(void* callback) { (void)callback; }
  virtual BaseInterface* AcquireInterface() { return this; }
  virtual void ReleaseInterface() {}
  virtual void DeleteInterface() {}
  virtual BaseInterface* CloneInterface(void* remapDir = nullptr) {
    (void)remapDir;
    return nullptr;
  }
};
