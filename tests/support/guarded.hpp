// guarded.hpp - a buffer whose last byte abuts an inaccessible page, so that
// a read or write one unit past it faults at once.
#ifndef KVA_TESTS_GUARDED_HPP
#define KVA_TESTS_GUARDED_HPP

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace kva::test {

class Guarded {
public:
  explicit Guarded(std::size_t bytes) : bytes_(bytes) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    span_ = (bytes + page - 1) / page * page + page;
    void *p = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<unsigned char *>(p);
    if (mprotect(base_ + span_ - page, page, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
    data_ = base_ + span_ - page - bytes;
  }
  ~Guarded() { munmap(base_, span_); }
  Guarded(const Guarded &) = delete;
  Guarded &operator=(const Guarded &) = delete;

  // The buffer's start; 2-byte units stay aligned when bytes is even.
  void *data() { return data_; }
  std::size_t size() const { return bytes_; }
  // The first inaccessible byte: whatever is placed to end here faults when
  // read or written one byte further.
  unsigned char *end() { return data_ + bytes_; }

private:
  std::size_t bytes_;
  std::size_t span_;
  unsigned char *base_;
  unsigned char *data_;
};

} // namespace kva::test

#endif
