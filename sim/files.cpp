// Input files read only when regular and of a known size, output files replaced only when complete, and
// the identity checks that keep one from replacing another.
#include "kf/sim/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

namespace kf::sim {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kWriteBuffer = 64 * 1024;
constexpr int kMaxLinks = 40;  // as the kernel follows them

// Gives the error as the tail of a sentence, hence the lower-case first letter. The cast to
// unsigned char matters, as std::tolower is undefined for negative values other than EOF.
std::string reason(int err) {
  if (err == ENOENT || err == ENOTDIR) return "no such file";
  if (err == EISDIR) return "a directory, not a regular file";
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string named(const std::string& what, const std::string& path) {
  if (what.empty()) return path;
  return path.empty() ? what : what + " " + path;
}

mode_t current_umask() {
  // The mask can only be read by setting it, so it is put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

bool FileIdentity::operator==(const FileIdentity& o) const {
  if (exists != o.exists) return false;
  // Device and inode match for every name of an existing file, hard links included. A file still
  // to be made has no inode, so its resolved path stands in.
  return exists ? dev == o.dev && ino == o.ino : path == o.path;
}

// ---- inputs

InputFile::InputFile(const std::string& path, std::string what) : path_(path), what_(std::move(what)) {
  if (path_.empty()) fail("no file name given");
  // Non-blocking, so that a FIFO is refused below instead of waited on.
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0) fail(reason(errno));
  struct stat st {};
  if (::fstat(fd_, &st) != 0) fail(reason(errno));
  if (S_ISDIR(st.st_mode)) fail(reason(EISDIR));
  if (!S_ISREG(st.st_mode)) fail("not a regular file");
  // The size is taken once here; read_all() relies on it for both its limit and its buffer.
  size_ = static_cast<std::uint64_t>(st.st_size);
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

void InputFile::fail(const std::string& why) const { throw FileError("cannot read " + named(what_, path_) + ": " + why); }

// Reads exactly len bytes or throws. pread() may return fewer bytes than asked and can be
// interrupted by a signal, so the loop goes on from the new offset. It uses no shared file
// position, so calls do not affect one another.
void InputFile::read_at(std::uint64_t offset, void* dst, std::size_t len) const {
  auto* p = static_cast<char*>(dst);
  while (len > 0) {
    const ssize_t n = ::pread(fd_, p, len, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(reason(errno));
    if (n == 0) fail("the file ends at byte " + std::to_string(offset));
    p += n;
    offset += static_cast<std::uint64_t>(n);
    len -= static_cast<std::size_t>(n);
  }
}

std::vector<std::uint8_t> InputFile::read_all(std::uint64_t max_bytes) const {
  // Checked before the buffer is allocated, so an oversized file costs no memory.
  if (size_ > max_bytes) fail(std::to_string(size_) + " bytes, more than " + std::to_string(max_bytes));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size_));
  read_at(0, bytes.data(), bytes.size());
  return bytes;
}

nlohmann::json read_json_file(const std::string& path, const std::string& what, std::uint64_t max_bytes) {
  const std::vector<std::uint8_t> text = InputFile(path, what).read_all(max_bytes);
  using Event = nlohmann::json::parse_event_t;
  // A stack of sets, so that a repeat counts only within one object: {"a":{"a":1}} is accepted,
  // {"a":1,"a":2} is refused. Without it the parser would silently keep a single value for the
  // repeated key.
  std::vector<std::set<std::string>> keys;  // of each object being read, innermost last
  const auto refuse_repeats = [&](int, Event event, nlohmann::json& parsed) {
    if (event == Event::object_start) keys.emplace_back();
    if (event == Event::object_end) keys.pop_back();
    if (event == Event::key && !keys.back().insert(parsed.get<std::string>()).second) {
      throw FileError(named(what, path) + ": key \"" + parsed.get<std::string>() + "\" is given twice");
    }
    // True keeps the value just parsed; false would drop it from the result.
    return true;
  };
  try {
    return nlohmann::json::parse(text.begin(), text.end(), refuse_repeats);
  } catch (const nlohmann::json::parse_error& e) {
    throw FileError(named(what, path) + " is not valid JSON (byte " + std::to_string(e.byte) + ")");
  } catch (const nlohmann::json::out_of_range&) {
    // JSON numbers have no limit, but a double does (1e999).
    throw FileError(named(what, path) + " holds a number out of range");
  }
}

// ---- outputs

OutputFile::OutputFile(const std::string& path, std::string what, bool make_folder)
    : path_(path), what_(std::move(what)), make_folder_(make_folder) {
  if (path_.empty()) fail("no file name given");
  // What the name leads to, as the system follows it (which also sees through the links of /dev/stdout).
  struct stat st {};
  const bool exists = ::stat(path_.c_str(), &st) == 0;
  // These two errors only mean that there is no file yet; whether one can be made is decided by
  // the folder check below.
  if (!exists && errno != ENOENT && errno != ENOTDIR) fail(reason(errno));
  if (exists && S_ISDIR(st.st_mode)) fail(reason(EISDIR));
  if (exists && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    // A stream such as /dev/stdout or a pipe holds no file to lose: it is written as it is.
    if (::faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0) fail(reason(errno));
    stream_ = true;
    identity_ = {true, st.st_dev, st.st_ino, {}};
    return;
  }
  if (exists && !S_ISREG(st.st_mode)) fail("not a regular file");

  // A symbolic link stays: the file it names is written.
  target_ = path_;
  // The links are followed by hand because commit() renames onto target_, and rename() would
  // replace a link itself rather than the file behind it. A relative link counts from its own
  // folder: /a/out leading to ../b/x gives /a/../b/x. A link to a file that does not exist yet
  // ends at that file's name.
  for (int links = 0;; ++links) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(target_, ec))) break;
    if (links == kMaxLinks) fail("too many levels of symbolic links");
    const fs::path to = fs::read_symlink(target_, ec);
    if (ec) fail(reason(ec.value()));
    target_ = (to.is_absolute() ? to : fs::path(target_).parent_path() / to).string();
  }

  if (exists) {
    // Renaming over a file needs write permission on the folder only, so a read-only file has to
    // be refused explicitly. The mode bits are tested as well because faccessat() lets root write
    // regardless of them.
    if ((st.st_mode & 0222) == 0) fail("the file is read-only");
    if (::faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0) fail(reason(errno));
    identity_ = {true, st.st_dev, st.st_ino, {}};
    // Mode and owner are copied to the temporary file in open(), so the replacement keeps them.
    // They must be saved before the loop below reuses st for the folders.
    mode_ = st.st_mode & 07777;
    uid_ = st.st_uid;
    gid_ = st.st_gid;
  }

  // The folder takes the temporary file: it, or the nearest folder above it when the folders are to be
  // made, must exist and take new files.
  const fs::path folder = fs::path(target_).has_parent_path() ? fs::path(target_).parent_path() : fs::path(".");
  fs::path existing = folder;
  // Climbs until something exists: for a/b/c with only a present it stops at a. A name with no
  // parent left falls back to the current folder, which ends the climb.
  while (::stat(existing.c_str(), &st) != 0) {
    if (errno != ENOENT) fail(reason(errno));
    if (!make_folder_) fail("there is no folder " + folder.string());
    existing = existing.has_parent_path() && existing.parent_path() != existing ? existing.parent_path() : ".";
  }
  if (!S_ISDIR(st.st_mode)) fail(existing.string() + " is not a folder");
  // Adding an entry to a folder takes both write and search permission on it.
  if (::faccessat(AT_FDCWD, existing.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    fail("cannot create files in " + existing.string() + ": " + reason(errno));
  }
  if (exists) return;
  std::error_code ec;
  // Resolves the part of the path that exists and normalizes the rest, so two spellings of one new
  // file get the same identity.
  fs::path canonical = fs::weakly_canonical(fs::absolute(target_), ec);
  if (ec) canonical = fs::absolute(target_).lexically_normal();
  identity_ = {false, 0, 0, canonical.string()};
  // mkostemp() creates its file for the owner alone, so the usual mode of a new file is worked out
  // here: a umask of 022 gives 0644.
  mode_ = 0666 & ~current_umask();
}

// An output that was never committed leaves no temporary file behind, and a regular target stays
// as it was.
OutputFile::~OutputFile() { discard(); }

void OutputFile::fail(const std::string& why) const { throw FileError("cannot write " + named(what_, path_) + ": " + why); }

void OutputFile::open() {
  state_ = State::open;
  if (stream_) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) fail(reason(errno));
    return;
  }
  if (const fs::path folder = fs::path(target_).parent_path(); make_folder_ && !folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) fail(reason(ec.value()));
  }
  // The temporary file lies beside the target because rename() works only within one file system.
  std::string name = target_ + ".tmp-XXXXXX";
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) fail(reason(errno));
  // Recorded before anything else can fail, so that discard() can remove the file.
  temp_ = name;
  mode_t mode = mode_;
  if (identity_.exists && (uid_ != ::geteuid() || gid_ != ::getegid()) && ::fchown(fd_, uid_, gid_) != 0) {
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);  // never for a file that changes its owner
  }
  // The mode is set after the owner, since a change of owner can clear the set-user-ID and
  // set-group-ID bits.
  if (::fchmod(fd_, mode) != 0) fail(reason(errno));
}

// write() may take only part of the data, so the loop continues until all of it is out; the buffer
// is emptied only then.
void OutputFile::flush() {
  const char* p = buffer_.data();
  std::size_t left = buffer_.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(reason(errno));
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  buffer_.clear();
}

void OutputFile::write(const void* data, std::size_t len) {
  if (state_ == State::planned) open();
  if (state_ != State::open) throw std::logic_error("OutputFile: write after finish");
  const auto* p = static_cast<const char*>(data);
  while (len > 0) {
    // The buffer never exceeds kWriteBuffer: 100000 bytes written to an empty one flush 65536 and
    // leave 34464 waiting.
    const std::size_t n = std::min(len, kWriteBuffer - buffer_.size());
    buffer_.insert(buffer_.end(), p, p + n);
    p += n;
    len -= n;
    if (buffer_.size() == kWriteBuffer) flush();
  }
}

void OutputFile::skip(std::uint64_t len) {
  if (state_ == State::planned) open();
  if (state_ != State::open) throw std::logic_error("OutputFile: write after finish");
  if (stream_) {
    // A stream cannot be relied on to seek, so the gap is written out as zeros, one buffer's worth
    // at a time.
    const std::vector<char> zeros(std::min<std::uint64_t>(len, kWriteBuffer), 0);
    for (; len > 0; len -= std::min<std::uint64_t>(len, zeros.size())) {
      write(zeros.data(), static_cast<std::size_t>(std::min<std::uint64_t>(len, zeros.size())));
    }
    return;
  }
  // Buffered bytes belong before the gap, so they must reach the file before its position moves.
  flush();
  if (::lseek(fd_, static_cast<off_t>(len), SEEK_CUR) < 0) fail(reason(errno));
}

void OutputFile::finish() {
  // An output that nothing was written to still becomes an empty file.
  if (state_ == State::planned) open();
  if (state_ != State::open) return;
  flush();
  // A hole at the end still counts in the file's size.
  if (!stream_) {
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(fd_, end) != 0) fail(reason(errno));
  }
  state_ = State::finished;
  const int fd = fd_;
  // Forgotten before close(), so that discard() does not close the same descriptor again when
  // close() reports an error.
  fd_ = -1;
  if (::close(fd) != 0) fail(reason(errno));
}

void OutputFile::commit() {
  finish();
  if (state_ == State::committed) return;
  if (!stream_ && ::rename(temp_.c_str(), target_.c_str()) != 0) fail(reason(errno));
  state_ = State::committed;
  // Once renamed, the temporary name is no longer ours; clearing it keeps discard() from unlinking
  // it.
  temp_.clear();
}

void OutputFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

// ---- the files of one run

void FileSet::add_input(const std::string& path, const std::string& what) {
  struct stat st {};
  // A name that cannot be followed is left out without an error here.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return;
  const FileIdentity identity{true, st.st_dev, st.st_ino, {}};
  for (const auto& out : outputs_) {
    if (out->identity() == identity) {
      throw FileError(named(out->what(), out->path()) + " would overwrite the input " + named(what, path));
    }
  }
  inputs_.push_back({path, what, identity});
}

OutputFile& FileSet::add_output(const std::string& path, const std::string& what, bool make_folder) {
  auto out = std::make_unique<OutputFile>(path, what, make_folder);
  for (const Input& in : inputs_) {
    if (in.identity == out->identity()) {
      throw FileError(named(what, path) + " would overwrite the input " + named(in.what, in.path));
    }
  }
  // A new file may also be named as the folder that another new file is to be made in.
  const auto holds = [](const OutputFile& folder, const OutputFile& file) {
    const std::string& f = folder.identity().path;
    // The added slash limits the match to whole folder names: /a/b holds /a/b/c but not /a/bc.
    return !folder.exists() && !file.exists() && file.identity().path.rfind(f + "/", 0) == 0;
  };
  for (const auto& other : outputs_) {
    // Two streams may share one target, such as two outputs to /dev/stdout, since neither replaces
    // a file.
    if (other->stream() && out->stream()) continue;
    if (other->identity() == out->identity()) {
      throw FileError(named(what, path) + " and " + named(other->what(), other->path()) + " are the same file");
    }
    if (holds(*out, *other) || holds(*other, *out)) {
      throw FileError(named(what, path) + " and " + named(other->what(), other->path()) + " are a file and its folder");
    }
  }
  outputs_.push_back(std::move(out));
  // Outputs are held by pointer, so this reference stays valid as more are added.
  return *outputs_.back();
}

void FileSet::commit() {
  // Every output is completed before the first is renamed, so a full disk during the last writes
  // stops the run with all regular targets still untouched.
  for (const auto& out : outputs_) out->finish();
  for (const auto& out : outputs_) out->commit();
}

}  // namespace kf::sim
