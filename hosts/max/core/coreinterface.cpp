// The application's core interface as plug-ins reach it through GetCOREInterface9().
#include <quorvane/max/Chunks.h>

namespace quorvane::max {

namespace {

class CoreInterface : public Interface9 {
 public:
  int GetKeepPluginVersionText() override { return keep ? 1 : 0; }
  bool keep = true;
};

CoreInterface& core() {
  // Never destroyed: plug-ins may ask while other libraries go.
  static CoreInterface* instance = new CoreInterface;
  return *instance;
}

}  // namespace

void setKeepPluginVersionText(bool keep) {
  core().keep = keep;
}

}  // namespace quorvane::max

Interface9* GetCOREInterface9() {
  return &quorvane::max::core();
}
