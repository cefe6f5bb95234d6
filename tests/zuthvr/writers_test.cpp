// The two list writers run in-process, where a test can reach what a run of
// the program cannot: a small byte limit (the real one needs a list of
// 4 GiB), and a call after the list's first block has been read, which
// changes the list while it is copied or makes its later reads fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "hex.hpp"
#include "run_program.hpp"
#include "writers.hpp"

namespace {

using namespace zuthvr;
using namespace std::string_literals;
using kva::test::Bytes;
using kva::test::Scratch;
using kva::test::slurp_bytes;
using kva::test::write_file;

using ListWriter = int (*)(const char*, const char*, OptionSet, std::uint32_t, const ListHook&);

struct ListWriterCase {
  const char* name;
  ListWriter writer;
  std::uint32_t byteLimit;    // the writer's own default
  std::size_t payloadSizeAt;  // offset of the list bag's payloadSize
  std::size_t countsAt;       // offset of its apiCount; apiBytes follows
  std::size_t listAt;         // where the ApiNameList starts
};
const ListWriterCase kListWriters[] = {
    {"-f", &WriteFunnelList, MaxApiBytes(16), 32 + 8, 32 + 80 + 4, 128},
    {"-d", &WriteNoFunnelList, MaxApiBytes(32), 32 + 8, 32 + 80 + 12, 144},
};

struct WriterRun {
  int status = -1;
  std::string messages;  // standard output
  Bytes file;
};

WriterRun RunWriter(const ListWriterCase& w, const std::string& list, const std::string& out,
                    std::uint32_t byteLimit, const ListHook& afterFirstBlock = {}) {
  WriterRun r;
  testing::internal::CaptureStdout();
  r.status = w.writer(list.c_str(), out.c_str(), 0, byteLimit, afterFirstBlock);
  r.messages = testing::internal::GetCapturedStdout();
  r.file = slurp_bytes(out);
  return r;
}

// The list bag as the writer left it before the copy: no size, no counts.
void ExpectProvisional(const ListWriterCase& w, const Bytes& file) {
  ASSERT_GE(file.size(), w.listAt);
  EXPECT_EQ(hvr::get_u32le(&file[w.payloadSizeAt]), 0u);
  EXPECT_EQ(hvr::get_u32le(&file[w.countsAt]), 0u);
  EXPECT_EQ(hvr::get_u32le(&file[w.countsAt + 4]), 0u);
}

TEST(ListWriters, RefuseAListPastTheByteLimit) {
  for (const ListWriterCase& w : kListWriters) {
    for (std::uint32_t limit : {11u, 12u}) {
      SCOPED_TRACE(std::string(w.name) + ", limit " + std::to_string(limit));
      Scratch dir("zuthvr-writers");
      const std::string list = dir / "apis.txt";
      write_file(list, "Alpha\nBeta\n");  // 12 bytes of list
      const WriterRun r = RunWriter(w, list, dir / "out.hvr", limit);
      ASSERT_GE(r.file.size(), w.countsAt + 8);
      if (limit == 12) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.messages, "");
        EXPECT_EQ(hvr::get_u32le(&r.file[w.countsAt]), 2u);
        EXPECT_EQ(hvr::get_u32le(&r.file[w.countsAt + 4]), 12u);
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.messages, "ZUTHVR: Input file " + list +
                                  " is too large: its API list would exceed 11 bytes\n");
        ExpectProvisional(w, r.file);
      }
    }
  }
}

// Names of 21 bytes, line feed included: a list of `count` of them.
std::string NumberedList(int count) {
  std::string list;
  char name[32];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "QevApiFunction%06d\n", i);
    list += name;
  }
  return list;
}

void Append(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

// A time long before any test runs, so that setting it is always a change.
void SetOldTimes(const std::string& path) {
  const timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
}

// Each change comes after the list's first block has been read (the whole
// list when small; 256 KiB of a large one) and before the output is opened;
// the copy then reads the rest, if any. Sizes are what the check sees in
// every case; times only where the change sets them far from now.
TEST(ListWriters, FailWhenTheListChangesWhileItIsRead) {
  const std::string small = "Alpha\nBeta\n";
  const std::string large = NumberedList(50'000);  // 1 050 000 bytes: four blocks and more
  struct Case {
    const char* name;
    const std::string& list;
    void (*change)(const std::string& path);
    bool changed;
    std::uint32_t names;  // when unchanged
  };
  const Case cases[] = {
      {"unchanged", small, [](const std::string&) {}, false, 2},
      {"large, unchanged", large, [](const std::string&) {}, false, 50'000},
      {"emptied", small, [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 0), 0); }, true, 0},
      // Inside the name that starts at 600 012: the copy would end "QevApiF".
      {"large, cut inside a name", large,
       [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 600'012 + 7), 0); }, true, 0},
      {"grown", small, [](const std::string& p) { Append(p, "Gamma\n"); }, true, 0},
      {"large, grown", large, [](const std::string& p) { Append(p, "Gamma\n"); }, true, 0},
      {"rewritten in place, same size", small,
       [](const std::string& p) {
         const int fd = open(p.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         EXPECT_EQ(pwrite(fd, "Omega", 5, 0), 5);
         close(fd);
         SetOldTimes(p);
       },
       true, 0},
  };
  for (const ListWriterCase& w : kListWriters) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(w.name) + ", " + c.name);
      Scratch dir("zuthvr-writers");
      const std::string list = dir / "apis.txt";
      write_file(list, c.list);
      int calls = 0;
      const WriterRun r = RunWriter(w, list, dir / "out.hvr", w.byteLimit, [&](std::FILE*) {
        ++calls;
        c.change(list);
      });
      EXPECT_EQ(calls, 1);
      if (c.changed) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.messages, "ZUTHVR: Input file " + list + " changed while it was read\n");
        ExpectProvisional(w, r.file);
      } else {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.messages, "");
        ASSERT_GE(r.file.size(), w.listAt);
        EXPECT_EQ(hvr::get_u32le(&r.file[w.countsAt]), c.names);
        EXPECT_EQ(hvr::get_u32le(&r.file[w.countsAt + 4]), r.file.size() - w.listAt);
      }
    }
  }
}

// A FIFO's times change with every write into it and it has no size that
// means anything: it is never checked, and a change of its times while it is
// read fails nothing.
TEST(ListWriters, FifoListIsNotChecked) {
  for (const ListWriterCase& w : kListWriters) {
    SCOPED_TRACE(w.name);
    Scratch dir("zuthvr-writers");
    const std::string fifo = dir / "apis.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The open of either end waits for the other; the writer's first block
    // ends when the feeder closes its end.
    std::thread feeder([&] {
      const int fd = open(fifo.c_str(), O_WRONLY);
      if (fd < 0) return;
      EXPECT_EQ(write(fd, "Alpha\nBeta\n", 11), 11);
      close(fd);
    });
    const WriterRun r =
        RunWriter(w, fifo, dir / "out.hvr", w.byteLimit, [&](std::FILE*) { SetOldTimes(fifo); });
    feeder.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.messages, "");
    ASSERT_EQ(r.file.size(), w.listAt + 12);
    EXPECT_EQ(hvr::get_u32le(&r.file[w.countsAt]), 2u);
    EXPECT_EQ(kva::test::hex_diff(Bytes(r.file.begin() + static_cast<std::ptrdiff_t>(w.listAt), r.file.end()),
                                  kva::test::to_bytes("Alpha\0Beta\0\0"s)),
              "");
  }
}

// A list whose reads fail after its first block: the output is open by then,
// and it is left with its provisional bag. The failure is made by putting a folder in the place of the list's file
// descriptor, whose reads fail with EISDIR.
TEST(ListWriters, ReadErrorAfterTheFirstBlockLeavesAProvisionalFile) {
  for (const ListWriterCase& w : kListWriters) {
    SCOPED_TRACE(w.name);
    Scratch dir("zuthvr-writers");
    const std::string list = dir / "apis.txt";
    write_file(list, NumberedList(50'000));
    const WriterRun r = RunWriter(w, list, dir / "out.hvr", w.byteLimit, [&](std::FILE* stream) {
      const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
      ASSERT_GE(folder, 0);
      ASSERT_EQ(dup2(folder, fileno(stream)), fileno(stream));
      close(folder);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.messages, "ZUTHVR: Cannot read input file " + list + ": Is a directory\n");
    ExpectProvisional(w, r.file);
  }
}

}  // namespace
