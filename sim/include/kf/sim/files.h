// The files that the host tools read and write. An input is read only when it is a regular file, and its
// size is known before anything is allocated for it. An output is checked before the tool starts its work
// and replaces its file only when complete: it is written into a uniquely named temporary file in the same
// folder, which then takes the file's place (the target's place when the name is a symbolic link) with the
// file's mode. A FileSet compares the files of one run by identity, so that no output replaces an input or
// another output, however each was spelled.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kf::sim {

// A file that cannot be read or written as asked: the one line the user sees.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a file is, whatever the path that names it: device and inode of a file that exists, else the
// canonical path that it will have.
struct FileIdentity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;
  bool operator==(const FileIdentity& o) const;
};

// A regular file open for reading. `what` names it in messages: "cannot read WHAT PATH: REASON".
class InputFile {
 public:
  // Throws FileError for an empty name, a missing or unreadable file, and anything but a regular file
  // (a directory, a device, a FIFO: opening never waits on one).
  InputFile(const std::string& path, std::string what);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& path() const { return path_; }
  std::uint64_t size() const { return size_; }
  int fd() const { return fd_; }
  // Exactly len bytes from offset; throws FileError when the file ends before them or a read fails.
  void read_at(std::uint64_t offset, void* dst, std::size_t len) const;
  // The whole file; throws FileError "cannot read WHAT PATH: N bytes, more than M" beyond max_bytes.
  std::vector<std::uint8_t> read_all(std::uint64_t max_bytes) const;
  [[noreturn]] void fail(const std::string& reason) const;

 private:
  std::string path_, what_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// A JSON file of at most max_bytes in which no object gives a key twice. Throws FileError: "cannot read
// WHAT PATH: ...", "WHAT PATH is not valid JSON (byte N)", "WHAT PATH: key \"K\" is given twice".
nlohmann::json read_json_file(const std::string& path, const std::string& what, std::uint64_t max_bytes);

// One file that a tool writes. `what` names it in messages: "cannot write WHAT PATH: REASON".
class OutputFile {
 public:
  // Checks, before anything is written, that the file can be replaced or created: a regular file (or
  // none yet) that the user may write (a file without any write permission counts as read-only, for root
  // too), in a folder that exists (or, with make_folder, is created when the file is written) and takes
  // new files. A character device or a FIFO (/dev/null, /dev/stdout) that the user may write is written
  // directly; any other kind of file is refused. Throws FileError.
  OutputFile(const std::string& path, std::string what, bool make_folder = false);
  ~OutputFile();  // removes the temporary file of an output that was not committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& path() const { return path_; }
  const std::string& what() const { return what_; }
  const FileIdentity& identity() const { return identity_; }
  // The file (the target of a symbolic link) existed when it was checked.
  bool exists() const { return identity_.exists; }
  // A device or FIFO, written directly: it holds no file that another output could lose.
  bool stream() const { return stream_; }

  // Appends to the temporary file, which the first write creates.
  void write(const void* data, std::size_t len);
  void write(std::string_view text) { write(text.data(), text.size()); }
  // Appends len zero bytes: a hole that takes no space in a regular file, zeros written out to a stream.
  void skip(std::uint64_t len);
  // Completes the temporary file (an empty one when nothing was written); throws FileError.
  void finish();
  // Completes the temporary file and puts it in the file's place; throws FileError.
  void commit();

 private:
  void open();
  void flush();
  void discard();
  [[noreturn]] void fail(const std::string& reason) const;

  std::string path_, what_;
  std::string target_;  // path_ with its symbolic links followed
  FileIdentity identity_;
  bool make_folder_;
  mode_t mode_ = 0;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool stream_ = false;
  enum class State { planned, open, finished, committed } state_ = State::planned;
  std::string temp_;
  int fd_ = -1;
  std::vector<char> buffer_;
};

// The files of one run of a tool. Every input and output is added before the work starts; an output that
// is the same file as an input or another output is refused then.
class FileSet {
 public:
  // A file that the tool reads; one that does not exist (yet) is left to the reader to refuse.
  void add_input(const std::string& path, const std::string& what);
  // A file that the tool writes (see OutputFile). A file that the tool reads and then replaces, such as a
  // NAND dump that a run continues, is added only as an output. Streams may take several outputs.
  OutputFile& add_output(const std::string& path, const std::string& what, bool make_folder = false);
  // Completes every output, then puts each one in its file's place: when any output cannot be completed,
  // no file is replaced. Throws FileError.
  void commit();

 private:
  struct Input {
    std::string path, what;
    FileIdentity identity;
  };
  std::vector<Input> inputs_;
  std::vector<std::unique_ptr<OutputFile>> outputs_;
};

}  // namespace kf::sim
