// hvr_dump.hpp - hvrdump's two views of a checked file: text for a person
// (one line per field) and one JSON document for a script.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "hvr_reader.hpp"

namespace hvrdump {

// Where the output goes, in pieces of bounded size.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(std::string_view text) = 0;
};

class StringSink final : public Sink {
 public:
  void write(std::string_view text) override { text_ += text; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Writes to a stdio stream and keeps the errno of the first failed write.
class FileSink final : public Sink {
 public:
  explicit FileSink(std::FILE* stream) : stream_(stream) {}
  void write(std::string_view text) override;
  int error() const { return error_; }

 private:
  std::FILE* stream_;
  int error_ = 0;
};

enum class Format { kText, kJson };

// Checks source and writes its view to sink; file_name is shown as given.
Report dump(const Source& source, std::string_view file_name, Format format, Sink& sink);

}  // namespace hvrdump
