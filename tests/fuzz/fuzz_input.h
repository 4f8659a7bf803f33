// What the fuzz targets share: a structured reading of the fuzzer's bytes, files for the readers that
// take a path, and the one way a target reports a broken promise.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kf::fuzz {

using Bytes = std::vector<std::uint8_t>;

// A broken promise of the code under test: the fuzzer keeps the input and the run fails.
[[noreturn]] inline void finding(const std::string& what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what.c_str());
  std::abort();
}

// The fuzzer's bytes read front to back; past their end every read gives zeros or nothing.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}

  std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
  std::uint8_t u8() { return p_ < end_ ? *p_++ : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | u8() << 8); }
  std::uint32_t u32() { return u16() | static_cast<std::uint32_t>(u16()) << 16; }
  Bytes bytes(std::size_t n) {
    if (n > left()) n = left();
    Bytes b(p_, p_ + n);
    p_ += n;
    return b;
  }
  Bytes rest() { return bytes(left()); }
  std::string text() {
    const Bytes b = rest();
    return std::string(b.begin(), b.end());
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

// A path for a file named `name` in a folder of this process under the temporary folder; the folder is
// removed when the process ends normally.
inline std::string scratch_path(const std::string& name) {
  static const struct Folder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("kf-fuzz-" + std::to_string(::getpid()));
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } folder;
  return (folder.path / name).string();
}

// Replaces the file with exactly these bytes.
inline void write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) finding("cannot write " + path);
}
inline void write_file(const std::string& path, const Bytes& b) { write_file(path, b.data(), b.size()); }

inline Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kf::fuzz
