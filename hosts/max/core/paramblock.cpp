// The host's parameter block: values held per parameter, tables as lists, defaults from the
// description, and blocks made from descriptions built at run time.
#include <quorvane/max/Core.h>

namespace quorvane::max {

// The description holds bare pointers to its names, so this object owns the strings behind them
// and has to live as long as desc is used. Blocks and their clones share it through a shared_ptr.
OwnedBlockDesc::OwnedBlockDesc(BlockID id, std::string name, const std::vector<BlockParam>& params)
    : blockName(std::move(name)),
      desc(id, nullptr, 0, nullptr, 0, 0, ParamBlockDesc2::AutoUI{}, std::initializer_list<ParamDef>{}) {
  names.reserve(params.size());
  // All names are in place before any c_str() is taken below. Growing the vector later could move
  // the strings and leave int_name pointing at old storage.
  for (const BlockParam& param : params) names.push_back(param.name);
  desc.int_name = blockName.c_str();
  desc.paramdefs.reserve(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    ParamDef def;
    // Identifiers are simply positions: the third parameter gets identifier 2.
    def.ID = static_cast<ParamID>(i);
    def.int_name = names[i].c_str();
    def.type = params[i].type;
    def.def = params[i].def;
    // The caller's default text is not owned here, so the pointer is dropped and string parameters
    // start empty.
    def.def.s = nullptr;
    def.tabSize = params[i].tabSize;
    desc.paramdefs.push_back(def);
  }
}

// The description is borrowed, not copied, and must outlive the block.
ParamBlock2::ParamBlock2(ParamBlockDesc2* desc, ReferenceMaker* owner) : desc_(desc), owner_(owner) {
  initValues();
}

// desc_ takes the address before the move empties the argument, so it has to be initialised ahead
// of owned_.
ParamBlock2::ParamBlock2(std::shared_ptr<OwnedBlockDesc> desc) : desc_(&desc->desc), owned_(std::move(desc)) {
  initValues();
}

// The copy uses the same description, keeping a run-time one alive through owned_, and starts
// without an owner. The base is default-constructed, so the source's dependents are not carried
// over.
ParamBlock2::ParamBlock2(const ParamBlock2& from)
    : IParamBlock2(), desc_(from.desc_), owned_(from.owned_), owner_(nullptr) {
  values_.resize(from.values_.size());
  for (std::size_t p = 0; p < from.values_.size(); ++p) {
    values_[p].resize(from.values_[p].size());
    for (std::size_t j = 0; j < from.values_[p].size(); ++j) {
      const Value& src = from.values_[p][j];
      Value& dst = values_[p][j];
      dst.i = src.i;
      dst.f = src.f;
      dst.p = src.p;
      dst.s = src.s;
      // The bitmap is held by a unique_ptr, so a Value cannot be copied whole. Each copy gets its
      // own PBBitmap, and changing one block's bitmap leaves the other's alone.
      if (src.bitmap) dst.bitmap = std::make_unique<PBBitmap>(*src.bitmap);
    }
  }
}

ParamBlock2::~ParamBlock2() = default;

ReferenceMaker* ParamBlock2::GetOwner() {
  // A clone has no owner of its own until an object takes it as its reference: that object
  // is then its owner.
  if (owner_ != nullptr) return owner_;
  // AddDependent appends, so the front is the earliest maker that still holds the block.
  return Dependents().empty() ? nullptr : Dependents().front();
}

ParamBlock2::Value ParamBlock2::defaultValue(const ParamDef& def) const {
  Value v;
  v.i = def.def.i;
  v.f = def.def.f;
  if (def.def.s != nullptr) v.s = def.def.s;
  return v;
}

void ParamBlock2::initValues() {
  values_.clear();
  // values_[p] belongs to paramdefs[p] throughout this class, so the description's parameters must
  // not be added to or reordered while a block uses it.
  values_.resize(desc_->paramdefs.size());
  for (std::size_t p = 0; p < desc_->paramdefs.size(); ++p) {
    const ParamDef& def = desc_->paramdefs[p];
    // A table with tabSize 3 starts with three defaults and one with a zero or negative size
    // starts empty. A parameter that is not a table has exactly one value, reached with index 0.
    std::size_t n = IsTabType(def.type) ? static_cast<std::size_t>(def.tabSize > 0 ? def.tabSize : 0) : 1;
    values_[p].reserve(n);
    for (std::size_t j = 0; j < n; ++j) values_[p].push_back(defaultValue(def));
  }
}

// The remap directory gets no entry here. HostRemapDir::CloneRef adds it after the call, so
// calling Clone directly makes another copy each time.
ReferenceTarget* ParamBlock2::Clone(RemapDir& remap) {
  auto* clone = new (std::nothrow) ParamBlock2(*this);
  if (clone == nullptr) return nullptr;
  BaseClone(this, clone, remap);
  return clone;
}

// A found definition is the description's own, so a change made through the reference reaches
// every block that shares the description. An unknown identifier yields the shared placeholder
// instead.
ParamDef& ParamBlock2::GetParamDef(ParamID id) {
  int index = desc_->IDtoIndex(id);
  if (index < 0) return const_cast<ParamDef&>(desc_->GetParamDef(id));
  return desc_->paramdefs[static_cast<std::size_t>(index)];
}

// The localized name needs both a class descriptor and a string id. If the resource cannot be
// loaded the result is empty; int_name is used only when one of the two is absent.
MSTR ParamBlock2::GetLocalName() {
  if (desc_->cd != nullptr && desc_->local_name != 0)
    return MSTR(desc_->cd->GetRsrcString(desc_->local_name));
  return MSTR(desc_->int_name);
}

int ParamBlock2::Count(ParamID id) {
  int index = desc_->IDtoIndex(id);
  if (index < 0) return 0;
  return static_cast<int>(values_[static_cast<std::size_t>(index)].size());
}

// The return value is the count after the call, not a status. Going from 2 to 4 keeps the first
// two values and appends two defaults; going back to 2 drops the last two.
int ParamBlock2::SetCount(ParamID id, int n) {
  int index = desc_->IDtoIndex(id);
  if (index < 0) return 0;
  const ParamDef& def = desc_->paramdefs[static_cast<std::size_t>(index)];
  auto& list = values_[static_cast<std::size_t>(index)];
  // A single value or a negative count changes nothing, and the present size is reported.
  if (!IsTabType(def.type) || n < 0) return static_cast<int>(list.size());
  if (static_cast<std::size_t>(n) < list.size()) list.resize(static_cast<std::size_t>(n));
  while (list.size() < static_cast<std::size_t>(n)) list.push_back(defaultValue(def));
  return static_cast<int>(list.size());
}

// The one gate for all SetValue and GetValue forms: it yields null for an unknown identifier, an
// index outside the list or a type not among those accepted. The pointer holds only until the list
// is resized or replaced.
ParamBlock2::Value* ParamBlock2::slot(ParamID id, int tabIndex, std::initializer_list<int> types) {
  int index = desc_->IDtoIndex(id);
  if (index < 0 || tabIndex < 0) return nullptr;
  // The base type is compared, so a table of floats is reached by the same float calls as a single
  // float.
  int base = BaseType(desc_->paramdefs[static_cast<std::size_t>(index)].type);
  bool typeFits = false;
  for (int t : types) typeFits = typeFits || t == base;
  if (!typeFits) return nullptr;
  auto& list = values_[static_cast<std::size_t>(index)];
  if (static_cast<std::size_t>(tabIndex) >= list.size()) return nullptr;
  return &list[static_cast<std::size_t>(tabIndex)];
}

// Time is ignored, as in the other forms, since one value is held for all times. Booleans share
// the integer field and are stored as given, so 5 stays 5.
BOOL ParamBlock2::SetValue(ParamID id, TimeValue, int v, int tabIndex) {
  Value* value = slot(id, tabIndex, {TYPE_INT, TYPE_BOOL});
  if (value == nullptr) return FALSE;
  value->i = v;
  return TRUE;
}

// Nothing is converted: a float sent to an integer parameter is refused with FALSE.
BOOL ParamBlock2::SetValue(ParamID id, TimeValue, float v, int tabIndex) {
  Value* value = slot(id, tabIndex, {TYPE_FLOAT});
  if (value == nullptr) return FALSE;
  value->f = v;
  return TRUE;
}

BOOL ParamBlock2::SetValue(ParamID id, TimeValue, const Point3& v, int tabIndex) {
  Value* value = slot(id, tabIndex, {TYPE_POINT3, TYPE_RGBA});
  if (value == nullptr) return FALSE;
  value->p = v;
  return TRUE;
}

BOOL ParamBlock2::SetValue(ParamID id, TimeValue, const MCHAR* v, int tabIndex) {
  Value* value = slot(id, tabIndex, {TYPE_STRING});
  if (value == nullptr) return FALSE;
  // A std::string cannot be made from null, so null is stored as an empty text.
  value->s = v != nullptr ? v : "";
  return TRUE;
}

// Null removes the bitmap. Passing back the pointer that GetValue gave leaves the held bitmap as
// it is.
BOOL ParamBlock2::SetValue(ParamID id, TimeValue, PBBitmap* v, int tabIndex) {
  Value* value = slot(id, tabIndex, {TYPE_BITMAP});
  if (value == nullptr) return FALSE;
  // The block keeps a copy: the caller's bitmap stays the caller's.
  if (v == nullptr)
    value->bitmap.reset();
  else if (value->bitmap.get() != v)
    value->bitmap = std::make_unique<PBBitmap>(*v);
  return TRUE;
}

// On failure the caller's variable is left untouched. The interval is not written in any of these
// forms, so the caller's validity stays as it was.
BOOL ParamBlock2::GetValue(ParamID id, TimeValue, int& v, Interval&, int tabIndex) {
  Value* value = slot(id, tabIndex, {TYPE_INT, TYPE_BOOL});
  if (value == nullptr) return FALSE;
  v = value->i;
  return TRUE;
}

BOOL ParamBlock2::GetValue(ParamID id, TimeValue, float& v, Interval&, int tabIndex) {
  Value* value = slot(id, tabIndex, {TYPE_FLOAT});
  if (value == nullptr) return FALSE;
  v = value->f;
  return TRUE;
}

BOOL ParamBlock2::GetValue(ParamID id, TimeValue, Point3& v, Interval&, int tabIndex) {
  Value* value = slot(id, tabIndex, {TYPE_POINT3, TYPE_RGBA});
  if (value == nullptr) return FALSE;
  v = value->p;
  return TRUE;
}

BOOL ParamBlock2::GetValue(ParamID id, TimeValue, const MCHAR*& v, Interval&, int tabIndex) {
  Value* value = slot(id, tabIndex, {TYPE_STRING});
  if (value == nullptr) return FALSE;
  // The pointer leads into the block's own string and is good only until that value is set again,
  // dropped or reloaded.
  v = value->s.c_str();
  return TRUE;
}

BOOL ParamBlock2::GetValue(ParamID id, TimeValue, PBBitmap*& v, Interval&, int tabIndex) {
  Value* value = slot(id, tabIndex, {TYPE_BITMAP});
  if (value == nullptr) return FALSE;
  // The block remains the owner. A parameter with no bitmap still succeeds and gives null, so the
  // pointer has to be checked as well as the result.
  v = value->bitmap.get();
  return TRUE;
}

ParamBlock2* CreateParameterBlockFromParams(BlockID id, const std::string& name,
                                            const std::vector<BlockParam>& params) {
  auto desc = std::make_shared<OwnedBlockDesc>(id, name, params);
  return new (std::nothrow) ParamBlock2(std::move(desc));
}

}  // namespace quorvane::max

// The owner is only noted in the block. No reference is made here; MakeAutoParamBlocks does that
// with ReplaceReference.
IParamBlock2* CreateParameterBlock2(ParamBlockDesc2* desc, ReferenceMaker* owner) {
  if (desc == nullptr) return nullptr;
  return new (std::nothrow) quorvane::max::ParamBlock2(desc, owner);
}

// ---------------------------------------------------------------------------
// Saving and loading: one chunk per parameter, holding its identifier, its type, its count
// and its values (integers and booleans as 32-bit integers, floats, points as three floats,
// strings and bitmap file names as a 64-bit length and the bytes).

namespace quorvane::max {

namespace {

// This identifier is part of the saved format: under another value, Load would pass over the
// parameters in existing files.
constexpr USHORT kParamChunk = 0x0010;

bool put(ISave& s, const void* data, std::size_t size) {
  ULONG n = 0;
  // A short write counts as a failure even when the stream reports IO_OK.
  return s.Write(data, static_cast<ULONG>(size), &n) == IO_OK && n == size;
}

template <class T>
bool putValue(ISave& s, T v) {
  return put(s, &v, sizeof v);
}

bool putText(ISave& s, const std::string& text) {
  // No terminator is written, so "abc" takes 8 + 3 = 11 bytes and an empty text takes 8.
  return putValue<std::uint64_t>(s, text.size()) && put(s, text.data(), text.size());
}

bool get(ILoad& l, void* data, std::size_t size) {
  ULONG n = 0;
  return l.Read(data, static_cast<ULONG>(size), &n) == IO_OK && n == size;
}

template <class T>
bool getValue(ILoad& l, T& v) {
  // The value's bytes are read straight into it, so T has to be the exact width that Save wrote.
  return get(l, &v, sizeof v);
}

/// Bytes of the open chunk still to come.
std::uint64_t left(ILoad& l, std::uint64_t consumed) {
  // The difference is unsigned, so going past the end must give 0 rather than wrap to a huge
  // number.
  const std::uint64_t length = l.CurChunkLength();
  return consumed <= length ? length - consumed : 0;
}

/// Reads a text whose length must fit in what is left of the chunk.
bool getText(ILoad& l, std::uint64_t& consumed, std::string& text) {
  std::uint64_t n = 0;
  if (!getValue(l, n)) return false;
  consumed += sizeof n;
  // Checked before the resize, so a damaged length cannot ask for a huge allocation. With 20 bytes
  // left, the length takes 8 and a text of up to 12 is accepted.
  if (n > left(l, consumed)) return false;
  text.resize(static_cast<std::size_t>(n));
  if (n > 0 && !get(l, text.data(), text.size())) return false;
  consumed += n;
  return true;
}

/// The fewest bytes one value of a base type takes in the file.
std::uint64_t smallestValue(int base) {
  // Load divides by this, so it must not be 0. A string needs at least its 8-byte length, and a
  // bitmap at least its presence byte.
  switch (base) {
    case TYPE_POINT3:
    case TYPE_RGBA:
      return 12;
    case TYPE_STRING:
      return 8;
    case TYPE_BITMAP:
      return 1;
    default:
      return 4;
  }
}

}  // namespace

IOResult ParamBlock2::Save(ISave* isave) {
  if (isave == nullptr) return IO_ERROR;
  for (std::size_t p = 0; p < desc_->paramdefs.size(); ++p) {
    const ParamDef& def = desc_->paramdefs[p];
    const int base = BaseType(def.type);
    const auto& list = values_[p];
    isave->BeginChunk(kParamChunk);
    // The full type is written, table flag included, because Load compares it with the description
    // before it takes the values.
    bool ok = putValue<std::int16_t>(*isave, def.ID) && putValue<std::int32_t>(*isave, def.type) &&
              putValue<std::uint32_t>(*isave, static_cast<std::uint32_t>(list.size()));
    for (std::size_t j = 0; ok && j < list.size(); ++j) {
      const Value& v = list[j];
      switch (base) {
        case TYPE_FLOAT:
          ok = putValue(*isave, v.f);
          break;
        case TYPE_POINT3:
        case TYPE_RGBA:
          ok = putValue(*isave, v.p.x) && putValue(*isave, v.p.y) && putValue(*isave, v.p.z);
          break;
        case TYPE_STRING:
          ok = putText(*isave, v.s);
          break;
        case TYPE_BITMAP:
          // The presence byte tells no bitmap apart from a bitmap with an empty file name. Only
          // the name is saved, not the image.
          ok = putValue<std::uint8_t>(*isave, v.bitmap ? 1 : 0) &&
               (!v.bitmap || putText(*isave, std::string(v.bitmap->fileName.data())));
          break;
        default:
          ok = putValue<std::int32_t>(*isave, v.i);
          break;
      }
    }
    // The chunk is ended even after a failed write, so that begin and end stay paired.
    isave->EndChunk();
    if (!ok) return IO_ERROR;
  }
  return IO_OK;
}

IOResult ParamBlock2::Load(ILoad* iload) {
  if (iload == nullptr) return IO_ERROR;
  for (;;) {
    const IOResult opened = iload->OpenChunk();
    // Running out of chunks is the normal end. Parameters that had no chunk keep the values they
    // already hold.
    if (opened == IO_END) return IO_OK;
    if (opened != IO_OK) return IO_ERROR;
    bool ok = true;
    if (iload->CurChunkID() == kParamChunk) {
      std::int16_t id = 0;
      std::int32_t type = 0;
      std::uint32_t count = 0;
      ok = getValue(*iload, id) && getValue(*iload, type) && getValue(*iload, count);
      // These are 10 bytes. A chunk of 34 leaves 24, room for two points of 12, so a count of 3 is
      // refused.
      std::uint64_t consumed = sizeof id + sizeof type + sizeof count;
      const int index = ok ? desc_->IDtoIndex(id) : -1;
      // A parameter the description no longer has, or now has with another type, is passed over
      // without an error, and loading goes on with the next chunk.
      if (ok && index >= 0 && desc_->paramdefs[static_cast<std::size_t>(index)].type == type) {
        const int base = BaseType(type);
        // The count is believed only as far as the chunk can hold that many values.
        ok = (IsTabType(type) || count == 1) && count <= left(*iload, consumed) / smallestValue(base);
        // Grown value by value, so that what is held stays in step with what was read.
        std::vector<Value> list;
        for (std::uint32_t j = 0; ok && j < count; ++j) {
          Value& v = list.emplace_back();
          switch (base) {
            case TYPE_FLOAT:
              ok = getValue(*iload, v.f);
              consumed += 4;
              break;
            case TYPE_POINT3:
            case TYPE_RGBA:
              ok = getValue(*iload, v.p.x) && getValue(*iload, v.p.y) && getValue(*iload, v.p.z);
              consumed += 12;
              break;
            case TYPE_STRING:
              ok = getText(*iload, consumed, v.s);
              break;
            case TYPE_BITMAP: {
              std::uint8_t present = 0;
              ok = getValue(*iload, present);
              consumed += 1;
              // A zero presence byte has no text after it, and the value keeps a null bitmap.
              if (ok && present != 0) {
                std::string file;
                ok = getText(*iload, consumed, file);
                if (ok) {
                  v.bitmap = std::make_unique<PBBitmap>();
                  v.bitmap->fileName = file.c_str();
                }
              }
              break;
            }
            default:
              ok = getValue(*iload, v.i);
              consumed += 4;
              break;
          }
        }
        // The list replaces the old one only once it is read in full, so a failed parameter keeps
        // its former values, while those loaded before it stay changed. A table takes the file's
        // count, whatever tabSize says.
        if (ok) values_[static_cast<std::size_t>(index)] = std::move(list);
      }
    }
    // The chunk is closed before the result is looked at, so a failed read also leaves no chunk
    // open.
    const IOResult closed = iload->CloseChunk();
    if (!ok || closed != IO_OK) return IO_ERROR;
  }
}

}  // namespace quorvane::max
