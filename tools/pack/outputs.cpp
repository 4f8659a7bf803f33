// Whole-or-nothing output files.
#include "outputs.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace kf::tools {

namespace fs = std::filesystem;

Outputs::~Outputs() {
  // An empty temp means that commit() never reached the file or has already renamed it.
  for (const File& f : files_) {
    if (!f.temp.empty()) std::remove(f.temp.c_str());
  }
}

void Outputs::add(const std::string& path, Bytes content, const std::vector<std::string>& inputs) {
  std::error_code ec;
  for (const std::string& in : inputs) {
    // Compares the files themselves, so another spelling or a link is caught too. An error, as for
    // an output that does not exist yet, yields false and lets the path pass.
    if (fs::equivalent(path, in, ec)) throw PackError("output " + path + " would overwrite the input " + in);
  }
  for (const File& f : files_) {
    if (f.path == path) throw PackError("output " + path + " is named twice");
  }
  files_.push_back({path, {}, std::move(content)});
}

void Outputs::add(const std::string& path, const std::string& text, const std::vector<std::string>& inputs) {
  add(path, Bytes(text.begin(), text.end()), inputs);
}

void Outputs::commit() {
  for (File& f : files_) {
    // Recorded before the file is opened, so the destructor also removes a half-written one.
    // Staying in the same folder lets the rename replace the target in one step.
    f.temp = f.path + ".tmp" + std::to_string(::getpid());
    std::ofstream out(f.temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(f.content.data()), static_cast<std::streamsize>(f.content.size()));
    // Closing flushes the buffer, so the check below also sees late write errors.
    out.close();
    if (!out) throw PackError("cannot write " + f.path);
  }
  for (File& f : files_) {
    std::error_code ec;
    fs::rename(f.temp, f.path, ec);
    if (ec) throw PackError("cannot write " + f.path + ": " + ec.message());
    f.temp.clear();
  }
}

}  // namespace kf::tools
