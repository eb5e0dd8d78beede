// Compiles the Windows resource script with the MinGW resource compiler and reads the compiled
// resource file back: version block, icon group and manifest must hold what the Windows build
// promises.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace morvat {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Reads the whole file as bytes. Opening is not checked, so a missing file gives an empty vector.
Bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Little-endian 16-bit read: bytes 0x34 then 0x12 give 0x1234. at() throws when either byte lies
// past the end.
std::uint16_t word_at(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}
// Little-endian 32-bit read from two words, low word first.
std::uint32_t dword_at(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(word_at(b, at)) |
           static_cast<std::uint32_t>(word_at(b, at + 2)) << 16;
}

// One entry of a 32-bit .res file; only numeric types and names occur in our script.
struct Resource {
    // Numeric type and name IDs, each read from after an 0xFFFF marker in the entry header.
    std::uint32_t type = 0;
    std::uint32_t name = 0;
    std::uint16_t language = 0;
    Bytes data;
};

// Walks the .res entries one by one. Each header starts with the data size and the header size,
// then the type and name. After them come a 32-bit data version and a 16-bit memory-flags word,
// which is why the language sits 6 bytes past the name. The data starts header_size bytes after
// the start of the entry.
std::vector<Resource> parse_res(const Bytes& file) {
    std::vector<Resource> resources;
    std::size_t at = 0;
    // Stops once fewer than the 8 bytes of the two size fields remain.
    while (at + 8 <= file.size()) {
        std::uint32_t data_size = dword_at(file, at);
        std::uint32_t header_size = dword_at(file, at + 4);
        std::size_t field = at + 8;
        // Reads one ordinal, an 0xFFFF word followed by the 16-bit ID, and moves field past both.
        // A name string in place of the marker is only reported.
        auto read_id = [&]() -> std::uint32_t {
            EXPECT_EQ(word_at(file, field), 0xFFFF) << "named resources are not expected";
            std::uint32_t id = word_at(file, field + 2);
            field += 4;
            return id;
        };
        Resource resource;
        resource.type = read_id();
        resource.name = read_id();
        resource.language = word_at(file, field + 6);
        std::size_t data_at = at + header_size;
        resource.data.assign(file.begin() + static_cast<long>(data_at),
                             file.begin() + static_cast<long>(data_at + data_size));
        // Entries with no data, such as the empty entry that opens a 32-bit .res file, are left
        // out, so the counts in the tests cover only resources with content.
        if (data_size != 0) resources.push_back(std::move(resource));
        // The next entry starts on a 4-byte boundary: data ending at offset 45 puts the next entry
        // at 48.
        at = (data_at + data_size + 3) & ~std::size_t{3};
    }
    return resources;
}

// Returns the first resource with the given type and name, or null.
const Resource* find(const std::vector<Resource>& resources, std::uint32_t type,
                     std::uint32_t name) {
    for (const auto& r : resources) {
        if (r.type == type && r.name == name) return &r;
    }
    return nullptr;
}

// The UTF-16 texts of a version block, in order: keys and values alike.
std::vector<std::string> utf16_texts(const Bytes& data) {
    std::vector<std::string> texts;
    std::string current;
    // Steps over whole UTF-16 units, so an odd trailing byte is ignored.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        std::uint16_t unit = word_at(data, i);
        // Only printable ASCII units extend the current text. Any other unit, such as a terminator
        // or a binary value, ends it.
        if (unit >= 0x20 && unit < 0x7f) {
            current += static_cast<char>(unit);
        } else {
            // Runs shorter than two characters are dropped, so a stray printable unit inside a
            // binary field does not show up as a text.
            if (current.size() >= 2) texts.push_back(current);
            current.clear();
        }
    }
    return texts;
}

class WindowsResources : public ::testing::Test {
protected:
    // Runs the resource compiler once for the whole suite, keeping its exit status and the parsed
    // resources in statics that every test reads.
    static void SetUpTestSuite() {
        // Allocated here and deleted in TearDownTestSuite, so the directory outlives each single
        // test.
        s_dir = new test::TempDir();
        fs::path source = test_paths::source_dir;
        fs::path out = s_dir->path() / "morvat.res";
        // Every path is quoted for the shell. The script is preprocessed as C, with the source
        // root and the Windows config directory on the include path, and -O res asks for a .res
        // file.
        std::string command = std::string("\"") + MORVAT_WINDRES +
                              "\" --preprocessor=cpp --preprocessor-arg=-xc -I \"" +
                              source.string() + "\" -I \"" +
                              (source / "src/config/windows").string() + "\" -i \"" +
                              (source / "src/config/windows/morvat.rc").string() +
                              "\" -O res -o \"" + out.string() + "\"";
        s_status = std::system(command.c_str());
        // The output is parsed only after a zero exit status. Otherwise s_resources stays empty.
        if (s_status == 0) s_resources = parse_res(read_bytes(out));
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    // When compilation failed, each test stops here with one clear message instead of failing on a
    // missing resource.
    void SetUp() override { ASSERT_EQ(s_status, 0) << "the resource compiler failed"; }

    static inline test::TempDir* s_dir = nullptr;
    // Holds -1 until SetUpTestSuite stores the result of system().
    static inline int s_status = -1;
    static inline std::vector<Resource> s_resources;
};

constexpr std::uint32_t rt_icon = 3, rt_group_icon = 14, rt_version = 16, rt_manifest = 24;

TEST_F(WindowsResources, EveryResourceIsEnglishUnitedStates) {
    ASSERT_EQ(s_resources.size(), 9u);  // version, 6 icons, icon group, manifest
    for (const auto& r : s_resources) EXPECT_EQ(r.language, 1033) << r.type << "/" << r.name;
}

TEST_F(WindowsResources, VersionBlockCarriesBothVersions) {
    const Resource* version = find(s_resources, rt_version, 1);
    ASSERT_NE(version, nullptr);
    const Bytes& d = version->data;
    // VS_FIXEDFILEINFO follows the "VS_VERSION_INFO" key at the first 32-bit boundary.
    std::size_t fixed = (6 + 2 * 16 + 3) & ~std::size_t{3};
    // The offset is the 6-byte block header plus the key's 16 UTF-16 units (15 letters and a
    // terminator, 32 bytes). That makes 38, rounded up to 40. The dword at offset 40 must be the
    // fixed-info signature.
    ASSERT_EQ(dword_at(d, fixed), 0xFEEF04BDu);
    struct Field {
        const char* name;
        std::size_t offset;
        std::uint32_t value;
    };
    for (const Field& f :
         {Field{"file version MS", 8, 0x00000005}, Field{"file version LS", 12, 0x00090000},
          Field{"product version MS", 16, 0x00000005}, Field{"product version LS", 20, 0x00090000},
          Field{"flags mask", 24, 0x3F}, Field{"flags", 28, 0}, Field{"OS", 32, 0x40004},
          Field{"file type", 36, 1}, Field{"subtype", 40, 0}}) {
        EXPECT_EQ(dword_at(d, fixed + f.offset), f.value) << f.name;
    }
    // Lists keys and values in block order. Comparing the whole list also fixes that no other text
    // appears.
    EXPECT_EQ(utf16_texts(d), (std::vector<std::string>{
                                  "VS_VERSION_INFO", "StringFileInfo", "000004b0", "ProductVersion",
                                  "0.1.0", "FileDescription", "Morvat", "ProductName", "Morvat",
                                  "FileVersion", "0.1.0", "VarFileInfo", "Translation"}));
    // The translation value: language 0x0000, code page 0x04B0, as the block's last four bytes.
    ASSERT_GE(d.size(), 4u);
    // The language word comes first, then the code page.
    EXPECT_EQ(word_at(d, d.size() - 4), 0x0000);
    EXPECT_EQ(word_at(d, d.size() - 2), 0x04B0);
}

TEST_F(WindowsResources, IconGroupHoldsSixPngImagesInOrder) {
    const Resource* group = find(s_resources, rt_group_icon, 32512);
    ASSERT_NE(group, nullptr);
    const Bytes& g = group->data;
    ASSERT_EQ(word_at(g, 2), 1);  // icons, not cursors
    // The header holds a reserved word, the type and the image count, and the count must be six.
    ASSERT_EQ(word_at(g, 4), 6);
    const unsigned sizes[] = {32, 16, 24, 48, 64, 256};
    const Bytes png_signature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(sizes[i]);
        // Entries are 14 bytes each and start after the 6-byte header, so entry 2 begins at 34.
        std::size_t entry = 6 + 14 * i;
        // Width and height are single bytes, so 256 is stored as 0, which is what % 256 gives.
        EXPECT_EQ(g.at(entry), sizes[i] % 256);
        EXPECT_EQ(g.at(entry + 1), sizes[i] % 256);
        EXPECT_EQ(word_at(g, entry + 6), 32);  // bits per pixel
        // The ID at offset 12 names the RT_ICON resource. IDs run from 1 to 6 in list order.
        std::uint16_t id = word_at(g, entry + 12);
        EXPECT_EQ(id, i + 1);
        const Resource* icon = find(s_resources, rt_icon, id);
        ASSERT_NE(icon, nullptr);
        // The byte count in the group entry must match the size of the icon resource.
        EXPECT_EQ(dword_at(g, entry + 8), icon->data.size());
        // 24 bytes cover the 8-byte signature, the IHDR length and type, and the 4-byte width at
        // offset 16.
        ASSERT_GE(icon->data.size(), 24u);
        EXPECT_TRUE(std::equal(png_signature.begin(), png_signature.end(), icon->data.begin()));
        // The PNG header's width, big-endian.
        std::uint32_t width = static_cast<std::uint32_t>(
            icon->data[16] << 24 | icon->data[17] << 16 | icon->data[18] << 8 | icon->data[19]);
        EXPECT_EQ(width, sizes[i]);
    }
    // The 32-pixel image is the file the default window icon is decoded from.
    const Resource* first = find(s_resources, rt_icon, 1);
    ASSERT_NE(first, nullptr);
    // The image must be byte-for-byte equal to the source file.
    EXPECT_EQ(first->data, read_bytes(fs::path(test_paths::source_dir) / "icons/32x32.png"));
}

TEST_F(WindowsResources, ManifestOnlyAsksForCommonControlsSix) {
    const Resource* manifest = find(s_resources, rt_manifest, 1);
    ASSERT_NE(manifest, nullptr);
    std::string text(manifest->data.begin(), manifest->data.end());
    for (const char* expected :
         {"manifestVersion=\"1.0\"", "name=\"Microsoft.Windows.Common-Controls\"",
          "version=\"6.0.0.0\"", "type=\"win32\"", "processorArchitecture=\"*\"",
          "publicKeyToken=\"6595b64144ccf1df\"", "language=\"*\""}) {
        // These are plain substring checks, so attribute order and spacing in the manifest do not
        // matter.
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    }
    // None of these elements may appear, so the manifest sets no execution level, no DPI awareness
    // and no OS support list.
    for (const char* absent : {"requestedExecutionLevel", "dpiAware", "supportedOS"}) {
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    }
    // The first and last occurrence sitting at the same index means there is exactly one
    // dependency element.
    EXPECT_EQ(text.find("<dependency>"), text.rfind("<dependency>"));
}

}  // namespace
}  // namespace morvat
