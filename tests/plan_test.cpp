// Size planning over models built in memory: the sizes that matter here
// (gigabytes of input) need no files, since planning reads the model only.
// Expected values are worked out by hand from the planning rules.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "app/options.h"
#include "write/plan.h"
#include "msg/message.h"

namespace {

// Separate data files of the given sizes, linked in order.
struct SeparateFiles {
  std::deque<InputFile> files;
  explicit SeparateFiles(const std::vector<uint32_t> &sizes) {
    for (uint32_t size : sizes) {
      files.push_back(InputFile{});
      files.back().kind = MapKind::other;
      files.back().data_size = size;
    }
    for (size_t i = 0; i + 1 < files.size(); ++i) files[i].next = &files[i + 1];
  }
  InputFile *head() { return &files.front(); }
};

struct Planned {
  int result;
  SizePlan plan;
  std::string printed;
};

Planned plan(InputFile *head, uint32_t block_kb = 0, bool short_header = false, SubfileTypes drop_mask = {},
             bool packing = false) {
  g_english = true;
  Planned p{};
  testing::internal::CaptureStdout();
  p.result = plan_image(head, short_header ? 1024 : 4096, drop_mask, packing, 12, block_kb, short_header, false, &p.plan);
  p.printed = testing::internal::GetCapturedStdout();
  return p;
}

}  // namespace

TEST(Plan, RefusalsAtTheThreeLimits) {
  struct Case {
    std::string label;
    std::vector<uint32_t> sizes;
    uint32_t block_kb;
    std::string message;
  };
  std::vector<uint32_t> almost_64g(15, 0xFFFFFFFFu), blocks_case = almost_64g;
  blocks_case.insert(blocks_case.end(), 9000, 1);  // half a block wasted each pushes 1 MiB blocks past 65520
  const Case cases[] = {
      {"sectors", std::vector<uint32_t>(16, 0xFFFFFFFFu), 0, "Total file length too big (sectors 8000000, 67108863k).\n"},
      {"blocks", blocks_case, 0, "Total file length too big (blocks).\n"},
      {"exact with -b 1", {64u << 20}, 1, "Total file length too big.\n"},
  };
  for (const Case &c : cases) {
    SeparateFiles files(c.sizes);
    Planned p = plan(files.head(), c.block_kb);
    EXPECT_EQ(p.result, 0) << c.label;
    EXPECT_EQ(p.printed, c.message) << c.label;
  }
  SeparateFiles fits(almost_64g);
  EXPECT_EQ(plan(fits.head()).result, 1) << "one file less fits";
}

TEST(Plan, ChoosesBetweenTwoCandidates) {
  struct Case {
    std::string label;
    std::vector<uint32_t> sizes;
    uint32_t block_kb;
    bool short_header;
    uint32_t candidate_a, candidate_b, block, header_length;
    uint64_t file_length;
  };
  const Case cases[] = {
      // 36 GB: the estimate reaches 1 MiB; 512 KiB would need too many blocks.
      {"1 MiB estimate", std::vector<uint32_t>(9, 4000000000u), 0, false, 524288, 1048576, 1048576, 1048576,
       34337ull << 20},
      // One block is kept for MAPSOURC.MPS even when nothing needs it.
      {"-b 1, one byte", {1}, 1, false, 1024, 1024, 1024, 6 * 1024, 8 * 1024},
      {"-b 1, 60 MiB", {60u << 20}, 1, false, 1024, 1024, 1024, 133 * 1024, 61574ull * 1024},
      // Bigger blocks pay off for one large file, but a short header keeps 1 KiB.
      {"estimate grows", {1000000}, 0, false, 2048, 4096, 2048, 4 * 2048, 494ull * 2048},
      {"-h keeps 1 KiB", {1000000}, 0, true, 1024, 2048, 1024, 5 * 1024, 983ull * 1024},
      // 603 FAT entries and the header's own two: more than 240 header blocks.
      {"header beyond 240 blocks", std::vector<uint32_t>(600, 100), 1, false, 1024, 1024, 1024, 306 * 1024,
       907ull * 1024},
  };
  for (const Case &c : cases) {
    SeparateFiles files(c.sizes);
    Planned p = plan(files.head(), c.block_kb, c.short_header);
    ASSERT_EQ(p.result, 1) << c.label << ": " << p.printed;
    EXPECT_EQ(p.printed, "") << c.label;
    EXPECT_EQ(p.plan.candidates[0].block_size, c.candidate_a) << c.label;
    EXPECT_EQ(p.plan.candidates[1].block_size, c.candidate_b) << c.label;
    EXPECT_EQ(p.plan.block_size, c.block) << c.label;
    EXPECT_EQ(p.plan.header_length, c.header_length) << c.label;
    EXPECT_EQ(p.plan.file_length, c.file_length) << c.label;
  }
}

TEST(Plan, CountsWhatTheJoinWillWrite) {
  InputFile file{};
  std::vector<uint8_t> header(8192, 0);
  memcpy(&header[0x49], "Desc", 4);
  file.header = header.data();
  file.header_buffer_length = (uint32_t)header.size();

  struct Sub {
    SubfileType type;
    uint32_t size, map;
  };
  // Map 0 classic (TRE, RGN, NOD), map 1 NT, map 2 the MPS, map 3 classic but skipped.
  const Sub subs[] = {{SubfileType::tre, 100, 0}, {SubfileType::rgn, 200, 0}, {SubfileType::nod, 300, 0},
                      {SubfileType::gmp, 400, 1}, {SubfileType::mps, 50, 2},  {SubfileType::rgn, 1000, 3}};
  Subfile subfiles[6] = {};
  MapRecord maps[4] = {};
  const MapKind kinds[4] = {MapKind::classic, MapKind::nt, MapKind::mps, MapKind::classic};
  for (uint32_t m = 0; m < 4; ++m) {
    maps[m].kind = kinds[m];
    maps[m].first_subfile = m == 0 ? 0 : m + 2;
    maps[m].subfile_count = m == 0 ? 3 : 1;
  }
  maps[3].skip = 1;
  for (uint32_t i = 0; i < 6; ++i) {
    subfiles[i].type = subs[i].type;
    subfiles[i].size = subs[i].size;
    subfiles[i].map = &maps[subs[i].map];
  }
  file.subfiles = subfiles;
  file.subfile_count = 6;
  file.maps = maps;
  file.map_count = 4;

  const SubfileTypes drop = {SubfileType::nod, SubfileType::dem};
  Planned p = plan(&file, 1, false, drop);
  ASSERT_EQ(p.result, 1) << p.printed;
  EXPECT_EQ(p.plan.subfile_count, 3u);  // TRE, RGN, GMP
  EXPECT_EQ(p.plan.total_bytes, 700u);
  EXPECT_EQ(p.plan.largest_subfile, 400u);
  EXPECT_EQ(p.plan.map_count, 4u);
  EXPECT_EQ(p.plan.kinds_present, (MapKinds{MapKind::classic, MapKind::nt, MapKind::mps}));
  // The old MPS, 180 for the NT map, and two generated records of
  // description 4 + twice the name 12 + 22.
  EXPECT_EQ(p.plan.mps_estimate, 50u + 180 + 2 * (4 + 24 + 22));
  EXPECT_EQ(p.plan.file_length, 11u * 1024);

  // Packed, TRE and RGN become one GMP of their sizes and 63 bytes.
  p = plan(&file, 1, false, drop, true);
  ASSERT_EQ(p.result, 1) << p.printed;
  EXPECT_EQ(p.plan.subfile_count, 2u);
  EXPECT_EQ(p.plan.total_bytes, 363u + 400);
}
