// The updater against a real HTTPS server on 127.0.0.1 whose certificate only this test trusts,
// with keys and signatures made by the minisign tool.

#include "shell/services/updater/updater.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "shell/services/updater/minisign_cli.hpp"
#include "support/https_server.hpp"
#include "support/processes.hpp"
#include "support/refused_locks.hpp"
#include "support/temp_dir.hpp"

namespace morvat::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::HttpsReply;
using test::MinisignKey;
using test::read_file;

// Two real programs stand in for the installed and the published version: they differ in their
// exit code, so running the installed file shows which one it is.
constexpr const char* old_program = "/bin/false";
// /bin/true exits 0 and /bin/false exits 1. The suite's package is copied from this file, so an
// exit code of 0 shows the published package is now installed.
constexpr const char* new_program = "/bin/true";

// Runs the file through the shell with its path in single quotes. Returns its exit code, or -1
// when it did not exit normally, for instance when a signal ended it.
int run_program(const fs::path& path) {
    const int status = std::system(("'" + path.string() + "'").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    // Names come in directory-iteration order, which is unspecified. Tests that expect more than
    // one name sort the list before comparing.
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

class Updater : public ::testing::Test {
protected:
    // Builds the shared state once: a temporary folder, test certificates, an HTTPS server using
    // them, two key pairs, and a package signed both prehashed and legacy. Tests only re-route the
    // server, so they rely on SetUp resetting it between them.
    static void SetUpTestSuite() {
        s_dir = new test::TempDir();
        s_certificates = new test::TestCertificates(test::make_test_certificates(s_dir->path()));
        s_server = new test::HttpsServer(*s_certificates);
        s_key = new MinisignKey(MinisignKey::generate(s_dir->path(), "release"));
        s_other_key = new MinisignKey(MinisignKey::generate(s_dir->path(), "other"));
        fs::copy_file(new_program, s_dir->path() / "package");
        // The package is read back after copying, so installs are compared against exactly the
        // bytes that were signed.
        s_package = read_file(s_dir->path() / "package");
        s_signature = s_key->sign(s_dir->path() / "package");
        s_legacy_signature = s_key->sign(s_dir->path() / "package", true);
    }
    static void TearDownTestSuite() {
        // Deletes the server first, while the certificates and folder it uses still exist. The
        // folder goes last because every file lives in it.
        delete s_server;
        delete s_other_key;
        delete s_key;
        delete s_certificates;
        delete s_dir;
    }

    // Undoes what earlier tests changed: any handler is cleared, the request log is emptied, and
    // the manifest path answers 404. A test that does not publish therefore never sees an earlier
    // test's manifest.
    void SetUp() override {
        s_server->set_handler(nullptr);
        s_server->clear_requests();
        s_server->route("/updates/latest.json", HttpsReply{404, "", {}});
    }

    // The configuration each test starts from: one endpoint on the test server, the release key,
    // the test CA file, running version 0.5.9 and target linux-x86_64. Tests copy it and change
    // single fields.
    UpdaterConfig config() const {
        UpdaterConfig c;
        c.endpoints = {s_server->url("/updates/latest.json")};
        c.pubkey = s_key->pubkey();
        c.ca_file = s_certificates->ca_cert;
        c.current_version = *parse_semantic_version("0.5.9");
        c.target = "linux-x86_64";
        return c;
    }

    // Replaces SetUp's 404 route with the dumped manifest and the given status.
    void publish(const json& manifest, int status = 200) {
        s_server->route(
            "/updates/latest.json",
            HttpsReply{status, manifest.dump(), {{"Content-Type", "application/json"}}});
    }

    // A manifest for version `version` whose linux package is served at /download/morvat.
    json manifest(const std::string& version, const std::string& signature) const {
        // The platform key matches config().target, so this is the entry whose url and signature
        // the updater takes.
        return {{"version", version},
                {"notes", "Faster scans"},
                {"pub_date", "2026-11-30T08:15:00Z"},
                {"platforms",
                 {{"linux-x86_64",
                   {{"url", s_server->url("/download/morvat")}, {"signature", signature}}}}}};
    }

    // A folder holding the "installed" program.
    fs::path install_old_program(const test::TempDir& dir) const {
        const auto executable = dir.path() / "morvat";
        // Copies /bin/false's bytes, then sets the mode explicitly, so the install tests can check
        // that the new file keeps exactly this mode.
        fs::copy_file(old_program, executable);
        fs::permissions(executable,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        return executable;
    }

    static inline test::TempDir* s_dir = nullptr;
    static inline test::TestCertificates* s_certificates = nullptr;
    static inline test::HttpsServer* s_server = nullptr;
    static inline MinisignKey* s_key = nullptr;
    static inline MinisignKey* s_other_key = nullptr;
    static inline std::string s_package;
    static inline std::string s_signature;
    static inline std::string s_legacy_signature;
};

// Each case routes one answer and compares the result with running version 0.5.9. Only a strictly
// newer version is available, so 0.5.9-rc.1, a pre-release that ranks below 0.5.9, is not. An
// older manifest without an entry for this platform is still read. A leading v, a name field in
// place of version, and url and signature at the top level instead of under platforms are all
// accepted.
TEST_F(Updater, ReadsWhatTheEndpointPublishes) {
    const std::string url = s_server->url("/pkg");
    // The signature text is only carried by check_for_update. These cases succeed with a
    // placeholder, so nothing verifies it at this stage.
    const json linux_entry = {{"linux-x86_64", {{"url", url}, {"signature", "c2ln"}}}};
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool available;
        std::string version;
        std::optional<std::string> notes;
        std::optional<std::string> date;
    };
    const Case cases[] = {
        // no update
        {"204", 204, "", false, "0.5.9", std::nullopt, std::nullopt},
        {"older", 200, json{{"version", "0.5.8"}, {"platforms", linux_entry}}.dump(), false,
         "0.5.8", std::nullopt, std::nullopt},
        {"same", 200, json{{"version", "0.5.9"}, {"platforms", linux_entry}}.dump(), false, "0.5.9",
         std::nullopt, std::nullopt},
        {"pre-release of the running version", 200,
         json{{"version", "0.5.9-rc.1"}, {"platforms", linux_entry}}.dump(), false, "0.5.9-rc.1",
         std::nullopt, std::nullopt},
        {"older, without an entry for this platform", 200,
         json{{"version", "0.4.0"},
              {"platforms", {{"windows-x86_64", {{"url", url}, {"signature", "c2ln"}}}}}}
             .dump(),
         false, "0.4.0", std::nullopt, std::nullopt},
        // an update
        {"newer", 200,
         json{{"version", "0.6.0"},
              {"notes", "Line one\nLine two"},
              {"pub_date", "2026-11-30T08:15:00.5+01:00"},
              {"platforms", linux_entry},
              {"extra", 1}}
             .dump(),
         true, "0.6.0", "Line one\nLine two", "2026-11-30T08:15:00.5+01:00"},
        {"v-prefixed", 200, json{{"version", "v0.6.0"}, {"platforms", linux_entry}}.dump(), true,
         "0.6.0", std::nullopt, std::nullopt},
        {"name in place of version", 200,
         json{{"name", "v1.0.0"}, {"platforms", linux_entry}}.dump(), true, "1.0.0", std::nullopt,
         std::nullopt},
        {"newer patch", 200,
         json{{"version", "0.5.10"}, {"url", url}, {"signature", "c2ln"}}.dump(), true, "0.5.10",
         std::nullopt, std::nullopt},
        {"no notes, null pub_date", 200,
         json{{"version", "0.6.0"}, {"pub_date", nullptr}, {"url", url}, {"signature", "c2ln"}}
             .dump(),
         true, "0.6.0", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s_server->route("/updates/latest.json", HttpsReply{c.status, c.body, {}});
        // Each call makes exactly one request, which the count check after the loop relies on.
        auto info = check_for_update(config());
        ASSERT_TRUE(info.ok()) << info.error();
        EXPECT_EQ(info->available, c.available);
        EXPECT_EQ(info->current_version, "0.5.9");
        EXPECT_EQ(info->version, c.version);
        EXPECT_EQ(info->body, c.notes);
        EXPECT_EQ(info->date, c.date);
        // raw_json holds the whole parsed body, unknown fields such as extra included. The 204
        // with an empty body gives a null JSON value.
        EXPECT_EQ(info->raw_json, c.body.empty() ? json() : json::parse(c.body));
        EXPECT_EQ(info->download_url, c.available ? url : "");
        EXPECT_EQ(info->signature, c.available ? "c2ln" : "");
    }

    // Every request named what it accepts and who asks.
    const auto requests = s_server->requests();
    // There is one GET per case, the 204 included, because SetUp left the log empty.
    ASSERT_EQ(requests.size(), std::size(cases));
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, "/updates/latest.json");
        // Headers are looked up by lowercase name. The user agent carries the running version from
        // config().
        EXPECT_EQ(request.headers.at("accept"), "application/json");
        EXPECT_EQ(request.headers.at("user-agent"), "morvat-updater/0.5.9");
    }
}

// Every case must fail. Errors that end in parser or validator detail are matched by their fixed
// start only.
TEST_F(Updater, RefusesBadManifestsAndAnswers) {
    const std::string url = s_server->url("/pkg");
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string error;  // the whole text, or its start when it ends in "..."
    };
    // A top-level url is required even when the version is not newer, unlike a platform entry for
    // an older version. Nesting 100,000 deep gets its own message at a limit of 128 levels, not a
    // parse error.
    const Case cases[] = {
        {"server error", 500, "{}", "Could not fetch a valid release JSON from the remote"},
        {"not found", 404, "", "Could not fetch a valid release JSON from the remote"},
        {"missing platform", 200,
         json{{"version", "0.6.0"},
              {"platforms", {{"windows-x86_64", {{"url", url}, {"signature", "c2ln"}}}}}}
             .dump(),
         "the platform `linux-x86_64` was not found on the response `platforms` object"},
        {"missing url", 200, json{{"version", "0.6.0"}, {"signature", "c2ln"}}.dump(),
         "the `url` field was not set on the updater response"},
        {"missing signature", 200, json{{"version", "0.6.0"}, {"url", url}}.dump(),
         "the `signature` field was not set on the updater response"},
        {"missing url in the platform entry", 200,
         json{{"version", "0.6.0"}, {"platforms", {{"linux-x86_64", {{"signature", "c2ln"}}}}}}
             .dump(),
         "the `url` field was not set on the updater response"},
        {"missing url, not newer", 200, json{{"version", "0.5.0"}, {"signature", "c2ln"}}.dump(),
         "the `url` field was not set on the updater response"},
        {"pub_date not RFC 3339", 200,
         json{
             {"version", "0.6.0"}, {"pub_date", "30 Nov 2026"}, {"url", url}, {"signature", "c2ln"}}
             .dump(),
         "invalid value for `pub_date`: ..."},
        {"pub_date without offset", 200,
         json{{"version", "0.6.0"},
              {"pub_date", "2026-11-30T08:15:00"},
              {"url", url},
              {"signature", "c2ln"}}
             .dump(),
         "invalid value for `pub_date`: ..."},
        {"version not semantic", 200,
         json{{"version", "1.0"}, {"url", url}, {"signature", "c2ln"}}.dump(),
         "invalid value for `version`: ..."},
        {"no version", 200, json{{"url", url}, {"signature", "c2ln"}}.dump(),
         "the `version` field was not set on the updater response"},
        {"body not JSON", 200, "<html>gateway</html>", "[json.exception.parse_error..."},
        {"empty 200 body", 200, "", "[json.exception.parse_error..."},
        {"JSON but not an object", 200, "[\"0.6.0\"]", "invalid type: ..."},
        {"nested 100,000 deep", 200,
         R"({"version":"0.6.0","notes":)" + std::string(100000, '[') + std::string(100000, ']') +
             "}",
         "the update manifest is refused: JSON nested deeper than 128 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s_server->route("/updates/latest.json", HttpsReply{c.status, c.body, {}});
        auto info = check_for_update(config());
        ASSERT_FALSE(info.ok());
        if (c.error.ends_with("...")) {
            EXPECT_TRUE(info.error().starts_with(c.error.substr(0, c.error.size() - 3)))
                << info.error();
        } else {
            EXPECT_EQ(info.error(), c.error);
        }
    }
}

// Publishes a valid manifest first, so any request that reached the server would succeed. Each
// refusal below therefore comes from the transport rules, not from the answer.
TEST_F(Updater, ReachesOnlyTrustedHttpsServers) {
    publish(manifest("0.6.0", s_signature));

    auto unreachable = config();
    // The port from RefusingPort serves as an endpoint that cannot be reached. The error then
    // starts with the address.
    test::RefusingPort refusing;
    unreachable.endpoints = {"https://127.0.0.1:" + std::to_string(refusing.port()) +
                             "/updates/latest.json"};
    auto result = check_for_update(unreachable);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with("Could not reach https://127.0.0.1:")) << result.error();

    // Plain http is refused before anything is sent.
    auto plain = config();
    // This is the same server and path as config(); only the scheme differs, so the refusal is for
    // the scheme alone.
    plain.endpoints = {"http://127.0.0.1:" + std::to_string(s_server->port()) +
                       "/updates/latest.json"};
    result = check_for_update(plain);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("must use https"), std::string::npos) << result.error();

    // The system's authorities do not vouch for the test server.
    auto untrusted = config();
    // Without ca_file, the test server's certificate is checked against the system's authorities
    // and the handshake fails.
    untrusted.ca_file.reset();
    result = check_for_update(untrusted);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with("Could not reach")) << result.error();
    // No case so far got an HTTP request through: one never connected, one was refused before
    // sending and one failed at TLS. So the log is still empty.
    EXPECT_TRUE(s_server->requests().empty());

    // A redirect may not leave https either.
    s_server->route("/moved.json",
                    HttpsReply{302, "", {{"Location", "http://127.0.0.1:1/updates/latest.json"}}});
    // The redirect points to plain http on port 1. Following it is refused, and the error again
    // starts with Could not reach.
    auto redirected = config();
    redirected.endpoints = {s_server->url("/moved.json")};
    result = check_for_update(redirected);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with("Could not reach")) << result.error();

    // With several endpoints, a failing one gives way to the next.
    auto fallback = config();
    // The unreachable endpoint is tried first. Its failure is passed over, and the result comes
    // from the second endpoint.
    fallback.endpoints = {unreachable.endpoints[0], s_server->url("/updates/latest.json")};
    result = check_for_update(fallback);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->available);
}

TEST_F(Updater, InstallsASignedPackageInPlaceOfTheExecutable) {
    // Runs the whole install once for each signature form the tool makes.
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
        test::TempDir install_dir;
        const auto executable = install_old_program(install_dir);
        // Takes the mode before installing, so the check below shows that the replacement keeps
        // the old file's permissions.
        const auto mode_before = fs::status(executable).permissions();
        // Exit code 1 confirms the folder starts with /bin/false.
        ASSERT_EQ(run_program(executable), 1);

        publish(manifest("v0.6.0", legacy ? s_legacy_signature : s_signature));
        s_server->route("/download/morvat", HttpsReply{200, s_package, {}});
        // Clears the log after publishing, so it holds only this round's two requests: the
        // manifest, then the package.
        s_server->clear_requests();
        auto info = check_for_update(config());
        ASSERT_TRUE(info.ok()) << info.error();
        ASSERT_TRUE(info->available);

        std::vector<DownloadEvent> events;
        auto installed = download_and_install(
            config(), *info, [&](const DownloadEvent& e) { events.push_back(e); }, executable);
        ASSERT_TRUE(installed.ok()) << installed.error();

        EXPECT_EQ(read_file(executable), s_package);
        EXPECT_EQ(fs::status(executable).permissions(), mode_before);
        EXPECT_EQ(run_program(executable), 0);
        // Only morvat is left, so the install removed its temporary copy.
        EXPECT_EQ(folder_entries(install_dir.path()), std::vector<std::string>{"morvat"});

        // Started with the length, one Progress per chunk adding up to it, then Finished.
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.front().to_json(),
                  (json{{"event", "Started"}, {"data", {{"contentLength", s_package.size()}}}}));
        EXPECT_EQ(events.back().to_json(), (json{{"event", "Finished"}}));
        std::size_t received = 0;
        // Every event between the first and the last must be a progress chunk. Their lengths must
        // add up to the package size whether it came in one piece or many.
        for (std::size_t i = 1; i + 1 < events.size(); ++i) {
            ASSERT_EQ(events[i].kind, DownloadEvent::Kind::progress);
            received += events[i].chunk_length;
        }
        EXPECT_EQ(received, s_package.size());

        const auto requests = s_server->requests();
        // Index 0 is the manifest request and index 1 the package, fetched with an octet-stream
        // Accept header.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].target, "/download/morvat");
        EXPECT_EQ(requests[1].headers.at("accept"), "application/octet-stream");
    }
}

// Each case gets through check_for_update and fails only in download_and_install. The old program
// must stay byte for byte the same, still exit 1, and have no other file beside it.
TEST_F(Updater, LeavesTheExecutableAloneWhenThePackageIsNotTrusted) {
    std::string tampered = s_package;
    // XOR with 0x20 flips one bit of the middle byte. The length stays the same, so only the
    // signature check can catch it.
    tampered[tampered.size() / 2] ^= 0x20;

    // Correctly signed, but not a program this machine runs (a Windows installer, say).
    const std::string foreign = "MZ\x90" + std::string(4000, 'w');
    test::write_file(s_dir->path() / "foreign", foreign);
    const std::string foreign_signature = s_key->sign(s_dir->path() / "foreign");

    struct Case {
        const char* name;
        HttpsReply package;
        std::string signature;
        std::string pubkey;
        const char* error_part;
    };
    const Case cases[] = {
        {"tampered package", {200, tampered, {}}, s_signature, s_key->pubkey(), "does not match"},
        {"wrong key",
         {200, s_package, {}},
         s_signature,
         s_other_key->pubkey(),
         "not with the configured key"},
        {"undecodable signature",
         {200, s_package, {}},
         "bm90IGEgc2lnbmF0dXJl",
         s_key->pubkey(),
         "cannot be read"},
        {"signed but not an executable",
         {200, foreign, {}},
         foreign_signature,
         s_key->pubkey(),
         "not a Linux executable"},
        {"package missing", {404, "gone", {}}, s_signature, s_key->pubkey(), "status 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir install_dir;
        const auto executable = install_old_program(install_dir);
        const std::string before = read_file(executable);

        publish(manifest("0.6.0", c.signature));
        s_server->route("/download/morvat", c.package);
        auto cfg = config();
        // Only the key changes per case. The manifest carries the case's signature, which
        // check_for_update passes on unchecked.
        cfg.pubkey = c.pubkey;
        auto info = check_for_update(cfg);
        ASSERT_TRUE(info.ok()) << info.error();

        // Passes no progress sink, so a null sink must be accepted.
        auto installed = download_and_install(cfg, *info, nullptr, executable);
        ASSERT_FALSE(installed.ok());
        EXPECT_NE(installed.error().find(c.error_part), std::string::npos) << installed.error();
        EXPECT_EQ(read_file(executable), before);
        EXPECT_EQ(run_program(executable), 1);
        EXPECT_EQ(folder_entries(install_dir.path()), std::vector<std::string>{"morvat"});
    }
}

// An install killed half-way leaves its copy of the program beside the executable, no longer
// locked. The next install removes every copy nobody holds, whatever process its name gives, and
// leaves a copy a writer holds alone, also when its process cannot be seen from here.
TEST_F(Updater, RemovesTheCopiesNoInstallHolds) {
    test::TempDir install_dir;
    const auto executable = install_old_program(install_dir);
    test::RunningProcess running;
    // Each copy name holds a process id and a counter. Some names use an id from ended_process_id
    // and one uses a live process's id, so the name alone cannot decide which copies are
    // abandoned.
    const pid_t ended = test::ended_process_id();
    // Builds the name of a partial copy; for example, pid 4321 and n 0 give
    // .morvat.update-4321-0.part.
    auto copy_of = [](pid_t pid, int n) {
        return ".morvat.update-" + std::to_string(pid) + "-" + std::to_string(n) + ".part";
    };
    test::write_file(install_dir / copy_of(ended, 0), "half a program");
    // This copy names a live process but nothing holds it, so it must go: the named process being
    // alive does not keep a copy.
    test::write_file(install_dir / copy_of(running.pid(), 0), "half a program, its id reused");
    test::write_file(install_dir / copy_of(ended, 1), "a program on its way");
    // A separate process holds this copy. The install must leave both the file and its contents as
    // they are.
    test::LockingProcess writer(install_dir / copy_of(ended, 1));

    const std::span<const unsigned char> package(
        reinterpret_cast<const unsigned char*>(s_package.data()), s_package.size());
    // Installs the bytes directly, without a download or signature check, to test only the
    // replacement and the cleanup.
    auto installed = install_update(package, executable);
    ASSERT_TRUE(installed.ok()) << installed.error();

    EXPECT_EQ(run_program(executable), 0);
    std::vector<std::string> left = folder_entries(install_dir.path());
    std::sort(left.begin(), left.end());
    // Sorted, the folder holds just the held copy and the new executable, so both unheld copies
    // are gone.
    EXPECT_EQ(left, (std::vector<std::string>{copy_of(ended, 1), "morvat"}));
    EXPECT_EQ(read_file(install_dir / copy_of(ended, 1)), "a program on its way");
}

// An install folder on a file system that refuses locks: the program is replaced all the same, and
// a copy a killed install left stays, since nothing there can be locked.
TEST_F(Updater, InstallsWhereTheFolderRefusesLocks) {
    // The leftover copy's name uses an ended process id, as a killed install would leave it.
    const pid_t ended = test::ended_process_id();
    const std::string copy = ".morvat.update-" + std::to_string(ended) + "-0.part";
    const std::span<const unsigned char> package(
        reinterpret_cast<const unsigned char*>(s_package.data()), s_package.size());
    // Runs once for each of the two errors a file system may give when it does not support locks.
    for (const int error : {ENOLCK, EOPNOTSUPP}) {
        SCOPED_TRACE(error);
        test::TempDir install_dir;
        const auto executable = install_old_program(install_dir);
        test::write_file(install_dir / copy, "half a program");
        // While this object lives, locking temporary files fails with `error`. It is made after
        // the leftover copy is written and before install_update runs.
        const test::RefusedTempFileLocks refused(error);

        auto installed = install_update(package, executable);
        ASSERT_TRUE(installed.ok()) << installed.error();

        EXPECT_EQ(read_file(executable), s_package);
        EXPECT_EQ(run_program(executable), 0);
        std::vector<std::string> left = folder_entries(install_dir.path());
        std::sort(left.begin(), left.end());
        // Both errors give the same result: the new program is in place and the leftover copy is
        // untouched.
        EXPECT_EQ(left, (std::vector<std::string>{copy, "morvat"}));
    }
}

// Streams `total` bytes of `fill` in pieces of up to 64 KiB, without announcing a length.
HttpsReply streamed(std::size_t total, char fill) {
    // Sets no Content-Length, so the client learns the size only by counting what arrives.
    HttpsReply reply;
    reply.stream = [total, fill](const test::BodyWriter& out) {
        const std::string piece(64 * 1024, fill);
        // Each write sends at most 64 KiB, because substr trims the last piece to what remains.
        // For example, a total of 100 KiB goes out as 64 KiB, then 36 KiB. The loop ends early
        // when write returns false.
        for (std::size_t sent = 0; sent < total; sent += piece.size()) {
            if (!out.write(std::string_view(piece).substr(0, total - sent))) return;
        }
    };
    return reply;
}

// Sends `body` one byte every 100 ms after `padding` bytes of JSON whitespace: about a minute
// of a server that never quite stops.
HttpsReply trickled(std::string body, std::size_t padding = 600) {
    // The padding comes before the body as leading spaces, so the reply stays valid JSON if read
    // in full. At 100 ms per byte, 600 spaces alone take a minute.
    HttpsReply reply;
    reply.stream = [body =
                        std::string(padding, ' ') + std::move(body)](const test::BodyWriter& out) {
        for (char c : body) {
            // Stops as soon as write or wait returns false.
            if (!out.write(std::string_view(&c, 1)) || !out.wait(std::chrono::milliseconds(100))) {
                return;
            }
        }
    };
    return reply;
}

// `reply` as a redirect to `location`: its body is the redirect's own.
HttpsReply redirect(HttpsReply reply, const std::string& location) {
    // Keeps the reply's body or stream, so a redirect can carry a large or endless body that the
    // client must count against its limits.
    reply.status = 302;
    reply.headers.emplace_back("Location", location);
    return reply;
}

// `reply` announcing `length` bytes on a connection it says stays open: a client that means to
// use the connection again must read the whole announced body first.
HttpsReply kept_open(HttpsReply reply, std::uint64_t length) {
    // Appends rather than replaces headers, so this combines with redirect() in either order.
    reply.headers.emplace_back("Content-Length", std::to_string(length));
    reply.headers.emplace_back("Connection", "keep-alive");
    return reply;
}

// Checks for the update and installs it over `executable`: the first failure, or success.
Result<void> check_and_install(const UpdaterConfig& cfg, const fs::path& executable,
                               ProgressSink progress = nullptr) {
    // Returns the check's error text unchanged, so manifest and package failures reach the caller
    // in the same form.
    auto info = check_for_update(cfg);
    if (!info) return make_error(info.error());
    return download_and_install(cfg, *info, progress, executable);
}

// Each case sets a stall threshold of 1000 bytes/s over 1 s and its own package limit, while the
// manifest keeps the 1 MiB default. The error must name the URL first asked for, even when the
// oversized body belonged to a redirect. The progress sink must never have been given more than
// the package limit.
TEST_F(Updater, RefusesOversizedAndStalledTransfersAndWritesNothing) {
    const std::string manifest_url = s_server->url("/updates/latest.json");
    const std::string package_url = s_server->url("/download/morvat");
    // Where redirects lead: the same manifest and package, within every limit.
    s_server->route("/elsewhere/latest.json", {200, manifest("0.6.0", s_signature).dump(), {}});
    s_server->route("/elsewhere/morvat", {200, s_package, {}});
    const std::string elsewhere_manifest = s_server->url("/elsewhere/latest.json");
    const std::string elsewhere_package = s_server->url("/elsewhere/morvat");
    // A readable manifest padded past 1 MiB by its notes.
    json big = manifest("0.6.0", s_signature);
    // 2u << 20 gives 2 MiB of notes, so the dumped manifest is past 1 MiB on length alone.
    big["notes"] = std::string(2u << 20, 'n');

    struct Case {
        const char* name;
        HttpsReply manifest;  // the package is always served by `package`
        HttpsReply package;
        std::uint64_t max_package_bytes;
        std::string error;
    };
    // The last case sets the limit to the package size plus 1000, with a 2000-byte redirect body.
    // Each alone fits, but together they are 1000 bytes over. Its error gives the limit in bytes,
    // not MiB, because the limit is not a whole number of MiB.
    const Case cases[] = {
        // the manifest, with the real limit of 1 MiB
        {"manifest announced past 1 MiB",
         {200, big.dump(), {}},
         {200, s_package, {}},
         default_max_package_bytes,
         "the update manifest from " + manifest_url + " is larger than 1 MiB"},
        {"manifest streaming past 1 MiB",
         streamed(3u << 20, ' '),
         {200, s_package, {}},
         default_max_package_bytes,
         "the update manifest from " + manifest_url + " is larger than 1 MiB"},
        {"manifest trickling",
         trickled(manifest("0.6.0", s_signature).dump()),
         {200, s_package, {}},
         default_max_package_bytes,
         "the update manifest from " + manifest_url + " came slower than 1000 bytes/s for 1 s"},
        // the package, with a limit of 1 MiB in place of 512 MiB
        {"package announced past the limit",
         {200, manifest("0.6.0", s_signature).dump(), {}},
         {200, std::string((1u << 20) + 1, 'p'), {}},
         1u << 20,
         "the update package from " + package_url + " is larger than 1 MiB"},
        {"package streaming past the limit",
         {200, manifest("0.6.0", s_signature).dump(), {}},
         streamed(16u << 20, 'p'),
         1u << 20,
         "the update package from " + package_url + " is larger than 1 MiB"},
        {"package trickling",
         {200, manifest("0.6.0", s_signature).dump(), {}},
         trickled(s_package, 0),
         default_max_package_bytes,
         "the update package from " + package_url + " came slower than 1000 bytes/s for 1 s"},
        // redirects' bodies count as much as the answer's
        {"manifest behind a redirect announcing 1 TiB on a connection it keeps",
         redirect(kept_open(streamed(std::size_t{1} << 40, ' '), std::uint64_t{1} << 40),
                  elsewhere_manifest),
         {200, s_package, {}},
         default_max_package_bytes,
         "the update manifest from " + manifest_url + " is larger than 1 MiB"},
        {"manifest behind a redirect whose body streams past 1 MiB",
         redirect(streamed(std::size_t{1} << 40, ' '), elsewhere_manifest),
         {200, s_package, {}},
         default_max_package_bytes,
         "the update manifest from " + manifest_url + " is larger than 1 MiB"},
        {"package behind a redirect whose body is announced past the limit",
         {200, manifest("0.6.0", s_signature).dump(), {}},
         redirect(kept_open(streamed((1u << 20) + 1, 'r'), (1u << 20) + 1), elsewhere_package),
         1u << 20,
         "the update package from " + package_url + " is larger than 1 MiB"},
        {"package and its redirect's body past the limit together",
         {200, manifest("0.6.0", s_signature).dump(), {}},
         redirect(kept_open(streamed(2000, 'r'), 2000), elsewhere_package),
         s_package.size() + 1000,
         "the update package from " + package_url + " is larger than " +
             std::to_string(s_package.size() + 1000) + " bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir install_dir;
        const auto executable = install_old_program(install_dir);
        s_server->route("/updates/latest.json", c.manifest);
        s_server->route("/download/morvat", c.package);
        auto cfg = config();
        cfg.max_package_bytes = c.max_package_bytes;
        // The trickled replies send about 10 bytes per second, far below this 1000-byte threshold,
        // so they count as stalled after one second.
        cfg.low_speed_bytes = 1000;
        cfg.low_speed_time = std::chrono::seconds(1);

        std::size_t received = 0;
        Result<void> outcome = check_and_install(
            cfg, executable, [&](const DownloadEvent& e) { received += e.chunk_length; });
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), c.error);
        // No more than the limit was held, and nothing was written.
        EXPECT_LE(received, c.max_package_bytes);
        EXPECT_EQ(run_program(executable), 1);
        EXPECT_EQ(folder_entries(install_dir.path()), std::vector<std::string>{"morvat"});
    }

    // Within the limits the same server still delivers, through a redirect too.
    publish(manifest("0.6.0", s_signature));
    // The package route now answers with a redirect carrying the 5-byte body moved. The limit of
    // the package size plus 5 makes the redirect body and the package fit exactly.
    s_server->route("/download/morvat", redirect({302, "moved", {}}, elsewhere_package));
    auto cfg = config();
    cfg.max_package_bytes = s_package.size() + 5;
    auto info = check_for_update(cfg);
    ASSERT_TRUE(info.ok()) << info.error();
    test::TempDir install_dir;
    const auto executable = install_old_program(install_dir);
    auto installed = download_and_install(cfg, *info, nullptr, executable);
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(run_program(executable), 0);
}

// A server that never stops sending, fast enough never to stall and too slowly to reach a size
// limit soon, is cut off by the transfer's time limit, which runs on through redirects.
TEST_F(Updater, GivesUpATransferPastItsTimeLimitAndWritesNothing) {
    const std::string manifest_url = s_server->url("/updates/latest.json");
    const std::string package_url = s_server->url("/download/morvat");
    s_server->route("/elsewhere/morvat", {200, s_package, {}});
    HttpsReply endless;
    // Sends 16 KiB and then waits 1 ms, about 16 MiB per second at most, so it never stalls. It
    // sends until write or wait returns false.
    endless.stream = [](const test::BodyWriter& out) {
        const std::string piece(16 * 1024, ' ');
        while (out.write(piece) && out.wait(std::chrono::milliseconds(1))) {
        }
    };
    struct Case {
        const char* name;
        HttpsReply manifest;
        HttpsReply package;
        std::string error;
    };
    // In the redirect case the announced 1 TiB body never finishes. The error still names
    // package_url, the address first asked for, not the redirect's target.
    const Case cases[] = {
        {"manifest that never ends",
         endless,
         {200, s_package, {}},
         "the update manifest from " + manifest_url + " took longer than 1 s"},
        {"package that never ends",
         {200, manifest("0.6.0", s_signature).dump(), {}},
         endless,
         "the update package from " + package_url + " took longer than 1 s"},
        {"package behind a redirect whose body never ends",
         {200, manifest("0.6.0", s_signature).dump(), {}},
         redirect(kept_open(endless, std::uint64_t{1} << 40), s_server->url("/elsewhere/morvat")),
         "the update package from " + package_url + " took longer than 1 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir install_dir;
        const auto executable = install_old_program(install_dir);
        s_server->route("/updates/latest.json", c.manifest);
        s_server->route("/download/morvat", c.package);
        auto cfg = config();
        cfg.max_manifest_bytes = UINT64_MAX;
        cfg.max_package_bytes = UINT64_MAX;
        // With no size limit and a threshold of 0 bytes/s, the one-second time limits are all that
        // can stop the endless body.
        cfg.low_speed_bytes = 0;
        cfg.manifest_time_limit = std::chrono::seconds(1);
        cfg.package_time_limit = std::chrono::seconds(1);

        // No sink is given. Only the error text, the unchanged program and the folder contents are
        // checked.
        Result<void> outcome = check_and_install(cfg, executable);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), c.error);
        EXPECT_EQ(run_program(executable), 1);
        EXPECT_EQ(folder_entries(install_dir.path()), std::vector<std::string>{"morvat"});
    }
}

}  // namespace
}  // namespace morvat::updater
