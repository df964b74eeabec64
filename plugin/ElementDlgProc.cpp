#include "ElementDlgProc.h"

INT_PTR ElementDlgProc::DlgProc(TimeValue /*t*/, IParamMap2* /*map*/, HWND /*hWnd*/, UINT /*msg*/,
                                WPARAM /*wParam*/, LPARAM /*lParam*/) {
  return FALSE;
}
