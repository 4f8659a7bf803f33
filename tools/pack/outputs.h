// Output files that appear whole or not at all: each is written to a temporary file beside its place,
// and only when every one of them was written are they renamed into place.
#pragma once
#include <string>
#include <vector>

#include "image.h"

namespace kf::tools {

class Outputs {
 public:
  Outputs() = default;
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;
  ~Outputs();  // removes the temporary files of an unfinished set

  // Refuses a path that names one of the inputs, so an output never replaces a file it was made from.
  void add(const std::string& path, Bytes content, const std::vector<std::string>& inputs);
  void add(const std::string& path, const std::string& text, const std::vector<std::string>& inputs);
  // Writes all, then renames all. Throws PackError, leaving no temporary file behind.
  void commit();

 private:
  struct File {
    std::string path;
    std::string temp;
    Bytes content;
  };
  std::vector<File> files_;
};

}  // namespace kf::tools
