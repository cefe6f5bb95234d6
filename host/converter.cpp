// converter.cpp - one conversion entry over a whole stream.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kva/host.hpp"

namespace kva {
namespace {

bool is_high(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// v in at least `digits` hexadecimal digits.
std::string hex(uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, static_cast<unsigned>(v));
  return buf;
}

} // namespace

Converter::Converter(const Plugin &plugin, Direction direction, Policy policy, Limits limits)
    : module_(plugin.module_name()), path_(plugin.path()), direction_(direction), action_(policy.action),
      sub_uni_(policy.sub_uni.value_or(plugin.record().originalSubUni)),
      sub_byte_(policy.sub_byte.value_or(plugin.record().originalSubByte)), limits_(limits) {
  const CONVERT &r = plugin.record();
  if (direction == Direction::map) {
    if (r.type != KVA_TYPE_UNICODE_MAP)
      throw Error(module_ + ": not a Unicode map plug-in (type " + std::to_string(r.type) + ")");
    entry_ = r.func1;
  } else {
    if (r.type != KVA_TYPE_CODEPAGE)
      throw Error(module_ + ": not a code page plug-in (type " + std::to_string(r.type) + ")");
    entry_ = direction == Direction::to_unicode ? r.func1 : r.func2;
  }
  limits_.chunk = std::clamp<std::size_t>(limits_.chunk, 1, kMaxChunk);
  limits_.room = std::clamp<std::size_t>(limits_.room, 1, 65535);
  out_.resize(limits_.room);
}

void Converter::feed(const void *units, std::size_t count, const Sink &sink) {
  if (count == 0) return;
  if (direction_ != Direction::to_bytes) {
    convert(units, count, sink);
    return;
  }
  const auto *u = static_cast<const unicode *>(units);
  if (waiting_) {
    // The high surrogate that ended the last piece, with its partner if this
    // piece starts with one.
    const unicode pair[2] = {*waiting_, u[0]};
    waiting_.reset();
    const std::size_t n = is_low(u[0]) ? 2 : 1;
    convert(pair, n, sink);
    u += n - 1;
    count -= n - 1;
    if (count == 0) return;
  }
  if (is_high(u[count - 1])) {
    waiting_ = u[count - 1];
    --count;
  }
  convert(u, count, sink);
}

void Converter::finish(const Sink &sink) {
  if (waiting_) {
    const unicode last = *waiting_;
    waiting_.reset();
    convert(&last, 1, sink);
  }
}

void Converter::convert(const void *units, std::size_t count, const Sink &sink) {
  const auto *base = static_cast<const uint8_t *>(units);
  const std::size_t width = in_width();
  auto unit_at = [&](std::size_t i) -> uint32_t {
    if (width == 1) return base[i];
    unicode u;
    std::memcpy(&u, base + i * 2, 2);
    return u;
  };
  auto broken = [&](const std::string &why) {
    return Error(path_ + ": " + module_ + (direction_ == Direction::to_bytes ? " func2" : " func1") +
                 " broke the conversion contract: " + why);
  };
  static const unicode zero[1] = {0};
  std::size_t pos = 0;
  while (pos < count) {
    const std::size_t chunk = std::min(count - pos, limits_.chunk);
    uint16_t used = 0, emitted = 0, bad = 0;
    const int16_t status = entry_(base + pos * width, out_.data(), static_cast<int16_t>(chunk),
                                  static_cast<uint16_t>(limits_.room), &used, &emitted, &bad);
    if (used > chunk)
      throw broken("status " + std::to_string(status) + " with used " + std::to_string(used) + " of " +
                   std::to_string(chunk) + " units given");
    if (emitted > limits_.room)
      throw broken("status " + std::to_string(status) + " with emitted " + std::to_string(emitted) +
                   " into room for " + std::to_string(limits_.room));
    // One output unit for every unit converted, none for an unmappable one:
    // so every call either takes input or ends the stream's loop.
    if (emitted != used - (status == KVA_STATUS_UNMAPPABLE ? 1 : 0))
      throw broken("status " + std::to_string(status) + " with used " + std::to_string(used) +
                   " but emitted " + std::to_string(emitted));
    if (emitted) sink(out_.data(), emitted);
    pos += used;
    consumed_ += used;
    switch (status) {
    case KVA_STATUS_INPUT_LIMIT:
      if (used != chunk)
        throw broken("status " + std::to_string(status) + " (input limit) after " + std::to_string(used) +
                     " of " + std::to_string(chunk) + " units");
      break;
    case KVA_STATUS_OUTPUT_FULL:
      if (used == 0 && emitted == 0)
        throw broken("status " + std::to_string(status) + " (output full) with nothing used or emitted");
      break;
    case KVA_STATUS_OK:
      // Stopped before a 0 unit: it stands for itself.
      if (pos >= count || unit_at(pos) != 0) throw broken("status 0 before a unit other than 0");
      sink(zero, 1);
      ++pos;
      ++consumed_;
      break;
    case KVA_STATUS_UNMAPPABLE: {
      if (used == 0) throw broken("status " + std::to_string(status) + " (unmappable) with nothing used");
      const uint64_t index = consumed_ - 1;
      uint32_t value = unit_at(pos - 1);
      if (direction_ == Direction::to_bytes && is_high(value) && pos < count && is_low(unit_at(pos))) {
        value = 0x10000 + ((value - 0xD800) << 10) + (unit_at(pos) - 0xDC00);
        ++pos;
        ++consumed_;
      }
      unmappable(value, index, sink);
      break;
    }
    default:
      throw broken("status " + std::to_string(status) + ", which the contract does not have");
    }
  }
}

void Converter::unmappable(uint32_t value, uint64_t index, const Sink &sink) {
  const bool byte = direction_ == Direction::to_unicode;
  switch (action_) {
  case Unmappable::stop:
    throw UnmappableError((byte ? "byte 0x" + hex(value, 2) + " at offset "
                                : "U+" + hex(value, 4) + " at unit ") +
                              std::to_string(index) + " has no mapping in " + module_,
                          index, value, byte);
  case Unmappable::substitute:
    if (byte)
      sink(&sub_uni_, 1);
    else
      sink(&sub_byte_, 1);
    break;
  case Unmappable::skip:
    break;
  }
}

namespace {

// One whole buffer through a Converter, collected into Out (a string of the
// direction's output units).
template <class Out>
Out convert_whole(const Plugin &plugin, Direction direction, const Policy &policy,
                  const void *units, std::size_t count) {
  Out out;
  Converter c(plugin, direction, policy);
  const Sink sink = [&](const void *u, std::size_t n) {
    const auto *p = static_cast<const typename Out::value_type *>(u);
    out.append(p, p + n);
  };
  c.feed(units, count, sink);
  c.finish(sink);
  return out;
}

} // namespace

std::u16string to_unicode(const Plugin &plugin, std::string_view bytes, const Policy &policy) {
  return convert_whole<std::u16string>(plugin, Direction::to_unicode, policy, bytes.data(),
                                       bytes.size());
}

std::string to_bytes(const Plugin &plugin, std::u16string_view units, const Policy &policy) {
  return convert_whole<std::string>(plugin, Direction::to_bytes, policy, units.data(),
                                    units.size());
}

std::u16string map_units(const Plugin &plugin, std::u16string_view units) {
  return convert_whole<std::u16string>(plugin, Direction::map, {}, units.data(), units.size());
}

} // namespace kva
