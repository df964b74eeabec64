// The root of the pass modules: the bag, packing, the empty module and the factory.
#include "SharedModule.h"

SharedModuleBase::SharedModuleBase() {
  clearBag();
}

SharedModuleBase::~SharedModuleBase() = default;

void SharedModuleBase::evaluate(ModuleColor& out, const void* /*input*/) const {
  out = {0.0f, 0.25f, 0.5f, 1.0f};
}

void SharedModuleBase::backgroundColor(ModuleColor& out) const {
  out = {0.25f, 0.0f, 0.5f, 1.0f};
}

int SharedModuleBase::intCount() const {
  return 0;
}
int SharedModuleBase::floatCount() const {
  return 0;
}
int SharedModuleBase::boolCount() const {
  return 0;
}
int SharedModuleBase::stringCount() const {
  return 0;
}
int SharedModuleBase::vectorCount() const {
  return 0;
}
std::int32_t* SharedModuleBase::intSettings() {
  return nullptr;
}
float* SharedModuleBase::floatSettings() {
  return nullptr;
}
bool* SharedModuleBase::boolSettings() {
  return nullptr;
}
std::string* SharedModuleBase::stringSettings() {
  return nullptr;
}
ModuleVector* SharedModuleBase::vectorSettings() {
  return nullptr;
}

void SharedModuleBase::clearBag() {
  for (int i = 0; i < kBagSize; ++i) {
    intData[i] = 0;
    floatData[i] = 0.0f;
    boolData[i] = false;
    stringData[i].clear();
    vectorData[i] = {0.0f, 0.0f, 0.0f};
  }
}

namespace {

// Number of settings in a group, or -1 when the group cannot be read: a negative
// count, or a positive count without storage behind it.
template <class T>
int groupSize(int count, const T* first) {
  if (count < 0) return -1;
  if (count > 0 && first == nullptr) return -1;
  return count;
}

// Copies one group of typed settings to the bag, k running on from the previous group.
template <class T>
void packGroup(T* bag, const T* first, int count, int& k) {
  for (int i = 0; i < count; ++i, ++k) bag[bagIndexOf(k)] = first[i];
}

}  // namespace

bool SharedModuleBase::packSettings() {
  clearBag();

  std::int32_t* ints = intSettings();
  float* floats = floatSettings();
  bool* bools = boolSettings();
  std::string* strings = stringSettings();
  ModuleVector* vectors = vectorSettings();
  const int sizes[] = {groupSize(intCount(), ints), groupSize(floatCount(), floats),
                       groupSize(boolCount(), bools), groupSize(stringCount(), strings),
                       groupSize(vectorCount(), vectors)};

  // Index 0 is never used, so at most kBagSize - 1 settings fit. A module that
  // reports more, or a group it cannot show, leaves the bag cleared rather than
  // writing past its end.
  long total = 0;
  for (int size : sizes) {
    if (size < 0) return false;
    total += size;
  }
  if (total > kBagSize - 1) return false;

  int k = 0;
  packGroup(intData, ints, sizes[0], k);
  packGroup(floatData, floats, sizes[1], k);
  packGroup(boolData, bools, sizes[2], k);
  packGroup(stringData, strings, sizes[3], k);  // may allocate: std::bad_alloc goes to the caller
  packGroup(vectorData, vectors, sizes[4], k);
  return true;
}

// ---------------------------------------------------------------------------
// The empty module, stand-in for every kind number outside 1 to 6.

SharedModuleNone::SharedModuleNone() {
  SharedModuleNone::setDefaults();
}

void SharedModuleNone::setDefaults() {
  moduleKind = static_cast<std::int32_t>(ModuleKind::None);
}

void SharedModuleNone::evaluate(ModuleColor& out, const void* /*input*/) const {
  out = {0.2f, 0.2f, 0.2f, 1.0f};
}

void SharedModuleNone::backgroundColor(ModuleColor& out) const {
  out = {0.2f, 0.2f, 0.2f, 1.0f};
}

// ---------------------------------------------------------------------------

SharedModuleBase* createModuleForKind(int kind) {
  switch (static_cast<ModuleKind>(kind)) {
    case ModuleKind::Wpp:
      return new SharedModuleWpp;
    case ModuleKind::Normal:
      return new SharedModuleNormal;
    case ModuleKind::UVWPass:
      return new SharedModuleUVWPass;
    case ModuleKind::Velocity:
      return new SharedModuleVelocity;
    case ModuleKind::Curvature:
      return new SharedModuleCurvature;
    case ModuleKind::Thickness:
      return new SharedModuleThickness;
    case ModuleKind::None:
      break;
  }
  return new SharedModuleNone;
}
