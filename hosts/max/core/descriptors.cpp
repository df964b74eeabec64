// Parameter block descriptions and the class descriptor's host-side services.
#include <quorvane/max/Core.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>

namespace {
/// What GetParamDef answers for an identifier the description does not have.
ParamDef& missingParamDef() {
  // One static object serves all misses and is reset on each, so nothing a caller wrote through
  // the reference carries over to the next. A reference kept from one miss is blanked by the next
  // miss.
  static ParamDef def;
  def = ParamDef{};
  return def;
}
}  // namespace

ParamBlockDesc2::ParamBlockDesc2(BlockID id, const MCHAR* name, StringResID localName, ClassDesc2* owner,
                                 int descFlags, int refNo, AutoUI autoUi,
                                 std::initializer_list<ParamDef> params)
    : ID(id),
      int_name(name),
      local_name(localName),
      cd(owner),
      flags(descFlags),
      ref_no(refNo),
      ui(autoUi),
      paramdefs(params) {
  // ui is kept whatever the flags say, but maps is filled only under P_AUTO_UI.
  if ((flags & P_AUTO_UI) != 0) maps.push_back(ui);
  // The owner stores this pointer in pbDescs, so the class descriptor must already be constructed
  // when its descriptions are.
  if (cd != nullptr) cd->AddParamBlockDesc(this);
}

// The form for several rollouts: ui repeats the first entry, or a default AutoUI when the list is
// empty.
ParamBlockDesc2::ParamBlockDesc2(BlockID id, const MCHAR* name, StringResID localName, ClassDesc2* owner,
                                 int descFlags, int refNo, std::initializer_list<AutoUI> autoMaps,
                                 std::initializer_list<ParamDef> params)
    : ID(id),
      int_name(name),
      local_name(localName),
      cd(owner),
      flags(descFlags),
      ref_no(refNo),
      ui(autoMaps.size() == 0 ? AutoUI{} : *autoMaps.begin()),
      maps((descFlags & P_AUTO_UI) != 0 ? std::vector<AutoUI>(autoMaps) : std::vector<AutoUI>{}),
      paramdefs(params) {
  if (cd != nullptr) cd->AddParamBlockDesc(this);
}

ParamBlockDesc2::~ParamBlockDesc2() {
  // cd is null here if the class descriptor went first, since its destructor clears it. Either of
  // the two may therefore be destroyed before the other.
  if (cd != nullptr) cd->RemoveParamBlockDesc(this);
}

// A linear search in which the first of two equal identifiers wins. The index is also the position
// of the parameter's list in a block's values_.
int ParamBlockDesc2::IDtoIndex(ParamID id) const {
  for (std::size_t i = 0; i < paramdefs.size(); ++i)
    if (paramdefs[i].ID == id) return static_cast<int>(i);
  return -1;
}

ParamID ParamBlockDesc2::IndextoID(int index) const {
  if (index < 0 || index >= Count()) return -1;
  return paramdefs[static_cast<std::size_t>(index)].ID;
}

const ParamDef& ParamBlockDesc2::GetParamDef(ParamID id) const {
  int index = IDtoIndex(id);
  if (index < 0) return missingParamDef();
  return paramdefs[static_cast<std::size_t>(index)];
}

ClassDesc2::~ClassDesc2() {
  // Descriptions that outlive their class descriptor must not reach back into it.
  for (ParamBlockDesc2* pbd : pbDescs)
    if (pbd != nullptr && pbd->cd == this) pbd->cd = nullptr;
}

// Each new block is put into the owner's reference slot ref_no through ReplaceReference, which
// makes the owner a dependent of the block and lets go of whatever the slot held.
void ClassDesc2::MakeAutoParamBlocks(ReferenceMaker* owner) {
  if (owner == nullptr) return;
  for (ParamBlockDesc2* pbd : pbDescs) {
    if (pbd == nullptr || (pbd->flags & P_AUTO_CONSTRUCT) == 0) continue;
    if (IParamBlock2* block = CreateParameterBlock2(pbd, owner)) owner->ReplaceReference(pbd->ref_no, block);
  }
}

IRenderElementParamDlg* ClassDesc2::CreateParamDialogs(IRendParams* ip, ReferenceTarget* obj) {
  if (obj == nullptr) return nullptr;
  auto* dlg = new quorvane::max::HostRenderElementParamDlg(obj);
  // Without an interface the dialogs are made for time 0 and with no parent window.
  const TimeValue time = ip != nullptr ? ip->GetTime() : 0;
  HWND panel = ip != nullptr ? ip->GetPanel() : nullptr;
  for (ParamBlockDesc2* pbd : pbDescs) {
    if (pbd == nullptr || (pbd->flags & P_AUTO_UI) == 0) continue;
    IParamBlock2* block = obj->GetParamBlockByID(pbd->ID);
    for (const ParamBlockDesc2::AutoUI& ui : pbd->maps) {
      // With no block to edit, each rollout of this description is noted as failed and the other
      // descriptions still get theirs.
      if (block == nullptr) {
        dlg->Failed().push_back(ui.dialogTemplate);
        continue;
      }
      auto map = std::make_unique<quorvane::max::HostParamMap2>(block, ui, HInstance(), panel, time,
                                                                GetRsrcString(ui.title));
      if (map->IsOpen())
        dlg->Maps().push_back(std::move(map));
      else
        dlg->Failed().push_back(ui.dialogTemplate);
    }
  }
  // The list of failures goes with the dialog, so a caller can read it only if at least one
  // rollout opened.
  if (dlg->Maps().empty()) {
    delete dlg;
    return nullptr;
  }
#ifdef _WIN32
  // The panel shows the rollouts one under the other, in the order they opened.
  int top = 0;
  // Only the height is taken from the screen rectangle. Rollouts 120 and 80 high go to top 0 and
  // 120, and a third would go to 200.
  for (auto& map : dlg->Maps()) {
    RECT r{};
    GetWindowRect(map->GetHWnd(), &r);
    SetWindowPos(map->GetHWnd(), nullptr, 0, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    top += r.bottom - r.top;
  }
#endif
  // Shown in the panel, each rollout paints.
  for (auto& map : dlg->Maps()) UpdateWindow(map->GetHWnd());
  return dlg;
}

const MCHAR* ClassDesc2::GetRsrcString(INT_PTR id) {
  // Windows hands out a read-only pointer to a string resource only in its wide form, so
  // each text is copied once, by module and id, into storage that outlives every class
  // descriptor. Only the main thread asks.
  static std::map<std::pair<HINSTANCE, INT_PTR>, std::string> texts;
  if (id < 0) return "";
  const auto key = std::make_pair(HInstance(), id);
  if (const auto found = texts.find(key); found != texts.end()) return found->second.c_str();
  // LoadStringA cuts a longer text to fit, so at most 255 bytes and the terminator are kept.
  char buffer[256];
  // A failed load is not recorded, so the next request for the same id tries again.
  if (LoadStringA(HInstance(), static_cast<UINT>(id), buffer, static_cast<int>(sizeof buffer)) <= 0)
    return "";
  // Map nodes stay where they are as others are added, so pointers returned earlier remain valid.
  return texts.emplace(key, buffer).first->second.c_str();
}

ParamBlockDesc2* ClassDesc2::GetParamBlockDescByID(BlockID id) {
  for (ParamBlockDesc2* pbd : pbDescs)
    if (pbd != nullptr && pbd->ID == id) return pbd;
  return nullptr;
}

void ClassDesc2::AddParamBlockDesc(ParamBlockDesc2* pbd) {
  // A second registration is ignored, which keeps a description from producing its block and
  // rollouts twice. The order of registration is the order in which both are made.
  if (pbd == nullptr || std::find(pbDescs.begin(), pbDescs.end(), pbd) != pbDescs.end()) return;
  pbDescs.push_back(pbd);
}

void ClassDesc2::RemoveParamBlockDesc(ParamBlockDesc2* pbd) {
  pbDescs.erase(std::remove(pbDescs.begin(), pbDescs.end(), pbd), pbDescs.end());
}
