// Parameter maps: each rollout is a dialog made from the plug-in's template, whose messages
// go to the map's user procedure together with the time and the map.
#include <quorvane/max/Core.h>

namespace quorvane::max {

HostParamMap2::HostParamMap2(IParamBlock2* block, const ParamBlockDesc2::AutoUI& ui, HINSTANCE module,
                             HWND parent, TimeValue time, std::string title)
    : block_(block), ui_(ui), time_(time), title_(std::move(title)) {
  // The dialog procedure learns its map from WM_INITDIALOG, before the user procedure does.
  CreateDialogParamA(module, MAKEINTRESOURCE(ui.dialogTemplate), parent, &HostParamMap2::dialogProc,
                     reinterpret_cast<LPARAM>(this));
}

HostParamMap2::~HostParamMap2() {
  Close();
}

void HostParamMap2::Close() {
  if (hwnd_ == nullptr) return;
  HWND hwnd = hwnd_;
  DestroyWindow(hwnd);
  hwnd_ = nullptr;
}

void HostParamMap2::Invalidate() {
  if (hwnd_ != nullptr) InvalidateRect(hwnd_, nullptr, TRUE);
}

INT_PTR CALLBACK HostParamMap2::dialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  HostParamMap2* map = nullptr;
  if (msg == WM_INITDIALOG) {
    map = reinterpret_cast<HostParamMap2*>(lParam);
    map->hwnd_ = hwnd;
    SetWindowLongPtrA(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(map));
  } else {
    map = reinterpret_cast<HostParamMap2*>(GetWindowLongPtrA(hwnd, DWLP_USER));
  }
  if (map == nullptr) return FALSE;
  INT_PTR result = FALSE;
  if (map->ui_.dlgProc != nullptr)
    result = map->ui_.dlgProc->DlgProc(map->time_, map, hwnd, msg, wParam, lParam);
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrA(hwnd, DWLP_USER, 0);
    map->hwnd_ = nullptr;
  }
  return result;
}

HostRenderElementParamDlg::~HostRenderElementParamDlg() {
  // Closed in the reverse order of opening, as the panel removes its rollouts.
  while (!maps_.empty()) maps_.pop_back();
}

void HostRenderElementParamDlg::ReloadDialog() {
  for (auto& map : maps_) map->Invalidate();
}

}  // namespace quorvane::max
