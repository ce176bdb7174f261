#pragma once
// The speaker families built into the program, and what each is given.

#include "outputs/bluos/bluos.hpp"
#include "outputs/dlna/dlna.hpp"
#include "outputs/family.hpp"

namespace corvane::outputs {

struct FamilyOptions {
  DlnaOptions dlna;
  BluosOptions bluos;
};

// One object per family, in the order of their searches.
Families built_in_families(const FamilyOptions& options = {});

}  // namespace corvane::outputs
