// Dialog procedures of the element rollouts.
#pragma once

#include <max.h>

/// Root of the library's rollout procedures: they are static objects, so the host's
/// DeleteThis leaves them alone.
class BaseDlgProc : public ParamMap2UserDlgProc {
 public:
  void DeleteThis() override {}
};

/// The procedure of an element rollout (template 127). Until the rollout is built it leaves
/// every message to the host.
class ElementDlgProc : public BaseDlgProc {
 public:
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
};
