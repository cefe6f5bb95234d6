// writers.hpp - the five mode writers. Each opens its files, writes the
// records of its mode and returns the exit status: 0, or 1 after any failure.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "api_list.hpp"
#include "hvr_format.hpp"

namespace zuthvr {

// OptionSet: one bit per option accepted on the command line.
using OptionSet = std::uint16_t;
inline constexpr OptionSet OPT_HELP = 0x0001;           // -h
inline constexpr OptionSet OPT_MTSAFE = 0x0002;         // -n
inline constexpr OptionSet OPT_FUNNEL = 0x0004;         // -f
inline constexpr OptionSet OPT_PREEMPT = 0x0008;        // -p
inline constexpr OptionSet OPT_UNSAFE = 0x0010;         // -u
inline constexpr OptionSet OPT_NOFUNNEL_ALL = 0x0080;   // -b
inline constexpr OptionSet OPT_NOFUNNEL_LIST = 0x0100;  // -d

// The writers read only OPT_PREEMPT and OPT_UNSAFE of the options.
int WriteMtSafe(const char* outputName, OptionSet options);
// The list writers open the list and read its first block before they open
// the output, and fail when a list that is a regular file has changed by the
// end of the copy. byteLimit bounds the ApiNameList; its default is what the
// 32-bit fields of the bag can hold. A list past it is refused, never written
// with wrapped counts. afterFirstBlock, when given, is called with the list's
// stream once its first block has been read: a seam for tests that change
// the list while it is read.
using ListHook = std::function<void(std::FILE* list)>;
int WriteFunnelList(const char* listName, const char* outputName, OptionSet options,
                    std::uint32_t byteLimit = MaxApiBytes(hvr::kThreadingInfoSize),
                    const ListHook& afterFirstBlock = {});
int WriteNoFunnelAll(const char* outputName, OptionSet options);
int WriteNoFunnelList(const char* listName, const char* outputName, OptionSet options,
                      std::uint32_t byteLimit = MaxApiBytes(hvr::kSmpInfoSize),
                      const ListHook& afterFirstBlock = {});
int WriteFlagsOnly(const char* outputName, OptionSet options);

}  // namespace zuthvr
