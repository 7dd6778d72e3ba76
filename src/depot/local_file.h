// Local files as the two ends of a transfer: an open descriptor that reads
// (a source) or writes (a sink), closed with its scope. Used by one thread.
#pragma once

#include <string>
#include <string_view>

#include "depot/repository.h"

namespace zorv::depot {

class LocalFile : public TransferSource, public TransferSink {
 public:
  enum class Mode { Read, Truncate };
  // Throws OSError for a file that cannot be opened.
  LocalFile(const std::string& path, Mode mode);
  ~LocalFile() override;
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  // Positions the file at `offset` from its start.
  void seek(int64_t offset);
  size_t read(char* buffer, size_t size) override;
  void write(std::string_view block) override;
  // Closes now; a failure to close a written file is an OSError.
  void close();
  int64_t size() const;
  std::string describe() const override { return "'" + path_ + "'"; }

 private:
  std::string path_;
  int fd_ = -1;
};

// The whole content of a local file. OSError when it cannot be read.
std::string read_local_file(const std::string& path);

}  // namespace zorv::depot
