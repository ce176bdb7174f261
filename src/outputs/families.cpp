#include "outputs/families.hpp"

namespace corvane::outputs {

Families built_in_families(const FamilyOptions& options) {
  return {
      std::make_shared<DlnaFamily>(options.dlna),
      std::make_shared<BluosFamily>(options.bluos),
  };
}

}  // namespace corvane::outputs
