// Pages and names from the demo-scene databases, of any bytes: the CSDb row scanner, the "Featured
// in" links of a Demozoo music page, reference decoding, title cleaning and name comparison.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "covers/demo_pages.hpp"
#include "covers/demo_source.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::covers;
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  csdb_rows(page, "www.hvsc.test/C64Music");
  featured_production_ids(page);
  decode_html_references(page);
  clean_title(page);
  const std::size_t half = size / 2;
  _same_person(page.substr(0, half), page.substr(half));
  _good(page);
  return 0;
}
