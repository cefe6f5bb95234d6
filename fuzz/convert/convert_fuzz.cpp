// The fast conversion entries against their reference loops on inputs the
// fuzzer chooses. Input layout:
//   byte 0      bits 0-1: entry: KVAToUni, KVAToByte, KVAToLower, KVAToUpper;
//               bits 2-7: the code page of KVAToUni and KVAToByte, an index
//               into the build's pages (kva_page_list.h, mod their number)
//   byte 1      bits 0-3: alignment of the input, in units (mod 16 / unit
//               size); bit 4: the high bit of the kernel data (byte 6)
//   bytes 2-3   inmax, little-endian
//   bytes 4-5   size, little-endian (reduced below the input length + 64)
//   byte 6      bit 0: in place (where allowed); bit 1: no terminator;
//               bits 2-4: the page's kernel data (with byte 1's bit 4
//               above them), its own (0) or one of kvadiff::kVariants (mod
//               1 + their number);
//               bits 5-7: the level of the kernels, an index into
//               kvadiff::levels() (0 as built, then every level that the
//               processor runs; mod their number)
//   the rest    input units (1 byte for KVAToUni, 2 little-endian otherwise)
// Without a terminator inmax is cut to the units given, the caller's
// guarantee. Any difference in status, counts or output bytes aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "convert_diff.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size < 7) return 0;
  const kvadiff::Entry *entry = nullptr;
  const unsigned kind = data[0] % 4;
  const std::size_t levels = kvadiff::levels().size();
  const std::size_t level = (data[6] >> 5) % levels;
  if (kind >= 2) {
    entry = &kvadiff::case_entries()[2 * level + kind - 2];
  } else {
    constexpr std::size_t pages = std::size(kva::single::kPages);
    constexpr std::size_t variants = std::size(kvadiff::kVariants);
    const std::size_t page = (data[0] >> 2) % pages;
    const std::size_t variant = (((data[6] >> 2) & 7u) | ((data[1] & 0x10u) >> 1)) % (variants + 1);
    entry = variant == 0 ? &kvadiff::page_entries()[2 * (page * levels + level) + kind]
                         : &kvadiff::variant_entries()[2 * ((page * variants + variant - 1) * levels + level) + kind];
  }
  const kvadiff::Entry &e = *entry;
  kvadiff::Call c;
  c.align = data[1] % (16 / e.in_unit);
  c.inmax = static_cast<int16_t>(data[2] | data[3] << 8);
  const unsigned raw_size = data[4] | data[5] << 8;
  const bool terminated = (data[6] & 2) == 0;
  for (std::size_t k = 7; k + e.in_unit <= size; k += e.in_unit) {
    c.input.push_back(e.in_unit == 1 ? data[k] : static_cast<uint32_t>(data[k] | data[k + 1] << 8));
  }
  const std::size_t n = c.input.size();
  if (terminated) {
    c.input.push_back(0);
  } else if (c.inmax < 0 || static_cast<std::size_t>(c.inmax) > n) {
    c.inmax = static_cast<int16_t>(static_cast<uint16_t>(c.inmax) % (n + 1));
  }
  c.size = static_cast<uint16_t>(raw_size % (n + 64));
  c.in_place = e.in_place && (data[6] & 1) != 0;
  if (c.in_place && c.size > c.input.size()) c.size = static_cast<uint16_t>(c.input.size());
  const std::string diff = kvadiff::compare(e, c);
  if (!diff.empty()) {
    std::fprintf(stderr, "convert_fuzz: %s\n", diff.c_str());
    std::abort();
  }
  return 0;
}
