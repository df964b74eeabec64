// The library's entry point, its exports, and its static class descriptors, rollout
// procedures and parameter block descriptions.
#include <max.h>

#include <cstring>

#include "ElementClassDesc.h"
#include "ElementDlgProc.h"
#include "ScrambledText.h"
#include "resources/resource.h"

#if defined(_WIN32)
#define QUORVANE_EXPORT  // exported by ordinal through QuorvaneMax.def
#else
#define QUORVANE_EXPORT __attribute__((visibility("default")))
#endif

namespace {

HINSTANCE instanceHandle = nullptr;

/// The objects of one kind, constructed in the order the host expects: class descriptor,
/// rollout procedures, then the parameter block description, which registers itself with
/// the descriptor.
///
/// The block has two rollouts: the element rollout (banner, version, Help), titled with the
/// kind's parameters string, and below it the kind's settings rollout, titled with the
/// kind's name.
template <class Element>
struct KindRegistration {
  ElementClassDescOf<Element> classDesc;
  ElementDlgProc dlgProc;
  SettingsDlgProc settingsProc;
  ParamBlockDesc2 paramBlockDesc;

  explicit KindRegistration(const ElementKindInfo& kind)
      : classDesc(kind),
        dlgProc(),
        settingsProc(kind.kind),
        paramBlockDesc(kElementBlockID, "Quorvane", kind.nameString, &classDesc,
                       P_AUTO_CONSTRUCT + P_AUTO_UI + P_MULTIMAP, 0,
                       {{kind.elementTemplate, kind.titleString, 0, 0, &dlgProc, kElementRolloutMap},
                        {kind.settingsTemplate, kind.nameString, 0, 0, &settingsProc, kSettingsRolloutMap}},
                       {
                           {kEnabledOn, "enabledOn", TYPE_BOOL, IDS_ENABLED, 0, {1, 0.0f, nullptr}, 0},
                           {kFilterOn, "filterOn", TYPE_BOOL, IDS_FILTER_ON, 0, {0, 0.0f, nullptr}, 0},
                           {kElementName, "elementName", TYPE_STRING, IDS_ELEMENT_NAME, 0, {0, 0.0f, ""}, 0},
                           {kBitmap, "bitmap", TYPE_BITMAP, IDS_BITMAP, 0, {0, 0.0f, nullptr}, 0},
                       }) {}
};

KindRegistration<WppRenderElement> wppKind{kElementKinds[0]};
KindRegistration<NormalRenderElement> normalKind{kElementKinds[1]};
KindRegistration<UVWPassRenderElement> uvwPassKind{kElementKinds[2]};
KindRegistration<VelocityRenderElement> velocityKind{kElementKinds[3]};
KindRegistration<CurvatureRenderElement> curvatureKind{kElementKinds[4]};
KindRegistration<ThicknessRenderElement> thicknessKind{kElementKinds[5]};

/// In LibClassDesc order.
ClassDesc2* const classDescs[kElementKindCount] = {&wppKind.classDesc,       &normalKind.classDesc,
                                                   &uvwPassKind.classDesc,   &velocityKind.classDesc,
                                                   &curvatureKind.classDesc, &thicknessKind.classDesc};

// The two texts of the library's description.
constinit ScrambledText productText{"Quorvane"};
constinit ScrambledText purposeText{"render elements"};
static_assert(decltype(productText)::length() <= 12 && decltype(purposeText)::length() <= 23);

/// The description buffer, rebuilt by every LibDescription.
constexpr std::size_t kDescriptionSize = 255;
char description[kDescriptionSize];

/// Appends at most `limit` characters of `text`; never past the buffer.
void appendCut(const char* text, std::size_t limit) {
  std::size_t used = std::strlen(description);
  for (std::size_t i = 0; text != nullptr && text[i] != '\0' && i < limit && used + 1 < kDescriptionSize; ++i)
    description[used++] = text[i];
  description[used] = '\0';
}

}  // namespace

HINSTANCE pluginInstance() {
  return instanceHandle;
}

ClassDesc2& elementClassDesc(ModuleKind kind) {
  return *classDescs[static_cast<int>(kind) - 1];
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    instanceHandle = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

#ifndef _WIN32
// After the static objects above, so that the loader calls the entry point once they exist.
// Windows' loader calls DllMain itself, once the C++ run time has built them.
WIN32_MODULE_ENTRY(DllMain);
#endif

extern "C" {

QUORVANE_EXPORT const MCHAR* LibDescription() {
  const char* product = nullptr;
  const char* purpose = nullptr;
  try {
    product = productText.text();
    purpose = purposeText.text();
  } catch (...) {
    // Without its texts the description still shows the version.
  }
  description[0] = '\0';
  appendCut(product, 100);
  appendCut(" (", 2);
  appendCut(kQuorvaneVersionText, 50);
  appendCut(") (", 3);
  appendCut(purpose, 50);
  appendCut(")", 1);
  return description;
}

QUORVANE_EXPORT int LibNumberClasses() {
  return kElementKindCount;
}

QUORVANE_EXPORT ClassDesc* LibClassDesc(int i) {
  return i >= 0 && i < kElementKindCount ? classDescs[i] : nullptr;
}

QUORVANE_EXPORT ULONG LibVersion() {
  return VERSION_3DSMAX;
}

QUORVANE_EXPORT int LibInitialize() {
  return TRUE;
}

QUORVANE_EXPORT int LibShutdown() {
  return TRUE;
}

}  // extern "C"
