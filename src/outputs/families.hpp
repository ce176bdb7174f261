#pragma once
// The speaker families built into the program, and what each is given.

#include "outputs/bluos/bluos.hpp"
#include "outputs/dlna/dlna.hpp"
#include "outputs/family.hpp"
#include "outputs/heos/heos.hpp"

namespace corvane::outputs {

struct FamilyOptions {
  DlnaOptions dlna;
  HeosOptions heos;
  BluosOptions bluos;
};

// One object per family, in the order of their searches. The families that keep device
// connections share one device loop, made here; each of them stops it in its stop().
Families built_in_families(const FamilyOptions& options = {});

}  // namespace corvane::outputs
