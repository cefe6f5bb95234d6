// kva/host.hpp - the host side of the KVA plug-in interface.
//
// Plugin examines a file, loads it as a plug-in (dlopen), finds its info
// entry, calls it with kLibVersion and a CONVERT record that it owns, and
// checks what it filled in. Converter drives one conversion entry over a
// whole stream, in calls of at most 32767 units, and applies the unmappable
// policy.
//
//   kva::Plugin cp = kva::Plugin::load("/usr/lib/kva/CPWEST.so");
//   std::u16string text = kva::to_unicode(cp, "caf\xE9", {});
//
// Every failure is a kva::Error whose what() is one line without a program
// name, e.g. "CPWEST.so: no info entry (no KVAGETINFO_* export)".
#ifndef KVA_HOST_HPP
#define KVA_HOST_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kva.h"
#include "kva/version.h"

namespace kva {

// The host library's version, passed to every info entry: major * 100 +
// minor of the kit's version (121 for 1.21).
inline constexpr uint16_t kLibVersion = KVA_LIB_VERSION;

// The most units that one call of a conversion entry is given.
inline constexpr std::size_t kMaxChunk = 32767;

class Error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A unit without a mapping, under the stop policy.
class UnmappableError : public Error {
public:
  // index: input units before the unmappable character, over the whole
  // stream; value: the byte, or the code point (a surrogate pair is one
  // character); byte: whether value is a byte of a code page.
  UnmappableError(const std::string &what, uint64_t index, uint32_t value, bool byte)
      : Error(what), index(index), value(value), byte(byte) {}
  uint64_t index;
  uint32_t value;
  bool byte;
};

// A loaded plug-in; unloaded when the last move of it is destroyed.
class Plugin {
public:
  // Loads the module at path (dlopen, RTLD_NOW | RTLD_LOCAL), finds the info
  // entry by name: info_entry, or else the one export named KVAGETINFO_*.
  // First the file is examined, and refused unloaded unless it is a regular
  // file holding an ELF shared object of this host's class, byte order and
  // machine, every segment inside the file, with no dynamic entry that a
  // plug-in never has (DT_NEEDED, DT_FILTER, DT_AUXILIARY, DT_INIT,
  // DT_INIT_ARRAY, DT_PREINIT_ARRAY, DT_FINI, DT_FINI_ARRAY): so no code of
  // a refused file runs. Every refusal is an Error naming path and reason.
  static Plugin load(const std::string &path, const std::string &info_entry = "");

  Plugin(Plugin &&other) noexcept;
  Plugin &operator=(Plugin &&other) noexcept;
  Plugin(const Plugin &) = delete;
  Plugin &operator=(const Plugin &) = delete;
  ~Plugin();

  const std::string &path() const { return path_; }
  // From the module's .kva_module section; the file name without ".so" and
  // an empty description when the module records none.
  const std::string &module_name() const { return module_; }
  const std::string &description() const { return description_; }
  const std::string &info_entry() const { return info_entry_; }

  // The record as the info entry filled it.
  const CONVERT &record() const { return record_; }
  uint16_t type() const { return record_.type; }
  uint16_t conv_version() const { return record_.conv_version; }

  // The auxiliary entry's answer.
  int16_t aux(uint16_t funcID) const { return record_.auxfn(funcID, nullptr); }

private:
  Plugin() = default;
  void *handle_ = nullptr;
  std::string path_, module_, description_, info_entry_;
  CONVERT record_{};
};

// Which entry converts, and so the width of its units.
enum class Direction {
  to_unicode, // func1 of a code page converter: bytes in, unicode out
  to_bytes,   // func2 of a code page converter: unicode in, bytes out
  map,        // func1 of a unicode map: unicode in, unicode out
};

// What happens to a unit that has no mapping.
enum class Unmappable { stop, substitute, skip };

struct Policy {
  Unmappable action = Unmappable::stop;
  // Substitutes in place of the plug-in's originalSubUni / originalSubByte.
  std::optional<unicode> sub_uni;
  std::optional<uint8_t> sub_byte;
};

// Units out of a conversion: bytes or unicode units, by the direction.
using Sink = std::function<void(const void *units, std::size_t count)>;

// How much one call of a conversion entry is given; smaller than the default
// only to test the chunking.
struct Limits {
  std::size_t chunk = kMaxChunk; // input units per call, 1..32767
  std::size_t room = kMaxChunk;  // output units per call, 1..65535
};

// Drives one conversion entry over a stream fed in pieces of any size. It
// keeps the entry, not the Plugin: the plug-in must stay loaded meanwhile.
//
// A 0 unit in the input is the entries' terminator: the converter passes it
// through as a 0 unit itself and goes on after it. In the to_bytes
// direction a surrogate pair that has no byte is one unmappable character: one
// substitute, one error; so a high surrogate at the end of a piece waits for
// the next piece.
class Converter {
public:
  Converter(const Plugin &plugin, Direction direction, Policy policy = {}, Limits limits = {});

  std::size_t in_width() const { return direction_ == Direction::to_unicode ? 1 : 2; }
  std::size_t out_width() const { return direction_ == Direction::to_bytes ? 1 : 2; }

  // Converts count input units (bytes or unicode units by direction) and
  // passes the output to sink, in pieces. Throws UnmappableError (stop),
  // having passed everything converted before the unit to sink, or Error (a
  // plug-in that breaks its contract, named with its status and counts).
  void feed(const void *units, std::size_t count, const Sink &sink);
  // Ends the stream: converts what waits for more input.
  void finish(const Sink &sink);

  // Input units taken so far (fed, less any that wait).
  uint64_t units_in() const { return consumed_; }

private:
  void convert(const void *units, std::size_t count, const Sink &sink);
  void unmappable(uint32_t value, uint64_t index, const Sink &sink);

  std::string module_, path_;
  Direction direction_;
  Unmappable action_;
  unicode sub_uni_;
  uint8_t sub_byte_;
  Limits limits_;
  BASEFN entry_;
  uint64_t consumed_ = 0;
  std::optional<unicode> waiting_; // a high surrogate at the end of a piece
  std::vector<unicode> out_;
};

// Whole-buffer conversions for hosts that hold their text in memory.
std::u16string to_unicode(const Plugin &plugin, std::string_view bytes, const Policy &policy);
std::string to_bytes(const Plugin &plugin, std::u16string_view units, const Policy &policy);
std::u16string map_units(const Plugin &plugin, std::u16string_view units);

} // namespace kva

#endif // KVA_HOST_HPP
