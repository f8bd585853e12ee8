// The kept machine's record reads back exactly what was written, and any
// line it does not understand refuses the whole record.
#include "vh/storage/kept_record.h"

#include <gtest/gtest.h>

#include <string>

namespace vh::storage {
namespace {

KeptRecord Sample() {
  KeptRecord r;
  r.driveLetter = u'C';
  r.parameter.assign(sizeof(EngineParameters), 0);
  for (size_t i = 0; i < r.parameter.size(); ++i) r.parameter[i] = static_cast<uint8_t>(i * 7);
  r.pieces = {{524288, 532992}, {1200000, 4096}};
  FileRecord dir;
  dir.path = u"\\Program Files";
  dir.attributes = kFileAttributeDirectory;
  FileRecord file;
  file.path = u"\\Program Files\\100% caf\u00e9.bin";
  file.size = 12345;
  file.runs = {{40, 3}, {-1, 2}, {900, 1}};
  file.pinned = true;
  r.files = {dir, file};
  r.clockOffsetSeconds = -3725;
  r.imageBytes = 1075838976;
  return r;
}

TEST(KeptRecord, ReadsBackWhatWasWritten) {
  const KeptRecord in = Sample();
  KeptRecord out;
  std::string why;
  ASSERT_TRUE(DecodeKeptRecord(EncodeKeptRecord(in), &out, &why)) << why;
  EXPECT_EQ(out.driveLetter, in.driveLetter);
  EXPECT_EQ(out.parameter, in.parameter);
  ASSERT_EQ(out.pieces.size(), 2u);
  const uint64_t start = out.pieces[1].StartSector;  // packed: copied before comparing
  const uint32_t count = out.pieces[1].SectorCount;
  EXPECT_EQ(start, 1200000u);
  EXPECT_EQ(count, 4096u);
  ASSERT_EQ(out.files.size(), 2u);
  EXPECT_EQ(out.files[0].path, in.files[0].path);
  EXPECT_EQ(out.files[0].attributes, kFileAttributeDirectory);
  EXPECT_EQ(out.files[1].path, in.files[1].path);
  EXPECT_EQ(out.files[1].size, 12345u);
  EXPECT_TRUE(out.files[1].pinned);
  ASSERT_EQ(out.files[1].runs.size(), 3u);
  EXPECT_EQ(out.files[1].runs[1].lcn, -1);
  EXPECT_EQ(out.files[1].runs[2].lcn, 900);
  EXPECT_EQ(out.clockOffsetSeconds, -3725);
  EXPECT_EQ(out.imageBytes, in.imageBytes);
}

// A record edited by hand and sealed again is still read line by line:
// each of these lines refuses it, naming the line.
TEST(KeptRecord, ALineItDoesNotUnderstandRefusesTheRecord) {
  const char* const lines[] = {
      "drive c",
      "drive CD",
      "image-bytes 0",
      "clock-offset 1x",
      "piece 5 0",
      "piece 5",
      "file 32 10 2 0 \\a",
      "file 32 10 0 1 4:0 \\a",
      "file 32 10 0 1 -2:1 \\a",
      "file 32 10 0 2 4:1 \\a",
      "file 32 10 0 0 \\a%00",
      "parameter 00",
      "colour blue",
  };
  const std::string good = EncodeKeptRecord(Sample());
  const std::string body = good.substr(0, good.rfind("checksum "));
  KeptRecord probe;
  std::string why;
  ASSERT_TRUE(DecodeKeptRecord(SealKeptRecord(body), &probe, &why)) << why;
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    why.clear();
    EXPECT_FALSE(DecodeKeptRecord(SealKeptRecord(body + line + "\n"), &probe, &why));
    EXPECT_NE(why.find(line), std::string::npos) << why;
  }
  // Unsealed, the same good body is refused for its checksum alone.
  EXPECT_FALSE(DecodeKeptRecord(body + "checksum 0000000000000000\n", &probe, &why));
  EXPECT_NE(why.find("checksum"), std::string::npos) << why;
}

}  // namespace
}  // namespace vh::storage
