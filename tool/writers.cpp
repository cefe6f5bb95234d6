#include "writers.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "api_list.hpp"
#include "records.hpp"

namespace zuthvr {

namespace {

// Opened for writing in binary mode: created, or emptied when present.
std::FILE* OpenOutput(const char* name) {
  std::FILE* out = std::fopen(name, "wb");
  if (out == nullptr) std::perror(name);
  return out;
}

// A failed close is a failed write: the last buffered bytes reach the file
// only there.
int CloseOutput(std::FILE* out) {
  if (std::fclose(out) != 0) {
    if (!WriteErrorReported()) ReportWriteError();
    return 1;
  }
  return 0;
}

// The list and the output are the same file when stat gives both the same
// device and inode, whatever names or links lead to them. Opening the output
// would then empty the list before it is read. An output that does not
// exist yet (or cannot be looked at) is left to the open to judge.
bool IsSameFile(const struct stat& list, const char* outputName) {
  struct stat out {};
  if (stat(outputName, &out) != 0) return false;
  return list.st_dev == out.st_dev && list.st_ino == out.st_ino;
}

// [listState] A write to the list changes its size or its modification time,
// and one that sets the modification time back changes its change time; a
// write that keeps the size within one tick of the file system's clock goes
// unseen. Device and inode need no compare: fstat of the open stream always
// names the file being read, whatever is done to its name meanwhile.
bool SameListState(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The list, open for reading, and its status as it was opened. Closed when
// it goes, after the output.
struct ListInput {
  std::FILE* stream = nullptr;
  struct stat atOpen {};
  // Only a regular file is checked by [listState]: a pipe's times change
  // with every write into it, and it has no size to compare.
  bool checked = false;
  std::unique_ptr<ApiListReader> reader;

  ListInput() = default;
  ListInput(const ListInput&) = delete;
  ListInput& operator=(const ListInput&) = delete;
  ~ListInput() {
    if (stream != nullptr) std::fclose(stream);
  }
};

void ReportReadError(const char* listName, int error) {
  std::printf("ZUTHVR: Cannot read input file %s: %s\n", listName, std::strerror(error));
}

// The list is opened, and its first block read, before the output is
// opened, so that a list that is missing or cannot be read at all leaves the
// output as it was. False (after the message) when the run must end.
bool OpenList(ListInput& list, const char* listName, const char* outputName,
              const ListHook& afterFirstBlock) {
  list.stream = std::fopen(listName, "r");
  if (list.stream == nullptr) {
    std::perror(listName);
    return false;
  }
  const bool known = fstat(fileno(list.stream), &list.atOpen) == 0;
  if (known && IsSameFile(list.atOpen, outputName)) {
    std::printf("ZUTHVR: Input file %s and output file %s are the same file\n", listName,
                outputName);
    return false;
  }
  list.checked = known && S_ISREG(list.atOpen.st_mode);
  list.reader = std::make_unique<ApiListReader>(list.stream);
  if (const int error = list.reader->ReadFirstBlock(); error != 0) {
    ReportReadError(listName, error);
    return false;
  }
  if (afterFirstBlock) afterFirstBlock(list.stream);
  return true;
}

// Prints what stopped a copy; always a failure of the run.
int ReportCopyFailure(CopyStatus status, const ApiListCopy& copy, const char* listName,
                      std::uint32_t byteLimit) {
  switch (status) {
    case CopyStatus::kOk:
      return 0;
    case CopyStatus::kReadError:
      ReportReadError(listName, copy.readError);
      break;
    case CopyStatus::kWriteError:
      ReportWriteError();
      break;
    case CopyStatus::kTooLarge:
      std::printf("ZUTHVR: Input file %s is too large: its API list would exceed %lu bytes\n",
                  listName, static_cast<unsigned long>(byteLimit));
      break;
  }
  return 1;
}

// Copies the list behind the output, then makes sure by [listState] that
// what was copied is the list as it was opened. Prints what went wrong:
// 0 when the bag may be rewritten with the counts, else 1, and the bag
// stays provisional.
int CopyList(ListInput& list, std::FILE* out, const char* listName, std::uint32_t byteLimit,
             ApiListCopy& copy) {
  const CopyStatus status = list.reader->CopyTo(out, copy, byteLimit);
  if (status != CopyStatus::kOk) return ReportCopyFailure(status, copy, listName, byteLimit);
  if (!list.checked) return 0;
  struct stat now {};
  if (fstat(fileno(list.stream), &now) != 0) {
    ReportReadError(listName, errno);
    return 1;
  }
  if (!SameListState(list.atOpen, now)) {
    std::printf("ZUTHVR: Input file %s changed while it was read\n", listName);
    return 1;
  }
  return 0;
}

// Moves the output back by `distance` bytes from where it stands, to the
// start of the bag to rewrite. The buffered bytes are flushed first, so that
// a failed write is told as such and not as a failed seek. A stream that
// cannot seek (a pipe, a FIFO, a terminal) would otherwise get the bag
// appended at its end.
int SeekBack(std::FILE* out, const char* outputName, std::uint64_t distance) {
  if (std::fflush(out) != 0) {
    if (!WriteErrorReported()) ReportWriteError();
    return 1;
  }
  if (fseeko(out, -static_cast<off_t>(distance), SEEK_CUR) != 0) {
    std::printf("ZUTHVR: Cannot seek back in output file %s: %s\n", outputName,
                std::strerror(errno));
    return 1;
  }
  return 0;
}

void SetZutFlags(OptionSet options, std::uint32_t flags) {
  if (options & OPT_PREEMPT) flags |= hvr::TF_PREEMPTIBLE;
  if (options & OPT_UNSAFE) flags |= hvr::TF_MT_UNSAFE;
  gZutBag.info.flags = flags;
}

// The ZUT bag without a list: "ZUT QEV Info" for -p or -u beside -b, -d or
// no mode; "MT Safe QEV" for -n.
int WriteFixedZutBag(std::FILE* out, std::string_view description, std::uint32_t flags,
                     OptionSet options) {
  SetCountedText(gZutBag.header.description, description);
  gZutBag.header.payloadSize = hvr::kThreadingInfoSize;
  gZutBag.info.apiBytes = 0;
  gZutBag.info.apiCount = 0;
  SetZutFlags(options, flags);
  return WriteZutBag(out);
}

}  // namespace

int WriteMtSafe(const char* outputName, OptionSet options) {
  ResetRecords();
  std::FILE* out = OpenOutput(outputName);
  if (out == nullptr) return 1;
  int result = 0;
  gFileHeader.bagCount = 1;
  result |= WriteFileHeader(out);
  // -u never reaches this writer; only -p adds to the flags.
  result |= WriteFixedZutBag(out, hvr::kDescMtSafe, hvr::TF_MT_SAFE, options & OPT_PREEMPT);
  result |= CloseOutput(out);
  return result;
}

int WriteNoFunnelAll(const char* outputName, OptionSet options) {
  ResetRecords();
  std::FILE* out = OpenOutput(outputName);
  if (out == nullptr) return 1;
  int result = 0;
  const bool preempt = (options & OPT_PREEMPT) != 0;
  gFileHeader.bagCount = preempt ? 2 : 1;
  result |= WriteFileHeader(out);
  if (preempt) result |= WriteFixedZutBag(out, hvr::kDescZutInfo, 0, OPT_PREEMPT);
  SetCountedText(gSmpBag.description, hvr::kDescMtSafe);
  gSmpBag.payloadSize = hvr::kSmpInfoSize;
  result |= WriteSmpBagHeader(out);
  gSmpInfo.mode = hvr::SMP_NOFUNNEL_ALL;
  gSmpInfo.apiCount = 0;
  gSmpInfo.apiBytes = 0;
  result |= WriteSmpInfo(out);
  result |= CloseOutput(out);
  return result;
}

int WriteFlagsOnly(const char* outputName, OptionSet options) {
  ResetRecords();
  std::FILE* out = OpenOutput(outputName);
  if (out == nullptr) return 1;
  int result = 0;
  const bool zutBag = (options & (OPT_PREEMPT | OPT_UNSAFE)) != 0;
  gFileHeader.bagCount = zutBag ? 1 : 0;
  result |= WriteFileHeader(out);
  if (zutBag) result |= WriteFixedZutBag(out, hvr::kDescZutInfo, 0, options);
  result |= CloseOutput(out);
  return result;
}

// The bag before the list is written first with zero counts, the list is
// streamed behind it, and the bag is rewritten in place after a seek back
// over the list and the bag. When the copy fails, or the list changed while
// it was read, the provisional bag stays (payloadSize 0), so the file never
// passes for a complete one.
int WriteFunnelList(const char* listName, const char* outputName, OptionSet options,
                    std::uint32_t byteLimit, const ListHook& afterFirstBlock) {
  ResetRecords();
  ListInput list;
  if (!OpenList(list, listName, outputName, afterFirstBlock)) return 1;
  std::FILE* out = OpenOutput(outputName);
  if (out == nullptr) return 1;
  int result = 0;
  gFileHeader.bagCount = 1;
  result |= WriteFileHeader(out);
  SetCountedText(gZutBag.header.description, hvr::kDescFunnel);
  result |= WriteZutBag(out);

  ApiListCopy copy;
  if (CopyList(list, out, listName, byteLimit, copy) != 0) {
    result = 1;
  } else {
    gZutBag.info.apiCount = copy.nameCount;
    gZutBag.info.apiBytes = copy.byteTotal;
    gZutBag.header.payloadSize = copy.byteTotal + hvr::kThreadingInfoSize;
    SetZutFlags(options, hvr::TF_FUNNEL_LISTED);
    if (SeekBack(out, outputName, std::uint64_t{copy.byteTotal} + hvr::kZutBagSize) != 0) {
      result = 1;
    } else {
      result |= WriteZutBag(out);
    }
  }
  result |= CloseOutput(out);
  return result;
}

int WriteNoFunnelList(const char* listName, const char* outputName, OptionSet options,
                      std::uint32_t byteLimit, const ListHook& afterFirstBlock) {
  ResetRecords();
  ListInput list;
  if (!OpenList(list, listName, outputName, afterFirstBlock)) return 1;
  std::FILE* out = OpenOutput(outputName);
  if (out == nullptr) return 1;
  int result = 0;
  const bool zutBag = (options & (OPT_PREEMPT | OPT_UNSAFE)) != 0;
  gFileHeader.bagCount = zutBag ? 2 : 1;
  result |= WriteFileHeader(out);
  // The ZUT bag does not depend on the list and is written once, final.
  if (zutBag) result |= WriteFixedZutBag(out, hvr::kDescZutInfo, 0, options);
  SetCountedText(gSmpBag.description, hvr::kDescNoFunnel);
  result |= WriteSmpBagHeader(out);
  result |= WriteSmpInfo(out);

  ApiListCopy copy;
  if (CopyList(list, out, listName, byteLimit, copy) != 0) {
    result = 1;
  } else if (SeekBack(out, outputName, std::uint64_t{copy.byteTotal} + hvr::kSmpBagSize) != 0) {
    result = 1;
  } else {
    gSmpBag.payloadSize = copy.byteTotal + hvr::kSmpInfoSize;
    result |= WriteSmpBagHeader(out);
    gSmpInfo.apiCount = copy.nameCount;
    gSmpInfo.apiBytes = copy.byteTotal;
    gSmpInfo.mode = hvr::SMP_NOFUNNEL_LIST;
    result |= WriteSmpInfo(out);
  }
  result |= CloseOutput(out);
  return result;
}

}  // namespace zuthvr
