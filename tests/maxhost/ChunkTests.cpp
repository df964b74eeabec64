// The host's chunked file behind ISave and ILoad: framing, nesting, the end of a level,
// skipping, short reads, damaged frames and failed writes.
#include <gtest/gtest.h>
#include <quorvane/max/Chunks.h>
#include <quorvane/max/Core.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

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

using quorvane::max::BlockParam;

std::vector<BlockParam> everyType() {
  return {{"count", TYPE_INT, 0, {}},    {"scale", TYPE_FLOAT, 0, {}},  {"where", TYPE_POINT3, 0, {}},
          {"label", TYPE_STRING, 0, {}}, {"image", TYPE_BITMAP, 0, {}}, {"list", TYPE_INT_TAB, 2, {}},
          {"on", TYPE_BOOL, 0, {}}};
}

struct BlockDeleter {
  void operator()(IParamBlock2* b) const { b->DeleteThis(); }
};
using BlockPtr = std::unique_ptr<IParamBlock2, BlockDeleter>;

BlockPtr newBlock(const std::vector<BlockParam>& params) {
  return BlockPtr(quorvane::max::CreateParameterBlockFromParams(0, "test", params));
}

Bytes saved(IParamBlock2& block) {
  Bytes out;
  ChunkWriter w(out);
  EXPECT_EQ(block.Save(&w), IO_OK);
  return out;
}

TEST(BlockChunks, EveryValueTypeSurvivesSaveAndLoad) {
  BlockPtr a = newBlock(everyType());
  a->SetValue(0, 0, -42);
  a->SetValue(1, 0, 2.75f);
  a->SetValue(2, 0, Point3(1, -2, 3));
  a->SetValue(3, 0, "Beauty.Normal");
  PBBitmap bitmap;
  bitmap.fileName = "out/normal.exr";
  a->SetValue(4, 0, &bitmap);
  a->SetCount(5, 3);
  a->SetValue(5, 0, 7, 2);
  a->SetValue(6, 0, 1);
  const Bytes file = saved(*a);

  BlockPtr b = newBlock(everyType());
  ChunkReader r(file);
  ASSERT_EQ(b->Load(&r), IO_OK);
  EXPECT_EQ(saved(*b), file);
  EXPECT_EQ(b->GetInt(0), -42);
  EXPECT_STREQ(b->GetStr(3), "Beauty.Normal");
  EXPECT_EQ(b->Count(5), 3);
  EXPECT_EQ(b->GetInt(5, 0, 2), 7);
  PBBitmap* got = nullptr;
  Interval valid = FOREVER;
  b->GetValue(4, 0, got, valid);
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got->fileName, "out/normal.exr");
}

TEST(BlockChunks, ParametersOfAnotherDescriptionAreSkippedAndDamagedOnesFail) {
  BlockPtr a = newBlock(everyType());
  a->SetValue(0, 0, 5);
  const Bytes file = saved(*a);
  // A block whose parameter 0 is a float and which has no parameter 6: both are skipped.
  std::vector<BlockParam> other = everyType();
  other[0].type = TYPE_FLOAT;
  other.pop_back();
  BlockPtr b = newBlock(other);
  ChunkReader r(file);
  ASSERT_EQ(b->Load(&r), IO_OK);
  EXPECT_EQ(b->GetFloat(0), 0.0f);

  // Parameter 0 with a count that its chunk cannot hold, and with a string longer than its chunk.
  const Bytes badCount = {
      0x10, 0, 14,   0,    0,    0,    0, 0, 0, 0, 5, 0, TYPE_INT_TAB & 0xFF, TYPE_INT_TAB >> 8,
      0,    0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0};
  const Bytes badText = {0x10, 0, 18, 0, 0, 0, 0,    0, 0, 0, 3, 0, TYPE_STRING, 0,
                         0,    0, 1,  0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0,           0};
  const std::vector<BlockParam> list = {{"a", TYPE_INT, 0, {}}, {"b", TYPE_INT, 0, {}},
                                        {"c", TYPE_INT, 0, {}}, {"d", TYPE_STRING, 0, {}},
                                        {"e", TYPE_INT, 0, {}}, {"f", TYPE_INT_TAB, 0, {}}};
  for (const Bytes* bad : {&badCount, &badText}) {
    BlockPtr c = newBlock(list);
    ChunkReader damaged(*bad);
    EXPECT_EQ(c->Load(&damaged), IO_ERROR);
  }
}

}  // namespace
