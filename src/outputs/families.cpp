#include "outputs/families.hpp"

namespace corvane::outputs {

Families built_in_families(const FamilyOptions& options) {
  return {
      std::make_shared<DlnaFamily>(options.dlna),
  };
}

}  // namespace corvane::outputs
