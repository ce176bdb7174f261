/*
 * Builds the family list from its options; the device loop's thread starts here, before any search
 * has run.
 */
#include "outputs/families.hpp"

#include "outputs/device_loop.hpp"

namespace corvane::outputs {

Families built_in_families(const FamilyOptions& options) {
  const auto loop = std::make_shared<DeviceLoop>();
  return {
      std::make_shared<DlnaFamily>(options.dlna),
      std::make_shared<HeosDiscovery>(loop, options.heos),
      std::make_shared<BluosFamily>(options.bluos),
  };
}

}  // namespace corvane::outputs
