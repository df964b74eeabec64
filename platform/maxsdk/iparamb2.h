// Parameter blocks, their descriptions, and class descriptors.
#pragma once

#include <initializer_list>
#include <vector>

#include "ref.h"

class ClassDesc2;
class IParamMap2;
class IRendParams;
class IRenderElementParamDlg;
class ParamBlockDesc2;

/// Parameter types.
enum ParamType2 {
  TYPE_FLOAT = 0,
  TYPE_INT = 1,
  TYPE_RGBA = 2,
  TYPE_POINT3 = 3,
  TYPE_BOOL = 4,
  TYPE_STRING = 8,
  TYPE_BITMAP = 15,
  TYPE_TAB = 0x800,  ///< added to a type: a table (array) of that type
  TYPE_FLOAT_TAB = TYPE_FLOAT + TYPE_TAB,
  TYPE_INT_TAB = TYPE_INT + TYPE_TAB,
  TYPE_RGBA_TAB = TYPE_RGBA + TYPE_TAB,
  TYPE_POINT3_TAB = TYPE_POINT3 + TYPE_TAB,
  TYPE_BOOL_TAB = TYPE_BOOL + TYPE_TAB,
  TYPE_STRING_TAB = TYPE_STRING + TYPE_TAB,
};
inline constexpr bool IsTabType(int type) {
  return (type & TYPE_TAB) != 0;
}
inline constexpr int BaseType(int type) {
  return type & ~TYPE_TAB;
}

/// Bitmap held by a parameter block: the output file of a render element.
struct PBBitmap {
  CStr fileName;
};

/// Flags of a parameter block description.
#define P_AUTO_CONSTRUCT 0x0001
#define P_AUTO_UI 0x0002
/// With P_AUTO_UI: the block has several rollouts, each a map with its own identifier.
#define P_MULTIMAP 0x0004

typedef short MapID;

/// Flags of one parameter.
#define P_ANIMATABLE 0x0001

/// Default value of one parameter.
struct ParamDefault {
  int i = 0;
  float f = 0.0f;
  const MCHAR* s = nullptr;
};

/// Description of one parameter of a block.
struct ParamDef {
  ParamID ID = -1;
  const MCHAR* int_name = nullptr;  ///< internal name, never translated
  int type = TYPE_INT;
  StringResID local_name = 0;  ///< string resource id of the displayed name
  int flags = 0;
  ParamDefault def;
  int tabSize = 0;  ///< initial count of a table parameter
};

/// User procedure of a parameter map's rollout.
class ParamMap2UserDlgProc : public MaxHeapOperators {
 public:
  virtual ~ParamMap2UserDlgProc() = default;
  virtual INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                          LPARAM lParam) = 0;
  virtual void DeleteThis() = 0;
  virtual void SetThing(ReferenceTarget* m) { (void)m; }
  virtual void Update(TimeValue t) { (void)t; }
};

/// Description of a parameter block: made statically by a plug-in, registered with its class descriptor.
class ParamBlockDesc2 : public MaxHeapOperators {
 public:
  /// A rollout of a block with P_AUTO_UI.
  struct AutoUI {
    int dialogTemplate = 0;
    StringResID title = 0;
    int testFlags = 0;
    int rollupFlags = 0;
    ParamMap2UserDlgProc* dlgProc = nullptr;
    MapID mapID = 0;
  };

  /// Registers itself with `owner`. One rollout.
  ParamBlockDesc2(BlockID id, const MCHAR* int_name, StringResID local_name, ClassDesc2* owner, int flags,
                  int refNo, AutoUI ui, std::initializer_list<ParamDef> params);
  /// Several rollouts (P_MULTIMAP), opened in this order.
  ParamBlockDesc2(BlockID id, const MCHAR* int_name, StringResID local_name, ClassDesc2* owner, int flags,
                  int refNo, std::initializer_list<AutoUI> maps, std::initializer_list<ParamDef> params);
  virtual ~ParamBlockDesc2();

  int Count() const { return static_cast<int>(paramdefs.size()); }
  /// Index of the parameter with this id, -1 when there is none.
  int IDtoIndex(ParamID id) const;
  ParamID IndextoID(int index) const;
  const ParamDef& GetParamDef(ParamID id) const;

  BlockID ID;
  const MCHAR* int_name;
  StringResID local_name;
  ClassDesc2* cd;
  int flags;
  int ref_no;
  AutoUI ui;                 ///< the first rollout
  std::vector<AutoUI> maps;  ///< every rollout, the first included
  std::vector<ParamDef> paramdefs;
};

/// A block of parameters, owned by the host's reference system.
class IParamBlock2 : public ReferenceTarget {
 public:
  virtual BlockID ID() = 0;
  virtual ParamBlockDesc2* GetDesc() = 0;
  virtual int NumParams() = 0;
  virtual ParamID IndextoID(int index) = 0;
  virtual int IDtoIndex(ParamID id) = 0;
  virtual ParamDef& GetParamDef(ParamID id) = 0;
  virtual MSTR GetLocalName() = 0;
  /// The object that owns this block (reference 0 of an element, for example).
  virtual ReferenceMaker* GetOwner() = 0;

  /// Count of a table parameter; 1 for a plain one.
  virtual int Count(ParamID id) = 0;
  /// Sets a table's count; new elements take the default. Returns the new count.
  virtual int SetCount(ParamID id, int n) = 0;

  virtual BOOL SetValue(ParamID id, TimeValue t, int v, int tabIndex = 0) = 0;
  virtual BOOL SetValue(ParamID id, TimeValue t, float v, int tabIndex = 0) = 0;
  virtual BOOL SetValue(ParamID id, TimeValue t, const Point3& v, int tabIndex = 0) = 0;
  virtual BOOL SetValue(ParamID id, TimeValue t, const MCHAR* v, int tabIndex = 0) = 0;
  virtual BOOL SetValue(ParamID id, TimeValue t, PBBitmap* v, int tabIndex = 0) = 0;

  virtual BOOL GetValue(ParamID id, TimeValue t, int& v, Interval& ivalid, int tabIndex = 0) = 0;
  virtual BOOL GetValue(ParamID id, TimeValue t, float& v, Interval& ivalid, int tabIndex = 0) = 0;
  virtual BOOL GetValue(ParamID id, TimeValue t, Point3& v, Interval& ivalid, int tabIndex = 0) = 0;
  virtual BOOL GetValue(ParamID id, TimeValue t, const MCHAR*& v, Interval& ivalid, int tabIndex = 0) = 0;
  virtual BOOL GetValue(ParamID id, TimeValue t, PBBitmap*& v, Interval& ivalid, int tabIndex = 0) = 0;

  // Shorthands that read over the whole time range.
  int GetInt(ParamID id, TimeValue t = 0, int tabIndex = 0) {
    int v = 0;
    Interval iv = FOREVER;
    GetValue(id, t, v, iv, tabIndex);
    return v;
  }
  float GetFloat(ParamID id, TimeValue t = 0, int tabIndex = 0) {
    float v = 0;
    Interval iv = FOREVER;
    GetValue(id, t, v, iv, tabIndex);
    return v;
  }
  const MCHAR* GetStr(ParamID id, TimeValue t = 0, int tabIndex = 0) {
    const MCHAR* v = nullptr;
    Interval iv = FOREVER;
    GetValue(id, t, v, iv, tabIndex);
    return v;
  }
};

/// Makes a parameter block from a description, with every parameter at its default. Implemented by the host.
IParamBlock2* CreateParameterBlock2(ParamBlockDesc2* desc, ReferenceMaker* owner);

/// Describes one plug-in class to the host.
class ClassDesc : public MaxHeapOperators {
 public:
  virtual ~ClassDesc() = default;
  virtual int IsPublic() = 0;
  virtual void* Create(BOOL loading = FALSE) = 0;
  virtual const MCHAR* ClassName() = 0;
  virtual SClass_ID SuperClassID() = 0;
  virtual Class_ID ClassID() = 0;
  virtual const MCHAR* Category() = 0;
};

/// A class descriptor that knows its parameter block descriptions.
class ClassDesc2 : public ClassDesc {
 public:
  ~ClassDesc2() override;

  virtual const MCHAR* InternalName() { return nullptr; }
  virtual HINSTANCE HInstance() { return nullptr; }

  /// Builds the blocks of every P_AUTO_CONSTRUCT description for `owner` and hands each
  /// over through owner->ReplaceReference(refNo, block).
  virtual void MakeAutoParamBlocks(ReferenceMaker* owner);
  /// Opens the rollouts of every P_AUTO_UI description for `obj` in the render dialog `ip`:
  /// one parameter map per rollout, on the block of `obj` with the description's identifier.
  /// Null when nothing opened.
  virtual IRenderElementParamDlg* CreateParamDialogs(IRendParams* ip, ReferenceTarget* obj);
  /// String resource `id` of HInstance(); the empty string when there is none.
  virtual const MCHAR* GetRsrcString(INT_PTR id);

  int NumParamBlockDescs() const { return static_cast<int>(pbDescs.size()); }
  ParamBlockDesc2* GetParamBlockDesc(int i) {
    return i >= 0 && i < NumParamBlockDescs() ? pbDescs[i] : nullptr;
  }
  ParamBlockDesc2* GetParamBlockDescByID(BlockID id);
  void AddParamBlockDesc(ParamBlockDesc2* pbd);
  void RemoveParamBlockDesc(ParamBlockDesc2* pbd);

 private:
  std::vector<ParamBlockDesc2*> pbDescs;
};
