// The reference system: which maker holds which target in which slot, the targets' lists of
// dependents, and the deletion of a target that its last dependent let go. Used from the
// application's main thread only.
#include <quorvane/max/Core.h>

#include <algorithm>
#include <unordered_map>

namespace {

/// Slots of every maker that holds references. Never destroyed: makers may go during the
/// static destruction of other libraries.
std::unordered_map<ReferenceMaker*, std::vector<ReferenceTarget*>>& slotTable() {
  static auto* table = new std::unordered_map<ReferenceMaker*, std::vector<ReferenceTarget*>>;
  return *table;
}

/// Set while a target is let go that must be kept (ReplaceReference with keepOld).
thread_local bool keepReleasedTarget = false;

ReferenceTarget* recorded(ReferenceMaker* maker, int which) {
  auto& table = slotTable();
  auto it = table.find(maker);
  if (it == table.end() || which < 0 || static_cast<std::size_t>(which) >= it->second.size()) return nullptr;
  return it->second[static_cast<std::size_t>(which)];
}

void record(ReferenceMaker* maker, int which, ReferenceTarget* target) {
  auto& table = slotTable();
  auto& slots = table[maker];
  if (static_cast<std::size_t>(which) >= slots.size())
    slots.resize(static_cast<std::size_t>(which) + 1, nullptr);
  slots[static_cast<std::size_t>(which)] = target;
  if (target == nullptr && std::all_of(slots.begin(), slots.end(), [](ReferenceTarget* t) { return !t; }))
    table.erase(maker);
}

void release(ReferenceTarget* target, ReferenceMaker* maker, bool keep) {
  bool previous = keepReleasedTarget;
  keepReleasedTarget = keep;
  target->RemoveDependent(maker);
  keepReleasedTarget = previous;
}

}  // namespace

namespace quorvane::max {
ReferenceTarget* RecordedReference(ReferenceMaker* maker, int which) {
  return recorded(maker, which);
}
}  // namespace quorvane::max

ReferenceMaker::~ReferenceMaker() {
  // The derived parts are gone, so the slots are taken from the record, not from GetReference.
  auto& table = slotTable();
  auto it = table.find(this);
  if (it == table.end()) return;
  std::vector<ReferenceTarget*> slots = std::move(it->second);
  table.erase(it);
  for (ReferenceTarget* target : slots)
    if (target != nullptr) release(target, this, false);
}

RefResult ReferenceMaker::ReplaceReference(int which, ReferenceTarget* target, BOOL keepOld) {
  if (which < 0) return REF_FAIL;
  ReferenceTarget* old = recorded(this, which);
  if (old == target) {
    SetReference(which, target);
    return REF_SUCCEED;
  }
  // The new target gains this maker before the old one loses it, so that a target moved
  // between slots never drops to no dependents on the way.
  if (target != nullptr) target->AddDependent(this);
  record(this, which, target);
  SetReference(which, target);
  if (old != nullptr) release(old, this, keepOld != FALSE);
  return REF_SUCCEED;
}

RefResult ReferenceMaker::DeleteAllRefs() {
  auto& table = slotTable();
  auto it = table.find(this);
  if (it == table.end()) return REF_SUCCEED;
  std::vector<ReferenceTarget*> slots = it->second;
  for (std::size_t i = 0; i < slots.size(); ++i)
    if (slots[i] != nullptr) ReplaceReference(static_cast<int>(i), nullptr);
  return REF_SUCCEED;
}

ReferenceTarget::~ReferenceTarget() {
  // Makers that still hold this target lose it: their slots are cleared and told so.
  std::vector<ReferenceMaker*> makers = std::move(dependents);
  dependents.clear();
  std::sort(makers.begin(), makers.end());
  makers.erase(std::unique(makers.begin(), makers.end()), makers.end());
  for (ReferenceMaker* maker : makers) {
    if (maker == static_cast<ReferenceMaker*>(this)) continue;
    auto& table = slotTable();
    auto it = table.find(maker);
    if (it == table.end()) continue;
    for (std::size_t i = 0; i < it->second.size(); ++i) {
      if (it->second[i] == this) {
        record(maker, static_cast<int>(i), nullptr);
        maker->SetReference(static_cast<int>(i), nullptr);
        it = table.find(maker);
        if (it == table.end()) break;
      }
    }
  }
}

void ReferenceTarget::BaseClone(ReferenceTarget* from, ReferenceTarget* to, RemapDir& remap) {
  // The host keeps nothing per object beyond the references themselves.
  (void)from;
  (void)to;
  (void)remap;
}

void ReferenceTarget::AddDependent(ReferenceMaker* maker) {
  if (maker != nullptr) dependents.push_back(maker);
}

void ReferenceTarget::RemoveDependent(ReferenceMaker* maker) {
  auto it = std::find(dependents.begin(), dependents.end(), maker);
  if (it == dependents.end()) return;
  dependents.erase(it);
  if (dependents.empty() && !keepReleasedTarget) DeleteThis();
}

namespace {

/// The default remap directory: clones every request anew and remembers nothing.
class NoRemapDir : public RemapDir {
 public:
  ReferenceTarget* CloneRef(ReferenceTarget* from) override { return from ? from->Clone(*this) : nullptr; }
  ReferenceTarget* FindMapping(ReferenceTarget*) override { return nullptr; }
  void AddEntry(ReferenceTarget*, ReferenceTarget*) override {}
};

}  // namespace

RemapDir& NoRemap() {
  static NoRemapDir* remap = new NoRemapDir;
  return *remap;
}

namespace quorvane::max {

ReferenceTarget* HostRemapDir::CloneRef(ReferenceTarget* from) {
  if (from == nullptr) return nullptr;
  if (ReferenceTarget* to = FindMapping(from)) return to;
  ReferenceTarget* to = from->Clone(*this);
  if (to != nullptr) AddEntry(from, to);
  return to;
}

ReferenceTarget* HostRemapDir::FindMapping(ReferenceTarget* from) {
  auto it = map_.find(from);
  return it == map_.end() ? nullptr : it->second;
}

void HostRemapDir::AddEntry(ReferenceTarget* from, ReferenceTarget* to) {
  if (from != nullptr && to != nullptr) map_[from] = to;
}

}  // namespace quorvane::max
