// Animatable, the reference system and cloning.
#pragma once

#include <vector>

#include "baseinterface.h"

class Animatable;
class ReferenceMaker;
class ReferenceTarget;
class IParamBlock2;
class ISave;
class ILoad;

/// Interface number under which a render element hands out itself.
#define IREND_ELEM_INTERFACE 0xeffeeffe

/// Maps objects being cloned to their clones, so that shared references stay shared.
class RemapDir : public MaxHeapOperators {
 public:
  virtual ~RemapDir() = default;
  /// The clone of `from`, made on first request.
  virtual ReferenceTarget* CloneRef(ReferenceTarget* from) = 0;
  virtual ReferenceTarget* FindMapping(ReferenceTarget* from) = 0;
  virtual void AddEntry(ReferenceTarget* from, ReferenceTarget* to) = 0;
};

/// The host's default remap directory.
RemapDir& NoRemap();

class Animatable : public InterfaceServer {
 public:
  Animatable() = default;
  Animatable(const Animatable&) = delete;
  Animatable& operator=(const Animatable&) = delete;
  ~Animatable() override = default;

  using InterfaceServer::GetInterface;
  virtual void DeleteThis() { delete this; }
  virtual void GetClassName(MSTR& s) { s = ""; }
  virtual SClass_ID SuperClassID() = 0;
  virtual Class_ID ClassID() { return Class_ID(0, 0); }
  virtual void* GetInterface(ULONG id) {
    (void)id;
    return nullptr;
  }
  virtual int NumSubs() { return 0; }
  virtual Animatable* SubAnim(int i) {
    (void)i;
    return nullptr;
  }
  virtual MSTR SubAnimName(int i) {
    (void)i;
    return MSTR();
  }
  virtual int RenderBegin(TimeValue t, ULONG flags = 0) {
    (void)t;
    (void)flags;
    return 0;
  }
  virtual int RenderEnd(TimeValue t) {
    (void)t;
    return 0;
  }
  virtual int NumParamBlocks() { return 0; }
  virtual IParamBlock2* GetParamBlock(int i) {
    (void)i;
    return nullptr;
  }
  virtual IParamBlock2* GetParamBlockByID(BlockID id) {
    (void)id;
    return nullptr;
  }
};

class ReferenceMaker : public Animatable {
 public:
  ~ReferenceMaker() override;

  virtual int NumRefs() { return 0; }
  virtual ReferenceTarget* GetReference(int i) {
    (void)i;
    return nullptr;
  }
  virtual void SetReference(int i, ReferenceTarget* target) {
    (void)i;
    (void)target;
  }
  virtual IOResult Save(ISave* isave) {
    (void)isave;
    return IO_OK;
  }
  virtual IOResult Load(ILoad* iload) {
    (void)iload;
    return IO_OK;
  }
  virtual RefResult NotifyRefChanged(const Interval& changeInt, ReferenceTarget* hTarget, PartID& partID,
                                     RefMessage message, BOOL propagate) = 0;

  /// Makes `target` this object's reference `which`: the old target loses this object as a
  /// dependent, the new one gains it, and SetReference stores it. Implemented by the host.
  RefResult ReplaceReference(int which, ReferenceTarget* target, BOOL keepOld = FALSE);
  /// Drops every reference this object holds.
  RefResult DeleteAllRefs();
};

class ReferenceTarget : public ReferenceMaker {
 public:
  ~ReferenceTarget() override;

  virtual ReferenceTarget* Clone(RemapDir& remap) {
    (void)remap;
    return nullptr;
  }
  /// Copies what the host keeps for every object (its notes and the like) from `from` to `to`.
  virtual void BaseClone(ReferenceTarget* from, ReferenceTarget* to, RemapDir& remap);

  /// Objects that hold this object as a reference. Maintained by the host.
  const std::vector<ReferenceMaker*>& Dependents() const { return dependents; }
  /// Called by the host's reference system; a target with no dependents left is deleted.
  void AddDependent(ReferenceMaker* maker);
  void RemoveDependent(ReferenceMaker* maker);

 private:
  std::vector<ReferenceMaker*> dependents;
};
