// Pasted and picked images stored for a pane, against sshd with OpenSSH's
// sftp-server and a private local paste folder: where each command puts
// its file and what it answers, the name rules, the limits checked before
// dialling, a failed write that leaves no file, and the clearing of both
// paste folders.

#include "ssh/paste_upload.hpp"
#include "ssh/remote_put.hpp"
#include "ssh/paste_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <png.h>

#include <cstring>

namespace corvella::ssh {
namespace {

using namespace testing;
using ::testing::StartsWith;

// Runs the paste commands against a real sshd and a local folder, then reads the stored files
// straight from disk, as the server shares this machine. The server id "srv" sends a file to the
// test account's paste folder, and no id means a local pane with its own folder. The stamp is
// passed in, so each case can work out the exact file name beforehand. The fixture's count of
// server lookups shows which refusals come before any connection is tried.
constexpr const char* kStamp = "20260101-120000.123";

class PasteUploadTest : public PasteFolderTest {
 protected:
  void SetUp() override {
    PasteFolderTest::SetUp();
    // This needs local_, which the base SetUp creates. The folder itself is not made here, because
    // cases check that storing creates it and that clearing does not.
    local_pastes_ = local_ / "home" / ".corvella" / "pastes";
    deps_.pastes_dir = [this] { return std::expected<fs::path, std::string>(local_pastes_); };
    // The clipboard is read when a command asks for it, so a case can change clipboard_ between
    // two runs. An empty optional stands for a clipboard without an image.
    deps_.clipboard_image = [this] { return clipboard_; };
  }
  std::string remote(const std::string& name) const { return (pastes_ / name).string(); }
  Answer run(boost::asio::awaitable<Answer> task) { return rt_.run(std::move(task)); }

  fs::path local_pastes_;
  std::optional<common::RgbaImage> clipboard_;
};

// Gives an empty string when decoding fails, which cannot equal the expected pixels, so the
// comparison in the test fails. The format is set after the header is read, since that step fills
// in the file's own format, and before the buffer is sized, since the size depends on it.
std::string decoded_rgba(const std::string& png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::string out(PNG_IMAGE_SIZE(image), '\0');
  if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) return {};
  return out;
}

// A reader whose source fails after its first block.
class FailingBlocks final : public BlockReader {
 public:
  // The first call fills the whole buffer, so the upload already has data in hand when the second
  // call fails.
  boost::asio::awaitable<SftpResult<std::size_t>> read(std::span<char> buf, Deadline) override {
    if (calls_++ > 0) co_return std::unexpected(SftpError{SftpError::Kind::failed, "disk gone"});
    std::memset(buf.data(), 'x', buf.size());
    co_return buf.size();
  }

 private:
  int calls_ = 0;
};

// Six characters are too many even when plain, as abcdef shows. The entry with an accented letter
// is only four bytes long, so it is refused for its non-ASCII bytes alone. Case is kept, and
// whatever is refused becomes png.
TEST(PasteExtension, KeepsShortPlainExtensionsOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"jpeg", "jpeg"}, {"JPG", "JPG"},    {"webp", "webp"},  {"svg+xml", "png"},
      {"", "png"},      {"tiff-x", "png"}, {"abcdef", "png"}, {"p\xc3\xa9g", "png"},
  };
  for (const auto& [ext, kept] : cases) EXPECT_EQ(paste_extension(ext), kept) << ext;
}

TEST_F(PasteUploadTest, ImageBytesGoToTheServersPasteFolderOrThisPcs) {
  auto up = run(upload_image_bytes(deps_, "srv", "aGVsbG8=", "jpeg", kStamp));
  ASSERT_TRUE(up.has_value()) << up.error();
  const std::string name = fmt::format("paste-{}.jpeg", kStamp);
  EXPECT_EQ(up->as_string(), remote(name));
  EXPECT_EQ(read_text(pastes_ / name), "hello");

  // This PC's folder is made on the way.
  auto here = run(upload_image_bytes(deps_, std::nullopt, "aGk=", "svg+xml", kStamp));
  ASSERT_TRUE(here.has_value()) << here.error();
  // The refused extension changes only the name: the bytes are stored as given and need not be a
  // real PNG.
  EXPECT_EQ(here->as_string(), (local_pastes_ / fmt::format("paste-{}.png", kStamp)).string());
  EXPECT_EQ(read_text(local_pastes_ / fmt::format("paste-{}.png", kStamp)), "hi");
}

TEST_F(PasteUploadTest, BadBase64FailsBeforeAnyConnection) {
  // This is the text for "hi" without its closing "=", so missing padding counts as an error.
  // Decoding comes before the server lookup, which leaves the count at zero.
  auto up = run(upload_image_bytes(deps_, "srv", "aGk", "png", kStamp));
  ASSERT_FALSE(up.has_value());
  EXPECT_THAT(up.error(), StartsWith("bad base64: "));
  EXPECT_EQ(dials_.load(), 0);
}

TEST_F(PasteUploadTest, ClipboardImageIsStoredAsPngThatDecodesToItsPixels) {
  // No image: null, without looking the server up.
  auto none = run(upload_clipboard_image(deps_, "ghost", kStamp));
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_TRUE(none->is_null());
  EXPECT_EQ(dials_.load(), 0);

  // The third pixel is fully transparent but still blue, so the comparison fails if colours are
  // multiplied by alpha or cleared on the way.
  const std::string pixels(
      "\xff\x00\x00\xff"
      "\x00\xff\x00\x80"
      "\x00\x00\xff\x00"
      "\x12\x34\x56\x78",
      16);
  clipboard_ = common::RgbaImage{2, 2, pixels};
  const std::string name = fmt::format("paste-{}.png", kStamp);
  auto up = run(upload_clipboard_image(deps_, "srv", kStamp));
  ASSERT_TRUE(up.has_value()) << up.error();
  EXPECT_EQ(up->as_string(), remote(name));
  EXPECT_EQ(decoded_rgba(read_text(pastes_ / name)), pixels);

  auto here = run(upload_clipboard_image(deps_, std::nullopt, kStamp));
  ASSERT_TRUE(here.has_value()) << here.error();
  EXPECT_EQ(decoded_rgba(read_text(local_pastes_ / name)), pixels);

  // A 2 by 2 image needs 2 * 2 * 4 = 16 bytes, and this one is a single byte short.
  clipboard_ = common::RgbaImage{2, 2, pixels.substr(0, 15)};
  auto bad = run(upload_clipboard_image(deps_, "srv", kStamp));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "invalid clipboard image data");
}

TEST_F(PasteUploadTest, PickedFileKeepsItsNameWithinTheLimit) {
  const std::string mib(1024 * 1024, 'x');
  write_text(local_ / "a b.png", mib);
  // The limit of 1 means 1024 * 1024 bytes. A file of exactly that size passes and one byte more
  // is refused, though the message shows whole megabytes and so reads "1 MB > 1 MB".
  write_text(local_ / "over.png", mib + "y");

  // A local pane reads the picked file where it is, existing or not.
  auto here = run(upload_local_image(deps_, std::nullopt, "/no/such/file.png", 1, kStamp));
  ASSERT_TRUE(here.has_value()) << here.error();
  EXPECT_EQ(here->as_string(), "/no/such/file.png");

  struct Refused {
    std::string path;
    std::string error_start;
  };
  // /dev/zero reports a size of zero and never ends, so a size check alone would let it through.
  // The file type has to be checked as well.
  for (const Refused& c :
       {Refused{(local_ / "over.png").string(),
                "file too large (1 MB > 1 MB) \u2014 use the SFTP window for big transfers"},
        Refused{(local_ / "missing.png").string(), "read file: "}, Refused{local_.string(), "read file: "},
        Refused{"/dev/zero", "read file: not a regular file"}}) {
    auto up = run(upload_local_image(deps_, "srv", c.path, 1, kStamp));
    ASSERT_FALSE(up.has_value()) << c.path;
    EXPECT_THAT(up.error(), StartsWith(c.error_start));
  }
  // Read the count before the upload below, which looks the server up and raises it.
  EXPECT_EQ(dials_.load(), 0);

  auto up = run(upload_local_image(deps_, "srv", (local_ / "a b.png").string(), 1, kStamp));
  ASSERT_TRUE(up.has_value()) << up.error();
  const std::string name = fmt::format("{}-a b.png", kStamp);
  EXPECT_EQ(up->as_string(), remote(name));
  EXPECT_EQ(read_text(pastes_ / name), mib);
}

TEST_F(PasteUploadTest, FolderPiecesAndFileNamesFollowTheNameRule) {
  // The content lives in this frame, and run returns only with the task's result, so the content
  // outlasts the upload that reads it.
  auto put = [&](std::string subdir, std::string name, const std::string& bytes) {
    MemoryBlocks content(bytes);
    return rt_.run(upload_paste_file(deps_, "srv", std::move(subdir), std::move(name), content));
  };
  const fs::path base = pastes_ / "rules";
  const std::string sub = std::string(kPasteFolder) + "/rules";

  // Empty pieces are skipped, so "rules//a//b/" leads to rules/a/b.
  auto nested = put(sub + "//a//b/", "x.png", "nested");
  ASSERT_TRUE(nested.has_value()) << nested.error();
  EXPECT_EQ(*nested, (base / "a" / "b" / "x.png").string());

  // Pieces are checked and created one by one from the left. Folder c is already made when ".."
  // stops the walk, and d is never reached.
  auto climbing = put(sub + "/c/../d", "x.png", "no");
  ASSERT_FALSE(climbing.has_value());
  EXPECT_EQ(climbing.error(), "invalid subdir component");
  EXPECT_TRUE(fs::is_directory(base / "c"));
  EXPECT_FALSE(fs::exists(base / "d"));

  // A trailing slash is harmless in a folder path but refused in a file name, which must be a
  // single piece.
  for (const char* name : {"", ".", "..", "a/b.png", "x.png/"}) {
    auto bad = put(sub, name, "no");
    ASSERT_FALSE(bad.has_value()) << name;
    EXPECT_EQ(bad.error(), "invalid filename") << name;
  }
  // A backslash or a drive-like prefix is an ordinary character here.
  for (const char* name : {"C:x.png", "a\\b.png"}) {
    auto ok = put(sub, name, "ok");
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(read_text(base / name), "ok");
  }

  // An existing file is replaced, not appended to.
  ASSERT_TRUE(put(sub, "same.png", "a longer first content").has_value());
  // The second content is shorter than the first, so a file opened without truncating would still
  // show the old tail.
  ASSERT_TRUE(put(sub, "same.png", "second").has_value());
  EXPECT_EQ(read_text(base / "same.png"), "second");
}

TEST_F(PasteUploadTest, AWriteThatFailsLeavesNoFile) {
  FailingBlocks content;
  auto up = rt_.run(upload_paste_file(deps_, "srv", std::string(kPasteFolder), "broken.png", content));
  ASSERT_FALSE(up.has_value());
  // An error from the content's reader is reported under the same prefix as a failed remote write.
  EXPECT_THAT(up.error(), StartsWith("write remote failed: "));
  EXPECT_FALSE(fs::exists(pastes_ / "broken.png"));
}

TEST_F(PasteUploadTest, ClearingRemovesThePlainFilesOfEitherFolderAndKeepsFolders) {
  // Neither folder exists yet: nothing to clear, and nothing is made.
  for (const std::optional<std::string>& server :
       {std::optional<std::string>("srv"), std::optional<std::string>()}) {
    auto none = run(clear_paste_images(deps_, server));
    ASSERT_TRUE(none.has_value()) << none.error();
    EXPECT_EQ(none->to_number<int>(), 0);
  }
  EXPECT_FALSE(fs::exists(local_pastes_));

  for (const fs::path& folder : {pastes_, local_pastes_}) {
    fs::create_directories(folder / "drop-folder");
    write_text(folder / "one.png", "1");
    write_text(folder / "two.txt", "2");
    write_text(folder / "drop-folder" / "inner.png", "3");
    fs::create_directory_symlink(folder / "drop-folder", folder / "link-to-folder");
  }
  // The test made these folders as root, so the account must own them before its SFTP session can
  // delete anything inside.
  sh(fmt::format("chown -R {} {}", kTestUser, (account_home() / ".corvella").string()));

  for (const auto& [server, folder] : {std::pair{std::optional<std::string>("srv"), pastes_},
                                       std::pair{std::optional<std::string>(), local_pastes_}}) {
    auto cleared = run(clear_paste_images(deps_, server));
    ASSERT_TRUE(cleared.has_value()) << cleared.error();
    // On the server the two files and the link make 3. The local side leaves the link alone and
    // counts 2. Neither goes into subfolders or through the link, so inner.png survives both
    // times.
    EXPECT_EQ(cleared->to_number<int>(), server ? 3 : 2) << folder;  // the server removes the link as a file
    EXPECT_FALSE(fs::exists(folder / "one.png"));
    EXPECT_FALSE(fs::exists(folder / "two.txt"));
    EXPECT_EQ(read_text(folder / "drop-folder" / "inner.png"), "3");
  }
  EXPECT_TRUE(fs::is_symlink(local_pastes_ / "link-to-folder"));
}

}  // namespace
}  // namespace corvella::ssh
