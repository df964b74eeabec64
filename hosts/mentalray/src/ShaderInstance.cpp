// Shader instances: values per declared parameter, and their parameter record.
#include <quorvane/mentalray/Renderer.h>

#include <cstring>

namespace quorvane::mentalray {

namespace {

const char* typeName(ParamType t) {
  switch (t) {
    case ParamType::Integer:
      return "integer";
    case ParamType::Scalar:
      return "scalar";
    case ParamType::Boolean:
      return "boolean";
    case ParamType::Vector:
      return "vector";
    case ParamType::Color:
      return "color";
    case ParamType::String:
      return "string";
  }
  // Reached only by a value that has no case above; error messages then still get a printable
  // name.
  return "?";
}

// Largest element count setArrayCount accepts, itself included: 1,048,576. It also bounds the size
// * count sums that layout does in int.
constexpr int kMaxArrayCount = 1 << 20;

}  // namespace

// Leaves each non-array parameter with exactly one value, which layout relies on when it reads
// values_[i][0]. Arrays start with no elements, so setArrayCount has to run before an element of
// one can be set.
ShaderInstance::ShaderInstance(std::string name, const ShaderDeclaration& declaration)
    : name_(std::move(name)), decl_(declaration) {
  values_.resize(decl_.params.size());
  for (std::size_t i = 0; i < decl_.params.size(); ++i)
    if (!decl_.params[i].isArray) values_[i].resize(1);
}

// Throws rather than handing back a negative index, so callers can use the result on values_ and
// decl_.params without testing it.
int ShaderInstance::paramIndex(std::string_view param) const {
  const int i = decl_.findParam(param);
  if (i < 0)
    throw RenderError("shader instance \"" + name_ + "\": shader \"" + decl_.name + "\" has no parameter \"" +
                      std::string(param) + "\"");
  return i;
}

// The gate the setters go through: it checks the index, the type, array against single value, and
// the element range, in that order, and throws on the first mismatch. The reference it returns
// points into the parameter's value vector, so a later setArrayCount may leave it dangling.
ShaderInstance::Value& ShaderInstance::element(int param, int element, ParamType wanted, bool indexed) {
  if (param < 0 || param >= static_cast<int>(decl_.params.size()))
    throw RenderError("shader instance \"" + name_ + "\": parameter index " + std::to_string(param) +
                      " out of range");
  const ParamDecl& p = decl_.params[param];
  // Booleans are also set from integers, the way translators write them.
  const bool typeOk = p.type == wanted || (p.type == ParamType::Boolean && wanted == ParamType::Integer) ||
                      (p.type == ParamType::Color && wanted == ParamType::Vector);
  // The allowances go one way only. An Integer setter reaches a Boolean parameter and a Vector
  // setter a Color one, but setBoolean on an Integer parameter throws.
  if (!typeOk)
    throw RenderError("shader instance \"" + name_ + "\": parameter \"" + p.name + "\" is " +
                      typeName(p.type) + ", not " + typeName(wanted));
  if (indexed && !p.isArray)
    throw RenderError("shader instance \"" + name_ + "\": parameter \"" + p.name + "\" is not an array");
  if (!indexed && p.isArray)
    throw RenderError("shader instance \"" + name_ + "\": parameter \"" + p.name +
                      "\" is an array: give an element");
  auto& v = values_[param];
  if (element < 0 || element >= static_cast<int>(v.size()))
    throw RenderError("shader instance \"" + name_ + "\": element " + std::to_string(element) + " of \"" +
                      p.name + "\" is outside its " + std::to_string(v.size()) + " elements");
  return v[element];
}

// Lookup for the readers. Only the element number is checked here, so param must come from
// paramIndex; an array with count 0 throws for every element.
const ShaderInstance::Value& ShaderInstance::element(int param, int element) const {
  const auto& v = values_[param];
  if (element < 0 || element >= static_cast<int>(v.size()))
    throw RenderError("shader instance \"" + name_ + "\": element " + std::to_string(element) + " of \"" +
                      decl_.params[param].name + "\" is outside its " + std::to_string(v.size()) +
                      " elements");
  return v[element];
}

void ShaderInstance::setArrayCount(int param, int count) {
  if (param < 0 || param >= static_cast<int>(decl_.params.size()))
    throw RenderError("shader instance \"" + name_ + "\": parameter index " + std::to_string(param) +
                      " out of range");
  if (!decl_.params[param].isArray)
    throw RenderError("shader instance \"" + name_ + "\": parameter \"" + decl_.params[param].name +
                      "\" is not an array");
  if (count < 0 || count > kMaxArrayCount)
    throw RenderError("shader instance \"" + name_ + "\": bad element count " + std::to_string(count) +
                      " for \"" + decl_.params[param].name + "\"");
  // Elements below the new count keep their values; shrinking drops those at the end.
  values_[param].resize(count);
}
void ShaderInstance::setArrayCount(std::string_view param, int count) {
  setArrayCount(paramIndex(param), count);
}
int ShaderInstance::arrayCount(std::string_view param) const {
  return static_cast<int>(values_[paramIndex(param)].size());
}

void ShaderInstance::setInteger(int param, int e, std::int32_t value) {
  // Passing the declaration's own isArray makes the array test agree in either case, so a
  // single-valued parameter is reached with e = 0.
  Value& v = element(param, e, ParamType::Integer, decl_.params.at(param).isArray);
  // Clears the whole value first, so that words this setter does not write cannot keep bits from
  // an earlier one.
  v = {};
  // A Boolean is normalised to 0 or 1, so 7 is stored as 1. An Integer keeps its bits: -1 becomes
  // 0xFFFFFFFF, and integer() casts it back to -1.
  v.w[0] = decl_.params[param].type == ParamType::Boolean ? (value != 0 ? 1u : 0u)
                                                          : static_cast<std::uint32_t>(value);
}
void ShaderInstance::setScalar(int param, int e, float value) {
  Value& v = element(param, e, ParamType::Scalar, decl_.params.at(param).isArray);
  v = {};
  // Copies the float's bit pattern into the word without converting it: 1.0f is stored as
  // 0x3F800000, and scalar() copies it back the same way.
  std::memcpy(&v.w[0], &value, 4);
}
void ShaderInstance::setBoolean(int param, int e, bool value) {
  Value& v = element(param, e, ParamType::Boolean, decl_.params.at(param).isArray);
  v = {};
  v.w[0] = value ? 1u : 0u;
}
void ShaderInstance::setVector(int param, int e, const scene::Vec3& value) {
  Value& v = element(param, e, ParamType::Vector, decl_.params.at(param).isArray);
  // On a Color parameter only the first three words are written below; anything after them stays
  // zero from this reset.
  v = {};
  std::memcpy(&v.w[0], &value.x, 4);
  std::memcpy(&v.w[1], &value.y, 4);
  std::memcpy(&v.w[2], &value.z, 4);
}

void ShaderInstance::setInteger(std::string_view param, std::int32_t value) {
  const int i = paramIndex(param);
  Value& v = element(i, 0, ParamType::Integer, false);
  v = {};
  v.w[0] =
      decl_.params[i].type == ParamType::Boolean ? (value != 0 ? 1u : 0u) : static_cast<std::uint32_t>(value);
}
void ShaderInstance::setScalar(std::string_view param, float value) {
  Value& v = element(paramIndex(param), 0, ParamType::Scalar, false);
  v = {};
  std::memcpy(&v.w[0], &value, 4);
}
void ShaderInstance::setBoolean(std::string_view param, bool value) {
  Value& v = element(paramIndex(param), 0, ParamType::Boolean, false);
  v = {};
  v.w[0] = value ? 1u : 0u;
}
void ShaderInstance::setVector(std::string_view param, const scene::Vec3& value) {
  const int i = paramIndex(param);
  // Called for its checks alone; once it returns without throwing, values_[i][0] is known to
  // exist.
  element(i, 0, ParamType::Vector, false);
  values_[i][0] = {};
  std::memcpy(&values_[i][0].w[0], &value.x, 4);
  std::memcpy(&values_[i][0].w[1], &value.y, 4);
  std::memcpy(&values_[i][0].w[2], &value.z, 4);
}
void ShaderInstance::setInteger(std::string_view param, int e, std::int32_t value) {
  const int i = paramIndex(param);
  // Asks for an array explicitly, because the index overload called next would accept element 0 of
  // a single-valued parameter.
  element(i, e, ParamType::Integer, true);
  setInteger(i, e, value);
}
void ShaderInstance::setScalar(std::string_view param, int e, float value) {
  setScalar(paramIndex(param), e, value);
}
void ShaderInstance::setBoolean(std::string_view param, int e, bool value) {
  setBoolean(paramIndex(param), e, value);
}
void ShaderInstance::setVector(std::string_view param, int e, const scene::Vec3& value) {
  setVector(paramIndex(param), e, value);
}

// Reads the stored word without checking the declared type: a Scalar holding 1.0f comes back as
// 1065353216.
std::int32_t ShaderInstance::integer(std::string_view param, int e) const {
  return static_cast<std::int32_t>(element(paramIndex(param), e).w[0]);
}
float ShaderInstance::scalar(std::string_view param, int e) const {
  float f;
  std::memcpy(&f, &element(paramIndex(param), e).w[0], 4);
  return f;
}
bool ShaderInstance::boolean(std::string_view param, int e) const {
  return element(paramIndex(param), e).w[0] != 0;
}

// Builds the record in three passes: offsets of the fixed part, then a place for each array's
// elements, then the copying. The vector returned is a fresh copy, so values set later do not show
// in it. fixedSize may be null; otherwise it gets the length before the array areas.
std::vector<std::uint8_t> ShaderInstance::layout(int* fixedSize) const {
  // The fixed record: parameters one after the other; an array is (index, count, one element).
  std::vector<int> offset(decl_.params.size());
  int end = 0;
  for (std::size_t i = 0; i < decl_.params.size(); ++i) {
    offset[i] = end;
    // The 8 bytes hold an array's index and count, 4 each. The element slot after them is reserved
    // even when the array is empty.
    end += decl_.params[i].isArray ? 8 + paramSize(decl_.params[i].type) : paramSize(decl_.params[i].type);
  }
  if (fixedSize != nullptr) *fixedSize = end;

  // Array elements follow the fixed record. Each array's area starts a whole number of elements
  // after its storage place, so that storage + size * index reaches it.
  std::vector<int> area(decl_.params.size(), 0);
  int total = end;
  for (std::size_t i = 0; i < decl_.params.size(); ++i) {
    // An empty array gets no area. Its area entry stays 0 and is not used, since the index is then
    // written as 0 and no element is copied.
    if (!decl_.params[i].isArray || values_[i].empty()) continue;
    const int size = paramSize(decl_.params[i].type);
    const int storage = offset[i] + 8;
    // Say an integer, a vector array of 2 and another integer, with sizes 4, 12 and 4. The array's
    // offset is 4, its storage 12 and the fixed part ends at 28. The gap 28 - 12 = 16 is no
    // multiple of 12, so start moves to 32 and then 36, where the gap is 24. The record ends at 36
    // + 24 = 60. With sizes that are multiples of 4, steps of 4 are sure to land on a whole
    // element.
    int start = total;
    while ((start - storage) % size != 0) start += 4;
    area[i] = start;
    total = start + size * static_cast<int>(values_[i].size());
  }

  // Zero filled, so the gaps before array areas and the unused element slots in the fixed part
  // have defined contents.
  std::vector<std::uint8_t> record(static_cast<std::size_t>(total), 0);
  auto put = [&](int at, const Value& v, int size) { std::memcpy(record.data() + at, v.w, size); };
  for (std::size_t i = 0; i < decl_.params.size(); ++i) {
    const ParamDecl& p = decl_.params[i];
    const int size = paramSize(p.type);
    if (!p.isArray) {
      put(offset[i], values_[i][0], size);
      continue;
    }
    const std::int32_t count = static_cast<std::int32_t>(values_[i].size());
    // Counted in elements from the storage place, not in bytes from the start of the record. In
    // the case above it is (36 - 12) / 12 = 2, and element 1 is found at 12 + 12 * (2 + 1) = 48.
    // The division is exact because of how start was chosen.
    const std::int32_t index = count > 0 ? (area[i] - (offset[i] + 8)) / size : 0;
    std::memcpy(record.data() + offset[i], &index, 4);
    std::memcpy(record.data() + offset[i] + 4, &count, 4);
    for (int j = 0; j < count; ++j) put(area[i] + size * j, values_[i][j], size);
  }
  return record;
}

}  // namespace quorvane::mentalray
