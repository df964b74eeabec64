// The host's chunked file behind ISave and ILoad: framing, nesting, the end of a level,
// skipping, short reads, damaged frames and failed writes.
#include <gtest/gtest.h>
#include <quorvane/max/Chunks.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

using Bytes = std::vector<std::uint8_t>;
using quorvane::max::ChunkReader;
using quorvane::max::ChunkWriter;

void write(ISave& s, const std::string& text) {
  ULONG n = 0;
  ASSERT_EQ(s.Write(text.data(), static_cast<ULONG>(text.size()), &n), IO_OK);
  ASSERT_EQ(n, text.size());
}

std::string read(ILoad& l, ULONG count) {
  std::string out(count, '\0');
  ULONG n = 0;
  EXPECT_EQ(l.Read(out.data(), count, &n), IO_OK);
  out.resize(n);
  return out;
}

/// chunk 7 { chunk 1 "ab", chunk 2 { chunk 3 "xyz" } }, then chunk 8 (empty).
Bytes nestedFile() {
  Bytes out;
  ChunkWriter w(out);
  w.BeginChunk(7);
  w.BeginChunk(1);
  write(w, "ab");
  w.EndChunk();
  w.BeginChunk(2);
  w.BeginChunk(3);
  write(w, "xyz");
  w.EndChunk();
  w.EndChunk();
  w.EndChunk();
  w.BeginChunk(8);
  ULONG n = 1;
  EXPECT_EQ(w.Write(nullptr, 0, &n), IO_OK);  // an empty group
  EXPECT_EQ(n, 0u);
  w.EndChunk();
  EXPECT_FALSE(w.failed());
  return out;
}

TEST(Chunks, FramesAreIdentifierAndLittleEndianLength) {
  const Bytes file = nestedFile();
  ASSERT_EQ(file.size(), 10u + (10 + 2) + (10 + 10 + 3) + 10);
  const Bytes outer = {7, 0, 35, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(outer.begin(), outer.end(), file.begin()));
  const Bytes last = {8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(last.begin(), last.end(), file.end() - 10));
}

TEST(Chunks, ReaderWalksLevelsAndAnswersEndAtTheEndOfEachOne) {
  const Bytes file = nestedFile();
  ChunkReader r(file);
  ASSERT_EQ(r.OpenChunk(), IO_OK);
  EXPECT_EQ(r.CurChunkID(), 7);
  EXPECT_EQ(r.CurChunkLength(), 35u);
  ASSERT_EQ(r.OpenChunk(), IO_OK);
  EXPECT_EQ(r.CurChunkID(), 1);
  EXPECT_EQ(read(r, 1), "a");
  EXPECT_EQ(r.CloseChunk(), IO_OK);  // skips "b"
  ASSERT_EQ(r.OpenChunk(), IO_OK);
  EXPECT_EQ(r.CurChunkID(), 2);
  ASSERT_EQ(r.OpenChunk(), IO_OK);
  EXPECT_EQ(read(r, 3), "xyz");
  EXPECT_EQ(r.OpenChunk(), IO_END);  // nothing nested in chunk 3
  EXPECT_EQ(r.CloseChunk(), IO_OK);
  EXPECT_EQ(r.OpenChunk(), IO_END);  // end of chunk 2
  EXPECT_EQ(r.CloseChunk(), IO_OK);
  EXPECT_EQ(r.OpenChunk(), IO_END);  // end of chunk 7
  EXPECT_EQ(r.CloseChunk(), IO_OK);
  ASSERT_EQ(r.OpenChunk(), IO_OK);
  EXPECT_EQ(r.CurChunkID(), 8);
  EXPECT_EQ(r.CloseChunk(), IO_OK);
  EXPECT_EQ(r.OpenChunk(), IO_END);
  EXPECT_EQ(r.CloseChunk(), IO_ERROR);  // nothing open
}

TEST(Chunks, AReadPastTheChunksEndIsShort) {
  const Bytes file = nestedFile();
  ChunkReader r(file);
  ASSERT_EQ(r.OpenChunk(), IO_OK);
  ASSERT_EQ(r.OpenChunk(), IO_OK);
  char buf[8] = {};
  ULONG n = 0;
  EXPECT_EQ(r.Read(buf, 8, &n), IO_ERROR);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(std::string(buf, 2), "ab");
  EXPECT_EQ(r.Read(buf, 1, &n), IO_ERROR);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(r.Read(nullptr, 0, &n), IO_OK);
}

TEST(Chunks, DamagedFramesAreErrorsNeverReadsOutsideTheBytes) {
  const Bytes file = nestedFile();
  // Cut at every length: a frame that passes the end of the bytes is damaged.
  for (std::size_t cut = 0; cut < file.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    ChunkReader r(prefix);
    IOResult res = IO_OK;
    while ((res = r.OpenChunk()) == IO_OK) ASSERT_EQ(r.CloseChunk(), IO_OK);
    // Only a cut between the two top-level chunks (or none at all) ends cleanly.
    EXPECT_EQ(res, cut == 0 || cut == file.size() - 10 ? IO_END : IO_ERROR);
  }
  // A length that passes the end of the chunk around it.
  Bytes inner = {1, 0, 20, 0, 0, 0, 0, 0, 0, 0, 'x'};
  Bytes outer = {9, 0, static_cast<std::uint8_t>(inner.size()), 0, 0, 0, 0, 0, 0, 0};
  outer.insert(outer.end(), inner.begin(), inner.end());
  ChunkReader r(outer);
  ASSERT_EQ(r.OpenChunk(), IO_OK);
  EXPECT_EQ(r.OpenChunk(), IO_ERROR);
}

TEST(Chunks, AnUnbalancedCloseMarksTheWriterFailed) {
  Bytes out;
  ChunkWriter w(out);
  w.EndChunk();
  EXPECT_TRUE(w.failed());
  ULONG n = 0;
  EXPECT_EQ(w.Write("a", 1, &n), IO_ERROR);
}

// A file-size limit plays the full disk: the write that meets it fails, and so does every one
// after it. Run in a child process, where the limit cannot reach the test program.
TEST(Chunks, AWriteOntoAFullDiskIsAnError) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("chunks_full_" + std::to_string(::getpid()));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64, 64};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) ::_exit(11);
    ChunkWriter w(fd);
    const std::string piece(20, 'q');
    int failedAt = -1;
    for (int i = 0; i < 10 && failedAt < 0; ++i) {
      w.BeginChunk(1);
      ULONG n = 0;
      if (w.Write(piece.data(), static_cast<ULONG>(piece.size()), &n) != IO_OK) failedAt = i;
      w.EndChunk();
    }
    ULONG n = 0;
    const bool sticky = w.Write("x", 1, &n) == IO_ERROR && w.failed() && w.error() == EFBIG;
    ::close(fd);
    // 64 bytes hold two chunks of 30 bytes; the third fails.
    ::_exit(failedAt == 2 && sticky ? 0 : 20 + failedAt);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  std::filesystem::remove(path);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
