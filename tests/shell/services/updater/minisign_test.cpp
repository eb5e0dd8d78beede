/*
 * Tests verify_minisign and minisign_key_id against keys and signatures made by the minisign tool.
 * The suite setup makes two key pairs in a temporary folder and writes a package of a little over
 * 100,000 bytes with a zero byte near its end. It signs that package once prehashed and once in
 * legacy form, and every test reads these shared statics. The tests check that both forms verify
 * and that the key id agrees with the tool's own display. They also check that each bad package,
 * signature or key is refused with an error naming its cause.
 */
#include "shell/services/updater/minisign.hpp"

#include <gtest/gtest.h>

#include "shell/services/updater/minisign_cli.hpp"
#include "support/temp_dir.hpp"

namespace morvat::updater {
namespace {

using test::base64;
using test::MinisignKey;
using test::read_file;

// Views the string's bytes as the span verify_minisign takes, embedded zero included. The span
// borrows from `s`, so `s` must outlive the call.
std::span<const unsigned char> bytes_of(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

class Minisign : public ::testing::Test {
protected:
    // Runs once for the whole suite, because making keys and signatures spawns the minisign tool.
    // The objects live on the heap until TearDownTestSuite deletes them.
    static void SetUpTestSuite() {
        s_dir = new test::TempDir();
        s_key = new MinisignKey(MinisignKey::generate(s_dir->path(), "release"));
        s_other_key = new MinisignKey(MinisignKey::generate(s_dir->path(), "other"));
        // The zero byte before "end" means a verifier that stopped at a zero byte would hash too
        // little, and verification would fail.
        s_data = std::string("package bytes\n") + std::string(100000, 'x') + std::string(1, '\0') +
                 "end";
        test::write_file(s_dir->path() / "package.bin", s_data);
        s_prehashed = s_key->sign(s_dir->path() / "package.bin");
        s_legacy = s_key->sign(s_dir->path() / "package.bin", true);
    }
    static void TearDownTestSuite() {
        // Deletes in the reverse order of creation. The folder goes last because both key files
        // and the signatures live in it.
        delete s_other_key;
        delete s_key;
        delete s_dir;
    }

    static inline test::TempDir* s_dir = nullptr;
    static inline MinisignKey* s_key = nullptr;
    static inline MinisignKey* s_other_key = nullptr;
    static inline std::string s_data;
    static inline std::string s_prehashed;
    static inline std::string s_legacy;
};

TEST_F(Minisign, AcceptsBothSignatureFormsMadeByTheTool) {
    // The configured key is 152 base64 characters: the whole 113-byte key file.
    EXPECT_EQ(s_key->pubkey().size(), 152u);
    auto prehashed = verify_minisign(bytes_of(s_data), s_prehashed, s_key->pubkey());
    EXPECT_TRUE(prehashed.ok()) << prehashed.error();
    auto legacy = verify_minisign(bytes_of(s_data), s_legacy, s_key->pubkey());
    EXPECT_TRUE(legacy.ok()) << legacy.error();
    // Base64 wrapped over lines, as `base64` prints it by default, is read the same.
    std::string wrapped = s_prehashed;
    // Inserts a newline after every 76 characters. Each insertion makes the string one longer, so
    // the next position is 77 further on: 76, 153, 230 and so on.
    for (std::size_t pos = 76; pos < wrapped.size(); pos += 77) wrapped.insert(pos, "\n");
    EXPECT_TRUE(verify_minisign(bytes_of(s_data), wrapped, s_key->pubkey()).ok());
}

TEST_F(Minisign, KeyIdMatchesTheToolsDisplay) {
    auto id = minisign_key_id(s_key->pubkey());
    ASSERT_TRUE(id.ok()) << id.error();
    ASSERT_EQ(id->size(), 16u);
    // The tool's comment line carries the same number (older versions drop leading zeros).
    const std::string file = read_file(s_key->public_file);
    const std::string prefix = "untrusted comment: minisign public key ";
    ASSERT_TRUE(file.starts_with(prefix)) << file;
    // Takes the hex text between the fixed prefix and the end of the first line.
    const std::string shown = file.substr(prefix.size(), file.find('\n') - prefix.size());
    // Compares the two as numbers, so a display without leading zeros still matches the 16-digit
    // id.
    EXPECT_EQ(std::stoull(shown, nullptr, 16), std::stoull(*id, nullptr, 16))
        << shown << " vs " << *id;
}

TEST_F(Minisign, RefusesAnythingThatDoesNotVerify) {
    std::string tampered = s_data;
    // Flipping the lowest bit of the middle byte, one of the 'x' filler bytes, changes the content
    // but keeps the length.
    tampered[tampered.size() / 2] ^= 1;
    std::string shorter = s_data.substr(0, s_data.size() - 1);

    // The signature file with its trusted comment changed but its signatures kept.
    std::string sig_file = read_file(s_dir->path() / "package.bin.minisig");
    // The +1 skips the newline, so `tc` points at the start of the trusted-comment line. The
    // replacement has the same length, so the file keeps its shape and only the signed comment
    // differs.
    auto tc = sig_file.find("\ntrusted comment: ") + 1;
    std::string altered_comment = sig_file;
    altered_comment.replace(tc, std::string("trusted comment: timestamp:1").size(),
                            "trusted comment: timestamp:2");

    struct Case {
        const char* name;
        std::string data;
        std::string signature;
        std::string pubkey;
        const char* error_part;
    };
    const Case cases[] = {
        {"tampered package, prehashed", tampered, s_prehashed, s_key->pubkey(), "does not match"},
        {"tampered package, legacy", tampered, s_legacy, s_key->pubkey(), "does not match"},
        {"truncated package", shorter, s_prehashed, s_key->pubkey(), "does not match"},
        {"another key", s_data, s_prehashed, s_other_key->pubkey(), "not with the configured key"},
        {"altered trusted comment", s_data, base64(altered_comment), s_key->pubkey(),
         "trusted comment"},
        {"signature not base64", s_data, "not base64 at all!", s_key->pubkey(), "cannot be read"},
        {"signature of the wrong shape", s_data, base64("untrusted comment: x\nRWQ=\n"),
         s_key->pubkey(), "cannot be read"},
        {"empty signature", s_data, "", s_key->pubkey(), "cannot be read"},
        {"public key given as signature", s_data, s_key->pubkey(), s_key->pubkey(),
         "cannot be read"},
        {"key not base64", s_data, s_prehashed, "%%%", "configured update key"},
        {"key file of the wrong shape", s_data, s_prehashed, base64("untrusted comment: k\nRWQ=\n"),
         "configured update key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = verify_minisign(bytes_of(c.data), c.signature, c.pubkey);
        ASSERT_FALSE(result.ok());
        // Each case must fail with an error containing its fragment, so a refusal for the wrong
        // reason still fails the test.
        EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
    }
}

}  // namespace
}  // namespace morvat::updater
