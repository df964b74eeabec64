// UVW branch: the texture coordinates of one map channel. The object instance
// carries a data block whose record holds, from byte 24, an integer array in
// the array-parameter form (index, count, storage): element k names the
// texture-coordinate set of map channel k.
#include <cstdint>
#include <cstring>

#include "pass_branches.h"
#include "pass_math.h"

namespace qv {

namespace {

constexpr std::size_t kTableIndexPlace = 24;
constexpr std::size_t kTableCountPlace = 28;
constexpr std::size_t kTableStoragePlace = 32;

std::int32_t readInt32(const char* address) {
  std::int32_t value;
  std::memcpy(&value, address, sizeof(value));
  return value;
}

// The texture-coordinate set that holds `channel`; set 0 whenever the object
// has no table, the channel lies outside it or its entry is negative.
int textureSpaceOf(miState* state, int channel) {
  miTag data = miNULLTAG;
  if (!mi_query(miQ_INST_DATA, state, miNULLTAG, &data)) return 0;
  void* record = nullptr;
  if (!mi_query(miQ_DATA_PARAM, nullptr, data, &record) || record == nullptr) return 0;

  const char* bytes = static_cast<const char*>(record);
  const std::int32_t index = readInt32(bytes + kTableIndexPlace);
  const std::int32_t count = readInt32(bytes + kTableCountPlace);
  if (channel < 0 || channel >= count) return 0;
  const std::ptrdiff_t element = static_cast<std::ptrdiff_t>(index) + channel;
  const std::int32_t space = readInt32(bytes + kTableStoragePlace + element * 4);
  return space >= 0 ? space : 0;
}

}  // namespace

bool gatherUvw(miState* state, const SharedModuleBase& module, ModuleVector& uvw) {
  const int space = textureSpaceOf(state, module.intData[SharedModuleUVWPass::kBagMapChannel]);
  if (state->tex_list == nullptr || space >= state->tex_count) return false;
  uvw = toModule(state->tex_list[space]);
  return true;
}

}  // namespace qv
