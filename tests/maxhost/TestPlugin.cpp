// A small plug-in for the application host's tests: two render-element classes that write
// what the shade context tells them, a shader translation that fills a known block, a string
// table, and a few extra exports through which the tests steer and watch it.
#include <max.h>

#include <atomic>
#include <string>

#ifndef TEST_PLUGIN_VERSION
// The build can define another value to get a plug-in that reports a different version through
// LibVersion.
#define TEST_PLUGIN_VERSION VERSION_3DSMAX
#endif

// C linkage keeps the names unmangled for lookup by name, and the visibility attribute exports
// them even when the build hides symbols by default.
#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

HINSTANCE moduleInstance = nullptr;
// Raised in the element's constructor and lowered in its destructor, so a test can tell whether
// the host deleted what it created, clones included.
std::atomic<int> liveElements{0};
// The declaration GetMRShader asks for; tests change it through TestPluginSetDeclaration.
std::string declarationName = "TestShader";
int shutdownCalls = 0;

// Keys into kStrings. The class descriptors and parameter definitions below refer to strings by
// these numbers, so both sides must stay in step.
enum : UINT {
  IDS_GEOMETRY = 1,
  IDS_VELOCITY = 2,
  IDS_ENABLED = 7,
  IDS_FILTER = 8,
  IDS_NAME = 9,
  IDS_BITMAP = 10
};

constexpr Win32StringResource kStrings[] = {
    {IDS_GEOMETRY, "Test Geometry"}, {IDS_VELOCITY, "Test Velocity"}, {IDS_ENABLED, "enabled"},
    {IDS_FILTER, "FilteringOn"},     {IDS_NAME, "ElementName"},       {IDS_BITMAP, "Bitmap"},
};
constexpr Win32ResourceTable kResources = {kStrings, sizeof kStrings / sizeof kStrings[0]};

// Parameter ids shared by both block descriptors, which lets TestElement use the same code for
// either class.
enum { pb_enabled = 0, pb_filter = 1, pb_name = 2, pb_bitmap = 3 };

// One class plays both elements, with velocity_ choosing the identity and the output. Settings
// live in the parameter block and not in members, so they travel with the block when it's cloned
// or replaced.
class TestElement : public MaxRenderElement, public imrShaderTranslation {
 public:
  TestElement(ClassDesc2* cd, bool velocity) : cd_(cd), velocity_(velocity) {
    ++liveElements;
    // Must come first: it builds the block and hands it over through SetReference, and until then
    // block_ is null. The next line already writes the default name into it.
    cd_->MakeAutoParamBlocks(this);
    block_->SetValue(pb_name, 0, GetName().data());
  }
  ~TestElement() override { --liveElements; }

  // Animatable, references
  SClass_ID SuperClassID() override { return RENDER_ELEMENT_CLASS_ID; }
  Class_ID ClassID() override { return velocity_ ? Class_ID(0x7e57, 2) : Class_ID(0x7e57, 1); }
  using MaxRenderElement::GetInterface;
  void* GetInterface(ULONG id) override {
    // The cast matters because the result is a bare void pointer: the caller casts it back to this
    // base, and with two bases their addresses differ.
    return id == IREND_ELEM_INTERFACE ? static_cast<MaxRenderElement*>(this) : nullptr;
  }
  BaseInterface* GetInterface(Interface_ID id) override {
    if (id == IMRSHADERTRANSLATION_INTERFACE_ID) return static_cast<imrShaderTranslation*>(this);
    return nullptr;
  }
  int NumRefs() override { return 1; }
  ReferenceTarget* GetReference(int i) override { return i == 0 ? block_ : nullptr; }
  // The way block_ changes after construction. The block is this element's only reference, at
  // index 0; other indices are ignored.
  void SetReference(int i, ReferenceTarget* target) override {
    if (i == 0) block_ = static_cast<IParamBlock2*>(target);
  }
  RefResult NotifyRefChanged(const Interval&, ReferenceTarget*, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  ReferenceTarget* Clone(RemapDir& remap) override {
    auto* clone = new TestElement(cd_, velocity_);
    // The constructor has already given the clone a default block; this puts a copy of the present
    // values in its place. began_ isn't carried over, so a clone needs its own RenderBegin.
    clone->ReplaceReference(0, remap.CloneRef(block_));
    BaseClone(this, clone, remap);
    return clone;
  }
  int RenderBegin(TimeValue, ULONG) override {
    // Stays set once a render has begun. PostIllum shows black until then, which makes a missing
    // call visible in the image.
    began_ = true;
    return 1;
  }
  MSTR GetName() override { return velocity_ ? "Test Velocity" : "Test Geometry"; }

  // IRenderElement
  void SetEnabled(BOOL on) override { block_->SetValue(pb_enabled, 0, on ? 1 : 0); }
  BOOL IsEnabled() const override { return block_->GetInt(pb_enabled); }
  void SetFilterEnabled(BOOL on) override { block_->SetValue(pb_filter, 0, on ? 1 : 0); }
  BOOL IsFilterEnabled() const override { return block_->GetInt(pb_filter); }
  BOOL BlendOnMultipass() const override { return TRUE; }
  BOOL AtmosphereApplied() const override { return FALSE; }
  BOOL ShadowsApplied() const override { return FALSE; }
  void SetElementName(const MCHAR* name) override { block_->SetValue(pb_name, 0, name); }
  const MCHAR* ElementName() const override { return block_->GetStr(pb_name); }
  void SetPBBitmap(PBBitmap*& bitmap) const override { block_->SetValue(pb_bitmap, 0, bitmap); }
  void GetPBBitmap(PBBitmap*& bitmap) const override {
    Interval valid = FOREVER;
    block_->GetValue(pb_bitmap, 0, bitmap, valid);
  }

  // The scanline renderer
  void PostIllum(ShadeContext& sc, IllumParams& ip) override {
    // Each branch writes a colour of its own, so a test can read from the pixel which path ran and
    // what the context returned.
    AColor& out = sc.out.elementVals[ShadeOutputIndex()];
    if (!began_) {
      out = AColor(0, 0, 0, 1);
    } else if (ip.pShader == nullptr) {
      // Alpha 0 sets this case apart from the not-begun one, which has alpha 1.
      out = AColor(0.25f, 0.25f, 0.25f, 0.0f);
    } else if (velocity_) {
      // The context may not offer this interface. Blue records the answer: 1 when it was there, 0
      // when not, and then red and green are 0 too.
      auto* v = static_cast<IShadeContextVelocity*>(sc.GetInterface(IID_SHADE_CONTEXT_VELOCITY));
      Point3 p = v != nullptr ? v->GetVelocity() : Point3();
      out = AColor(p.x, p.y, v != nullptr ? 1.0f : 0.0f, 1.0f);
    } else {
      Point3 world = sc.PointTo(sc.P(), REF_WORLD);
      // The point goes to world space and back. Alpha is 1 only if z returns exactly, otherwise
      // 0.5.
      Point3 back = sc.PointFrom(world, REF_WORLD);
      out = AColor(sc.Normal().z, sc.UVW(1).x, world.z, back.z == sc.P().z ? 1.0f : 0.5f);
      // The context is passed by reference, so the caller sees this change after the call.
      sc.filterMaps = FALSE;
    }
  }
  void PostAtmosphere(ShadeContext&, float, float) override {}

  // The translation
  imrShader* GetMRShader(imrShaderCreation& creation) override {
    return creation.CreateShader(declarationName.c_str(), ElementName());
  }
  void ReleaseMRShader() override {}
  // Turns off the automatic copy of the element's own block; TranslateParameters fills the
  // shader's block instead.
  bool NeedsAutomaticParamBlock2Translation() override { return false; }
  void TranslateParameters(imrTranslation&, imrShader* shader, TimeValue, Interval&) override {
    // Does nothing without a shader or without a parameter block on it.
    IParamBlock2* pb = shader != nullptr ? shader->GetParametersParamBlock() : nullptr;
    if (pb == nullptr) return;
    for (int i = 0; i < pb->NumParams(); ++i) {
      // Ids need not equal positions, so each is looked up. Parameters are then matched by name,
      // and those with other names keep their values.
      ParamID id = pb->IndextoID(i);
      std::string name = pb->GetParamDef(id).int_name;
      if (name == "module") {
        pb->SetValue(id, 0, velocity_ ? 4 : 1);
      } else if (name == "i_data") {
        // The array is sized before it's filled. Each entry equals its index, up to 49, so a
        // shifted or dropped value can be seen.
        pb->SetCount(id, 50);
        for (int j = 0; j < 50; ++j) pb->SetValue(id, 0, j, j);
      } else if (name == "f_data") {
        // Only the last of three entries is set, to 0.5; the first two keep whatever SetCount gave
        // them.
        pb->SetCount(id, 3);
        pb->SetValue(id, 0, 0.5f, 2);
      } else if (name == "b_data") {
        pb->SetCount(id, 2);
        pb->SetValue(id, 0, 1, 0);
      }
    }
  }
  void GetAdditionalReferenceDependencies(imrAdditionalDependencyTable&) override {}

 private:
  ClassDesc2* cd_;
  bool velocity_;
  bool began_ = false;
  // Used without a null check by the setters and getters, which relies on the constructor having
  // received a block.
  IParamBlock2* block_ = nullptr;
};

class TestClassDesc : public ClassDesc2 {
 public:
  explicit TestClassDesc(bool velocity) : velocity_(velocity) {}
  int IsPublic() override { return TRUE; }
  // Converts to MaxRenderElement before the pointer becomes void, the same base GetInterface
  // returns. The element keeps the descriptor's address, which works because both descriptors are
  // static objects.
  void* Create(BOOL) override { return static_cast<MaxRenderElement*>(new TestElement(this, velocity_)); }
  const MCHAR* ClassName() override { return GetRsrcString(velocity_ ? IDS_VELOCITY : IDS_GEOMETRY); }
  SClass_ID SuperClassID() override { return RENDER_ELEMENT_CLASS_ID; }
  Class_ID ClassID() override { return velocity_ ? Class_ID(0x7e57, 2) : Class_ID(0x7e57, 1); }
  const MCHAR* Category() override { return ""; }
  const MCHAR* InternalName() override { return velocity_ ? "TestVelocity" : "TestGeometry"; }
  HINSTANCE HInstance() override { return moduleInstance; }

 private:
  bool velocity_;
};

TestClassDesc geometryDesc(false);
// Defined after its class descriptor because it takes that descriptor's address, and objects in
// one file are constructed in order. By default the element is enabled and the filter is off.
ParamBlockDesc2 geometryBlock(0, "Test", IDS_GEOMETRY, &geometryDesc, P_AUTO_CONSTRUCT, 0,
                              ParamBlockDesc2::AutoUI{},
                              {{pb_enabled, "enabledOn", TYPE_BOOL, IDS_ENABLED, 0, {1}, 0},
                               {pb_filter, "filterOn", TYPE_BOOL, IDS_FILTER, 0, {0}, 0},
                               {pb_name, "elementName", TYPE_STRING, IDS_NAME, 0, {}, 0},
                               {pb_bitmap, "bitmap", TYPE_BITMAP, IDS_BITMAP, 0, {}, 0}});
TestClassDesc velocityDesc(true);
// The parameter list has to match geometryBlock entry for entry, since TestElement uses one set of
// ids for both.
ParamBlockDesc2 velocityBlock(0, "Test", IDS_VELOCITY, &velocityDesc, P_AUTO_CONSTRUCT, 0,
                              ParamBlockDesc2::AutoUI{},
                              {{pb_enabled, "enabledOn", TYPE_BOOL, IDS_ENABLED, 0, {1}, 0},
                               {pb_filter, "filterOn", TYPE_BOOL, IDS_FILTER, 0, {0}, 0},
                               {pb_name, "elementName", TYPE_STRING, IDS_NAME, 0, {}, 0},
                               {pb_bitmap, "bitmap", TYPE_BITMAP, IDS_BITMAP, 0, {}, 0}});

// Loading stores the module handle and registers the string table; unloading removes the table, so
// no pointer into this module's memory stays registered.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    moduleInstance = instance;
    Win32RegisterResources(instance, &kResources);
    DisableThreadLibraryCalls(instance);
  } else if (reason == DLL_PROCESS_DETACH) {
    Win32UnregisterResources(instance);
  }
  return TRUE;
}
WIN32_MODULE_ENTRY(DllMain);

}  // namespace

TEST_EXPORT const MCHAR* LibDescription() {
  return "Test plug-in (host tests)";
}
TEST_EXPORT int LibNumberClasses() {
  return 2;
}
TEST_EXPORT ClassDesc* LibClassDesc(int i) {
  // An index other than 0 or 1 gives null. The cast gives the nested conditionals one common
  // pointer type.
  return i == 0 ? static_cast<ClassDesc*>(&geometryDesc) : i == 1 ? &velocityDesc : nullptr;
}
TEST_EXPORT ULONG LibVersion() {
  return TEST_PLUGIN_VERSION;
}
TEST_EXPORT int LibInitialize() {
  return TRUE;
}
TEST_EXPORT int LibShutdown() {
  ++shutdownCalls;
  return TRUE;
}

// What the tests read and set in this plug-in; no host calls these.
TEST_EXPORT int TestPluginLiveElements() {
  return liveElements.load();
}
// Takes effect for later GetMRShader calls. The text is copied, so the caller's buffer may go
// afterwards.
TEST_EXPORT void TestPluginSetDeclaration(const char* name) {
  declarationName = name;
}
TEST_EXPORT HINSTANCE TestPluginInstance() {
  return moduleInstance;
}
